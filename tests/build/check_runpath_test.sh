#!/usr/bin/env bash
# scripts/check-runpath against small programs linked with each kind of search path: every entry
# the loader reads as the working folder is refused, absolute and $ORIGIN-based ones pass.
set -uo pipefail
root="$1"
cc="$2"
check="$root/scripts/check-runpath"
failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
echo 'int main(void) { return 0; }' >"$work/main.c"

# program NAME [LINKER FLAGS...]: links a program alone in a folder of its own.
program() {
  local name="$1"
  shift
  mkdir -p "$work/$name"
  "$cc" "$work/main.c" -o "$work/$name/$name" "$@" || fail "could not link $name"
}

# expect STATUS NAME: the check over NAME's folder ends with STATUS.
expect() {
  local got=0
  "$check" "$work/$2" >"$work/out" 2>&1 || got=$?
  if [ "$got" != "$1" ]; then
    fail "check-runpath over $2 ended with $got, not $1:"
    cat "$work/out" >&2
  fi
}

program padded -Wl,-rpath,::::
program empty_between -Wl,-rpath,/usr/lib::/lib
program trailing_colon -Wl,-rpath,/usr/lib:
program dot -Wl,-rpath,.
program relative -Wl,-rpath,lib
program relative_old_tag -Wl,--disable-new-dtags,-rpath,../lib
program origin_lookalike -Wl,-rpath,'$ORIGINAL/lib'
program none
program absolute -Wl,-rpath,/usr/lib:/lib
program origin -Wl,-rpath,'$ORIGIN:$ORIGIN/../lib:${ORIGIN}/lib'
program origin_old_tag -Wl,--disable-new-dtags,-rpath,'$ORIGIN/../lib'

for refused in padded empty_between trailing_colon dot relative relative_old_tag origin_lookalike; do
  expect 1 "$refused"
done
for accepted in none absolute origin origin_old_tag; do
  expect 0 "$accepted"
done
# One bad binary among good ones fails the whole tree.
expect 1 .

if [ "$failures" -gt 0 ]; then
  echo "$failures failures" >&2
  exit 1
fi
echo "check-runpath refuses every working-folder entry and accepts the rest"
