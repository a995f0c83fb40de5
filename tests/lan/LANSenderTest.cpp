/*
 * Runs the sending side of the LAN protocol over real loopback connections against a receiver
 * whose answers are scripted. Each scripted receiver serves one connection on its own thread: it
 * greets with a fixed nonce, checks the command under its token, answers correctly or with one
 * chosen defect, and records what it was sent. Tests start the receiver, run the sender, then join
 * the receiver before they read its records. Failures are compared by kind, so a refused reply can
 * be told from a closed connection. Some cancellation tests use a plain listener or socket pair
 * instead, where no answer is wanted.
 */
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <optional>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "LoopbackListener.h"
#include "SocketPair.h"
#include "formats/Cancellation.h"
#include "lan/HexMAC.h"
#include "lan/LANConnection.h"
#include "lan/LANError.h"
#include "lan/LANSender.h"
#include "lan/LANSocket.h"
#include "lan/LineProtocol.h"
#include "lan/PairBlob.h"
#include "support/TempDir.h"

namespace tindrel::lan {
namespace {

using testing::LoopbackListener;
using testing::TempDir;

constexpr std::string_view kNonce = "00112233445566778899aabbccddeeff";
constexpr std::string_view kOtherNonce = "ffeeddccbbaa99887766554433221100";
constexpr std::string_view kOtherID = "0123456789abcdef0123456789abcdef";
constexpr std::string_view kOwnCode =
    "TD2L.c0a80107.50123.AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA."
    "BBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBB";
constexpr int kAcceptWaitMs = 5000;
constexpr int kReceiverSocketSeconds = 5;

// Fills the key with consecutive bytes from the seed: 1, 2, 3 and so on for kToken, 101, 102, 103
// and so on for kOtherToken, so the two differ at every position.
platform::Key256 tokenFrom(std::uint8_t seed) {
  platform::Key256 token{};
  for (std::size_t i = 0; i < token.size(); ++i) token[i] = static_cast<std::uint8_t>(seed + i);
  return token;
}

const platform::Key256 kToken = tokenFrom(1);
const platform::Key256 kOtherToken = tokenFrom(101);

formats::LANPeer loopbackPeer(std::uint16_t port) {
  return formats::LANPeer{.address = "127.0.0.1", .port = port, .token = kToken};
}

// How the receiver double answers a command it accepted.
enum class Reply {
  correct,
  wrongToken,
  otherNonce,
  otherID,
  wrongWord,
  extraField,
  uppercaseMAC,
  none,
};

// The text a reply's MAC covers, for a given connection nonce and package id.
using MACInput = std::function<std::string(std::string_view nonce, std::string_view id)>;

// Puts a single defect into an otherwise correct reply, so that a failing test points at the one
// check that let it through.
std::string replyLine(std::string_view word, const MACInput& input, std::string_view id,
                      Reply reply) {
  const std::string correctMAC = hexMAC(input(kNonce, id), kToken);
  std::string line;
  switch (reply) {
    case Reply::correct:
      line = std::string(word) + " " + correctMAC;
      break;
    case Reply::wrongToken:
      line = std::string(word) + " " + hexMAC(input(kNonce, id), kOtherToken);
      break;
    case Reply::otherNonce:
      line = std::string(word) + " " + hexMAC(input(kOtherNonce, id), kToken);
      break;
    case Reply::otherID:
      line = std::string(word) + " " + hexMAC(input(kNonce, kOtherID), kToken);
      break;
    case Reply::wrongWord:
      // The MAC still belongs to the original word. OK becomes READY, and every other word becomes
      // OK.
      line = std::string(word == kOkWord ? kReadyWord : kOkWord) + " " + correctMAC;
      break;
    case Reply::extraField:
      line = std::string(word) + " " + correctMAC + " 0";
      break;
    case Reply::uppercaseMAC: {
      std::string upper = correctMAC;
      std::transform(upper.begin(), upper.end(), upper.begin(),
                     [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
      line = std::string(word) + " " + upper;
      break;
    }
    // Leaves a bare line end that is not sent, because reply() returns before it builds a line for
    // this kind.
    case Reply::none:
      break;
  }
  return line + "\n";
}

// The defaults describe a receiver that answers everything correctly; a test overrides the one
// field it is about.
struct Script {
  Reply first = Reply::correct;  // READY, CHECKED, PAIRED or UNPAIRED
  Reply ok = Reply::correct;     // the OK after the package bytes
  std::string greeting = greetingLine(kNonce);
  platform::Key256 token = kToken;  // the token this receiver holds
};

// A receiver on 127.0.0.1 that accepts one connection, greets with kNonce, reads one command
// and answers as scripted. A command whose MAC or blob fails under its token is refused by
// closing, as a real receiver does. Whatever arrives after the exchange is kept.
class ScriptedReceiver {
 public:
  explicit ScriptedReceiver(Script script = {}) : script_(std::move(script)) {
    // The thread starts in the constructor body, when the listener, the script and the result
    // fields already exist, because serve() may use them at once.
    thread_ = std::thread([this] { serve(); });
  }
  // Joining here keeps the thread from using members that are being destroyed, also when a test
  // leaves early through a failed ASSERT.
  ~ScriptedReceiver() { join(); }
  ScriptedReceiver(const ScriptedReceiver&) = delete;
  ScriptedReceiver& operator=(const ScriptedReceiver&) = delete;

  std::uint16_t port() const { return listener_.port(); }
  void join() {
    // Tests join before they read the results and the destructor joins again, so a second call has
    // to do nothing.
    if (thread_.joinable()) thread_.join();
  }

  // Read only after join().
  std::string command;
  // Holds at most the announced number of bytes; whatever follows them goes to afterwards.
  std::string package;
  std::string afterwards;
  // Stays empty if the blob of a pair command does not open under the receiver's token.
  std::optional<std::string> pairedCode;

 private:
  void serve() {
    const int connection = listener_.accept(kAcceptWaitMs);
    // No connection came within the 5 seconds, so the thread ends and join() cannot hang on a
    // sender that stays away.
    if (connection < 0) return;
    configureLANSocket(connection, kReceiverSocketSeconds);
    // Stays true when the exchange throws, for instance because the sender closed without a
    // command, so stray bytes are still collected.
    bool drain = true;
    try {
      sendAll(connection, std::string_view(script_.greeting));
      command = readLANLine(connection, kCommandLineLimit);
      drain = answer(connection);
    } catch (const LANError&) {
    }
    while (drain) {
      std::array<std::uint8_t, 4096> buffer{};
      const long got = receiveChunk(connection, buffer, buffer.size());
      // 0 is the sender's close and a negative value an error or time-out; both end the loop.
      if (got <= 0) break;
      afterwards.append(buffer.begin(), buffer.begin() + got);
    }
    ::close(connection);
  }

  bool valid(std::string_view macInput, std::string_view mac) const {
    return verifyHexMAC(macInput, mac, script_.token);
  }

  // Whether the sender is expected to go on talking (and close) after the answer.
  bool answer(int connection) {
    // The fields are views into command, which must not change while they are in use. An empty
    // line still gives one field, so fields[0] exists; the others are read only once the count to
    // their left has matched.
    const auto fields = splitLANLine(command);
    if (fields[0] == kSendWord && fields.size() == 4 &&
        valid(sendMACInput(kNonce, fields[1], fields[2]), fields[3])) {
      return answerSend(connection, std::string(fields[1]), std::string(fields[2]));
    }
    if (fields[0] == kCheckWord && fields.size() == 2 && valid(checkMACInput(kNonce), fields[1])) {
      return reply(
          connection, kCheckedWord, [](auto n, auto) { return checkedMACInput(n); }, "",
          script_.first);
    }
    if (fields[0] == kUnpairWord && fields.size() == 2 &&
        valid(unpairMACInput(kNonce), fields[1])) {
      return reply(
          connection, kUnpairedWord, [](auto n, auto) { return unpairedMACInput(n); }, "",
          script_.first);
    }
    if (fields[0] == kPairWord && fields.size() == 2) {
      pairedCode = openPairBlob(fields[1], script_.token, kNonce);
      if (!pairedCode) return false;
      // The PAIRED MAC covers the blob as it was received, which ties the answer to this very
      // request.
      const std::string blob(fields[1]);
      return reply(
          connection, kPairedWord, [&blob](auto n, auto) { return pairedMACInput(n, blob); }, "",
          script_.first);
    }
    return false;
  }

  bool answerSend(int connection, const std::string& sizeText, const std::string& id) {
    const auto size = parsePackageSize(sizeText);
    if (!size) return false;
    // After a defective READY no package is expected, so this returns without reading one.
    // Returning true makes serve() drain, which records bytes that a sender wrongly goes on to
    // send; with Reply::none the connection closes instead.
    if (!reply(
            connection, kReadyWord,
            [&sizeText](auto n, auto i) { return readyMACInput(n, sizeText, i); }, id,
            script_.first) ||
        script_.first != Reply::correct) {
      return script_.first != Reply::none;
    }
    std::vector<std::uint8_t> buffer(64 * 1024);
    while (package.size() < *size) {
      // Asking for no more than the remainder leaves surplus bytes on the socket for serve() to
      // find. With 70000 bytes announced and 65536 received, the next call asks for 4464.
      const long got = receiveChunk(connection, buffer, *size - package.size());
      if (got <= 0) return false;
      package.append(buffer.begin(), buffer.begin() + got);
    }
    return reply(
        connection, kOkWord, [&sizeText](auto n, auto i) { return okMACInput(n, sizeText, i); }, id,
        script_.ok);
  }

  // Returns whether a line was sent. False makes serve() close at once, which is how a receiver
  // that gives no answer looks to the sender.
  static bool reply(int connection, std::string_view word, const MACInput& input,
                    std::string_view id, Reply kind) {
    if (kind == Reply::none) return false;
    sendAll(connection, replyLine(word, input, id, kind));
    return true;
  }

  LoopbackListener listener_;
  Script script_;
  std::thread thread_;
};

// Turns an action into its LANError kind, or nullopt if it succeeds. Other exceptions pass
// through, so a test fails on them instead of taking them for a LAN failure.
std::optional<LANError::Kind> failureOf(const std::function<void()>& action) {
  try {
    action();
  } catch (const LANError& error) {
    return error.kind();
  }
  return std::nullopt;
}

std::filesystem::path packageFile(const TempDir& folder, std::size_t size) {
  const auto file = folder / "package.bin";
  testing::writeFile(file, testing::patternBytes(size, 7));
  return file;
}

std::string contentOf(const std::filesystem::path& file) {
  const auto bytes = testing::readFile(file);
  return std::string(bytes.begin(), bytes.end());
}

// Takes the whole sending path: connect, get the nonce from the greeting, then send the package on
// that socket. When it returns or throws, the receiver's thread may still be working, so call
// join() before looking at what arrived.
void sendTo(ScriptedReceiver& receiver, const std::filesystem::path& file,
            const std::function<void(std::int64_t)>& progress = {}, std::stop_token stop = {}) {
  const auto peer = loopbackPeer(receiver.port());
  withLANConnection(peer, kSendConnectTimeoutMs, kSendSocketTimeoutSeconds, {}, nullptr,
                    std::nullopt, [&](int socket, const std::string& nonce) {
                      sendLANPackage(socket, nonce, file, peer, progress, stop);
                    });
}

// Gives the running totals that progress should report, one per chunk. A size of 3 chunks plus 5
// bytes gives 1, 2 and 3 times kPackageChunkSize and then the full size.
std::vector<std::int64_t> chunkTotals(std::int64_t size) {
  std::vector<std::int64_t> totals;
  for (std::int64_t sent = 0; sent < size;) {
    sent = std::min<std::int64_t>(size, sent + static_cast<std::int64_t>(kPackageChunkSize));
    totals.push_back(sent);
  }
  return totals;
}

TEST(LANSender, StreamsThePackageByteIdenticalInChunks) {
  // A partial chunk, exactly one chunk, one byte over, and several chunks with a remainder cover
  // the ends of the chunk loop.
  const std::size_t sizes[] = {1, kPackageChunkSize, kPackageChunkSize + 1,
                               3 * kPackageChunkSize + 5};
  for (const std::size_t size : sizes) {
    SCOPED_TRACE(size);
    TempDir folder;
    const auto file = packageFile(folder, size);
    ScriptedReceiver receiver;
    std::vector<std::int64_t> progress;
    sendTo(receiver, file, [&](std::int64_t sent) { progress.push_back(sent); });
    receiver.join();
    const auto fields = splitLANLine(receiver.command);
    ASSERT_EQ(fields.size(), 4u);
    EXPECT_EQ(fields[1], std::to_string(size));
    EXPECT_TRUE(isHexToken(fields[2], kPackageIDLength));
    EXPECT_EQ(receiver.package, contentOf(file));
    EXPECT_EQ(receiver.afterwards, "");
    EXPECT_EQ(progress, chunkTotals(static_cast<std::int64_t>(size)));
  }
}

TEST(LANSender, EverySendMakesAFreshPackageID) {
  TempDir folder;
  const auto file = packageFile(folder, 10);
  std::string ids[2];
  for (auto& id : ids) {
    ScriptedReceiver receiver;
    sendTo(receiver, file);
    receiver.join();
    id = std::string(splitLANLine(receiver.command).at(2));
  }
  EXPECT_NE(ids[0], ids[1]);
}

struct BadReply {
  Reply reply;
  LANError::Kind expected;
};

// Reply::otherID is left out because these cases also run against the exchanges without a package
// id. Their MAC inputs ignore the id, so the line would equal the correct reply. The two send
// tests add it themselves.
constexpr BadReply kBadReplies[] = {
    {Reply::wrongToken, LANError::Kind::invalid},   {Reply::otherNonce, LANError::Kind::invalid},
    {Reply::wrongWord, LANError::Kind::invalid},    {Reply::extraField, LANError::Kind::invalid},
    {Reply::uppercaseMAC, LANError::Kind::invalid}, {Reply::none, LANError::Kind::connection},
};

TEST(LANSender, RefusesABadReadyBeforeAnyPackageByte) {
  TempDir folder;
  const auto file = packageFile(folder, 1000);
  std::vector<BadReply> cases(std::begin(kBadReplies), std::end(kBadReplies));
  cases.push_back({Reply::otherID, LANError::Kind::invalid});
  for (const auto& [reply, expected] : cases) {
    SCOPED_TRACE(static_cast<int>(reply));
    ScriptedReceiver receiver(Script{.first = reply});
    bool progressed = false;
    EXPECT_EQ(failureOf([&] { sendTo(receiver, file, [&](std::int64_t) { progressed = true; }); }),
              expected);
    receiver.join();
    EXPECT_FALSE(progressed);
    // Except for Reply::none, the receiver reads on after its bad READY until the sender closes,
    // so an empty record means that no package data was sent.
    EXPECT_EQ(receiver.afterwards, "");
  }
}

TEST(LANSender, RefusesABadOkAfterAllBytes) {
  TempDir folder;
  const auto file = packageFile(folder, kPackageChunkSize + 1);
  std::vector<BadReply> cases(std::begin(kBadReplies), std::end(kBadReplies));
  cases.push_back({Reply::otherID, LANError::Kind::invalid});
  for (const auto& [reply, expected] : cases) {
    SCOPED_TRACE(static_cast<int>(reply));
    ScriptedReceiver receiver(Script{.ok = reply});
    EXPECT_EQ(failureOf([&] { sendTo(receiver, file); }), expected);
    receiver.join();
    // Every byte arrived although the send failed: delivery alone is no success without a verified
    // OK.
    EXPECT_EQ(receiver.package, contentOf(file));
  }
}

TEST(LANSender, RefusesSizesOutsideTheLimitBeforeSending) {
  const std::uintmax_t sizes[] = {0, kMaxPackageSize + 1};
  for (const auto size : sizes) {
    SCOPED_TRACE(size);
    TempDir folder;
    const auto file = folder / "package.bin";
    { std::ofstream(file).put('x'); }
    // Sets the length of the existing file, so the test need not write that much data itself.
    std::filesystem::resize_file(file, size);
    ScriptedReceiver receiver;
    EXPECT_EQ(failureOf([&] { sendTo(receiver, file); }), LANError::Kind::limit);
    receiver.join();
    // The size is checked after the greeting but before the command goes out, so readLANLine() in
    // serve() meets the close and command keeps its empty start value.
    EXPECT_EQ(receiver.command, "");
    EXPECT_EQ(receiver.afterwards, "");
  }
}

TEST(LANSender, PassesFileSystemErrorsThrough) {
  TempDir folder;
  ScriptedReceiver receiver;
  // The file error is not turned into a LANError, so failureOf() would not catch it. The
  // receiver's destructor does the join here.
  EXPECT_THROW(sendTo(receiver, folder / "missing.bin"), std::filesystem::filesystem_error);
}

TEST(LANSender, SendsOnlyTheSizeFoundAtTheStartOfAGrowingFile) {
  TempDir folder;
  const auto file = packageFile(folder, kPackageChunkSize + 1);
  const std::string original = contentOf(file);
  ScriptedReceiver receiver;
  // Appends after each chunk, so the file is already longer than announced when its last chunk is
  // read.
  sendTo(receiver, file, [&](std::int64_t) { std::ofstream(file, std::ios::app) << "grown"; });
  receiver.join();
  EXPECT_EQ(receiver.package, original);
  EXPECT_EQ(receiver.afterwards, "");
}

TEST(LANSender, AFileThatShrinksWhileStreamingIsAConnectionError) {
  TempDir folder;
  const auto file = packageFile(folder, 2 * kPackageChunkSize);
  ScriptedReceiver receiver;
  int progressCalls = 0;
  EXPECT_EQ(failureOf([&] {
              sendTo(receiver, file, [&](std::int64_t) {
                // An empty read taken as progress would loop forever; stop such a sender.
                if (++progressCalls > 2) throw std::runtime_error("sender kept going");
                // Runs after the first chunk and cuts off the second, so the next read meets the
                // end of the file before the announced size is reached.
                std::filesystem::resize_file(file, kPackageChunkSize);
              });
            }),
            LANError::Kind::connection);
  receiver.join();
  EXPECT_EQ(receiver.package.size(), kPackageChunkSize);
}

TEST(LANSender, CancelledBeforeTheStartSendsNothing) {
  TempDir folder;
  const auto file = packageFile(folder, 10);
  testing::SocketPair pair;
  std::stop_source source;
  source.request_stop();
  EXPECT_THROW(sendLANPackage(pair.local(), kNonce, file, loopbackPeer(1), {}, source.get_token()),
               formats::CancellationError);
  std::array<char, 16> buffer{};
  // With MSG_DONTWAIT an open connection without data gives -1; 0 would mean closed, and a
  // positive count would be bytes that were sent.
  EXPECT_LT(::recv(pair.peer(), buffer.data(), buffer.size(), MSG_DONTWAIT), 0);
}

TEST(LANSender, CancelledBetweenChunksStopsStreaming) {
  TempDir folder;
  const auto file = packageFile(folder, 2 * kPackageChunkSize);
  ScriptedReceiver receiver;
  // The stop is requested from inside the first progress call, so the sender has to notice it
  // before the second chunk goes out.
  std::stop_source source;
  EXPECT_THROW(
      sendTo(
          receiver, file, [&](std::int64_t) { source.request_stop(); }, source.get_token()),
      formats::CancellationError);
  receiver.join();
  EXPECT_EQ(receiver.package.size(), kPackageChunkSize);
}

// One row per exchange without a package, so that the same tests run against each of them. The
// word is the command expected at the receiver.
struct Exchange {
  const char* name;
  std::string_view word;
  std::function<void(const formats::LANPeer&, std::stop_token)> run;
};

const Exchange kExchanges[] = {
    {"check", kCheckWord, [](const auto& peer, auto stop) { checkLANPeer(peer, stop); }},
    {"link", kPairWord, [](const auto& peer, auto stop) { requestLANLink(peer, kOwnCode, stop); }},
    {"unlink", kUnpairWord, [](const auto& peer, auto stop) { requestLANUnlink(peer, stop); }},
};

TEST(LANSenderExchanges, SucceedOnAnAuthenticatedReply) {
  for (const auto& exchange : kExchanges) {
    SCOPED_TRACE(exchange.name);
    ScriptedReceiver receiver;
    EXPECT_EQ(failureOf([&] { exchange.run(loopbackPeer(receiver.port()), {}); }), std::nullopt);
    receiver.join();
    EXPECT_EQ(splitLANLine(receiver.command).at(0), exchange.word);
    if (exchange.word == kPairWord) {
      EXPECT_EQ(receiver.pairedCode, kOwnCode);
    }
  }
}

TEST(LANSenderExchanges, FailOnBadReplies) {
  for (const auto& exchange : kExchanges) {
    for (const auto& [reply, expected] : kBadReplies) {
      SCOPED_TRACE(std::string(exchange.name) + " " + std::to_string(static_cast<int>(reply)));
      ScriptedReceiver receiver(Script{.first = reply});
      EXPECT_EQ(failureOf([&] { exchange.run(loopbackPeer(receiver.port()), {}); }), expected);
    }
  }
}

TEST(LANSenderExchanges, AReceiverWithAnotherTokenRefusesByClosing) {
  for (const auto& exchange : kExchanges) {
    SCOPED_TRACE(exchange.name);
    // The MAC or blob made with kToken fails under this token, so answer() returns false and the
    // connection closes without a reply.
    ScriptedReceiver receiver(Script{.token = kOtherToken});
    EXPECT_EQ(failureOf([&] { exchange.run(loopbackPeer(receiver.port()), {}); }),
              LANError::Kind::connection);
  }
}

TEST(LANSenderExchanges, AMalformedGreetingStopsBeforeTheCommand) {
  for (const auto& exchange : kExchanges) {
    SCOPED_TRACE(exchange.name);
    // The extra digit makes the nonce 33 characters long instead of 32.
    ScriptedReceiver receiver(Script{.greeting = greetingLine(std::string(kNonce) + "0")});
    EXPECT_EQ(failureOf([&] { exchange.run(loopbackPeer(receiver.port()), {}); }),
              LANError::Kind::invalid);
    receiver.join();
    EXPECT_EQ(receiver.command, "");
  }
}

TEST(LANSenderExchanges, CancelledBeforeTheStartNeverConnects) {
  std::stop_source source;
  source.request_stop();
  for (const auto& exchange : kExchanges) {
    SCOPED_TRACE(exchange.name);
    LoopbackListener listener;
    EXPECT_THROW(exchange.run(loopbackPeer(listener.port()), source.get_token()),
                 formats::CancellationError);
    // The system completes loopback connections before accept() is called, so an attempt would be
    // waiting in the queue and be returned here even with no wait.
    EXPECT_LT(listener.accept(0), 0);
  }
}

// Fault: a stop reached the short exchanges only before they connected, so one held by a device
// that accepted and then said nothing ran on to its socket time-outs and could not be stopped.
TEST(LANSenderExchanges, AStopWhileTheDeviceSaysNothingEndsTheExchangeAtOnce) {
  for (const auto& exchange : kExchanges) {
    SCOPED_TRACE(exchange.name);
    LoopbackListener listener;
    std::stop_source stop;
    // The future is declared after the listener and the stop source, so it is destroyed first. The
    // destructor of a future from std::async waits for its task, which keeps the captured
    // references valid even if the ASSERT below leaves the test.
    auto running = std::async(
        std::launch::async, [&] { exchange.run(loopbackPeer(listener.port()), stop.get_token()); });
    // Accepting first makes sure that the exchange has connected before the stop. As no greeting
    // is sent, it can do no more than wait for one.
    const int silent = listener.accept(10'000);
    ASSERT_GE(silent, 0);
    stop.request_stop();
    EXPECT_THROW(running.get(), formats::CancellationError);
    ::close(silent);
  }
}

}  // namespace
}  // namespace tindrel::lan
