#include "lan/ReceiverSession.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <span>
#include <vector>

#include "formats/DurableFiles.h"
#include "formats/FileUtilities.h"
#include "formats/PackageFormat.h"
#include "formats/PairCode.h"
#include "formats/TransferError.h"
#include "formats/Uuid.h"
#include "lan/HexMAC.h"
#include "lan/LANError.h"
#include "lan/LANReceiver.h"
#include "lan/LANSocket.h"
#include "lan/LineProtocol.h"
#include "lan/PairBlob.h"
#include "lan/PinPairing.h"
#include "lan/SessionID.h"
#include "platform/Log.h"

namespace tindrel::lan {
namespace fs = std::filesystem;

namespace {

constexpr std::size_t kMaxWaitingPackages = 128;
constexpr std::chrono::milliseconds kProgressInterval{125};
constexpr std::string_view kLANCodePrefix = "TD2L.";

struct Connection {
  int socket;
  std::string nonce;
  const std::optional<std::string>& clientAddress;
  LANReceiver& receiver;
};

// Refuses the command: the peer only sees the connection close, the log says which check failed.
[[noreturn]] void refuse(std::string_view check) {
  platform::log(platform::LogCategory::receiver, platform::LogLevel::info,
                "command refused: " + std::string(check));
  throw LANError::invalid();
}

std::optional<formats::LANPeer> lanPeerOf(const std::string& code) {
  try {
    return formats::PairCode::parse(code).peer;
  } catch (const formats::TransferError&) {
    return std::nullopt;
  }
}

// While linked, only the linked device's address is served.
void applyLinkGate(const Connection& c) {
  const auto linked = c.receiver.activeLinkedCode();
  if (!linked) return;
  const auto peer = lanPeerOf(*linked);
  if (!peer) return;
  if (!c.clientAddress || *c.clientAddress != peer->address) {
    refuse("while linked, only the linked device's address is served");
  }
}

void requireMAC(const Connection& c, std::string_view text, std::string_view macHex) {
  if (!verifyHexMAC(text, macHex, c.receiver.peer().token)) refuse("the MAC does not match");
}

void reply(const Connection& c, std::string_view word, const std::string& macInput) {
  sendAll(c.socket, std::string(word) + kFieldSeparator +
                        hexMAC(macInput, c.receiver.peer().token) + kLineEnd);
}

void serveCheck(const Connection& c, std::string_view mac) {
  if (!c.receiver.isLive()) refuse("CHECK of a receiver that is no longer live");
  requireMAC(c, checkMACInput(c.nonce), mac);
  reply(c, kCheckedWord, checkedMACInput(c.nonce));
}

void servePair(const Connection& c, std::string_view blob) {
  const auto code = openPairBlob(blob, c.receiver.peer().token, c.nonce);
  const auto isAscii = [](const std::string& text) {
    return std::all_of(text.begin(), text.end(),
                       [](char ch) { return static_cast<unsigned char>(ch) < 0x80; });
  };
  if (!code || !isAscii(*code) || !code->starts_with(kLANCodePrefix)) {
    refuse("the PAIR blob does not open to a local-network code");
  }
  const auto peer = lanPeerOf(*code);
  // A device never links its own code.
  if (!peer || peer->address != *c.clientAddress ||
      sessionID(*peer) == sessionID(c.receiver.peer())) {
    refuse("the PAIR code names another address or this device itself");
  }
  c.receiver.recordLink(*code);
  reply(c, kPairedWord, pairedMACInput(c.nonce, blob));
}

void serveUnpair(const Connection& c, std::string_view mac) {
  const auto linked = c.receiver.activeLinkedCode();
  const auto peer = linked ? lanPeerOf(*linked) : std::nullopt;
  if (!peer || peer->address != *c.clientAddress) refuse("UNPAIR from an unlinked address");
  requireMAC(c, unpairMACInput(c.nonce), mac);
  reply(c, kUnpairedWord, unpairedMACInput(c.nonce));
  c.receiver.stop();
}

// The receiving end of one SEND: admission, the bytes into "<id>.part", the commit.
class IncomingPackage {
 public:
  IncomingPackage(const Connection& c, std::uint64_t size, std::string id)
      : c_(c), size_(static_cast<std::int64_t>(size)), id_(std::move(id)) {}

  // Every way out: a part file that was not committed goes first, and only then do watchers
  // stop seeing the package as arriving (an interrupted value when it failed after it was
  // announced), so whoever sees the interruption finds the spool already clean.
  ~IncomingPackage() {
    output_.closeQuietly();
    if (!part_.empty()) formats::removeItemQuietly(part_);
    if (admitted_) c_.receiver.endPackage();
    if (announced_) {
      c_.receiver.publishIncoming(
          committed_ ? std::nullopt
                     : std::optional(LANIncomingProgress{id_, received_, size_, true}));
    }
  }

  void admit() {
    final_ = c_.receiver.spool() / (id_ + std::string(formats::package::kExtension));
    const fs::path part = c_.receiver.spool() / (id_ + std::string(LANReceiver::kPartialExtension));
    // Nothing that can throw comes between the mark and the flag that has it cleared.
    const bool remembered = c_.receiver.admitPackage(id_);
    admitted_ = true;
    try {
      c_.receiver.purgePartialFiles();
    } catch (const fs::filesystem_error&) {
    }
    checkLimits();
    c_.receiver.noteActivity();
    duplicate_ = remembered || fs::exists(final_);
    if (!duplicate_) {
      try {
        formats::createEmptyFile(part);
      } catch (const std::system_error&) {
        throw LANError::limit();
      }
      part_ = part;
      output_ = formats::openFileHandleForWriting(part_);
    }
  }

  void receive() {
    if (!duplicate_) {
      // Flagged first: a publication that fails half-way is still withdrawn at the end.
      announced_ = true;
      publish(0);
    }
    std::vector<std::uint8_t> buffer(kPackageChunkSize);
    std::int64_t remaining = size_;
    // The package is flushed before it is acknowledged: have the disk write it while it still
    // arrives, so that flush finds it mostly written.
    std::int64_t writtenBack = 0;
    auto nextPublication = std::chrono::steady_clock::now();
    while (remaining > 0) {
      // Stopped, idle or cancelled: no further byte is read, so the caller can reset the
      // connection at once instead of draining what the sender has already queued.
      c_.receiver.checkReceiving();
      const auto want = static_cast<std::size_t>(
          std::min<std::int64_t>(remaining, static_cast<std::int64_t>(kPackageChunkSize)));
      const long got = receiveChunk(c_.socket, buffer, want);
      if (got <= 0) throw LANError::connection();
      if (!duplicate_) output_.writeAll(std::span(buffer).first(static_cast<std::size_t>(got)));
      remaining -= got;
      received_ = size_ - remaining;
      if (!duplicate_ && received_ - writtenBack >= formats::kWriteBackStep) {
        formats::startWriteBack(output_.fd(), writtenBack, received_ - writtenBack);
        writtenBack = received_;
      }
      c_.receiver.noteActivity();
      if (!duplicate_ && (remaining == 0 || std::chrono::steady_clock::now() >= nextPublication)) {
        publish(received_);
        nextPublication = std::chrono::steady_clock::now() + kProgressInterval;
      }
    }
  }

  void commit() {
    if (duplicate_) return;
    if (::fsync(output_.fd()) != 0) {
      throw std::system_error(errno, std::generic_category(), "fsync " + part_.string());
    }
    output_.close();
    c_.receiver.commitPackage(part_, final_, id_);
    committed_ = true;
    part_.clear();
    // The flush above made the bytes durable, this one the name they now have. The OK lets the
    // sender count the file delivered; a power cut must not leave it under the partial name,
    // which the next package's admission purges.
    formats::makeEntriesDurable(final_.parent_path());
  }

 private:
  void checkLimits() {
    std::uint64_t waitingBytes = 0;
    const auto waiting = c_.receiver.waitingPackages();
    for (const auto& package : waiting) {
      std::error_code unknownSize;
      const auto size = fs::file_size(package, unknownSize);
      if (!unknownSize) waitingBytes += size;
    }
    const auto size = static_cast<std::uint64_t>(size_);
    if (waiting.size() >= kMaxWaitingPackages || waitingBytes > kMaxPackageSize - size) {
      throw LANError::limit();
    }
    // Only this package must fit, not the waiting ones too.
    const auto available = c_.receiver.availableCapacity();
    if (available && *available < size) throw LANError::limit();
  }

  void publish(std::int64_t bytes) {
    c_.receiver.publishIncoming(LANIncomingProgress{id_, bytes, size_, false});
  }

  const Connection& c_;
  const std::int64_t size_;
  const std::string id_;
  std::int64_t received_ = 0;
  bool admitted_ = false;
  bool announced_ = false;
  bool duplicate_ = false;
  bool committed_ = false;
  fs::path part_;
  fs::path final_;
  platform::FileHandle output_;
};

void serveSend(const Connection& c, std::string_view sizeField, std::string_view id,
               std::string_view mac) {
  const auto size = parsePackageSize(sizeField);
  if (!size || !isHexToken(id, kPackageIDLength)) refuse("the SEND size or id is malformed");
  requireMAC(c, sendMACInput(c.nonce, sizeField, id), mac);

  IncomingPackage package(c, *size, std::string(id));
  package.admit();
  const std::string sizeText = std::to_string(*size);
  reply(c, kReadyWord, readyMACInput(c.nonce, sizeText, id));
  package.receive();
  package.commit();
  c.receiver.noteActivity();
  // A failed OK leaves the package committed: a sender that retries is recognised.
  reply(c, kOkWord, okMACInput(c.nonce, sizeText, id));
}

}  // namespace

void serveLANCommand(int socket, const std::optional<std::string>& clientAddress,
                     const std::string& nonce, const std::string& line, LANReceiver& receiver) {
  Connection c{socket, nonce, clientAddress, receiver};
  const auto fields = splitLANLine(line);
  applyLinkGate(c);

  const std::string_view word = fields[0];
  const bool hasClient = clientAddress.has_value();
  if (fields.size() == 4 && word == kSendWord) {
    serveSend(c, fields[1], fields[2], fields[3]);
  } else if (fields.size() == 3 && word == kPin1Word && hasClient) {
    hostPINPairing(socket, std::span(fields).subspan(1), *clientAddress, receiver);
  } else if (fields.size() == 2 && word == kCheckWord) {
    serveCheck(c, fields[1]);
  } else if (fields.size() == 2 && word == kPairWord && hasClient) {
    servePair(c, fields[1]);
  } else if (fields.size() == 2 && word == kUnpairWord && hasClient) {
    serveUnpair(c, fields[1]);
  } else {
    refuse("unknown command or wrong field count");
  }
}

void serveLANConnection(int socket, const std::optional<std::string>& clientAddress,
                        LANReceiver& receiver) {
  const std::string nonce = formats::newUuidHex();
  sendAll(socket, greetingLine(nonce));
  const std::string line = readLANLine(socket, kCommandLineLimit, receiver.clock());
  serveLANCommand(socket, clientAddress, nonce, line, receiver);
}

}  // namespace tindrel::lan
