#!/usr/bin/env bash
# Two `scripts/run --local-network` on one machine are two devices on the local network: the
# second window's code, shown in it and pasted into the first, links the two, and a file sent
# from the first arrives in the second's kept profile; with an avahi-daemon, the first lists the
# second among nearby devices while it shows its code. Runs in the network lab (its private
# address stands for the machine's own on a home network; with --avahi, mDNS stays on the lab's
# private bus), in a session of the test's own (two_windows_session.sh).
#
#   run_two_windows_local_network_test.sh SOURCE-DIR BUILD-DIR
set -uo pipefail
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
grep -q "second device" "$session/B.said" || fail "the second window did not say it is a second device"
profile="$(sed -n 's/^Its profile, kept for the next second window: //p' "$session/B.said")"
[ -n "$profile" ] || fail "the second window did not name its kept profile"
connect_page B || stop B "the second window did not reach its connect page"

# B's code, as its QR carries it; A pastes it into its pairing-link pane.
if ! ask B "click macShowMyCode" >/dev/null || ! ask B "wait $STEP_MS macShowPairingQR" >/dev/null; then
  stop B "the second window showed no code"
fi
code_b="$(ask B "get macShowPairingQR code")"
[[ "$code_b" == TD2L.* ]] || stop B "the second window's code is not a local-network code: $code_b"
# While B shows its code it is advertised, and A, on the same machine and daemon, lists it.
ask A "waitcount $STEP_MS 1 macNearbyDevice" >/dev/null ||
  fail "the first window does not list the second among nearby devices"
ask B "click macHeaderTitle" >/dev/null && ask B "waitgone $STEP_MS macCodePopover" >/dev/null
ask A "click macPairingLinkDisclosure" >/dev/null
ask A "clipboard $code_b" >/dev/null
ask A "click macPastePairingCode" >/dev/null
ask A "wait $STEP_MS macConnectedPanel" >/dev/null || stop A "the pasted code did not link the first window"
ask B "wait $STEP_MS macConnectedPanel" >/dev/null || stop B "the pasted code did not link the second window"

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
  [ "$(ask B "count macFinishTransfer")" = 0 ] || ask B "click macFinishTransfer" >/dev/null
  sleep 0.1
done
ask B "wait $STEP_MS macReceivedFile" >/dev/null || stop B "the file did not arrive"

ask B quit >/dev/null
ended B
received="$(find "$profile" -type f -name 'over the local network.txt' 2>/dev/null | head -n 1)"
[ -n "$received" ] || fail "the file did not arrive in the second window's kept profile"
[ -n "$received" ] && ! cmp -s "$sent" "$received" && fail "the received file differs from the sent one"
ask A quit >/dev/null
ended A
finish
