#!/usr/bin/env bash
# scripts/run's option handling and the desktop entry it writes, without setting up or building
# anything: --help and every refused argument end before the set-up.
set -uo pipefail
root="$1"
run="$root/scripts/run"
failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}
out="$(mktemp -d)"
trap 'rm -rf "$out"' EXIT

# expect STATUS STREAM-TEXT ARGS…: scripts/run ARGS… ends with STATUS and prints the usage.
expect() {
  local status="$1"
  shift
  local got=0
  # A bound only for a broken script that goes on to the set-up.
  timeout 20 "$run" "$@" >"$out/stdout" 2>"$out/stderr" || got=$?
  if [ "$got" != "$status" ]; then
    fail "scripts/run $* ended with $got, not $status"
  fi
  if ! grep -q "^usage: scripts/run" "$out/stdout" "$out/stderr"; then
    fail "scripts/run $* did not print the usage"
  fi
}

expect 0 --help
expect 0 -h
# Options in any order, a link among them.
expect 0 --local-services --help
expect 0 'tindrel://pair#TD1C.SECRET' --help --local-services
expect 0 --local-network --help
expect 2 --local-network --bogus
# One road per window: the relay double's or the local network's.
expect 2 --local-services --local-network
expect 2 --bogus
expect 2 --local-services --bogus
expect 2 stray-word
expect 2 'tindrel://pair#A' 'tindrel://pair#B'
# A refusal names the argument, never a link's code.
timeout 20 "$run" --bogus 'tindrel://pair#TD1C.SECRET' >"$out/stdout" 2>"$out/stderr"
grep -q -- "--bogus" "$out/stderr" || fail "the refusal does not name --bogus"
if grep -q SECRET "$out/stdout" "$out/stderr"; then
  fail "the refusal repeats a link's code"
fi
grep -q "usage: scripts/run" "$out/stdout" && fail "a refusal's usage goes to standard error"

# Without avahi-daemon, what scripts/run says of nearby devices and PIN pairing holds for the whole
# run: the app starts both once the daemon does. Run from a copy whose set-up and build are
# stand-ins and whose doubles are missing, so it ends right after saying so, before any app starts.
stand_in="$out/stand-in"
mkdir -p "$stand_in/root/scripts" "$stand_in/bin" "$stand_in/build" "$stand_in/runtime"
chmod 700 "$stand_in/runtime"
cp "$run" "$stand_in/root/scripts/run"
printf '#!/bin/sh\nexit 0\n' >"$stand_in/root/scripts/setup"
printf '#!/bin/sh\nexit 0\n' >"$stand_in/bin/cmake"
chmod +x "$stand_in/root/scripts/setup" "$stand_in/bin/cmake"
touch "$stand_in/build/build.ninja"
echo 'TINDREL_TESTS:BOOL=ON' >"$stand_in/build/CMakeCache.txt"
for mode in --local-network --local-services; do
  PATH="$stand_in/bin:$PATH" TINDREL_BUILD_DIR="$stand_in/build" \
    XDG_RUNTIME_DIR="$stand_in/runtime" TINDREL_PROFILES_DIR="$stand_in/profiles" \
    DBUS_SYSTEM_BUS_ADDRESS=unix:path=/nonexistent/tindrel-tests-have-no-system-bus \
    timeout 20 "$stand_in/root/scripts/run" "$mode" >"$out/stdout" 2>"$out/stderr"
  said="$(grep "^avahi-daemon is not running" "$out/stdout")"
  [ -n "$said" ] || fail "scripts/run $mode did not say that avahi-daemon is not running"
  # The fault this pins: the run said it offered no PIN pairing, which works once the daemon starts.
  case "$said" in
    *"no PIN"* | *"shows no nearby"*)
      fail "scripts/run $mode says for the whole run what lasts until the daemon starts: $said"
      ;;
  esac
  case "$said" in
    *"once it starts"* | *"wait for it to start"*) ;;
    *) fail "scripts/run $mode does not say that the daemon may still start: $said" ;;
  esac
  if [ "$mode" = --local-network ] && [[ "$said" != *"PIN pairing"* ]]; then
    fail "scripts/run --local-network does not say when PIN pairing works: $said"
  fi
done

# The desktop entry runs the build's program even from a folder whose name needs quoting.
program="$out/a build \$HOME \"dir\"/tindrel"
mkdir -p "$(dirname "$program")"
# Such a path is run through a link kept in the data folder: keep it out of the real home.
export XDG_DATA_HOME="$out/data"
mkdir -p "$XDG_DATA_HOME"
"$root/scripts/desktop-entry" "$program" >"$out/tindrel.desktop"
if command -v desktop-file-validate >/dev/null; then
  desktop-file-validate "$out/tindrel.desktop" || fail "the written desktop entry is not valid"
fi
if command -v gio >/dev/null; then
  # The program writes its arguments under a temporary name and moves them into place, so the
  # file is never seen half written.
  printf '#!/bin/sh\nprintf "%%s\\n" "$@" >"%s/launched.new" && mv "%s/launched.new" "%s/launched"\n' \
    "$out" "$out" "$out" >"$program"
  chmod +x "$program"
  timeout 20 gio launch "$out/tindrel.desktop" 'tindrel://pair#X' 2>"$out/gio" || true
  # gio returns once the program is spawned, not when it has run: the regression that failed CI's
  # loaded 2-core pass read the file right away. Wait for it, bounded.
  for _ in $(seq 1 600); do
    [ -e "$out/launched" ] && break
    sleep 0.1
  done
  [ "$(cat "$out/launched" 2>/dev/null)" = 'tindrel://pair#X' ] ||
    fail "the desktop entry did not start the program with the link: $(cat "$out/gio")"
fi

[ "$failures" = 0 ] && echo "all passed"
exit $((failures > 0))
