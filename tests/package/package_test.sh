#!/usr/bin/env bash
# Builds the Debian package from a build directory, unpacks it into a
# temporary directory and runs what is in it: each program's --version and
# --help, its manual page formatted without a warning, and the libraries it
# links named among the package's dependencies.
#   package_test.sh CPACK BUILD_DIR VERSION PROGRAM...
set -euo pipefail
cpack="$1" build="$2" version="$3"
shift 3
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT

fail() {
  echo "package test: $*" >&2
  exit 1
}

"$cpack" --config "$build/CPackConfig.cmake" -B "$tmp/out" >"$tmp/cpack.log" 2>&1 ||
  fail "cpack failed: $(cat "$tmp/cpack.log")"
debs=("$tmp"/out/*.deb)
[ ${#debs[@]} -eq 1 ] && [ -f "${debs[0]}" ] || fail "not one package in $tmp/out"
deb="${debs[0]}"
dpkg-deb -x "$deb" "$tmp/root"

[ "$(ls "$tmp/root/usr/bin" | sort)" = "$(printf '%s\n' "$@" | sort)" ] ||
  fail "usr/bin holds $(ls "$tmp/root/usr/bin" | tr '\n' ' '), not $*"
for program in "$@"; do
  binary="$tmp/root/usr/bin/$program"
  [ "$("$binary" --version)" = "$program $version" ] || fail "$program --version: $("$binary" --version)"
  "$binary" --help >"$tmp/help" || fail "$program --help exits $?"
  grep -q "$program" "$tmp/help" || fail "$program --help: $(cat "$tmp/help")"
  page="$tmp/root/usr/share/man/man1/$program.1.gz"
  [ -f "$page" ] || fail "no manual page $program.1.gz"
  warnings="$(zcat "$page" | groff -man -Tutf8 -ww -z 2>&1)"
  [ -z "$warnings" ] || fail "$program.1: $warnings"
done

depends="$(dpkg-deb -f "$deb" Depends)"
for library in libncursesw6 libsqlite3-0 libpq5; do
  [[ "$depends" == *"$library"* ]] || fail "Depends lacks $library: $depends"
done
