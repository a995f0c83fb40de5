/*
 * Runs both sides of the PIN exchange in one process over socket pairs: one thread reads the
 * "PIN1" line and hosts, another enters, and the prompt callback plays the users' decisions. Later
 * tests call the receiver's arming, attempt and prompt steps directly, and the last one seals and
 * opens a box by itself. Windows and deadlines follow a manual clock that moves when a test
 * advances it, while socket time-outs and waits on futures run in real time. Several tables of
 * cases replace the receiver for each row, so that arming and links do not carry over.
 */
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "SocketPair.h"
#include "formats/Base64.h"
#include "formats/Base64Url.h"
#include "formats/PairCode.h"
#include "lan/LANError.h"
#include "lan/LANReceiver.h"
#include "lan/LANSendCancellation.h"
#include "lan/LANSocket.h"
#include "lan/LineProtocol.h"
#include "lan/PinPairing.h"
#include "support/ManualClock.h"
#include "support/TempDir.h"

namespace tindrel::lan {
namespace {

using namespace std::chrono_literals;
using testing::ManualClock;
using testing::SocketPair;
using testing::TempDir;
using Failure = std::optional<LANError::Kind>;
using PromptCallback = std::function<void(std::shared_ptr<LANPinPrompt>)>;

constexpr std::string_view kHostAddress = "10.0.0.1";
constexpr std::uint16_t kHostPort = 50123;
constexpr std::string_view kClientAddress = "10.0.0.2";
constexpr int kTestSocketSeconds = 10;
// The idle check reads the manual clock, so a short real interval only keeps teardown quick.
constexpr std::chrono::milliseconds kTickInterval{20};

platform::Key256 filled(std::uint8_t value) {
  platform::Key256 key{};
  key.fill(value);
  return key;
}

// With "0a000001", port 50123 and a token this gives "TD2L.0a000001.50123." and then two base64url
// fields of 43 characters, joined by a dot. Nothing is checked here, which lets the tables build
// codes that name the wrong side.
std::string lanCode(std::string_view hexAddress, std::uint16_t port, const platform::Key256& token,
                    std::uint8_t secretFill = 0x77) {
  return "TD2L." + std::string(hexAddress) + "." + std::to_string(port) + "." +
         formats::encodeBase64Url(token) + "." + formats::encodeBase64Url(filled(secretFill));
}

// The codes below are built from these tokens at start-up. Within one source file such constants
// are initialised in the order of their definition, so the tokens have to stay above the codes.
const platform::Key256 kHostToken = filled(0x11);
const platform::Key256 kClientToken = filled(0x42);
const std::string kHostCode = lanCode("0a000001", kHostPort, kHostToken);
const std::string kClientCode = lanCode("0a000002", 50200, kClientToken);

// Dereferences the parsed peer without a check, so it takes only codes known to be well formed,
// such as kClientCode.
formats::LANPeer peerOf(const std::string& code) { return *formats::PairCode::parse(code).peer; }

// Turns the outcome into a value that a table can hold: nullopt for success, otherwise the kind of
// the LANError. Other exceptions pass through; on a thread they are kept in the future and thrown
// again at get(), so they fail the test instead of passing as an expected failure.
template <typename F>
Failure failureOf(F&& run) {
  try {
    run();
    return std::nullopt;
  } catch (const LANError& error) {
    return error.kind();
  }
}

// What the connection handler does before it hands a "PIN1" connection over.
void serveAsHost(int socket, const std::string& clientAddress, LANReceiver& receiver) {
  const std::string line = readLANLine(socket, kPinLineLimit, receiver.clock());
  const auto fields = splitLANLine(line);
  if (fields.size() != 3 || fields[0] != kPin1Word) throw std::runtime_error("not a PIN1 line");
  // The "PIN1" word is dropped and the two fields after it go on, the same number that the gate
  // tests pass as garbage.
  hostPINPairing(socket, std::span(fields).subspan(1), clientAddress, receiver);
}

// Members are public so that the tables of cases can reach them through the fixture.
class PinPairingTest : public ::testing::Test {
 public:
  void SetUp() override {
    configureLANSocket(sockets.local(), kTestSocketSeconds);
    configureLANSocket(sockets.peer(), kTestSocketSeconds);
  }

  // The options hold the clock by address, so the clock must outlive the receiver. The address
  // chosen here plays no part in the exchanges: they run over socket pairs and get their 10.0.0.x
  // addresses as arguments.
  static std::shared_ptr<LANReceiver> makeReceiver(const TempDir& work, ManualClock& clock) {
    LANReceiverOptions options;
    options.clock = &clock;
    options.chooseAddress = [] { return LocalIPv4{"127.0.0.1", "7f000001"}; };
    options.tickInterval = kTickInterval;
    return LANReceiver::create(work.path(), kHostToken, options);
  }

  LANReceiver::PinHosting snapshot() { return receiver->pinHosting(); }
  std::shared_ptr<LANPinPrompt> hostedPrompt() { return receiver->pinHosting().prompt; }
  void disarm() { receiver->disarmPIN(); }

  std::future<Failure> startHost(std::string clientAddress = std::string(kClientAddress)) {
    return std::async(std::launch::async, [this, clientAddress] {
      return failureOf([&] { serveAsHost(sockets.local(), clientAddress, *receiver); });
    });
  }

  struct ClientRun {
    std::optional<std::string> hostCode;
    Failure failure;
    std::vector<std::shared_ptr<LANPinPrompt>> prompts;  // what the callback was given
  };
  std::future<ClientRun> startClient(PromptCallback onPrompt, std::string ownCode = kClientCode,
                                     std::uint16_t hostPort = kHostPort) {
    return std::async(std::launch::async, [this, onPrompt, ownCode, hostPort] {
      ClientRun run;
      // Keeps every call, null ones too, so that a test can check the sequence, but hands only
      // real prompts to the test's own callback. That callback runs inside the exchange, so what
      // it decides is settled before it returns. The record is read after get(), which is why it
      // needs no lock.
      const PromptCallback record = [&](std::shared_ptr<LANPinPrompt> prompt) {
        run.prompts.push_back(prompt);
        if (prompt) onPrompt(prompt);
      };
      run.failure = failureOf([&] {
        run.hostCode =
            clientPINPairing(sockets.peer(), cancellation, record, ownCode, peerOf(ownCode),
                             std::string(kHostAddress), hostPort, clock);
      });
      return run;
    });
  }

  // Both users decide right: the host approves, the entering user types the shown PIN.
  void approveBoth(const std::shared_ptr<LANPinPrompt>& entering) {
    // There is no polling here: the tests count on the host having installed its prompt by the
    // time the entering side is given its own.
    const auto hosted = hostedPrompt();
    ASSERT_TRUE(hosted);
    ASSERT_TRUE(hosted->displayedPIN());
    EXPECT_TRUE(hosted->approve(std::nullopt));
    EXPECT_TRUE(entering->approve(hosted->displayedPIN()));
  }

  // The callback gets a prompt once, and then null when there is nothing left to decide. The size
  // is asserted first, so the indexing below stays in range.
  static void expectPromptThenNone(const ClientRun& run) {
    ASSERT_EQ(run.prompts.size(), 2U);
    EXPECT_TRUE(run.prompts[0]);
    EXPECT_FALSE(run.prompts[1]);
  }

  // The receiver's initialiser uses the directory and the clock, so both must be declared before
  // it. Destruction runs in reverse, and the receiver lets go of them while they still exist.
  ManualClock clock;
  TempDir work;
  std::shared_ptr<LANReceiver> receiver = makeReceiver(work, clock);
  LANSendCancellation cancellation;
  SocketPair sockets;
};

TEST_F(PinPairingTest, MatchingApprovalsSwapCodesAndLinkTheHost) {
  receiver->armPIN(kHostCode);
  auto host = startHost();
  auto client = startClient([this](auto prompt) { approveBoth(prompt); });

  const ClientRun run = client.get();
  EXPECT_EQ(host.get(), std::nullopt);
  EXPECT_EQ(run.failure, std::nullopt);
  EXPECT_EQ(run.hostCode, kHostCode);
  expectPromptThenNone(run);
  EXPECT_EQ(run.prompts[0]->displayedPIN(), std::nullopt);

  const auto state = snapshot();
  EXPECT_EQ(receiver->activeLinkedCode(), kClientCode);
  EXPECT_EQ(state.invite, std::nullopt);
  // A finished pairing takes back the invitation too, and TimePoint::min() marks a receiver that
  // is not armed. The attempt stays counted although it succeeded.
  EXPECT_EQ(state.armedUntil, LANReceiver::TimePoint::min());
  EXPECT_FALSE(state.prompt);
  EXPECT_EQ(state.recentAttempts, 1U);
}

TEST_F(PinPairingTest, PromptsOfBothSidesShowTheSamePIN) {
  receiver->armPIN(kHostCode);
  const auto armedUntil = snapshot().armedUntil;
  auto host = startHost();
  std::shared_ptr<LANPinPrompt> hosted;
  auto client = startClient([&](auto prompt) {
    hosted = hostedPrompt();
    ASSERT_TRUE(hosted);
    EXPECT_EQ(hosted->displayedPIN(), hosted->expected());
    EXPECT_EQ(prompt->expected(), hosted->expected());
    // The two deadlines have different starting points: the host's is the end of the window it was
    // armed for, while the entering side's counts from the making of its prompt. The clock stands
    // still in between, so exact equality can be expected.
    EXPECT_EQ(hosted->deadline(), armedUntil);
    EXPECT_EQ(prompt->deadline(), clock.now() + kPinEntryWindow);
    approveBoth(prompt);
  });
  EXPECT_EQ(client.get().failure, std::nullopt);
  EXPECT_EQ(host.get(), std::nullopt);
}

TEST_F(PinPairingTest, ThirdWrongPINRejectsTheEnteringSide) {
  receiver->armPIN(kHostCode);
  auto host = startHost();
  auto client = startClient([this](auto prompt) {
    const auto hosted = hostedPrompt();
    ASSERT_TRUE(hosted);
    EXPECT_TRUE(hosted->approve(std::nullopt));
    const std::string wrong = hosted->expected() == "000000" ? "000001" : "000000";
    // Using up the wrong answers decides the prompt for good, so even the right PIN is refused
    // after them. The host approved earlier and is no longer waiting for its user but for the
    // other side's next line, which explains its different failure below.
    for (int i = 0; i < LANPinPrompt::kMaxWrongAnswers; ++i) EXPECT_FALSE(prompt->approve(wrong));
    EXPECT_FALSE(prompt->approve(hosted->expected()));
  });

  const ClientRun run = client.get();
  EXPECT_EQ(run.failure, LANError::Kind::pinRejected);
  expectPromptThenNone(run);
  // The engine closes its socket; the approved host then finds no "PIN5".
  ::shutdown(sockets.peer(), SHUT_RDWR);
  EXPECT_EQ(host.get(), LANError::Kind::connection);
  EXPECT_EQ(receiver->activeLinkedCode(), std::nullopt);
  EXPECT_FALSE(snapshot().prompt);
}

TEST_F(PinPairingTest, DeadlinePassingRejectsBothSides) {
  receiver->armPIN(kHostCode);
  auto host = startHost();
  // One jump of the clock, a second beyond the entry window, is all that this test does to end the
  // two waits. It approves nothing and closes neither socket.
  auto client = startClient([this](auto) { clock.advance(kPinEntryWindow + 1s); });

  EXPECT_EQ(client.get().failure, LANError::Kind::pinRejected);
  EXPECT_EQ(host.get(), LANError::Kind::pinRejected);
  EXPECT_FALSE(snapshot().prompt);
}

TEST_F(PinPairingTest, DisarmingOrStoppingEndsTheHostedExchangeAtOnce) {
  const struct {
    std::string_view name;
    std::function<void(PinPairingTest&)> end;
  } cases[] = {
      {"disarm", [](PinPairingTest& t) { t.disarm(); }},
      {"stop", [](PinPairingTest& t) { t.receiver->stop(); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    receiver = makeReceiver(work, clock);
    SocketPair pair;
    receiver->armPIN(kHostCode);
    auto host = std::async(std::launch::async, [&] {
      return failureOf([&] { serveAsHost(pair.local(), std::string(kClientAddress), *receiver); });
    });
    std::shared_ptr<LANPinPrompt> entering;
    LANSendCancellation handle;
    auto client = std::async(std::launch::async, [&] {
      return failureOf([&] {
        clientPINPairing(
            pair.peer(), handle,
            [&](std::shared_ptr<LANPinPrompt> prompt) {
              // Ends the hosting from inside the entering side's callback, at a moment when the
              // host's prompt is installed and its user has not decided.
              if (prompt) c.end(*this);
            },
            kClientCode, peerOf(kClientCode), std::string(kHostAddress), kHostPort, clock);
      });
    });
    EXPECT_EQ(host.get(), LANError::Kind::pinRejected);
    const auto state = snapshot();
    EXPECT_FALSE(state.prompt);
    EXPECT_EQ(state.invite, std::nullopt);
    // The test leaves the pair open after the host returns, so no hang-up reaches the entering
    // side, and its user never answers. Cancelling is what releases it; without that the next
    // get() would block.
    handle.cancel();
    EXPECT_EQ(client.get(), LANError::Kind::pinRejected);
  }
}

// Fault pinned: a side whose user was still deciding waited out the whole PIN window after the
// other side had hung up, and a host's receiver served nothing else meanwhile.
TEST_F(PinPairingTest, HangingUpWhileTheOtherUserDecidesEndsTheOthersWait) {
  // Far beyond the 100 ms in which a hang-up is noticed; the manual clock never ends a wait.
  constexpr auto kBound = 10s;
  const struct {
    std::string_view name;
    std::function<void(PinPairingTest&, LANSendCancellation&)> hangUp;
    bool hostWaits;
  } cases[] = {
      {"entering user cancels", [](PinPairingTest&, LANSendCancellation& h) { h.cancel(); }, true},
      {"hosting user cancels", [](PinPairingTest& t, auto&) { t.hostedPrompt()->reject(); }, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    receiver = makeReceiver(work, clock);
    SocketPair pair;
    receiver->armPIN(kHostCode);
    auto host = std::async(std::launch::async, [&] {
      const Failure failure =
          failureOf([&] { serveAsHost(pair.local(), std::string(kClientAddress), *receiver); });
      // The connection handler drops a failed connection.
      ::shutdown(pair.local(), SHUT_RDWR);
      return failure;
    });
    LANSendCancellation handle;
    auto client = std::async(std::launch::async, [&] {
      const Failure failure = failureOf([&] {
        clientPINPairing(
            pair.peer(), handle,
            [&](std::shared_ptr<LANPinPrompt> prompt) {
              if (prompt) c.hangUp(*this, handle);
            },
            kClientCode, peerOf(kClientCode), std::string(kHostAddress), kHostPort, clock);
      });
      // The engine closes the connection of a failed exchange.
      ::shutdown(pair.peer(), SHUT_RDWR);
      return failure;
    });
    std::future<Failure>& waiting = c.hostWaits ? host : client;
    // Waits on the side whose user never decides: the host when the entering user cancels, the
    // entering side when the host rejects. wait_for leaves the future usable, so a hang-up that
    // goes unnoticed shows as a failed expectation instead of a get() that blocks.
    const bool ended = waiting.wait_for(kBound) == std::future_status::ready;
    if (!ended) {
      // Frees both sides so that the case can end.
      disarm();
      handle.cancel();
    }
    EXPECT_TRUE(ended) << "still waiting for its user after the other side hung up";
    EXPECT_EQ(host.get(), LANError::Kind::pinRejected);
    EXPECT_EQ(client.get(), LANError::Kind::pinRejected);
    EXPECT_FALSE(snapshot().prompt);
    EXPECT_EQ(receiver->activeLinkedCode(), std::nullopt);
  }
}

TEST_F(PinPairingTest, CancellingBeforeThePromptRejectsItAtOnce) {
  receiver->armPIN(kHostCode);
  // The exchange starts with a handle that is already cancelled. The callback still gets its
  // prompt, by then rejected, followed by null. The host's user has decided nothing, so the test
  // has to disarm to end that side.
  cancellation.cancel();
  auto host = startHost();
  auto client = startClient([](auto) {});

  const ClientRun run = client.get();
  EXPECT_EQ(run.failure, LANError::Kind::pinRejected);
  expectPromptThenNone(run);
  EXPECT_EQ(run.prompts[0]->accepted(), false);
  disarm();
  EXPECT_EQ(host.get(), LANError::Kind::pinRejected);
}

TEST_F(PinPairingTest, SwappedCodesMustNameTheOtherSideAsConnected) {
  const struct {
    std::string_view name;
    std::string clientCode;
    std::string hostCode;
    std::uint16_t hostPort;
    Failure hostFailure;
    Failure clientFailure;
  } cases[] = {
      {"entering code names another address", lanCode("0a000003", 50200, kClientToken), kHostCode,
       kHostPort, LANError::Kind::invalid, LANError::Kind::connection},
      {"entering code names the host itself", lanCode("0a000002", 50200, kHostToken), kHostCode,
       kHostPort, LANError::Kind::invalid, LANError::Kind::connection},
      // Fault: the parser trims, so a padded code was stored as a link no peer ever issued.
      {"entering code with trailing space", kClientCode + " ", kHostCode, kHostPort,
       LANError::Kind::invalid, LANError::Kind::connection},
      {"host code names another port", kClientCode, kHostCode, kHostPort + 1, std::nullopt,
       LANError::Kind::invalid},
      {"host code names the entering side itself", kClientCode,
       lanCode("0a000001", kHostPort, kClientToken), kHostPort, std::nullopt,
       LANError::Kind::invalid},
      {"host code is not a code", kClientCode, "TD2L.not-a-code", kHostPort, std::nullopt,
       LANError::Kind::invalid},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A linked receiver refuses to be armed, and the last rows each end in a link. The new
    // receiver starts without one, even though it uses the same directory.
    receiver = makeReceiver(work, clock);
    SocketPair pair;
    receiver->armPIN(c.hostCode);
    auto host = std::async(std::launch::async, [&] {
      const Failure failure =
          failureOf([&] { serveAsHost(pair.local(), std::string(kClientAddress), *receiver); });
      // The connection handler drops a failed connection.
      ::shutdown(pair.local(), SHUT_RDWR);
      return failure;
    });
    LANSendCancellation handle;
    auto client = std::async(std::launch::async, [&] {
      return failureOf([&] {
        clientPINPairing(
            pair.peer(), handle,
            [&](std::shared_ptr<LANPinPrompt> prompt) {
              // Both users agree in each row, so the codes alone decide the outcome.
              if (prompt) approveBoth(prompt);
            },
            c.clientCode, peerOf(kClientCode), std::string(kHostAddress), c.hostPort, clock);
      });
    });
    EXPECT_EQ(host.get(), c.hostFailure);
    EXPECT_EQ(client.get(), c.clientFailure);
    // The link follows the host's own result: it is there also in the rows where the entering side
    // refuses the host's code.
    EXPECT_EQ(receiver->activeLinkedCode().has_value(), !c.hostFailure);
  }
}

TEST_F(PinPairingTest, EnteringSideRefusesAReflectedKey) {
  // A fake host that mirrors every line of the entering side back with its own word.
  auto mirror = std::async(std::launch::async, [this] {
    for (const auto& [in, out] : {std::pair{kPin1Word, kPin2Word}, {kPin3Word, kPin4Word}}) {
      const std::string line = readLANLine(sockets.local(), kPinLineLimit);
      if (!line.starts_with(in)) return;
      // Only the leading word is exchanged: "PIN1 x y" goes back as "PIN2 x y". The line was read
      // without its newline, so one is added again.
      sendAll(sockets.local(), std::string(out) + line.substr(in.size()) + "\n");
    }
  });
  auto client = startClient([](auto) { ADD_FAILURE() << "prompt for a reflected key"; });
  const ClientRun run = client.get();
  mirror.get();
  EXPECT_EQ(run.failure, LANError::Kind::invalid);
  // A refusal before there is a PIN makes no callback at all, not even the closing null one.
  EXPECT_TRUE(run.prompts.empty());
}

TEST_F(PinPairingTest, HostRefusesANonceThatWasNotCommittedTo) {
  receiver->armPIN(kHostCode);
  auto host = startHost();
  const std::string key = formats::encodeBase64(platform::Bytes(65, 4));
  // The second field, 32 bytes of 1, is the commitment. The host cannot judge it yet and answers
  // with "PIN2"; only the 16 bytes of 9 sent in "PIN3" can be compared with it, and they do not
  // match.
  sockets.peerSends("PIN1 " + key + " " + formats::encodeBase64(platform::Bytes(32, 1)) + "\n");
  const std::string pin2 = readLANLine(sockets.peer(), kPinLineLimit);
  EXPECT_EQ(pin2.size(), kPinKeyLineLength);
  sockets.peerSends("PIN3 " + formats::encodeBase64(platform::Bytes(16, 9)) + "\n");
  EXPECT_EQ(host.get(), LANError::Kind::invalid);
  EXPECT_FALSE(snapshot().prompt);
}

// Each hosted exchange here ends at its undecodable "PIN1" fields, right after the gate.
TEST_F(PinPairingTest, GateAdmitsThreeExchangesPer300Seconds) {
  const std::array<std::string_view, 2> garbage{"x", "y"};
  auto attempt = [&] {
    return failureOf(
        [&] { hostPINPairing(sockets.local(), garbage, std::string(kClientAddress), *receiver); });
  };
  // An exchange that gets through the gate still fails, but on its garbage fields, so the kind of
  // the failure tells whether the gate let it in.
  constexpr Failure passed = LANError::Kind::invalid;
  constexpr Failure refused = LANError::Kind::pinUnavailable;

  EXPECT_EQ(attempt(), refused) << "not armed";
  receiver->armPIN(kHostCode);
  // Attempts pass at 0, 10 and 20 s, and at 30 s all three still count. At 300 s the first has
  // dropped out, which leaves those of 10 and 20 s and room for one, and that one fills the gate
  // again. Refused attempts are not counted: if the one at 30 s were, the one at 300 s would be
  // refused too.
  const struct {
    std::chrono::seconds advance;
    bool rearm;
    Failure expected;
  } steps[] = {
      {0s, false, passed},   {10s, false, passed},
      {10s, false, passed},  {10s, false, refused},  // the fourth within 300 s
      {269s, true, refused},                         // 299 s after the first: still three
      {1s, false, passed},                           // 300 s after the first
      {0s, false, refused},
  };
  for (std::size_t i = 0; i < std::size(steps); ++i) {
    clock.advance(steps[i].advance);
    if (steps[i].rearm) {
      // A package arriving meanwhile keeps the receiver from falling idle at 300 s.
      receiver->noteActivity();
      // Opens the window anew, so that the refusal at 299 s comes from the number of attempts and
      // not from a window that has run out.
      receiver->armPIN(kHostCode);
    }
    EXPECT_EQ(attempt(), steps[i].expected) << "step " << i;
  }
}

TEST_F(PinPairingTest, GateRefusesAClosedWindowALinkAndAStoppedReceiver) {
  const std::array<std::string_view, 2> garbage{"x", "y"};
  const struct {
    std::string_view name;
    std::function<void(PinPairingTest&)> after;
  } cases[] = {
      {"window over", [](PinPairingTest& t) { t.clock.advance(LANReceiver::kPinWindow); }},
      {"disarmed", [](PinPairingTest& t) { t.disarm(); }},
      {"linked", [](PinPairingTest& t) { t.receiver->recordLink(kClientCode); }},
      {"stopped", [](PinPairingTest& t) { t.receiver->stop(); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    receiver = makeReceiver(work, clock);
    receiver->armPIN(kHostCode);
    // The receiver is armed first, so each row shows that its one event is enough to close the
    // gate again.
    c.after(*this);
    EXPECT_EQ(failureOf([&] {
                hostPINPairing(sockets.local(), garbage, std::string(kClientAddress), *receiver);
              }),
              LANError::Kind::pinUnavailable);
    // An attempt refused for these reasons uses up none of the three that the gate allows.
    EXPECT_EQ(snapshot().recentAttempts, 0U);
  }
}

TEST_F(PinPairingTest, ArmingNeedsAnIdleListeningReceiver) {
  receiver->armPIN(kHostCode);
  const auto firstWindow = snapshot().armedUntil;
  EXPECT_EQ(firstWindow, clock.now() + LANReceiver::kPinWindow);
  clock.advance(20s);
  receiver->armPIN(kHostCode);
  EXPECT_EQ(snapshot().armedUntil, firstWindow + 20s) << "re-arming restarts the window";

  const auto attempt = receiver->beginPINAttempt();
  EXPECT_EQ(attempt.invite, kHostCode);
  // The prompt is made by hand and no exchange is running. Installing it is enough for the
  // receiver to count as hosting, which blocks arming.
  const auto prompt = std::make_shared<LANPinPrompt>("123456", "123456", attempt.armedUntil, clock);
  receiver->installHostedPIN(attempt.armedUntil, prompt);
  EXPECT_EQ(failureOf([&] { receiver->armPIN(kHostCode); }), LANError::Kind::pending) << "hosting";
  disarm();
  // Hosting has to be over before the link is recorded, or the next refusal could come from the
  // prompt and not from the link.
  receiver->endHostedPIN(prompt);
  receiver->recordLink(kClientCode);
  EXPECT_EQ(failureOf([&] { receiver->armPIN(kHostCode); }), LANError::Kind::pending) << "linked";
  receiver->stop();
  EXPECT_EQ(failureOf([&] { receiver->armPIN(kHostCode); }), LANError::Kind::pending) << "stopped";
}

TEST_F(PinPairingTest, HostedPromptNeedsTheWindowItsAttemptBeganIn) {
  const struct {
    std::string_view name;
    std::function<void(PinPairingTest&)> between;
    Failure expected;
  } cases[] = {
      {"unchanged", [](PinPairingTest&) {}, std::nullopt},
      {"re-armed", [](PinPairingTest& t) { t.receiver->armPIN(kHostCode); },
       LANError::Kind::pinRejected},
      {"disarmed", [](PinPairingTest& t) { t.disarm(); }, LANError::Kind::pinRejected},
      {"window over", [](PinPairingTest& t) { t.clock.advance(LANReceiver::kPinWindow); },
       LANError::Kind::pinRejected},
      {"stopped", [](PinPairingTest& t) { t.receiver->stop(); }, LANError::Kind::pinRejected},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    receiver = makeReceiver(work, clock);
    receiver->armPIN(kHostCode);
    const LANReceiver::PinAttempt attempt = receiver->beginPINAttempt();
    // Moves the clock so that re-arming gives a different end of the window. Armed at 0 s the
    // window ends at kPinWindow, re-armed at 1 s it ends one second later, and the attempt's
    // armedUntil no longer matches. Without this step both ends would be equal and the re-armed
    // row could not be told from the unchanged one.
    clock.advance(1s);
    c.between(*this);
    auto prompt = std::make_shared<LANPinPrompt>("123456", "123456", attempt.armedUntil, clock);
    EXPECT_EQ(failureOf([&] { receiver->installHostedPIN(attempt.armedUntil, prompt); }),
              c.expected);
    // A refused prompt must not stay behind in the receiver, so the comparison holds only in the
    // row without a failure.
    EXPECT_EQ(hostedPrompt() == prompt, !c.expected);
  }
}

TEST_F(PinPairingTest, DisarmRejectsTheHostedPromptAndShutsTheClientDown) {
  receiver->armPIN(kHostCode);
  auto prompt = std::make_shared<LANPinPrompt>("123456", "123456", clock.now() + 60s, clock);
  const auto attempt = receiver->beginPINAttempt();
  receiver->installHostedPIN(attempt.armedUntil, prompt);
  // The result is held until the end of the test, so the socket is still being served when the
  // disarm comes.
  const auto served = receiver->beginServing(sockets.local());
  disarm();
  EXPECT_EQ(prompt->accepted(), false);
  char byte = 0;
  // The other end has sent nothing and is still open, so without the shutdown this call would wait
  // for the socket's time-out. A return of 0 means the end of the stream.
  EXPECT_EQ(::recv(sockets.local(), &byte, 1, 0), 0) << "shut down for reading";
  const auto state = snapshot();
  EXPECT_EQ(state.invite, std::nullopt);
  EXPECT_EQ(state.armedUntil, LANReceiver::TimePoint::min());
}

TEST(PinBox, OpensOnlyWithTheSameKeyAndLabel) {
  const std::string code = kClientCode;
  const platform::Bytes box = sealPinBox(code, filled(1), kPinClientLabel);
  EXPECT_EQ(box.size(), code.size() + kPinBoxOverhead);
  EXPECT_EQ(openPinBox(box, filled(1), kPinClientLabel), code);
  EXPECT_NE(sealPinBox(code, filled(1), kPinClientLabel), box) << "fresh nonce per box";

  platform::Bytes damaged = box;
  // Changes a single bit in the last byte, which belongs to the tag; the nonce and the encrypted
  // code stay as they were.
  damaged.back() ^= 1;
  // Each row changes one thing against the box that opened above: the key, the label, the last
  // byte or the length. All of them have to end in the same kind of failure.
  const struct {
    std::string_view name;
    platform::Bytes box;
    platform::Key256 key;
    std::string_view label;
  } refused[] = {
      {"other key", box, filled(2), kPinClientLabel},
      {"other label", box, filled(1), kPinHostLabel},
      {"damaged tag", damaged, filled(1), kPinClientLabel},
      {"shorter than nonce and tag", platform::Bytes(box.begin(), box.begin() + 27), filled(1),
       kPinClientLabel},
  };
  for (const auto& c : refused) {
    EXPECT_EQ(failureOf([&] { openPinBox(c.box, c.key, c.label); }), LANError::Kind::invalid)
        << c.name;
  }
}

}  // namespace
}  // namespace tindrel::lan
