#!/usr/bin/env bash
# Makes sure the Debian packages of the build are installed: installs the
# missing ones when run as root, otherwise names them and fails.
#   scripts/deps.sh        what building and running quillwork needs
#   scripts/deps.sh test   what the tests, the benchmarks and the Debian
#                          package need as well
set -euo pipefail

packages=(cmake ninja-build pkg-config g++ libncurses-dev libsqlite3-dev libpq-dev nlohmann-json3-dev)
if [ "${1:-}" = test ]; then
  packages+=(libgtest-dev libgmock-dev libbenchmark-dev libvterm-dev faketime postgresql
    dpkg-dev file groff-base)
fi

missing=()
for package in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$package")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -eq 0 ]; then
  echo "Installing ${missing[*]}" >&2
  apt-get update -qq
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing[@]}" >/dev/null
else
  echo "Missing packages: ${missing[*]}" >&2
  echo "Install them with: sudo apt-get install ${missing[*]}" >&2
  exit 1
fi
