/*
 * Runs both sides of PIN pairing over one socket, in six lines that alternate with the client
 * first. PIN1 and PIN2 swap public keys and commitments, PIN3 and PIN4 swap nonces, and each side
 * then derives the PIN and a session key. Once the users have decided, PIN5 and PIN6 swap the
 * pairing codes, sealed under that key. Each failure leaves as an exception, after the entry
 * function has withdrawn its prompt.
 */
#include "lan/PinPairing.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <optional>
#include <utility>
#include <vector>

#include "formats/Base64.h"
#include "formats/TransferError.h"
#include "lan/CombinedBox.h"
#include "lan/FieldLine.h"
#include "lan/LANError.h"
#include "lan/LANPinKey.h"
#include "lan/LANSocket.h"
#include "lan/LineProtocol.h"
#include "lan/SessionID.h"

namespace tindrel::lan {
namespace {

using platform::Bytes;

// The view borrows the text's storage, so the text must outlive its use.
platform::ByteView bytesOf(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

Bytes toBytes(platform::ByteView view) { return Bytes(view.begin(), view.end()); }

// The commitment travels with the key, one round ahead of the nonce line; the other side passes
// all three to derivePIN.
void sendKeyLine(int socket, std::string_view word, const LANPinKey& key) {
  const auto commitment = key.commitment();
  const std::array<Bytes, 2> fields{key.publicKey(), toBytes(commitment)};
  sendFieldsLine(socket, word, fields);
}

void sendNonceLine(int socket, std::string_view word, const LANPinKey& key) {
  const std::array<Bytes, 1> fields{toBytes(key.nonce())};
  sendFieldsLine(socket, word, fields);
}

// The label names the direction and must match the one the reader uses, or the box does not open.
void sendBoxLine(int socket, std::string_view word, std::string_view code,
                 const platform::Key256& sessionKey, std::string_view label) {
  const std::array<Bytes, 1> fields{sealPinBox(code, sessionKey, label)};
  sendFieldsLine(socket, word, fields);
}

// The result keeps the order of `kSizes`: the public key at index 0, the commitment at index 1.
std::vector<Bytes> readKeyLine(int socket, std::string_view word, const platform::Clock& clock) {
  static constexpr std::array<FieldSize, 2> kSizes{kPinPublicKeySize, kPinCommitmentSize};
  return readFieldsLine(socket, word, kSizes, clock);
}

Bytes readNonceLine(int socket, std::string_view word, const platform::Clock& clock) {
  static constexpr std::array<FieldSize, 1> kSizes{kPinNonceSize};
  // The vector is a temporary, so its only field is moved out before it goes away.
  return std::move(readFieldsLine(socket, word, kSizes, clock).front());
}

std::string readBoxLine(int socket, std::string_view word, const platform::Key256& sessionKey,
                        std::string_view label, const platform::Clock& clock) {
  // The field is open because the code's length varies, unlike the keys and nonces.
  static constexpr std::array<FieldSize, 1> kSizes{kOpenField};
  // The other user may still be deciding, so this receive may wait longer than an ordinary
  // line's 20 s.
  configureLANSocket(socket, kPinSocketTimeoutSeconds);
  return openPinBox(readFieldsLine(socket, word, kSizes, clock).front(), sessionKey, label);
}

// The local-network peer that a swapped code names, after the checks both sides share.
formats::LANPeer peerOfSwappedCode(const std::string& code, const formats::LANPeer& ownPeer) {
  // Masking the top bit works whether char is signed or not.
  const bool ascii = std::ranges::all_of(code, [](char c) { return (c & 0x80) == 0; });
  const std::string prefix = std::string(formats::kLANKind) + formats::kPairCodeSeparator;
  if (!ascii || !code.starts_with(prefix)) throw LANError::invalid();
  std::optional<formats::PairCode> parsed;
  try {
    parsed = formats::PairCode::parse(code);
  } catch (const formats::TransferError&) {
    // Parse errors become a LANError, so a bad code looks the same to callers as any other invalid
    // input.
    throw LANError::invalid();
  }
  // The code is stored as the link, so it must be exactly the text that was parsed.
  if (!parsed->peer || parsed->full != code) throw LANError::invalid();
  // A code with this side's own session ID is refused, so neither side ends up linked to itself.
  if (sessionID(*parsed->peer) == sessionID(ownPeer)) throw LANError::invalid();
  return *parsed->peer;
}

// How soon a side waiting for its user notices that the other side hung up.
constexpr std::chrono::milliseconds kHangUpCheckInterval{100};

// Waits for this side's user while watching the connection: the other side ends its part of
// the exchange (its user cancelled, or it gave up) only by closing, and nothing else would end
// this wait before the PIN window closes, so a cancelled exchange would keep the receiver
// serving it, and the user asked for nothing, for up to a minute.
bool waitForDecisionOrHangUp(LANPinPrompt& prompt, int socket) {
  // Watching reads nothing from the socket, so a PIN5 line that arrives while the host's user
  // still decides stays queued for readBoxLine. Both callers turn false into a rejected PIN.
  return prompt.waitForDecision([socket] { return peerHasHungUp(socket); }, kHangUpCheckInterval);
}

// What the host needs after the key exchange: the prompt to wait on and later withdraw, and the
// key for the two sealed codes.
struct HostedPrompt {
  std::shared_ptr<LANPinPrompt> prompt;
  platform::Key256 sessionKey{};
};

// Up to the installed prompt; the caller clears it from the receiver however the exchange ends.
HostedPrompt hostUntilPrompt(int socket, std::span<const std::string_view> pin1Fields,
                             const LANReceiver::PinAttempt& attempt, const LANPinKey& key,
                             LANReceiver& receiver) {
  if (pin1Fields.size() != 2) throw LANError::invalid();
  const auto peerKey = formats::decodeBase64(pin1Fields[0]);
  const auto peerCommitment = formats::decodeBase64(pin1Fields[1]);
  // The PIN1 line was read before this code runs, so its field sizes are checked here and not by
  // readKeyLine. Nothing is sent until they fit.
  if (!peerKey || peerKey->size() != kPinPublicKeySize || !peerCommitment ||
      peerCommitment->size() != kPinCommitmentSize) {
    throw LANError::invalid();
  }
  sendKeyLine(socket, kPin2Word, key);
  const Bytes peerNonce = readNonceLine(socket, kPin3Word, receiver.clock());
  // The last argument tells the sides apart: true for the host, false in clientPINPairing.
  const LANPinDerivation derived = key.derivePIN(*peerKey, peerNonce, *peerCommitment, true);

  // The host passes the PIN twice; the client passes nothing first, because its user has to type
  // it.
  auto prompt = std::make_shared<LANPinPrompt>(derived.pin, derived.pin, attempt.armedUntil,
                                               receiver.clock());
  // Installed before the caller sends PIN4, so the host's prompt exists by the time the client can
  // derive its own PIN.
  receiver.installHostedPIN(attempt.armedUntil, prompt);
  return {std::move(prompt), derived.sessionKey};
}

void hostAfterApproval(int socket, const std::string& clientAddress,
                       const LANReceiver::PinAttempt& attempt, const platform::Key256& sessionKey,
                       LANReceiver& receiver) {
  const std::string code =
      readBoxLine(socket, kPin5Word, sessionKey, kPinClientLabel, receiver.clock());
  // The length is checked before any parsing: a code of 110 characters passes, one of 111 does
  // not.
  if (code.size() > kMaxPinPeerCodeLength) throw LANError::invalid();
  const formats::LANPeer peer = peerOfSwappedCode(code, receiver.peer());
  // The code must name the address the client connected from. No port is compared, since the
  // caller hands over only an address.
  if (peer.address != clientAddress) throw LANError::invalid();
  // Checked again because reading PIN5 may have taken long. Reaching `armedUntil` exactly is
  // already too late.
  if (!(receiver.clock().now() < attempt.armedUntil)) throw LANError::invalid();

  // The host's invite leaves only after the client's code has passed every check above.
  sendBoxLine(socket, kPin6Word, attempt.invite, sessionKey, kPinHostLabel);

  // Comes last, so a failed PIN6 send throws before the link is completed.
  receiver.completePINLink(code);
}

// Runs on success and on failure. The prompt is null when the exchange failed before one was
// handed back, and then only the TXT refresh is scheduled.
void endHosting(LANReceiver& receiver, const std::shared_ptr<LANPinPrompt>& prompt) {
  if (prompt) receiver.endHostedPIN(prompt);
  receiver.scheduleTXTRefresh();
}

std::string enterAfterPrompt(int socket, LANPinPrompt& prompt, const platform::Key256& sessionKey,
                             const std::string& ownCode, const formats::LANPeer& ownPeer,
                             const std::string& hostAddress, std::uint16_t hostPort,
                             const platform::Clock& clock) {
  if (!waitForDecisionOrHangUp(prompt, socket)) throw LANError::pinRejected();
  // The client's own code is sent only once its user's decision has been accepted.
  sendBoxLine(socket, kPin5Word, ownCode, sessionKey, kPinClientLabel);
  std::string hostCode = readBoxLine(socket, kPin6Word, sessionKey, kPinHostLabel, clock);
  const formats::LANPeer peer = peerOfSwappedCode(hostCode, ownPeer);
  // The host's code must lead back to the very address and port this connection was made to.
  if (peer.address != hostAddress || peer.port != hostPort) throw LANError::invalid();
  return hostCode;
}

}  // namespace

Bytes sealPinBox(std::string_view code, const platform::Key256& sessionKey,
                 std::string_view label) {
  return sealCombinedBox(code, sessionKey, bytesOf(label));
}

// Unlike openPairBlob, a box that does not open is an error here, so callers get either the text
// or an exception.
std::string openPinBox(platform::ByteView box, const platform::Key256& sessionKey,
                       std::string_view label) {
  auto text = openCombinedBox(box, sessionKey, bytesOf(label));
  if (!text) throw LANError::invalid();
  // Without the move the string would be copied, since `*text` is not a plain local variable.
  return std::move(*text);
}

void hostPINPairing(int socket, std::span<const std::string_view> pin1Fields,
                    const std::string& clientAddress, LANReceiver& receiver) {
  // Stays outside the try block: if no attempt could begin, there is nothing for endHosting to
  // undo.
  const LANReceiver::PinAttempt attempt = receiver.beginPINAttempt();
  std::shared_ptr<LANPinPrompt> prompt;
  try {
    const LANPinKey key = LANPinKey::generate();
    HostedPrompt hosted = hostUntilPrompt(socket, pin1Fields, attempt, key, receiver);
    // Kept outside the try block's scope so that both calls of endHosting can reach it.
    prompt = hosted.prompt;
    // Must go out before the wait, because the client cannot derive its PIN, and so cannot ask its
    // user, without this nonce.
    sendNonceLine(socket, kPin4Word, key);
    if (!waitForDecisionOrHangUp(*prompt, socket)) throw LANError::pinRejected();
    hostAfterApproval(socket, clientAddress, attempt, hosted.sessionKey, receiver);
  } catch (...) {
    // Catching everything and rethrowing clears the prompt while the caller still sees the
    // original error.
    endHosting(receiver, prompt);
    throw;
  }
  endHosting(receiver, prompt);
}

std::string clientPINPairing(
    int socket, LANSendCancellation& cancellation,
    const std::function<void(std::shared_ptr<LANPinPrompt>)>& promptCallback,
    const std::string& ownCode, const formats::LANPeer& ownPeer, const std::string& hostAddress,
    std::uint16_t hostPort, const platform::Clock& clock) {
  const LANPinKey key = LANPinKey::generate();
  sendKeyLine(socket, kPin1Word, key);
  // The host's key and commitment must be in hand before this side reveals its nonce in PIN3.
  const std::vector<Bytes> hostKey = readKeyLine(socket, kPin2Word, clock);
  sendNonceLine(socket, kPin3Word, key);
  const Bytes hostNonce = readNonceLine(socket, kPin4Word, clock);
  const LANPinDerivation derived = key.derivePIN(hostKey[0], hostNonce, hostKey[1], false);

  // The 60 s entry window starts only now, after the key exchange, so network delay up to here
  // does not shorten the user's time.
  auto prompt = std::make_shared<LANPinPrompt>(std::nullopt, derived.pin,
                                               clock.now() + kPinEntryWindow, clock);
  // Registered before the callback publishes the prompt, so the cancellation object already knows
  // it when the user first sees it.
  cancellation.setPrompt(prompt);
  std::string hostCode;
  try {
    promptCallback(prompt);
    hostCode = enterAfterPrompt(socket, *prompt, derived.sessionKey, ownCode, ownPeer, hostAddress,
                                hostPort, clock);
  } catch (...) {
    // Both holders are told to let go before the error moves on; the null tells the callback that
    // the prompt is over.
    cancellation.setPrompt(nullptr);
    promptCallback(nullptr);
    throw;
  }
  // The same withdrawal as on failure, so no prompt is left registered when the host's code is
  // returned.
  cancellation.setPrompt(nullptr);
  promptCallback(nullptr);
  return hostCode;
}

}  // namespace tindrel::lan
