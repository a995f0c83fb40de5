#include "account/link/AccountTransport.h"

#include <chrono>
#include <string>
#include <utility>

#include "account/link/AccountWorker.h"
#include "platform/http/CurlHttpClient.h"

namespace tindrel::account {
namespace {

using namespace std::chrono_literals;
namespace http = platform::http;

constexpr auto kTimeout = 20s;

}  // namespace

std::shared_ptr<http::HttpClient> accountServiceHttpClient() {
  // A function-local static is initialised once even when the first requests race.
  static const std::shared_ptr<http::HttpClient> client = [] {
    http::CurlHttpClientOptions options;
    options.connectTimeout = kTimeout;
    options.idleTimeout = kTimeout;
    options.transferTimeout = kTimeout;
    return std::make_shared<http::CurlHttpClient>(options);
  }();
  return client;
}

QUrl accountRequestURL(const QUrl& url, AccountEnvironment environment) {
  if (!url.isValid() || url.isRelative() || url.host().isEmpty())
    throw DeviceLinkFailure(DeviceLinkFailure::Kind::unavailable);
  QUrl request = url;
  if (environment == AccountEnvironment::sandbox)
    request.setQuery(QStringLiteral("environment=Sandbox"));
  if (!request.isValid()) throw DeviceLinkFailure(DeviceLinkFailure::Kind::unavailable);
  return request;
}

QCoro::Task<AccountReply> sendAccountRequest(std::shared_ptr<http::HttpClient> http, QUrl url,
                                             AccountEnvironment environment, QByteArray json,
                                             std::stop_token stop) {
  http::HttpRequest request;
  request.method = http::Method::post;
  request.url = accountRequestURL(url, environment).toString(QUrl::FullyEncoded).toStdString();
  // The device secret travels only in the body: no authorisation header, nothing else.
  request.headers.add("Content-Type", "application/json");
  request.body.assign(reinterpret_cast<const std::uint8_t*>(json.constData()),
                      reinterpret_cast<const std::uint8_t*>(json.constData()) + json.size());

  // Named before it is awaited: GCC 12 destroys a lambda written inside a co_await expression
  // twice.
  auto exchange = [http = std::move(http), request = std::move(request), stop = std::move(stop)] {
    return http->send(request, stop);
  };
  const http::HttpResponse response = co_await onAccountWorker(std::move(exchange));
  // Anything outside the three-digit range is no HTTP reply.
  if (response.status < 100 || response.status > 999)
    throw DeviceLinkFailure(DeviceLinkFailure::Kind::unavailable);
  co_return AccountReply{QByteArray(reinterpret_cast<const char*>(response.body.data()),
                                    static_cast<qsizetype>(response.body.size())),
                         response.status};
}

}  // namespace tindrel::account
