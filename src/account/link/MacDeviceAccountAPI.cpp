#include "account/link/MacDeviceAccountAPI.h"

#include <nlohmann/json.hpp>
#include <string>
#include <utility>

#include "account/link/DeviceName.h"
#include "account/link/SignInAddress.h"
#include "formats/PairLinks.h"
#include "tindrel/BuildConfig.h"

namespace tindrel::account {
namespace {

constexpr qsizetype kMaximumCodeBytes = 32;
constexpr qsizetype kMaximumSecretBytes = 512;

QByteArray jsonOf(const MacDeviceAccountAPI::Body& body) {
  nlohmann::json object = nlohmann::json::object();
  for (auto it = body.cbegin(); it != body.cend(); ++it)
    object[it.key().toStdString()] = it.value().toStdString();
  return QByteArray::fromStdString(object.dump());
}

bool withinBytes(const QString& text, qsizetype maximum) {
  const qsizetype bytes = text.toUtf8().size();
  return bytes >= 1 && bytes <= maximum;
}

// Appends one path component, as a file-system-like URL would: ".../device/" + "start".
QUrl appendingPathComponent(const QUrl& base, const QString& component) {
  QUrl url = base;
  QString path = base.path();
  if (!path.endsWith(u'/')) path += u'/';
  url.setPath(path + component);
  return url;
}

// Bodies are built outside the coroutines: GCC 12 mishandles initializer lists in coroutine
// frames.
MacDeviceAccountAPI::Body startBody(const QString& deviceName) {
  return {{QStringLiteral("name"), deviceName},
          {QStringLiteral("platform"), QStringLiteral("macos")}};
}

enum class PostKind { start, status, unlink };

// What post makes of a reply: the body of a 2xx reply, a Failure for any other status. These
// readers run on the account worker with the reply, never on the thread that awaits it.
QByteArray bodyOfPostReply(PostKind kind, const AccountReply& reply) {
  if (reply.status >= 200 && reply.status <= 299) {
    // An unlink's success is its status alone; nobody reads what it says.
    if (kind == PostKind::unlink) return {};
    // A success too large to read is no usable answer.
    if (reply.bodyTooLarge) throw DeviceLinkFailure(DeviceLinkFailure::Kind::unavailable);
    return reply.body;
  }
  // Only a device link that exists can end: "start" has no link to lose.
  if (kind == PostKind::start || reply.status != 404)
    throw DeviceLinkFailure(DeviceLinkFailure::Kind::unavailable);
  if (readErrorCode(reply.body) == "device_link_unavailable")
    throw DeviceLinkFailure(DeviceLinkFailure::Kind::invalidLink);
  throw DeviceLinkFailure(DeviceLinkFailure::Kind::unavailable);
}

QByteArray readPostReply(AccountReply reply) { return bodyOfPostReply(PostKind::status, reply); }
QByteArray readStartPostReply(AccountReply reply) {
  return bodyOfPostReply(PostKind::start, reply);
}
QByteArray readUnlinkPostReply(AccountReply reply) {
  return bodyOfPostReply(PostKind::unlink, reply);
}
DeviceLink readStartReply(AccountReply reply) {
  return readDeviceLink(bodyOfPostReply(PostKind::start, reply));
}
DeviceLinkStatus readStatusReply(AccountReply reply) {
  return readDeviceLinkStatus(bodyOfPostReply(PostKind::status, reply));
}

}  // namespace

MacDeviceAccountAPI::Body MacDeviceAccountAPI::secretBody(const QString& deviceSecret) {
  return {{QStringLiteral("deviceSecret"), deviceSecret}};
}

MacDeviceAccountAPI::MacDeviceAccountAPI(Environment environment, QUrl base, Services services)
    : environment_(environment), base_(std::move(base)), services_(std::move(services)) {}

QUrl MacDeviceAccountAPI::configuredBase() {
  return QUrl(QString::fromUtf8(build::kAccountServiceURL));
}

std::shared_ptr<platform::http::HttpClient> MacDeviceAccountAPI::http() const {
  // The process-wide client comes into being with the first request that needs it.
  return services_.http ? services_.http : accountServiceHttpClient();
}

const platform::Clock& MacDeviceAccountAPI::clock() const {
  return services_.clock != nullptr ? *services_.clock : platform::systemClock();
}

QString MacDeviceAccountAPI::deviceName() { return deviceNameFrom(computerName()); }

QString MacDeviceAccountAPI::currentDeviceName() const {
  return deviceNameFrom(services_.computerName ? services_.computerName() : computerName());
}

QCoro::Task<MacDeviceAccountAPI::Link> MacDeviceAccountAPI::start(std::stop_token stop) const {
  return startWith(*this, std::move(stop));
}

QCoro::Task<MacDeviceAccountAPI::Status> MacDeviceAccountAPI::status(QString deviceSecret,
                                                                     std::stop_token stop) const {
  return statusWith(*this, std::move(deviceSecret), std::move(stop));
}

QCoro::Task<QByteArray> MacDeviceAccountAPI::post(QString path, Body body,
                                                  std::stop_token stop) const {
  auto read = &readPostReply;
  if (path == QLatin1String("start")) read = &readStartPostReply;
  if (path == QLatin1String("unlink")) read = &readUnlinkPostReply;
  return postAndRead(std::move(path), std::move(body), std::move(stop), read);
}

template <typename Read>
QCoro::Task<std::invoke_result_t<Read&, AccountReply>> MacDeviceAccountAPI::postAndRead(
    QString path, Body body, std::stop_token stop, Read read) const {
  return sendAccountRequest(http(), appendingPathComponent(base_, path), environment_, jsonOf(body),
                            std::move(stop), std::move(read));
}

QCoro::Task<MacDeviceAccountAPI::Reply> MacDeviceAccountAPI::send(QUrl url, Body body,
                                                                  std::stop_token stop) const {
  return sendAccountRequest(http(), std::move(url), environment_, jsonOf(body), std::move(stop));
}

QCoro::Task<MacDeviceAccountAPI::Reply> MacDeviceAccountAPI::sendAllowance(
    QUrl url, MacAllowanceRequest request, std::stop_token stop) const {
  return sendAccountRequest(http(), std::move(url), environment_, request.toJson(),
                            std::move(stop));
}

QCoro::Task<MacAllowance> MacDeviceAccountAPI::allowance(QString action,
                                                         MacAllowanceRequest request) const {
  QUrl endpoint = allowanceEndpoint(base_, action);
  return sendAccountRequest(http(), std::move(endpoint), environment_, request.toJson(), {},
                            [action = std::move(action)](const AccountReply& reply) {
                              return allowanceFromReply(action, reply.status, reply.body,
                                                        reply.bodyTooLarge);
                            });
}

std::optional<QUrl> MacDeviceAccountAPI::signInURL(const Link& link) const {
  return signInAddress(QString::fromStdString(formats::productWebPageURL()), environment_, link,
                       currentDeviceName(), clock().now());
}

// The coroutines below take the client by value: a caller's temporary may be gone by the time
// the reply arrives. The reply is read on the worker; only the checks that need the client's
// clock and environment run here.

QCoro::Task<MacDeviceAccountAPI::Link> MacDeviceAccountAPI::startWith(MacDeviceAccountAPI api,
                                                                      std::stop_token stop) {
  auto reply = api.postAndRead(QStringLiteral("start"), startBody(api.currentDeviceName()),
                               std::move(stop), &readStartReply);
  Link link = co_await std::move(reply);
  if (!withinBytes(link.userCode, kMaximumCodeBytes) ||
      !withinBytes(link.deviceSecret, kMaximumSecretBytes) || !isUnexpired(link, api.clock().now()))
    throw Failure(Failure::Kind::unavailable);
  co_return link;
}

QCoro::Task<MacDeviceAccountAPI::Status> MacDeviceAccountAPI::statusWith(MacDeviceAccountAPI api,
                                                                         QString deviceSecret,
                                                                         std::stop_token stop) {
  auto reply = api.postAndRead(QStringLiteral("status"), secretBody(deviceSecret), std::move(stop),
                               &readStatusReply);
  Status status = co_await std::move(reply);
  if (status.environment != api.environment_) throw Failure(Failure::Kind::unavailable);
  co_return status;
}

}  // namespace tindrel::account
