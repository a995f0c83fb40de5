#pragma once

#include <QByteArray>
#include <QCoroTask>
#include <QUrl>
#include <memory>
#include <stop_token>

#include "account/link/DeviceLinkRecords.h"
#include "platform/http/HttpClient.h"

namespace tindrel::account {

// The body and status code of one account-service reply, whatever the code.
struct AccountReply {
  QByteArray body;
  int status = 0;
};

// The HTTP client every account-service request goes through, device link and allowance alike;
// created once, on first use, and distinct from the relay's. Requests time out after 20 s.
std::shared_ptr<platform::http::HttpClient> accountServiceHttpClient();

// The URL as it goes out: in the sandbox its query is exactly "environment=Sandbox", in
// production it is left as it is. Throws DeviceLinkFailure(unavailable) for a URL that is not an
// absolute address with a host.
QUrl accountRequestURL(const QUrl& url, AccountEnvironment environment);

// One POST of a JSON body, carried out on the account layer's worker threads. Transport errors
// and cancellation (HttpTransportError, Cancelled) pass through unchanged.
QCoro::Task<AccountReply> sendAccountRequest(std::shared_ptr<platform::http::HttpClient> http,
                                             QUrl url, AccountEnvironment environment,
                                             QByteArray json, std::stop_token stop);

}  // namespace tindrel::account
