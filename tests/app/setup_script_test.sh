#!/usr/bin/env bash
# scripts/setup leaves the services this machine runs alone: with an avahi-daemon running, on a
# warm machine and on one where packages are missing, it never stops, disables, masks or kills a
# service. It runs against stand-ins on PATH that record their calls and change nothing: `sudo`
# only records what it was asked to run, `id` says this is an ordinary user (so every change
# goes through `sudo`), `dpkg-query` says which packages are installed, and `systemctl` and
# `avahi-daemon` answer as on a desktop whose avahi-daemon runs.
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
# Where the install's policy goes: a path of the test's own, where none is yet, whatever policy
# this machine has.
export TINDREL_SETUP_POLICY="$work/policy-rc.d"
stand="$work/bin"
mkdir "$stand"

# Every stand-in writes its name and arguments as one line to $TINDREL_SETUP_CALLS.
standin() {
  local name="$1" body="$2"
  printf '#!/usr/bin/env bash\nprintf "%%s\\n" "%s $*" >>"$TINDREL_SETUP_CALLS"\n%s\n' \
    "$name" "$body" >"$stand/$name"
  chmod +x "$stand/$name"
}
# Reads what it would have handed to tee, so the pipe into it never breaks; what it would have
# written as the install's policy is kept beside the calls, so the policy itself can be tried.
standin sudo 'if [ "${1:-}" = tee ]; then cat >"$TINDREL_SETUP_CALLS.policy"; else cat >/dev/null; fi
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

# run NAME MISSING-PACKAGES: scripts/setup on the stand-ins; its calls go to $work/NAME.calls.
run() {
  local name="$1" missing="$2" status=0
  : >"$work/$name.calls"
  PATH="$stand:$PATH" TINDREL_SETUP_CALLS="$work/$name.calls" TINDREL_SETUP_MISSING="$missing" \
    timeout 60 "$root/scripts/setup" >"$work/$name.out" 2>&1 </dev/null || status=$?
  [ "$status" = 0 ] || fail "$name: scripts/setup ended with $status: $(cat "$work/$name.out")"
  # The fault this pins: setup ran `systemctl disable --now avahi-daemon…` and `avahi-daemon
  # --kill` on every run, turning the desktop's mDNS off for good.
  local stopping
  stopping="$(grep -E '(^| )(stop|disable|mask|kill|restart|try-restart|reload-or-restart|--kill|-k)( |$)|^(sudo )?(pkill|killall|kill|service) ' \
    "$work/$name.calls")"
  [ -z "$stopping" ] || fail "$name: scripts/setup touched a running service: $stopping"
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
grep -q "^sudo tee $TINDREL_SETUP_POLICY\$" "$work/missing.calls" ||
  fail "missing: no policy kept the new avahi-daemon from starting during the install"
grep -q "^sudo rm -f $TINDREL_SETUP_POLICY\$" "$work/missing.calls" ||
  fail "missing: the install's policy was left behind"
# The fault this pins: the policy named only "avahi-daemon", while the package's scripts ask
# deb-systemd-invoke to start "avahi-daemon.service" and "avahi-daemon.socket", so the new
# daemon started during the install anyway. 101 refuses a start; 0 lets one run.
policy="$work/missing.calls.policy"
if [ ! -s "$policy" ]; then
  fail "missing: the policy written during the install was not seen"
else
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

# A machine whose owner has a policy of their own: it is neither replaced nor removed.
printf '#!/bin/sh\nexit 0\n' >"$TINDREL_SETUP_POLICY"
run owned "avahi-daemon"
grep -qE "^sudo (tee|rm -f) $TINDREL_SETUP_POLICY\$" "$work/owned.calls" &&
  fail "owned: the owner's policy was replaced or removed: $(cat "$work/owned.calls")"

[ "$failures" = 0 ] && echo "all passed"
exit $((failures > 0))
