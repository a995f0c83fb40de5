// The engine's local-network peer operations: PIN pairing, linking, checking and unlinking, and
// steering the current receiver. Exchanges run on the calling thread with no engine state
// locked, so other engine calls go on meanwhile; that is why a link is recorded only on the
// receiver that was current before the exchange.
#include <sys/socket.h>

#include "core/RelaySend.h"
#include "core/TindrelPairedCore.h"
#include "formats/Cancellation.h"
#include "formats/TransferError.h"
#include "lan/LANConnection.h"
#include "lan/LANError.h"
#include "lan/LANSendCancellation.h"
#include "lan/LANSender.h"
#include "lan/LineProtocol.h"
#include "lan/PinPairing.h"

namespace tindrel::core {

// A receiver whose last activity is exactly kIdleLimit old no longer counts as live. Both values
// are read under one hold of the receiver's lock, but that lock is gone on return, so the answer
// describes a moment already past.
bool TindrelPairedCore::isLive(lan::LANReceiver& receiver) {
  auto guard = receiver.lock();
  const auto& state = receiver.state(guard);
  return state.listening && receiver.clock().now() - state.activity < lan::LANReceiver::kIdleLimit;
}

TindrelPairedCore::LocalCode TindrelPairedCore::liveOrNewLocalCode() {
  // Held over both the check and the replacement: of two callers that find a dead receiver, the
  // second waits here and then finds the first one's fresh receiver instead of replacing it again.
  std::lock_guard replacing(replaceMutex_);
  std::shared_ptr<lan::LANReceiver> receiver;
  std::optional<std::string> code;
  {
    // Code and receiver are copied in one hold so that they match, and mutex_ is released before
    // isLive takes the receiver's own lock.
    std::lock_guard lock(mutex_);
    receiver = localReceiver_;
    code = localReceiveCode_;
  }
  if (receiver && code && isLive(*receiver)) return {*code, receiver};
  std::string fresh = replaceLocalReceiver();
  // The receiver is fetched in a second step and may be null, so callers test it before use.
  return {std::move(fresh), localReceiver()};
}

bool TindrelPairedCore::cancelIncomingPackage(const std::string& code) {
  const auto receiver = localReceiver();
  if (!receiver || localReceiveCode() != code) return false;
  auto guard = receiver->lock();
  auto& state = receiver->state(guard);
  if (!state.receivingPackage || !state.activeClient) return false;
  // Set before the shutdown and under the same lock, so a handler woken by the shutdown finds the
  // mark once it gets the lock.
  state.incomingCancelled = true;
  // The connection handler then fails mid-package, and nothing is committed.
  ::shutdown(*state.activeClient, SHUT_RDWR);
  return true;
}

std::string TindrelPairedCore::armPINPairing() {
  if (origin_) throw lan::LANError::pinUnavailable();
  // The pair is kept for the whole call: asking for the receiver again could give a newer one, to
  // which this code does not belong.
  const LocalCode local = liveOrNewLocalCode();
  const std::string& code = local.code;
  const auto& receiver = local.receiver;
  if (!receiver) throw lan::LANError::pinUnavailable();
  receiver->armPIN(code);
  return code;
}

TindrelPairedCore::PinPairingState TindrelPairedCore::pinPairingState() {
  const auto receiver = localReceiver();
  if (!receiver) return {};
  auto guard = receiver->lock();
  const auto& state = receiver->state(guard);
  PinPairingState result;
  // A deadline equal to the present moment has already passed. The prompt below is copied whether
  // or not the receiver is armed.
  result.armed =
      state.listening && !state.linkedCode && state.pinArmedUntil > receiver->clock().now();
  result.prompt = state.hostedPIN;
  return result;
}

void TindrelPairedCore::pairWithPIN(const std::string& host, std::uint16_t port,
                                    const PinPromptCallback& prompt, std::stop_token stop) {
  if (origin_) throw lan::LANError::pinUnavailable();
  const LocalCode local = liveOrNewLocalCode();
  const std::string& ownCode = local.code;
  const auto& receiver = local.receiver;
  if (!receiver) throw lan::LANError::pinUnavailable();

  // Declared outside the block so that it outlives the stop callback, whose destructor waits for a
  // call still running on another thread. With a stop already requested, the callback runs as soon
  // as it is constructed.
  lan::LANSendCancellation cancellation;
  std::string theirCode;
  {
    // Rejects the prompt and shuts the socket down, so the exchange ends with its own error.
    std::stop_callback onStop(stop, [&cancellation] { cancellation.cancel(); });
    formats::PairCode own;
    try {
      own = formats::PairCode::parse(ownCode);
    } catch (const std::exception&) {
      throw lan::LANError::invalid();
    }
    if (!own.peer) throw lan::LANError::invalid();
    // A device does not pair with itself.
    if (own.peer->address == host && own.peer->port == port) throw lan::LANError::invalid();
    const formats::LANPeer target{host, port, {}};
    const platform::Clock& clock = receiver->clock();
    theirCode = lan::withLANConnection(
        target, lan::kLinkConnectTimeoutMs, lan::kPinSocketTimeoutSeconds, {}, &cancellation,
        own.peer->address,
        [&](int socket, const std::string&) {
          return lan::clientPINPairing(socket, cancellation, prompt, ownCode, *own.peer, host, port,
                                       clock);
        },
        clock);
  }
  // A stop that comes too late to break the exchange still counts: the code received is dropped
  // and no link is recorded here.
  if (stop.stop_requested()) throw formats::CancellationError();
  // The shared pointer held since the start keeps the old receiver's address from being reused, so
  // equal pointers do mean the same receiver.
  if (localReceiver() != receiver) throw lan::LANError::expired();
  receiver->recordLink(theirCode);
}

void TindrelPairedCore::linkPeer(const std::string& code, std::stop_token stop) {
  const formats::PairCode parsed = formats::PairCode::parse(code);
  if (!parsed.peer || origin_) throw lan::LANError::invalid();
  const LocalCode local = liveOrNewLocalCode();
  const std::string& ownCode = local.code;
  const auto& receiver = local.receiver;
  if (!receiver || ownCode == parsed.full) throw formats::TransferError::message(kOwnCode);
  // Asked before the request goes out, so a refusal here comes before the other device hears
  // anything.
  receiver->checkLinkable(parsed.full);
  lan::requestLANLink(*parsed.peer, ownCode, stop, receiver->peer().address);
  if (localReceiver() != receiver) throw lan::LANError::expired();
  receiver->recordLink(parsed.full);
}

void TindrelPairedCore::stopLocalReceiver() {
  const auto receiver = localReceiver();
  if (!receiver) return;
  // Worked out before the stop, so it does not depend on what the stop leaves of the link. A
  // linked code that does not parse leaves this empty, and the unlink request is skipped.
  std::optional<formats::LANPeer> linkedPeer;
  if (const auto linked = receiver->activeLinkedCode()) {
    try {
      linkedPeer = formats::PairCode::parse(*linked).peer;
    } catch (const std::exception&) {
    }
  }
  std::optional<lan::LANReceiver::StopHandoff> handoff;
  {
    auto guard = receiver->lock();
    handoff = receiver->stopLocked(guard);
  }
  // Runs after the receiver's lock is released, with what stopLocked handed over. The request to
  // the other device comes last, so a slow peer cannot delay the local stop.
  receiver->finishStop(std::move(handoff));
  if (!linkedPeer) return;
  try {
    lan::requestLANUnlink(*linkedPeer, {}, receiver->peer().address);
  } catch (const std::exception&) {
    // The other device may have left; it forgets the link by itself when it falls idle.
  }
}

void TindrelPairedCore::checkPeer(const std::string& code, std::stop_token stop) {
  const formats::PairCode parsed = formats::PairCode::parse(code);
  if (!parsed.peer) throw lan::LANError::invalid();
  // Only compares with the code there is now; unlike linking, a check does not bring up a new
  // local receiver.
  if (localReceiveCode() == parsed.full) throw formats::TransferError::message(kOwnCode);
  lan::checkLANPeer(*parsed.peer, stop);
}

}  // namespace tindrel::core
