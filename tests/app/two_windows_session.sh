# Sourced by the two-window checks: runs the check again inside a session of its own (a session
# bus with an unlocked keyring standing for the desktop's, and private XDG folders), then gives it
# the means to start `scripts/run RUN_MODE` windows and drive them. The windows are the driven
# build of the app (tests/lab2apps), which scripts/run starts in place of tindrel.
#
#   root=SOURCE-DIR build=BUILD-DIR run_mode=--local-services|--local-network; . two_windows_session.sh

if [ -z "${TINDREL_TWO_WINDOWS_SESSION:-}" ]; then
  session="$(mktemp -d)"
  trap 'rm -rf "$session"' EXIT
  mkdir -m 700 "$session/home" "$session/run" "$session/data" "$session/config" "$session/cache" \
    "$session/state"
  status=0
  HOME="$session/home" XDG_RUNTIME_DIR="$session/run" XDG_DATA_HOME="$session/data" \
    XDG_CONFIG_HOME="$session/config" XDG_CACHE_HOME="$session/cache" \
    XDG_STATE_HOME="$session/state" TINDREL_TWO_WINDOWS_SESSION="$session" \
    dbus-run-session -- bash -c '
      head -c 24 /dev/urandom | base64 |
        gnome-keyring-daemon --unlock --components=secrets >/dev/null
      status=0
      "$@" || status=$?
      pid=$(dbus-send --session --print-reply=literal --dest=org.freedesktop.DBus \
              /org/freedesktop/DBus org.freedesktop.DBus.GetConnectionUnixProcessID \
              string:org.freedesktop.secrets 2>/dev/null | awk "{print \$2}") || true
      if [ -n "$pid" ]; then kill "$pid" 2>/dev/null || true; fi
      exit "$status"
    ' two-windows "$0" "$@" || status=$?
  exit "$status"
fi

session="$TINDREL_TWO_WINDOWS_SESSION"
export TINDREL_BUILD_DIR="$build" TINDREL_RUN_APP="$build/tests/lab2apps/tindrel_driven"
export TINDREL_JOBS=1 QT_QPA_PLATFORM=offscreen QT_QUICK_BACKEND=software
# The driven app draws offscreen; a display name only takes scripts/run's desktop path.
export DISPLAY=:tindrel-two-windows
unset WAYLAND_DISPLAY

# Bounds for a broken run only: every wait below ends as soon as its condition holds.
readonly STEP_MS=60000
readonly ANSWER_SECONDS=180

failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}
# A check's last words, when it defines them: run once, however it ends, before the verdict.
finish() {
  if declare -F last_checks >/dev/null && [ -z "${last_checks_done:-}" ]; then
    last_checks_done=1
    last_checks
  fi
  for name in "${started[@]}"; do
    if [ -s "$session/$name.log" ] && [ "$failures" -gt 0 ]; then
      echo "---- what scripts/run and window $name said:" >&2
      tail -n 40 "$session/$name.log" >&2
    fi
  done
  [ "$failures" = 0 ] && echo "all passed"
  exit $((failures > 0))
}
# stop NAME WHY: a step the rest stands on failed in window NAME; what it shows is told.
stop() {
  local name="$1"
  shift
  fail "$*"
  echo "---- what window $name shows:" >&2
  ask "$name" dump | sed 's/\\n/\n/g' >&2
  finish
}

# start NAME N: scripts/run $run_mode as window NAME, talked to over two FIFOs: fd 10+N
# writes its commands, fd 20+N reads its output (scripts/run's own lines, then the answers).
declare -A to from pid
started=()
start() {
  local name="$1" n="$2"
  started+=("$name")
  mkfifo "$session/$name.in" "$session/$name.out"
  "$root/scripts/run" "$run_mode" <"$session/$name.in" >"$session/$name.out" \
    2>"$session/$name.log" &
  pid[$name]=$!
  eval "exec $((10 + n))>\"\$session/\$name.in\""
  eval "exec $((20 + n))<\"\$session/\$name.out\""
  to[$name]=$((10 + n))
  from[$name]=$((20 + n))
  : >"$session/$name.said"
}

# ask NAME COMMAND: sends a driver command to window NAME and prints its answer; scripts/run's
# own lines before it are kept in NAME.said. Fails when the answer is not @ok.
ask() {
  local name="$1" command="$2" line
  printf '%s\n' "$command" >&"${to[$name]}"
  while IFS= read -r -t "$ANSWER_SECONDS" line <&"${from[$name]}"; do
    case "$line" in
      @ok*)
        printf '%s\n' "${line#@ok }"
        return 0
        ;;
      @err*)
        fail "window $name: $command -> $line"
        return 1
        ;;
      *) printf '%s\n' "$line" >>"$session/$name.said" ;;
    esac
  done
  fail "window $name: no answer to $command"
  return 1
}

# ended NAME: waits, bounded, until window NAME's scripts/run has ended.
ended() {
  local name="$1"
  for _ in $(seq 1 "$((ANSWER_SECONDS * 10))"); do
    kill -0 "${pid[$name]}" 2>/dev/null || break
    sleep 0.1
  done
  if kill -0 "${pid[$name]}" 2>/dev/null; then
    fail "window $name did not end"
    kill -TERM "${pid[$name]}" 2>/dev/null
  fi
  wait "${pid[$name]}" 2>/dev/null
}

# profile_of NAME: the kept profile window NAME said it took.
profile_of() {
  sed -n 's/^This window is device [0-9]*; its profile, kept for the next run: //p' \
    "$session/$1.said"
}

# ready NAME: past the welcome sheet and linked through the account double, which approves at
# once, on the Transfer page.
ready() {
  local name="$1"
  ask "$name" "wait $STEP_MS macWelcomeContinue" >/dev/null &&
    ask "$name" "click macWelcomeContinue" >/dev/null &&
    ask "$name" "click macSettingsTab" >/dev/null &&
    ask "$name" "click macLinkWithPhone" >/dev/null &&
    ask "$name" "wait $STEP_MS macAccountLinked" >/dev/null &&
    ask "$name" "click macTransferTab" >/dev/null &&
    ask "$name" "waitgone $STEP_MS macLinkAccountPrompt" >/dev/null
}

# past_welcome NAME: past window NAME's welcome sheet, when one shows.
past_welcome() {
  local name="$1"
  [ "$(ask "$name" "count macWelcomeContinue")" = 0 ] ||
    ask "$name" "click macWelcomeContinue" >/dev/null
}

# relink NAME: a window whose keyring kept its account link; past a welcome sheet, if one shows,
# the Settings page shows the account linked without any step of the user's, and back to the
# Transfer page.
relink() {
  local name="$1"
  past_welcome "$name" &&
    ask "$name" "click macSettingsTab" >/dev/null &&
    ask "$name" "wait $STEP_MS macAccountLinked" >/dev/null &&
    ask "$name" "click macTransferTab" >/dev/null &&
    ask "$name" "waitgone $STEP_MS macLinkAccountPrompt" >/dev/null
}

# leave_transfer NAME: back from a finished transfer's screen, with Done, when one shows.
leave_transfer() {
  local name="$1"
  [ "$(ask "$name" "count macFinishTransfer")" = 0 ] ||
    ask "$name" "click macFinishTransfer" >/dev/null
}

