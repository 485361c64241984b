#!/usr/bin/env bash
# Builds everything and runs every test: the plain build with all labels
# (unit, tool, random, crash, e2e, server, package), then the
# AddressSanitizer and UndefinedBehaviorSanitizer build with all but e2e (the
# end-to-end tests run the program under a time-faking preload that does not
# mix with the sanitizer runtime) and package (the package is the plain
# build's).
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
"$here/scripts/deps.sh" test
jobs="$(nproc)"

configure() {  # dir, extra cmake options...
  local dir="$1"; shift
  cmake -S "$here" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQW_WERROR=ON "$@" >/dev/null
}

echo "== plain build"
configure "$here/build"
cmake --build "$here/build" -j "$jobs"
(cd "$here/build" && ctest --output-on-failure -j "$jobs")

echo "== sanitizer build"
configure "$here/build-asan" -DQW_SANITIZE=ON -DQW_BENCH=OFF
cmake --build "$here/build-asan" -j "$jobs"
(cd "$here/build-asan" && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --output-on-failure -j "$jobs" -LE 'e2e|package')
