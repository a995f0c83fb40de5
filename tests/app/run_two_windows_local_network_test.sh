#!/usr/bin/env bash
# Two `scripts/run --local-network` on one machine are two devices on the local network: the
# first lists the second among nearby devices while it shows its code, the two pair with the
# second's six-digit PIN, a file sent from the first arrives in the second's kept profile, and
# after a disconnect the second's code, pasted into the first, links the two again. Runs in the
# network lab's far namespace, which stands for a desktop on a home network: one interface with
# a private address and an avahi-daemon of its own on it (netlab --avahi), reached on the lab's
# private system bus; and in a session of the test's own (two_windows_session.sh).
#
#   netlab --avahi run_two_windows_local_network_test.sh SOURCE-DIR BUILD-DIR
set -uo pipefail
if [ -z "${TINDREL_NETLAB_FAR_DBUS:-}" ]; then
  echo "run_two_windows_local_network_test.sh: run it through tests/netlab/netlab --avahi" >&2
  exit 2
fi
if [ -z "${TINDREL_TWO_WINDOWS_FAR:-}" ]; then
  exec ip netns exec "$TINDREL_NETLAB_FAR_NAMESPACE" env TINDREL_TWO_WINDOWS_FAR=1 \
    DBUS_SYSTEM_BUS_ADDRESS="$TINDREL_NETLAB_FAR_DBUS" "$0" "$@"
fi
root="$1"
build="$2"
run_mode=--local-network
# shellcheck source=tests/app/two_windows_session.sh
. "$(dirname "$0")/two_windows_session.sh"

# connect_page NAME: a linked window on the Transfer page, which without a relay is where
# devices connect.
connect_page() {
  local name="$1"
  ready "$name" &&
    ask "$name" "wait $STEP_MS macHeaderTitle text=Connect" >/dev/null &&
    ask "$name" "wait $STEP_MS macConnectPage" >/dev/null
}

start A 1
ask A ping >/dev/null || stop A "the first window did not start"
grep -q "^local network:" "$session/A.said" || fail "the first window did not say it uses the local network"
connect_page A || stop A "the first window did not reach its connect page"
start B 2
ask B ping >/dev/null || stop B "the second window did not start"
grep -q "another device" "$session/B.said" || fail "the second window did not say it is another device"
profile="$(profile_of B)"
[ -n "$profile" ] || fail "the second window did not name its kept profile"
[ -n "$(profile_of A)" ] && [ "$(profile_of A)" != "$profile" ] ||
  fail "the first window took no kept profile of its own"
connect_page B || stop B "the second window did not reach its connect page"

# B shows its code and is advertised meanwhile: A, on the same machine and daemon, lists it.
if ! ask B "click macShowMyCode" >/dev/null || ! ask B "wait $STEP_MS macShowPairingQR" >/dev/null; then
  stop B "the second window showed no code"
fi
ask A "waitcount $STEP_MS 1 macNearbyDevice" >/dev/null ||
  stop A "the first window does not list the second among nearby devices"

# PIN pairing, as a user on one desktop would pair the two: B hosts, A picks B and types B's PIN.
ask B "wait $STEP_MS macPairWithPIN enabled=true" >/dev/null &&
  ask B "click macPairWithPIN" >/dev/null &&
  ask B "wait $STEP_MS macWaitingForPeer" >/dev/null || stop B "the second window did not host PIN pairing"
ask A "click macEnterPINButton" >/dev/null &&
  ask A "wait $STEP_MS macPINPeerButton" >/dev/null &&
  ask A "click macPINPeerButton" >/dev/null || stop A "the first window did not offer the second for PIN pairing"
ask B "wait $STEP_MS macHostedPINDigits" >/dev/null || stop B "the second window showed no PIN"
pin="$(ask B "get macHostedPINDigits pin")"
ask A "wait $STEP_MS macSixDigitPIN" >/dev/null &&
  ask A "type macSixDigitPIN $pin" >/dev/null &&
  ask A "click macPairDevice" >/dev/null &&
  ask B "wait $STEP_MS macApproveConnection" >/dev/null &&
  ask B "click macApproveConnection" >/dev/null || stop B "the PIN pairing was not approved"
ask A "wait $STEP_MS macConnectedPanel" >/dev/null || stop A "the PIN did not link the first window"
ask B "wait $STEP_MS macConnectedPanel" >/dev/null || stop B "the PIN did not link the second window"

sent="$session/over the local network.txt"
printf 'sent over the local network\n' >"$sent"
ask A "dialog \"$sent\"" >/dev/null
ask A "click macChooseFiles" >/dev/null
ask A "wait $STEP_MS macSendFiles enabled=true" >/dev/null
ask A "click macSendFiles" >/dev/null
ask A "wait $STEP_MS macActiveTransferTitle \"text=Files sent\"" >/dev/null || stop A "the send did not end"
# An arrival opens B's active-transfer screen; the file is then among those received.
for _ in $(seq 1 600); do
  [ "$(ask B "count macReceivedFile")" -ge 1 ] && break
  leave_transfer B
  sleep 0.1
done
ask B "wait $STEP_MS macReceivedFile" >/dev/null || stop B "the file did not arrive"

# The pairing-code road, which needs no Avahi: after a disconnect, B's code, as its QR carries
# it, pasted into A's pairing-link pane links the two again.
ask A "click macFinishTransfer" >/dev/null
ask A "click macDisconnect" >/dev/null && ask A "wait $STEP_MS macConnectPage" >/dev/null &&
  ask B "wait $STEP_MS macConnectPage" >/dev/null || stop A "the disconnect did not end the link"
if ! ask B "click macShowMyCode" >/dev/null || ! ask B "wait $STEP_MS macShowPairingQR" >/dev/null; then
  stop B "the second window showed no code"
fi
code_b="$(ask B "get macShowPairingQR code")"
[[ "$code_b" == TD2L.* ]] || stop B "the second window's code is not a local-network code: $code_b"
ask B "click macHeaderTitle" >/dev/null && ask B "waitgone $STEP_MS macCodePopover" >/dev/null
ask A "click macPairingLinkDisclosure" >/dev/null
ask A "clipboard $code_b" >/dev/null
ask A "click macPastePairingCode" >/dev/null
ask A "wait $STEP_MS macConnectedPanel" >/dev/null || stop A "the pasted code did not link the first window"
ask B "wait $STEP_MS macConnectedPanel" >/dev/null || stop B "the pasted code did not link the second window"

ask B quit >/dev/null
ended B
received="$(find "$profile" -type f -name 'over the local network.txt' 2>/dev/null | head -n 1)"
[ -n "$received" ] || fail "the file did not arrive in the second window's kept profile"
[ -n "$received" ] && ! cmp -s "$sent" "$received" && fail "the received file differs from the sent one"
ask A quit >/dev/null
ended A
finish
