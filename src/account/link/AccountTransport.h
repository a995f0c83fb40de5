#pragma once

#include <QByteArray>
#include <QCoroTask>
#include <QUrl>
#include <cstddef>
#include <memory>
#include <stop_token>
#include <type_traits>
#include <utility>

#include "account/AccountWorker.h"
#include "account/link/DeviceLinkRecords.h"
#include "platform/http/HttpClient.h"

namespace tindrel::account {

// The body and status code of one account-service reply, whatever the code.
struct AccountReply {
  QByteArray body;
  int status = 0;
  // The reply passed kLargestAccountReply and its body was not read: `body` is empty, and each
  // call classifies the reply by its status alone, as for a reply without a usable body.
  // `status` is 0 when already the header lines passed the bound.
  bool bodyTooLarge = false;
};

// Every reply of the account service, success or error, is a short JSON record; a body larger
// than this is no usable answer and is not read past this point.
inline constexpr std::size_t kLargestAccountReply = 64 * 1024;

// The HTTP client every account-service request goes through, device link and allowance alike;
// created once, on first use, and distinct from the relay's. Requests time out after 20 s.
std::shared_ptr<platform::http::HttpClient> accountServiceHttpClient();

// The URL as it goes out: in the sandbox its query is exactly "environment=Sandbox", in
// production it is left as it is. Throws DeviceLinkFailure(unavailable) for a URL that is not an
// absolute address with a host.
QUrl accountRequestURL(const QUrl& url, AccountEnvironment environment);

// One POST of a JSON body, carried out on the calling thread; blocks until the reply is in.
// Throws DeviceLinkFailure(unavailable) for an unusable URL or a reply that is not HTTP;
// transport errors and cancellation (HttpTransportError, Cancelled) pass through unchanged. A
// reply larger than kLargestAccountReply comes back unread, marked bodyTooLarge.
AccountReply exchangeAccountRequest(platform::http::HttpClient& http, const QUrl& url,
                                    AccountEnvironment environment, const QByteArray& json,
                                    const std::stop_token& stop);

// exchangeAccountRequest on the account layer's worker threads, followed there by `read`, which
// turns the reply into what the caller wants (or throws). Copying and decoding a reply thus never
// happens on the thread that awaits it, which is the GUI thread for the models.
//
// Deliberately not a coroutine, like onAccountWorker: the arguments go straight into the work.
template <typename Read>
QCoro::Task<std::invoke_result_t<Read&, AccountReply>> sendAccountRequest(
    std::shared_ptr<platform::http::HttpClient> http, QUrl url, AccountEnvironment environment,
    QByteArray json, std::stop_token stop, Read read) {
  return onAccountWorker([http = std::move(http), url = std::move(url), environment,
                          json = std::move(json), stop = std::move(stop),
                          read = std::move(read)]() mutable {
    return read(exchangeAccountRequest(*http, url, environment, json, stop));
  });
}

// The reply itself, as it came; one whose header lines passed the bound carries no status and
// is no HTTP reply (DeviceLinkFailure(unavailable)).
inline QCoro::Task<AccountReply> sendAccountRequest(
    std::shared_ptr<platform::http::HttpClient> http, QUrl url, AccountEnvironment environment,
    QByteArray json, std::stop_token stop) {
  return sendAccountRequest(std::move(http), std::move(url), environment, std::move(json),
                            std::move(stop), [](AccountReply reply) {
                              if (reply.status == 0)
                                throw DeviceLinkFailure(DeviceLinkFailure::Kind::unavailable);
                              return reply;
                            });
}

}  // namespace tindrel::account
