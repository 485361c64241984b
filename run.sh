#!/usr/bin/env bash
# Builds quillwork and starts it in the current directory, where it keeps
# the dictionary files.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
"$here/scripts/deps.sh"
build="$here/build-run"
echo "Building quillwork..." >&2
if [ ! -f "$build/build.ninja" ]; then
  cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DQW_TESTS=OFF -DQW_BENCH=OFF >/dev/null
fi
cmake --build "$build" --target quillwork >/dev/null
exec "$build/src/shell/quillwork" "$@"
