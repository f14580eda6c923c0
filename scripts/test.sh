#!/usr/bin/env bash
# Installs what the tests need (Debian packages), builds, and runs every
# test: the unit tests and the whole-program tests, which run the real
# crashmail and binkd on 127.0.0.1.
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(cmake g++ make libncurses-dev libgtest-dev libgmock-dev
          libbenchmark-dev crashmail binkd tmux python3-pyte faketime
          hyperfine man-db groff-base)
missing=()
for p in "${packages[@]}"; do
  dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  if [ "$(id -u)" -eq 0 ]; then
    apt-get update -qq
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing[@]}"
  else
    sudo apt-get update -qq
    sudo DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing[@]}"
  fi
fi

cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j"$(nproc)"
ctest --test-dir build --output-on-failure -j"$(nproc)"
