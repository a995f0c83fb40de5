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
