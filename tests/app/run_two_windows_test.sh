#!/usr/bin/env bash
# Two `scripts/run --local-services` in one desktop session are two devices: each window has a
# receive code of its own, a file sent from the first arrives in the second, and each window's
# profile, with what it received, its account link and its receive code, is kept for the next
# window that takes it. Then the doubles stop with the last window and start again from what
# they kept, as deployed services do: once from state an earlier build left in the runtime
# folder, and once after the runtime folder was emptied, as a logout or a reboot empties it.
# Each time both windows are still linked, their receive codes still work, and a new file
# arrives as the one new file, with nothing from an earlier run fetched or counted again.
# Throughout, the user's own Tindrel (its settings, data, keyring items and the desktop entry
# that opens tindrel: links), planted first, stays byte for byte as it was. The windows are the
# driven build of the app (tests/lab2apps), started by scripts/run itself, in a session of this
# test's own: a session bus with an unlocked keyring standing for the desktop's, and private XDG
# folders.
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

# receives NAME FILE-NAME: window NAME's check ends with the file of that name received, and
# with it alone counted as new: files of earlier runs it lists are ones it restored before.
receives() {
  local name="$1" file="$2"
  leave_transfer "$name" &&
    ask "$name" "click macDirectionReceive" >/dev/null &&
    ask "$name" "click macCheckForFiles" >/dev/null &&
    ask "$name" "wait $STEP_MS macActiveTransferTitle \"text=Files received\"" >/dev/null &&
    ask "$name" "wait $STEP_MS macFileRowName \"text=$file\"" >/dev/null || return 1
  local notice
  notice="$(ask "$name" "get macTransferNoticeText text")" || return 1
  [ "$notice" = "File ready to open." ] ||
    fail "window $name's check brought more than $file as new: $notice"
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

# same_profile NAME PROFILE: window NAME took the kept profile PROFILE again.
same_profile() {
  local name="$1" kept_profile="$2"
  [ "$(profile_of "$name")" = "$kept_profile" ] ||
    fail "window $name did not reuse $kept_profile but took $(profile_of "$name")"
}

# doubles_stop: waits, bounded, until the doubles that served the windows have stopped.
doubles_stop() {
  local services_pid
  services_pid="$(cat "$shared/pid" 2>/dev/null)"
  for _ in $(seq 1 "$((ANSWER_SECONDS * 10))"); do
    [ "$(cat "/proc/$services_pid/comm" 2>/dev/null)" = tindrel_local_s ] || break
    sleep 0.1
  done
  [ "$(cat "/proc/$services_pid/comm" 2>/dev/null)" = tindrel_local_s ] &&
    stop "${started[-1]}" "the doubles did not stop after the last window"
  [ -s "$kept/relay/state.json" ] || fail "the relay double kept no state in $kept/relay"
  [ -s "$kept/account/state.json" ] || fail "the account double kept no state in $kept/account"
}

# exchange FIRST SECOND TAG: both windows still linked, with the codes of the first run; a new
# file each way arrives, and it alone counts as new: what an earlier run brought is not fetched
# again. Then both quit.
exchange() {
  local first="$1" second="$2" tag="$3"
  # The faults these pin: the doubles forgot the installations, sessions and links a kept
  # keyring refers to ("Register this installation first.", "This session no longer exists.");
  # and the second window's keyring was thrown away, so the kept profile showed "Link your
  # account for Wi-Fi" and no code.
  relink "$first" || stop "$first" "$tag: the first window's account link did not last"
  relink "$second" || stop "$second" "$tag: the kept profile's account link did not last"
  local code
  code="$(kept_code "$first")" || stop "$first" "$tag: the first window showed no receive code"
  [ "$code" = "$code_a" ] || fail "$tag: the first window's receive code changed"
  code="$(kept_code "$second")" || stop "$second" "$tag: the kept profile showed no receive code"
  [ "$code" = "$code_b" ] || fail "$tag: the kept profile's receive code changed"

  local to_first="$session/$tag from the second.txt" to_second="$session/$tag from the first.txt"
  printf 'sent to the first window, %s\n' "$tag" >"$to_first"
  printf 'sent to the kept profile, %s\n' "$tag" >"$to_second"
  send_file "$second" "$code_a" "$to_first" || stop "$second" "$tag: a send to the first window did not end"
  receives "$first" "$(basename "$to_first")" || stop "$first" "$tag: the first window's check did not bring the new file"
  send_file "$first" "$code_b" "$to_second" || stop "$first" "$tag: a send to the kept profile did not end"
  receives "$second" "$(basename "$to_second")" || stop "$second" "$tag: the kept profile's check did not bring the new file"
  brought+=("$(basename "$to_second")")

  ask "$second" quit >/dev/null
  ended "$second"
  local received
  received="$(find "$profile" -type f -name "$(basename "$to_second")" 2>/dev/null | head -n 1)"
  if [ -z "$received" ] || ! cmp -s "$to_second" "$received"; then
    fail "$tag: the file the kept profile received is not in it as sent"
  fi
  # Files of earlier runs still in the session are listed as restored before, not fetched again.
  local earlier copies
  for earlier in "${brought[@]}"; do
    copies="$(find "$profile" -type f -name "$earlier" 2>/dev/null | wc -l)"
    [ "$copies" = 1 ] || fail "$tag: the kept profile holds $copies copies of $earlier"
  done
  ask "$first" quit >/dev/null
  ended "$first"
  # What the first window received is still in its kept profile, this run's and earlier ones'.
  for earlier in "${brought_first[@]}" "$(basename "$to_first")"; do
    copies="$(find "$profile_a" -type f -name "$earlier" 2>/dev/null | wc -l)"
    [ "$copies" = 1 ] || fail "$tag: the first window's kept profile holds $copies copies of $earlier"
  done
  brought_first+=("$(basename "$to_first")")
}

# The user's own Tindrel, as one who uses it for real has it: settings (the welcome seen,
# receiving in the background), the activity history with a received file, the allowance
# receipts, the desktop entry that opens tindrel: links with the user's own install, and the
# keyring items of the account link, the relay installation and the receive codes.
keyring_items="$build/tests/app/tindrel_keyring_items"
own="$session/data/Tindrel/Native Mac"
mkdir -p "$session/config/Tindrel" "$own/received" "$own/pairing" "$session/data/Tindrel/Account" \
  "$session/data/applications"
printf '[General]\ntindrel.desktop.welcome.v2=true\ntindrelReceiveInBackground=true\ntindrelAllowanceRollout.Production=true\n' \
  >"$session/config/Tindrel/Tindrel.conf"
printf 'a photo the user received for real\n' >"$own/received/holiday.jpg"
printf '[{"id":"6F1C2B1E-3D4A-4B5C-8D6E-7F8091A2B3C4","date":780000000,"method":"wireless","direction":"receive","names":["holiday.jpg"],"files":["file://%s/data/Tindrel/Native%%20Mac/received/holiday.jpg"]}]' \
  "$session" >"$own/history.json"
: >"$own/pairing/opened-0123456789abcdef-file1"
printf '{"receipts":[]}' >"$session/data/Tindrel/Account/allowance-Production.json"
printf '[Desktop Entry]\nType=Application\nName=Tindrel\nExec=/opt/tindrel/tindrel %%u\nMimeType=x-scheme-handler/tindrel;\n' \
  >"$session/data/applications/tindrel.desktop"
for item in com.harrowmead.tindrel.device-link:Production com.harrowmead.tindrel.pairing:installation \
  com.harrowmead.tindrel.pairing:latest-wireless com.harrowmead.tindrel.pairing:latest-cable; do
  printf 'the user'"'"'s own %s\n' "$item" | "$keyring_items" store "${item%%:*}" "${item#*:}" ||
    { fail "could not plant the keyring item $item"; finish; }
done

# user_profile: the user's own Tindrel as bytes: every folder and file (type, mode, name and
# contents) in the session's data, settings and cache folders, but a compiler cache a build may
# fill, and every item of the session's keyring (attributes and a digest of the secret).
user_profile() {
  (cd "$session" && find data config cache -path cache/ccache -prune -o -printf '%y %m %p\n' | sort &&
    find data config cache -path cache/ccache -prune -o -type f -print0 | sort -z | xargs -0 -r sha256sum)
  "$keyring_items" list
}
user_profile >"$session/user-profile.before" || { fail "could not read the user's own profile"; finish; }
grep -q "service=com.harrowmead.tindrel.device-link" "$session/user-profile.before" ||
  { fail "the planted keyring items are not listed"; finish; }
# The faults this pins: the first window on the doubles read the user's own settings and
# keyring and wrote the doubles' installation key, account link, receive codes and history into
# them, and the run registered its build over the user's own tindrel: handler.
last_checks() {
  user_profile >"$session/user-profile.after" 2>&1
  if ! cmp -s "$session/user-profile.before" "$session/user-profile.after"; then
    fail "the windows on the doubles changed the user's own Tindrel (< before, > after):"
    diff "$session/user-profile.before" "$session/user-profile.after" | grep '^[<>]' >&2
  fi
}

shared="$session/run/tindrel-local-services-$(id -u)"
kept="$session/state/tindrel-local-services/doubles"

start A 1
ask A ping >/dev/null || stop A "the first window did not start"
profile_a="$(profile_of A)"
[ -n "$profile_a" ] || fail "the first window did not name its kept profile"
ready A || stop A "the first window did not get ready"
start B 2
ask B ping >/dev/null || stop B "the second window did not start"
grep -q "another device" "$session/B.said" || fail "the second window did not say it is another device"
profile="$(profile_of B)"
[ -n "$profile" ] || fail "the second window did not name its kept profile"
[ "$profile" != "$profile_a" ] || fail "both windows took the profile $profile"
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
brought=("from window A.txt")

ask B quit >/dev/null
ended B
received="$(find "$profile" -type f -name 'from window A.txt' 2>/dev/null | head -n 1)"
[ -n "$received" ] || fail "the second window's received file is gone after it quit"
[ -n "$received" ] && ! cmp -s "$sent" "$received" && fail "the received file differs from the sent one"
# The keyring kept in each profile holds keys: its folder and its password are the user's alone.
for kept_profile in "$profile_a" "$profile"; do
  [ "$(stat -c %a "$kept_profile/keyring" 2>/dev/null)" = 700 ] ||
    fail "the keyring kept in $kept_profile has a folder open to others"
  [ "$(stat -c %a "$kept_profile/keyring/password" 2>/dev/null)" = 600 ] ||
    fail "the keyring kept in $kept_profile has a password open to others"
done

# The next second window takes the same profile: the file, the account link and the code are
# still there, with no step of the user's.
start C 3
ask C ping >/dev/null || stop C "the next second window did not start"
same_profile C "$profile"
relink C || stop C "the next second window is not linked"
code_c="$(kept_code C)" || stop C "the next second window showed no receive code"
[ "$code_c" = "$code_b" ] || fail "the next second window's receive code is not the kept one"
ask C quit >/dev/null
ended C
[ -n "$received" ] && [ ! -f "$received" ] && fail "the next second window lost the received file"

ask A quit >/dev/null
ended A

# The doubles stop with the last window that used them and keep their state beside the kept
# profiles, not in the runtime folder; the next window starts them again, and they read back
# what they kept. Here the state is where an earlier build left it, in the runtime folder: it
# moves to its place once.
doubles_stop
services_pid="$(cat "$shared/pid")"
[ "$(stat -c %a "$kept")" = 700 ] || fail "the doubles' state folder is open to others"
[ -e "$shared/relay" ] || [ -e "$shared/account" ] && fail "the doubles kept state in the runtime folder"
mv "$kept/relay" "$kept/account" "$shared/"
start A2 4
ask A2 ping >/dev/null || stop A2 "the first window did not start again"
same_profile A2 "$profile_a"
[ "$(cat "$shared/pid")" != "$services_pid" ] || fail "the doubles were not started again"
[ -e "$shared/relay" ] || [ -e "$shared/account" ] && fail "the state in the runtime folder did not move"
# Doubles of another session (another runtime folder) refuse to serve from the same state, which
# the running ones write; the bound is only for a broken refusal.
mkdir -m 700 "$session/other-runtime"
if timeout 20 "$build/tests/app/tindrel_local_services" "$session/other-runtime" "$kept" \
  </dev/null >/dev/null 2>"$session/other-doubles.log"; then
  fail "doubles of another session started on the state the running ones keep"
fi
grep -qF "another session" "$session/other-doubles.log" ||
  fail "the refused doubles did not say why: $(cat "$session/other-doubles.log")"
start D 5
ask D ping >/dev/null || stop D "the next second window did not start"
same_profile D "$profile"
brought_first=()
exchange A2 D "second run"

# As after a logout or a reboot: the runtime folder is emptied (but for the keyring daemon's
# socket of the session standing for the desktop's, whose own keyring lives on).
doubles_stop
find "$session/run" -mindepth 1 -maxdepth 1 ! -name keyring -exec rm -rf {} +
start A3 6
ask A3 ping >/dev/null || stop A3 "the first window did not start after the runtime folder was emptied"
same_profile A3 "$profile_a"
start E 7
ask E ping >/dev/null || stop E "the next second window did not start after the runtime folder was emptied"
same_profile E "$profile"
exchange A3 E "third run"
finish
