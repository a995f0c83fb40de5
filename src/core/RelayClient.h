#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>

#include "core/PairingStore.h"
#include "core/RelayRecords.h"
#include "formats/TransferError.h"
#include "platform/Bytes.h"
#include "platform/http/HttpClient.h"

namespace tindrel::core {

// A reply outside 2xx, told as the relay's own text or the fixed one, with the status it came
// under: some callers tell a room the relay no longer knows from any other refusal.
class RelayStatusError : public formats::TransferError {
 public:
  RelayStatusError(formats::TransferError error, int status)
      : formats::TransferError(std::move(error)), status_(status) {}
  int status() const noexcept { return status_; }

 private:
  int status_;
};

struct RelayCall {
  // JSON records other than the inbox.
  static constexpr std::size_t kLargestRelayRecord = 1024 * 1024;
  // The inbox lists every file ever sent to a code, and a code may live for years: room for
  // half a million entries of the longest ids and sizes, with keys the client does not read.
  static constexpr std::size_t kLargestInboxReply = 128 * 1024 * 1024;

  // Starts with "/", with its query when there is one; it replaces any path of the origin.
  std::string path;
  platform::http::Method method = platform::http::Method::get;
  std::optional<std::string> bearer;
  std::optional<platform::Bytes> body;
  // Sent only together with a body.
  std::optional<std::string> contentType;
  std::optional<std::string> range;
  // The most the 2xx reply may carry; a larger one fails as an unexpected response, or for a
  // range request as the wrong part. A larger reply of another status fails by its status.
  std::size_t maxBodyBytes = kLargestRelayRecord;
  // When set, a 2xx body goes here as it arrives instead of into the response.
  platform::http::BodySink sink;
  // Looks at a 2xx reply bound for `sink` before any of its body reaches it.
  platform::http::SinkHeadCheck sinkHeadCheck;
};

// The one route to the relay. Every failure a user can act on is a TransferError with the fixed
// sentence (or the relay's own text, cut to a sentence); transport failures (HttpTransportError)
// pass through unchanged, and a stop, wherever it is noticed, ends with
// formats::CancellationError. Safe to call from several threads at once.
class RelayClient {
 public:
  static constexpr char kConfigureRelay[] =
      "Configure the Tindrel HTTPS relay to use wireless transfers.";
  static constexpr char kUnexpectedResponse[] =
      "The wireless relay returned an unexpected response.";
  static constexpr char kRequestFailed[] = "The wireless relay could not complete this request.";
  static constexpr char kPartNotConfirmed[] =
      "The relay could not confirm this part. Retry to resume.";
  static constexpr char kWrongPart[] = "The relay returned the wrong part. Retry to resume.";
  static constexpr char kJsonContentType[] = "application/json";
  static constexpr char kPartContentType[] = "application/octet-stream";
  // An error record carries one short text.
  static constexpr std::size_t kLargestErrorReply = 64 * 1024;

  // `origin` is empty in local-network mode, where every call fails with kConfigureRelay.
  RelayClient(platform::http::HttpClient& http, std::optional<std::string> origin,
              PairingStore& store);
  // Waits for a registration still running; it is asked to stop first.
  ~RelayClient();
  RelayClient(const RelayClient&) = delete;
  RelayClient& operator=(const RelayClient&) = delete;

  // A 2xx reply. Any other status, redirects included, is thrown as a TransferError.
  platform::http::HttpResponse relayRequest(const RelayCall& call, std::stop_token stop);

  // Registers at most once per installation; callers that arrive while a registration runs share
  // it. A caller that stops waiting leaves the registration running, so its key is still stored.
  // No lock is held while the pairing store is read or the relay is asked.
  std::string installationKey(std::stop_token stop);

  CreateResponse createSession(std::string_view platformWord, std::stop_token stop);
  // The returned key is the access key for one send.
  AccessResponse joinSession(std::string_view room, std::string_view joinToken,
                             std::string_view platformWord, std::stop_token stop);
  RemoteFile announceFile(std::string_view room, std::string_view accessKey, std::string_view name,
                          std::int64_t size, std::stop_token stop);
  RemoteFile uploadPart(std::string_view room, std::string_view accessKey,
                        const RemoteFile& announced, std::int64_t offset, platform::ByteView part,
                        std::stop_token stop);
  // Only complete incoming files, each with a relay identifier and at least one byte.
  InboxResponse listSession(std::string_view room, std::string_view receiverKey,
                            std::stop_token stop);
  // The same, from a listing's reply body; fails with kUnexpectedResponse.
  static InboxResponse readListing(platform::ByteView body);
  // Bytes first..last (inclusive) of a file of `fileSize` bytes. A reply that is not that range
  // fails with kWrongPart; one that carries more bytes than the range does so as soon as it
  // passes them, so that no more than the range is ever held.
  platform::Bytes downloadRange(std::string_view room, std::string_view receiverKey,
                                std::string_view fileId, std::int64_t first, std::int64_t last,
                                std::int64_t fileSize, std::stop_token stop);
  // The same range handed to `sink` as it arrives, so that it can be written while the rest is
  // still on its way. Nothing reaches `sink` unless the reply has the status 206, the range's
  // "Content-Range" and, when it announces one, the range's length; and nothing past the range's
  // last byte ever does. Its whole length is known only at the end: a caller that kept the bytes
  // of a reply cut short must drop them again when this throws.
  void downloadRange(std::string_view room, std::string_view receiverKey, std::string_view fileId,
                     std::int64_t first, std::int64_t last, std::int64_t fileSize,
                     const platform::http::BodySink& sink, std::stop_token stop);

 private:
  // One registration and its outcome, which every caller that shares it waits for.
  struct Registration {
    std::mutex mutex;
    std::condition_variable_any finished;
    bool done = false;
    std::string key;
    std::exception_ptr failure;
  };

  std::string registerInstallation(std::stop_token stop);
  void runRegistration(Registration& registration, std::stop_token stop);
  static std::string awaitRegistration(Registration& registration, std::stop_token stop);

  platform::http::HttpClient& http_;
  std::optional<std::string> origin_;
  PairingStore& store_;

  // Guards the three members below; held only to read or change them.
  std::mutex registrationMutex_;
  std::shared_ptr<Registration> inFlight_;
  // The key this client registered, for callers whose look into the store came too early.
  std::optional<std::string> registeredKey_;
  // Outlives the callers that wait for it; joined when the next one starts and on destruction.
  std::jthread registration_;
};

}  // namespace tindrel::core
