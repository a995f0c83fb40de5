#!/usr/bin/env bash
# A tindrel: link opened with the system's xdg-open reaches the program of the entry that
# scripts/desktop-entry writes, exactly as it was given, whether the program's path is plain or
# needs quoting. xdg-open runs as on a desktop without an opener of its own: no desktop session
# variables, private home, data and config folders, a mimeapps.list naming the entry, and a PATH
# that offers only the tools its generic road uses, so no desktop's opener, session bus or X
# property can pick another road. The programs are stand-ins that record their arguments.
#
#   desktop_entry_open_test.sh SOURCE-DIR
set -uo pipefail
root="$1"
failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}
xdg_open="$(command -v xdg-open)" || {
  echo "FAIL: no xdg-open on this machine (scripts/setup installs xdg-utils)" >&2
  exit 1
}
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

home="$work/home"
data="$work/data"
config="$work/config"
mkdir -p "$home" "$data/applications" "$config" "$work/config-dirs" "$work/data-dirs" "$work/bin"
printf '[Default Applications]\nx-scheme-handler/tindrel=tindrel.desktop\n' >"$config/mimeapps.list"
for tool in xdg-mime which sed grep egrep cut head uname tr awk cat basename readlink; do
  found="$(command -v "$tool")" && ln -s "$found" "$work/bin/$tool"
done

# opens LINK: the system's xdg-open opens LINK on the private desktop.
opens() {
  timeout 60 env -i PATH="$work/bin" HOME="$home" XDG_DATA_HOME="$data" XDG_CONFIG_HOME="$config" \
    XDG_CONFIG_DIRS="$work/config-dirs" XDG_DATA_DIRS="$work/data-dirs" \
    XDG_RUNTIME_DIR="$work" DISPLAY=:tindrel-test XDG_UTILS_DEBUG_LEVEL=2 "$xdg_open" "$1"
}

# standin PROGRAM RECORD: a program at PROGRAM that writes its arguments, each ended by a NUL, to
# RECORD, under a temporary name first so the file is never seen half written.
standin() {
  mkdir -p "$(dirname "$1")"
  printf '#!/bin/sh\nprintf "%%s\\0" "$@" >"%s.new" && /bin/mv "%s.new" "%s"\n' "$2" "$2" "$2" >"$1"
  chmod +x "$1"
}

# entry PROGRAM DATA-HOME: the entry for PROGRAM, written as scripts/run writes it for a user
# whose data folder is DATA-HOME; its Exec line goes to $exec_line.
entry() {
  HOME="$home" XDG_DATA_HOME="$2" "$root/scripts/desktop-entry" "$1" >"$2/applications/tindrel.desktop" ||
    fail "scripts/desktop-entry $1 ended with $?"
  desktop-file-validate "$2/applications/tindrel.desktop" ||
    fail "the entry for $1 is not valid: $(grep '^Exec=' "$2/applications/tindrel.desktop")"
  exec_line="$(grep '^Exec=' "$2/applications/tindrel.desktop")"
}

links=(
  'tindrel://pair#TD1C.q7Xv-_0aZ9kLmN3pQrStUvWxYz0123456789-_AbCdE'
  'tindrel://pair#TD2L.10.0.0.7.40123.Zm9vYmFyLV9fYmF6cXV4LTAxMjM0NTY3ODlhYmNkZWZn'
  'tindrel://pair#TD1C.a%23b%25u'
)

# Each case: a name, then the program's folder under the work folder. A later case's link
# replaces an earlier one's, so the programs' records tell which ran.
while IFS='|' read -r name folder; do
  program="$work/$folder/tindrel"
  record="$work/$name.argv"
  standin "$program" "$record"
  entry "$program" "$data"
  # The fault this pins: the program was always quoted, and xdg-open took the quotes for part of
  # its name: "Permission denied", exit 4, and the link never reached the program.
  case "$exec_line" in
    "Exec=$program %u") [ "$name" = plain ] || fail "$name: the path went into the entry bare: $exec_line" ;;
    Exec=*[\"\'\\\ ]*\ %u) fail "$name: the program in the entry is quoted or escaped: $exec_line" ;;
  esac
  for link in "${links[@]}"; do
    rm -f "$record"
    status=0
    opens "$link" >"$work/opened.out" 2>&1 || status=$?
    grep -q 'Selected DE generic' "$work/opened.out" ||
      fail "$name: xdg-open did not take its generic road: $(tail -n 3 "$work/opened.out")"
    [ "$status" = 0 ] || fail "$name: xdg-open ended with $status: $(tail -n 1 "$work/opened.out")"
    # xdg-open waits for the program, so its record is complete once xdg-open is back.
    if [ ! -e "$record" ]; then
      fail "$name: the link $link did not reach the program"
    elif ! printf '%s\0' "$link" | cmp -s - "$record"; then
      fail "$name: the program got $(tr '\0' ' ' <"$record"), not $link"
    fi
  done
  if [ "$name" = plain ] && [ -e "$data/tindrel-entry" ]; then
    fail "plain: a link was made for a path that needs none"
  fi
done <<'CASES'
plain|plain-build/src/app
space|a build/src/app
signs|a $HOME "dir" 'it' (x) #1 100% `b` \c;&|~
CASES

# A data folder whose own path needs quoting leaves no plain place for a link: the entry then
# names the program quoted and escaped, which an opener that follows the desktop-entry rules reads
# right. (Debian 12's generic xdg-open cannot start it; gio can.)
odd_data="$work/data \$HOME \"x\" 100%"
mkdir -p "$odd_data/applications"
# (No % in it: GLib looks for the program before it reads %% as %, and finds none.)
program="$work/quoted \$HOME \"dir\" 'it' \`b\` \\c (x)/tindrel"
record="$work/quoted.argv"
standin "$program" "$record"
entry "$program" "$odd_data"
case "$exec_line" in
  Exec=\"*\"\ %u) ;;
  *) fail "quoted: the program is not quoted: $exec_line" ;;
esac
link="${links[0]}"
timeout 20 env -i PATH=/usr/bin:/bin HOME="$home" XDG_DATA_HOME="$odd_data" XDG_CONFIG_HOME="$config" \
  XDG_DATA_DIRS="$work/data-dirs" XDG_RUNTIME_DIR="$work" DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent \
  gio launch "$odd_data/applications/tindrel.desktop" "$link" >"$work/gio.out" 2>&1 ||
  fail "quoted: gio launch ended with $?: $(cat "$work/gio.out")"
# gio returns once the program is spawned, not once it has run: wait for its record, bounded.
for _ in $(seq 1 600); do
  [ -e "$record" ] && break
  sleep 0.1
done
if ! printf '%s\0' "$link" | cmp -s - "$record"; then
  fail "quoted: the program got $(tr '\0' ' ' <"$record" 2>/dev/null), not $link: $(cat "$work/gio.out")"
fi

[ "$failures" = 0 ] && echo "all passed"
exit $((failures > 0))
