#!/usr/bin/env bash
# Two `scripts/run --local-services` in one desktop session are two devices: each window has a
# receive code of its own, a file sent from the first arrives in the second, and the second
# window's profile, with what it received, is kept for the next second window. Then the doubles
# stop with the last window and start again from what they kept, as deployed services do: the
# first window's account link and receive code still work, and a new file reaches the kept
# profile as new, with nothing from the first run listed again. The windows are
# the driven build of the app (tests/lab2apps), started by scripts/run itself, in a session of
# this test's own: a session bus with an unlocked keyring standing for the desktop's, and private
# XDG folders.
#
#   run_two_windows_test.sh SOURCE-DIR BUILD-DIR
set -uo pipefail
root="$1"
build="$2"
run_mode=--local-services
# No system bus: nothing the windows do may be published through the host's own avahi-daemon.
export DBUS_SYSTEM_BUS_ADDRESS=unix:path=/nonexistent/tindrel-tests-have-no-system-bus
# shellcheck source=tests/app/two_windows_session.sh
. "$(dirname "$0")/two_windows_session.sh"

# kept_code NAME: the code window NAME's keyring kept, on its receive card without a new one.
kept_code() {
  local name="$1"
  ask "$name" "click macDirectionReceive" >/dev/null &&
    ask "$name" "wait $STEP_MS macReceivePairingCode" >/dev/null &&
    ask "$name" "get macReceivePairingCode text"
}

# send_file NAME CODE PATH: window NAME sends the file at PATH to CODE, until "Files sent".
send_file() {
  local name="$1" code="$2" path="$3"
  leave_transfer "$name" &&
    ask "$name" "click macDirectionShare" >/dev/null &&
    ask "$name" "clipboard $code" >/dev/null &&
    ask "$name" "click macPastePairingCode" >/dev/null &&
    ask "$name" "dialog \"$path\"" >/dev/null &&
    ask "$name" "click macChooseFiles" >/dev/null &&
    ask "$name" "click macSendFiles" >/dev/null &&
    ask "$name" "wait $STEP_MS macActiveTransferTitle \"text=Files sent\"" >/dev/null
}

# receives NAME FILE-NAME: window NAME's check ends with the file of that name received.
receives() {
  local name="$1" file="$2"
  leave_transfer "$name" &&
    ask "$name" "click macDirectionReceive" >/dev/null &&
    ask "$name" "click macCheckForFiles" >/dev/null &&
    ask "$name" "wait $STEP_MS macActiveTransferTitle \"text=Files received\"" >/dev/null &&
    ask "$name" "wait $STEP_MS macFileRowName \"text=$file\"" >/dev/null
}

# receive_code NAME: the code on window NAME's receive card.
receive_code() {
  local name="$1"
  ask "$name" "click macDirectionReceive" >/dev/null &&
    ask "$name" "click macCreatePairingCode" >/dev/null &&
    ask "$name" "wait $STEP_MS macReceivePairingCode" >/dev/null || return 1
  local code=
  for _ in $(seq 1 600); do
    code="$(ask "$name" "get macReceivePairingCode text")" || return 1
    [[ "$code" == TD1* ]] && break
    sleep 0.1
  done
  [[ "$code" == TD1* ]] && printf '%s\n' "$code"
}

start A 1
ask A ping >/dev/null || stop A "the first window did not start"
ready A || stop A "the first window did not get ready"
start B 2
ask B ping >/dev/null || stop B "the second window did not start"
grep -q "second device" "$session/B.said" || fail "the second window did not say it is a second device"
profile="$(sed -n 's/^Its profile, kept for the next second window: //p' "$session/B.said")"
[ -n "$profile" ] || fail "the second window did not name its kept profile"
ready B || stop B "the second window did not get ready"

code_a="$(receive_code A)" || stop A "the first window showed no receive code"
code_b="$(receive_code B)" || stop B "the second window showed no receive code"
# The fault this pins: the second window read the first's keyring items and showed its code.
[ "$code_a" != "$code_b" ] || fail "both windows show the receive code $code_a"

# A sends a file to B's code; B checks and finds it.
sent="$session/from window A.txt"
printf 'sent from the first window\n' >"$sent"
send_file A "$code_b" "$sent" || stop A "the send did not end"
receives B "from window A.txt" || stop B "the check did not end with the file"

ask B quit >/dev/null
ended B
received="$(find "$profile" -type f -name 'from window A.txt' 2>/dev/null | head -n 1)"
[ -n "$received" ] || fail "the second window's received file is gone after it quit"
[ -n "$received" ] && ! cmp -s "$sent" "$received" && fail "the received file differs from the sent one"

# The next second window takes the same profile, with the file still in it.
start C 3
ask C ping >/dev/null || stop C "the next second window did not start"
grep -qF "Its profile, kept for the next second window: $profile" "$session/C.said" ||
  fail "the next second window did not reuse $profile"
ask C quit >/dev/null
ended C
[ -n "$received" ] && [ ! -f "$received" ] && fail "the next second window lost the received file"

ask A quit >/dev/null
ended A

# The doubles stop with the last window that used them; the next window starts them again, and
# they read back what they kept.
shared="$session/run/tindrel-local-services-$(id -u)"
services_pid="$(cat "$shared/pid" 2>/dev/null)"
for _ in $(seq 1 "$((ANSWER_SECONDS * 10))"); do
  [ "$(cat "/proc/$services_pid/comm" 2>/dev/null)" = tindrel_local_s ] || break
  sleep 0.1
done
[ "$(cat "/proc/$services_pid/comm" 2>/dev/null)" = tindrel_local_s ] &&
  stop A "the doubles did not stop after the last window"
[ -s "$shared/relay/state.json" ] || fail "the relay double kept no state in $shared/relay"
[ -s "$shared/account/state.json" ] || fail "the account double kept no state in $shared/account"

start A2 4
ask A2 ping >/dev/null || stop A2 "the first window did not start again"
[ "$(cat "$shared/pid")" != "$services_pid" ] || fail "the doubles were not started again"
# The faults these pin: the doubles forgot the installations, sessions and links a kept keyring
# refers to ("Register this installation first.", "This session no longer exists."), and handed
# out their serial ids again, so a kept profile's markers matched new files ("No new files yet.").
relink A2 || stop A2 "the first window's account link did not outlive the doubles' restart"
start D 5
ask D ping >/dev/null || stop D "the next second window did not start"
grep -qF "Its profile, kept for the next second window: $profile" "$session/D.said" ||
  fail "the next second window did not reuse $profile"
link_again D || stop D "the next second window did not get ready"
code_a2="$(kept_code A2)" || stop A2 "the first window showed no receive code after the restart"
[ "$code_a2" = "$code_a" ] || fail "the first window's receive code changed across the restart"
code_d="$(receive_code D)" || stop D "the next second window showed no receive code"

sent_d="$session/second run from D.txt"
printf 'sent to a code from before the restart\n' >"$sent_d"
send_file D "$code_a" "$sent_d" || stop D "a send to the first window's kept code did not end"
receives A2 "second run from D.txt" || stop A2 "the kept code's check did not bring the new file"

sent_a2="$session/second run from A.txt"
printf 'sent after the restart\n' >"$sent_a2"
send_file A2 "$code_d" "$sent_a2" || stop A2 "the send after the restart did not end"
receives D "second run from A.txt" || stop D "the kept profile's check did not bring the new file"
listed="$(ask D "list macFileRowName text")"
case "$listed" in
  *"from window A.txt"*) fail "the kept profile's check listed a file of the first run: $listed" ;;
esac

ask D quit >/dev/null
ended D
received_d="$(find "$profile" -type f -name 'second run from A.txt' 2>/dev/null | head -n 1)"
if [ -z "$received_d" ] || ! cmp -s "$sent_a2" "$received_d"; then
  fail "the file received after the restart is not in the kept profile as sent"
fi
ask A2 quit >/dev/null
ended A2
finish
