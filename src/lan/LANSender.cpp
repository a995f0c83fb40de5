#include "lan/LANSender.h"

#include <algorithm>
#include <initializer_list>
#include <optional>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

#include "formats/Cancellation.h"
#include "formats/FileUtilities.h"
#include "formats/Uuid.h"
#include "lan/HexMAC.h"
#include "lan/LANConnection.h"
#include "lan/LANError.h"
#include "lan/LANSendCancellation.h"
#include "lan/LANSocket.h"
#include "lan/LineProtocol.h"
#include "lan/PairBlob.h"

namespace tindrel::lan {
namespace {

std::string joinFields(std::initializer_list<std::string_view> fields) {
  std::string text;
  for (const std::string_view field : fields) {
    if (!text.empty()) text += kFieldSeparator;
    text += field;
  }
  return text;
}

std::string fieldLine(std::initializer_list<std::string_view> fields) {
  std::string line = joinFields(fields);
  line += kLineEnd;
  return line;
}

// A refusing receiver closes instead of answering, so a missing reply surfaces from
// readLANLine as LANError::connection; only a reply that is there but wrong is invalid.
void expectAuthenticatedReply(int socket, std::string_view word, std::string_view macInput,
                              const platform::Key256& token) {
  const std::string line = readLANLine(socket, kReplyLineLimit);
  const auto fields = splitLANLine(line);
  if (fields.size() != 2 || fields[0] != word || !verifyHexMAC(macInput, fields[1], token)) {
    throw LANError::invalid();
  }
}

std::uint64_t packageSize(const std::filesystem::path& package) {
  const std::uintmax_t size = std::filesystem::file_size(package);
  if (size < 1 || size > kMaxPackageSize) {
    throw LANError::limit();
  }
  return size;
}

void streamPackage(int socket, platform::FileHandle& file, std::uint64_t size,
                   const std::function<void(std::int64_t)>& progress, const std::stop_token& stop) {
  // One buffer for the whole package: memory stays flat whatever the package size.
  std::vector<std::uint8_t> buffer(kPackageChunkSize);
  std::uint64_t sent = 0;
  while (sent < size) {
    formats::throwIfCancelled(stop);
    const auto wanted =
        static_cast<std::size_t>(std::min<std::uint64_t>(size - sent, buffer.size()));
    const std::size_t got = file.readSome(platform::MutableByteView(buffer.data(), wanted));
    if (got == 0) throw LANError::connection();
    sendAll(socket, platform::ByteView(buffer.data(), got));
    sent += got;
    if (progress) progress(static_cast<std::int64_t>(sent));
  }
}

}  // namespace

void sendLANPackage(int socket, std::string_view nonce, const std::filesystem::path& package,
                    const formats::LANPeer& peer, const std::function<void(std::int64_t)>& progress,
                    std::stop_token stop) {
  formats::throwIfCancelled(stop);
  const std::uint64_t size = packageSize(package);
  const std::string sizeText = std::to_string(size);
  const std::string id = formats::newUuidHex();
  sendAll(socket, fieldLine({kSendWord, sizeText, id,
                             hexMAC(sendMACInput(nonce, sizeText, id), peer.token)}));
  expectAuthenticatedReply(socket, kReadyWord, readyMACInput(nonce, sizeText, id), peer.token);

  // The handle closes quietly on every way out: a read-only file has no data to lose.
  platform::FileHandle file = formats::openFileHandle(package, formats::FileAccess::reading);
  streamPackage(socket, file, size, progress, stop);
  expectAuthenticatedReply(socket, kOkWord, okMACInput(nonce, sizeText, id), peer.token);
}

void sendPairCommand(int socket, std::string_view nonce, std::string_view ownCode,
                     const formats::LANPeer& peer) {
  const std::string blob = sealPairBlob(ownCode, peer.token, nonce);
  const std::string line = fieldLine({kPairWord, blob});
  // The receiver refuses longer lines anyway; the sealed code need not travel for that.
  if (line.size() > kCommandLineLimit) throw LANError::invalid();
  sendAll(socket, line);
  expectAuthenticatedReply(socket, kPairedWord, pairedMACInput(nonce, blob), peer.token);
}

void sendAuthenticatedCommand(int socket, std::string_view nonce, const formats::LANPeer& peer,
                              std::string_view commandWord, std::string_view replyWord) {
  sendAll(socket, fieldLine({commandWord, hexMAC(joinFields({commandWord, nonce}), peer.token)}));
  expectAuthenticatedReply(socket, replyWord, joinFields({replyWord, nonce}), peer.token);
}

namespace {

// A device that connects and then says nothing would hold the caller for every socket time-out
// in turn; the stop shuts the socket down instead, from whichever thread asks for it. The error
// of a socket shut down that way would only hide the stop.
template <class Body>
void withStoppableConnection(const formats::LANPeer& peer, int connectTimeoutMs,
                             int socketTimeoutSeconds, const std::stop_token& stop,
                             const std::optional<std::string>& bindAddress, Body&& body) {
  LANSendCancellation cancellation;
  try {
    const std::stop_callback onStop(stop, [&cancellation] { cancellation.cancel(); });
    withLANConnection(peer, connectTimeoutMs, socketTimeoutSeconds, stop, &cancellation,
                      bindAddress, std::forward<Body>(body));
  } catch (...) {
    if (stop.stop_requested() || cancellation.isCancelled()) throw formats::CancellationError();
    throw;
  }
}

}  // namespace

void checkLANPeer(const formats::LANPeer& peer, std::stop_token stop) {
  withStoppableConnection(peer, kLinkConnectTimeoutMs, kLinkSocketTimeoutSeconds, stop,
                          std::nullopt, [&](int socket, const std::string& nonce) {
                            sendAuthenticatedCommand(socket, nonce, peer, kCheckWord, kCheckedWord);
                          });
}

void requestLANLink(const formats::LANPeer& peer, std::string_view ownCode, std::stop_token stop,
                    const std::optional<std::string>& bindAddress) {
  withStoppableConnection(
      peer, kLinkConnectTimeoutMs, kLinkSocketTimeoutSeconds, stop, bindAddress,
      [&](int socket, const std::string& nonce) { sendPairCommand(socket, nonce, ownCode, peer); });
}

void requestLANUnlink(const formats::LANPeer& peer, std::stop_token stop,
                      const std::optional<std::string>& bindAddress) {
  withStoppableConnection(peer, kUnlinkConnectTimeoutMs, kUnlinkSocketTimeoutSeconds, stop,
                          bindAddress, [&](int socket, const std::string& nonce) {
                            sendAuthenticatedCommand(socket, nonce, peer, kUnpairWord,
                                                     kUnpairedWord);
                          });
}

}  // namespace tindrel::lan
