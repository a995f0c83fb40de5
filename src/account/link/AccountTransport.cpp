#include "account/link/AccountTransport.h"

#include <chrono>
#include <string>
#include <utility>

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

AccountReply exchangeAccountRequest(http::HttpClient& http, const QUrl& url,
                                    AccountEnvironment environment, const QByteArray& json,
                                    const std::stop_token& stop) {
  http::HttpRequest request;
  request.method = http::Method::post;
  request.url = accountRequestURL(url, environment).toString(QUrl::FullyEncoded).toStdString();
  // The device secret travels only in the body: no authorisation header, nothing else.
  request.headers.add("Content-Type", "application/json");
  request.body.assign(reinterpret_cast<const std::uint8_t*>(json.constData()),
                      reinterpret_cast<const std::uint8_t*>(json.constData()) + json.size());
  request.maxBodyBytes = kLargestAccountReply;
  request.maxErrorBodyBytes = kLargestAccountReply;

  // Anything outside the three-digit range is no HTTP reply.
  const auto isHttpStatus = [](int status) { return status >= 100 && status <= 999; };
  http::HttpResponse response;
  try {
    response = http.send(request, stop);
  } catch (const http::ReplyTooLarge& refusal) {
    // The status still tells the calls what the service meant (a missing endpoint, a refused
    // device); only the body is beyond reading. Header lines past the bound leave no status to
    // trust, which every call reads as no usable answer.
    return AccountReply{{}, isHttpStatus(refusal.status()) ? refusal.status() : 0, true};
  }
  if (!isHttpStatus(response.status)) throw DeviceLinkFailure(DeviceLinkFailure::Kind::unavailable);
  return AccountReply{QByteArray(reinterpret_cast<const char*>(response.body.data()),
                                 static_cast<qsizetype>(response.body.size())),
                      response.status, false};
}

}  // namespace tindrel::account
