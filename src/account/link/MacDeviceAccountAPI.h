#pragma once

#include <QByteArray>
#include <QCoroTask>
#include <QMap>
#include <QString>
#include <QUrl>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <type_traits>

#include "account/allowance/MacAllowance.h"
#include "account/link/AccountTransport.h"
#include "account/link/DeviceLinkRecords.h"
#include "platform/Clock.h"
#include "platform/http/HttpClient.h"

namespace tindrel::account {

// What the account-service client stands on; each empty member takes the process's own.
struct AccountClientServices {
  // Default: the process-wide account-service client (20 s time-out, no redirects).
  std::shared_ptr<platform::http::HttpClient> http;
  // Default: the system clock; it decides whether a code has expired.
  const platform::Clock* clock = nullptr;
  // Default: computerName(); the raw name that the device-name rule cleans.
  std::function<QString()> computerName;
};

// The account service's client: links this computer to the account of the user's phone app
// (start, status, unlink), builds the sign-in page address, and carries the allowance calls. An
// immutable value; copies are interchangeable and may be used from any thread, and every call is
// one request and one reply, never retried.
class MacDeviceAccountAPI {
 public:
  using Environment = AccountEnvironment;
  using Failure = DeviceLinkFailure;
  using Link = DeviceLink;
  using Status = DeviceLinkStatus;
  using Entitlement = AccountEntitlement;
  using Reply = AccountReply;
  // Device-link request bodies: a JSON object whose values are all strings.
  using Body = QMap<QString, QString>;
  // The body of "status" and "unlink": the device secret alone.
  static Body secretBody(const QString& deviceSecret);

  using Services = AccountClientServices;

  MacDeviceAccountAPI(Environment environment, QUrl base, Services services = {});

  // The device-link base fixed at build time: an https address ending in "/api/tindrel/device/".
  static QUrl configuredBase();

  Environment environment() const { return environment_; }
  const QUrl& base() const { return base_; }

  // A new linking code with its device secret, refused (unavailable) when out of bounds or
  // already expired.
  QCoro::Task<Link> start(std::stop_token stop = {}) const;
  // Whether the user has approved the device secret, and the account's plan.
  QCoro::Task<Status> status(QString deviceSecret, std::stop_token stop = {}) const;
  // The body of a 2xx reply to base + path; any other status is a Failure.
  QCoro::Task<QByteArray> post(QString path, Body body, std::stop_token stop = {}) const;
  // One request, whatever status comes back; post takes the same steps.
  QCoro::Task<Reply> send(QUrl url, Body body, std::stop_token stop = {}) const;
  // send's twin for allowance bodies.
  QCoro::Task<Reply> sendAllowance(QUrl url, MacAllowanceRequest request,
                                   std::stop_token stop = {}) const;
  // One allowance call ("status", "reserve" or "settle"): the allowance of the reply, a
  // MacAllowanceError for a refusal, transport and decoding errors unchanged.
  QCoro::Task<MacAllowance> allowance(QString action, MacAllowanceRequest request) const;

  // The sign-in page for a pending code; none once the code has expired.
  std::optional<QUrl> signInURL(const Link& link) const;

  // This computer's name as the service sees it, made afresh on every call.
  static QString deviceName();
  // The same rule applied to the raw name this client was given (the system's by default).
  QString currentDeviceName() const;

 private:
  static QCoro::Task<Link> startWith(MacDeviceAccountAPI api, std::stop_token stop);
  static QCoro::Task<Status> statusWith(MacDeviceAccountAPI api, QString deviceSecret,
                                        std::stop_token stop);
  // post's request, with `read` applied to the reply on the account worker.
  template <typename Read>
  QCoro::Task<std::invoke_result_t<Read&, AccountReply>> postAndRead(QString path, Body body,
                                                                     std::stop_token stop,
                                                                     Read read) const;

  std::shared_ptr<platform::http::HttpClient> http() const;
  const platform::Clock& clock() const;

  Environment environment_;
  QUrl base_;
  Services services_;
};

}  // namespace tindrel::account
