#!/usr/bin/env bash
# scripts/setup leaves the services this machine runs alone: with an avahi-daemon running, on a
# warm machine and on one where packages are missing, it never stops, disables, masks or kills a
# service; and the policy that keeps a new avahi-daemon from starting during its install is its
# own only while it runs: whatever the owner has at that place stays as it was. It runs against
# stand-ins on PATH that record their calls: `sudo` records what it was asked to run and carries
# out only the file steps on the test's own policy folder, `id` says this is an ordinary user (so
# every change goes through `sudo`), `dpkg-query` says which packages are installed, and
# `systemctl` and `avahi-daemon` answer as on a desktop whose avahi-daemon runs.
#
#   setup_script_test.sh SOURCE-DIR
set -uo pipefail
root="$1"
failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
# Where the install's policy goes: a folder of the test's own, whatever policy this machine has.
sbin="$work/sbin"
mkdir "$sbin"
export TINDREL_SETUP_POLICY="$sbin/policy-rc.d" TINDREL_SETUP_SBIN="$sbin"
stand="$work/bin"
mkdir "$stand"

# Every stand-in writes its name and arguments as one line to $TINDREL_SETUP_CALLS.
standin() {
  local name="$1" body="$2"
  printf '#!/usr/bin/env bash\nprintf "%%s\\n" "%s $*" >>"$TINDREL_SETUP_CALLS"\n%s\n' \
    "$name" "$body" >"$stand/$name"
  chmod +x "$stand/$name"
}
# Carries out a file step only when every path it names lies in the test's policy folder, so no
# slip of the script can reach this machine's own. When apt-get is asked to install, the policy
# in place is kept beside the calls, so it can be tried; with $TINDREL_SETUP_KILL the run is then
# killed as a closed terminal or kill -9 would; with $TINDREL_SETUP_PAUSE it waits until the file
# $TINDREL_SETUP_PAUSE.resume appears, having made $TINDREL_SETUP_PAUSE.paused.
standin sudo 'case "${1:-}" in
  mktemp | tee | chmod | ln | rm)
    for argument in "${@:2}"; do
      case "$argument" in
        -*) ;;
        "$TINDREL_SETUP_SBIN"/*) [[ "$argument" != *..* ]] || exit 1 ;;
        [0-9]*) [ "$1" = chmod ] || exit 1 ;;
        *) exit 1 ;;
      esac
    done
    exec "$@" ;;
  apt-get)
    if [ "${2:-}" = install ]; then
      if [ -f "$TINDREL_SETUP_POLICY" ] && [ ! -L "$TINDREL_SETUP_POLICY" ]; then
        cp "$TINDREL_SETUP_POLICY" "$TINDREL_SETUP_CALLS.policy"
      fi
      if [ -n "${TINDREL_SETUP_KILL:-}" ]; then
        kill -9 "$PPID"
      fi
      if [ -n "${TINDREL_SETUP_PAUSE:-}" ]; then
        : >"$TINDREL_SETUP_PAUSE.paused"
        for _ in $(seq 1 1800); do
          [ -e "$TINDREL_SETUP_PAUSE.resume" ] && break
          sleep 0.1
        done
      fi
    fi ;;
esac
exit 0'
standin id '[ "${1:-}" = -u ] && echo 1000 || echo "uid=1000(user) gid=1000(user)"'
standin systemctl 'case "${1:-}" in is-active) echo active ;; esac; exit 0'
standin avahi-daemon 'exit 0'
standin apt-get 'exit 0'
# Reports every package as installed except those named in $TINDREL_SETUP_MISSING.
standin dpkg-query 'package="${!#}"
for missing in ${TINDREL_SETUP_MISSING:-}; do
  [ "$missing" = "$package" ] && { echo "unknown ok not-installed"; exit 1; }
done
echo "install ok installed"'

# start NAME MISSING-PACKAGES: starts scripts/setup on the stand-ins; its calls go to
# $work/NAME.calls. finish NAME [STATUS]: waits for it to end with STATUS (0 unless given).
declare -A started
start() {
  local name="$1" missing="$2"
  : >"$work/$name.calls"
  rm -f "$work/$name.calls.policy"
  # In a subshell whose own reports are dropped, so a run killed on purpose is not reported as a
  # killed job; the run's output goes to $work/NAME.out.
  (
    PATH="$stand:$PATH" TINDREL_SETUP_CALLS="$work/$name.calls" TINDREL_SETUP_MISSING="$missing" \
      timeout 180 "$root/scripts/setup" >"$work/$name.out" 2>&1 </dev/null
    exit $?
  ) 2>/dev/null &
  started[$name]=$!
}
finish() {
  local name="$1" expected="${2:-0}" status=0
  wait "${started[$name]}" || status=$?
  [ "$status" = "$expected" ] ||
    fail "$name: scripts/setup ended with $status, not $expected: $(cat "$work/$name.out")"
  # The fault this pins: setup ran `systemctl disable --now avahi-daemon…` and `avahi-daemon
  # --kill` on every run, turning the desktop's mDNS off for good.
  local stopping
  stopping="$(grep -E '(^| )(stop|disable|mask|kill|restart|try-restart|reload-or-restart|--kill|-k)( |$)|^(sudo )?(pkill|killall|kill|service) ' \
    "$work/$name.calls")"
  [ -z "$stopping" ] || fail "$name: scripts/setup touched a running service: $stopping"
  # Its policy is written under a name of its own beside its place; none of those may stay.
  local partial
  partial="$(find "$sbin" -name '.policy-rc.d*')"
  [ -z "$partial" ] || fail "$name: scripts/setup left $partial behind"
}
run() {
  start "$@"
  finish "$1" "${3:-0}"
}

# A warm machine: nothing is missing, so nothing at all is run with sudo.
run warm ""
grep -q '^sudo ' "$work/warm.calls" && fail "warm: scripts/setup ran something as root: $(cat "$work/warm.calls")"
grep -q '^dpkg-query ' "$work/warm.calls" || fail "warm: scripts/setup did not ask which packages are installed"

# A machine where packages are missing, avahi-daemon among them: they are installed, and that is all.
run missing "avahi-daemon curl"
grep -qE '^sudo apt-get install .* avahi-daemon curl$' "$work/missing.calls" ||
  fail "missing: scripts/setup did not install the missing packages: $(cat "$work/missing.calls")"
# The fresh avahi-daemon is kept from starting while it installs, and the policy goes again.
[ -s "$work/missing.calls.policy" ] ||
  fail "missing: no policy kept the new avahi-daemon from starting during the install"
[ -x "$work/missing.calls.policy" ] ||
  fail "missing: the policy during the install could not be run"
[ -e "$TINDREL_SETUP_POLICY" ] || [ -L "$TINDREL_SETUP_POLICY" ] &&
  fail "missing: the install's policy was left behind"
# The fault this pins: the policy named only "avahi-daemon", while the package's scripts ask
# deb-systemd-invoke to start "avahi-daemon.service" and "avahi-daemon.socket", so the new
# daemon started during the install anyway. 101 refuses a start; 0 lets one run.
policy="$work/missing.calls.policy"
if [ -s "$policy" ]; then
  while read -r expected arguments; do
    status=0
    # shellcheck disable=SC2086
    sh "$policy" $arguments || status=$?
    [ "$status" = "$expected" ] ||
      fail "missing: the policy answered $status, not $expected, to: $arguments"
  done <<'CASES'
101 avahi-daemon start
101 --quiet avahi-daemon start
101 avahi-daemon.service start
101 avahi-daemon.socket start
101 avahi-daemon.service restart
0 dbus start
0 dbus.service start
0 avahi-daemon-extra.service start
0 avahi-daemon.services start
CASES
fi

# A run killed during its install leaves its policy behind. The fault this pins: the next run
# took it for the owner's and kept it, and every later start of avahi-daemon by a package's
# script was refused for good. Whether packages are still missing or not, the next run removes
# it, and leaves none of its own.
for next in "avahi-daemon" ""; do
  name="killed-then-${next:-warm}"
  TINDREL_SETUP_KILL=1 run "$name-killed" "avahi-daemon curl" 137
  if [ ! -f "$TINDREL_SETUP_POLICY" ] || ! cmp -s "$work/$name-killed.calls.policy" "$TINDREL_SETUP_POLICY"; then
    fail "$name: the killed run did not leave the policy it installed with"
  fi
  cp "$TINDREL_SETUP_POLICY" "$work/leftover" 2>/dev/null
  run "$name" "$next"
  [ -e "$TINDREL_SETUP_POLICY" ] || [ -L "$TINDREL_SETUP_POLICY" ] &&
    fail "$name: a policy stayed after the run: $(cat "$TINDREL_SETUP_POLICY")"
  if [ -n "$next" ]; then
    # It still keeps the new avahi-daemon from starting, with a policy of its own.
    if [ ! -s "$work/$name.calls.policy" ]; then
      fail "$name: no policy kept the new avahi-daemon from starting during the install"
    elif cmp -s "$work/$name.calls.policy" "$work/leftover"; then
      fail "$name: the install ran with the killed run's policy, not its own"
    fi
  fi
  rm -f "$TINDREL_SETUP_POLICY"
done

# A run still installing: a second run meanwhile takes its policy for no leftover and leaves it
# alone, and the first removes it when it ends.
TINDREL_SETUP_PAUSE="$work/pause" start first "avahi-daemon"
for _ in $(seq 1 1800); do
  [ -e "$work/pause.paused" ] && break
  sleep 0.1
done
if [ ! -e "$work/pause.paused" ]; then
  fail "first: scripts/setup never reached its install: $(cat "$work/first.out")"
else
  cp "$TINDREL_SETUP_POLICY" "$work/first-policy"
  run second "avahi-daemon"
  cmp -s "$work/first-policy" "$TINDREL_SETUP_POLICY" ||
    fail "second: the policy of the run still installing was replaced or removed"
  touched="$(grep -F "$TINDREL_SETUP_POLICY" "$work/second.calls" | grep '^sudo ')"
  [ -z "$touched" ] || fail "second: it worked at the policy of the run still installing: $touched"
fi
: >"$work/pause.resume"
finish first
[ -e "$TINDREL_SETUP_POLICY" ] || [ -L "$TINDREL_SETUP_POLICY" ] &&
  fail "first: its policy stayed after the run"
rm -f "$TINDREL_SETUP_POLICY"

# Whatever the owner has at the policy's place stays as it was, through a run that installs and
# a warm one, and nothing of setup's takes its place: a policy of their own; a symbolic link to
# nowhere, which the fault this pins wrote through (creating its target) and then removed; a
# link to a policy; and a link to a file that looks like a policy of setup's left over.
owner="$work/owner"
mkdir "$owner"
# state: what is at the policy's place, what it leads to, and what the two folders hold.
state() {
  if [ -L "$TINDREL_SETUP_POLICY" ]; then
    printf 'link to %s\n' "$(readlink "$TINDREL_SETUP_POLICY")"
  fi
  if [ -e "$TINDREL_SETUP_POLICY" ]; then
    stat -L -c 'file %a %s %y' "$TINDREL_SETUP_POLICY"
    cat "$TINDREL_SETUP_POLICY"
  fi
  ls -A "$sbin" "$owner"
}
while read -r name; do
  rm -f "$TINDREL_SETUP_POLICY" "$owner"/*
  case "$name" in
    owners-file)
      printf '#!/bin/sh\n# Nothing starts while this machine builds images.\nexit 101\n' >"$TINDREL_SETUP_POLICY"
      chmod 755 "$TINDREL_SETUP_POLICY" ;;
    dangling-link) ln -s "$owner/policy-rc.d" "$TINDREL_SETUP_POLICY" ;;
    live-link)
      printf '#!/bin/sh\nexit 0\n' >"$owner/policy-rc.d"
      ln -s "$owner/policy-rc.d" "$TINDREL_SETUP_POLICY" ;;
    link-to-a-leftover)
      cp "$work/leftover" "$owner/policy-rc.d"
      ln -s "$owner/policy-rc.d" "$TINDREL_SETUP_POLICY" ;;
  esac
  before="$(state)"
  run "$name" "avahi-daemon"
  grep -qE '^sudo apt-get install .* avahi-daemon$' "$work/$name.calls" ||
    fail "$name: scripts/setup did not install the missing package: $(cat "$work/$name.calls")"
  run "$name-warm" ""
  after="$(state)"
  [ "$after" = "$before" ] || fail "$name: what was at the policy's place changed: was
$before
now
$after"
  touched="$(grep -hF "$TINDREL_SETUP_POLICY" "$work/$name.calls" "$work/$name-warm.calls" | grep '^sudo ')"
  [ -z "$touched" ] || fail "$name: scripts/setup worked at the owner's policy: $touched"
done <<'CASES'
owners-file
dangling-link
live-link
link-to-a-leftover
CASES

[ "$failures" = 0 ] && echo "all passed"
exit $((failures > 0))
