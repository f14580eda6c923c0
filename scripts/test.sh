#!/usr/bin/env bash
# Installs what the tests need (Debian packages), builds, and runs every
# test: the unit tests and the whole-program tests, which run the real
# crashmail and binkd on 127.0.0.1.
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(cmake g++ make libncurses-dev libgtest-dev libgmock-dev
          libbenchmark-dev crashmail binkd tmux python3-pyte faketime
          hyperfine man-db groff-base clang libclang-rt-14-dev)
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

# Every test again under AddressSanitizer and UndefinedBehaviorSanitizer,
# in a second build folder. (The frozen clock is a preloaded library: the
# sanitizer's runtime need not come first. The kill test takes every fifth
# moment there.)
cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DPOSTLARK_SANITIZE=address,undefined >/dev/null
cmake --build build-asan -j"$(nproc)"
ASAN_OPTIONS=verify_asan_link_order=0 KILL_TEST_STRIDE=5 \
  ctest --test-dir build-asan --output-on-failure -j"$(nproc)"

# The fuzz targets (libFuzzer, with clang), a few seconds each.
if command -v clang++ >/dev/null; then
  CXX=clang++ cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DPOSTLARK_SANITIZE=address,undefined -DPOSTLARK_FUZZ=ON >/dev/null
  cmake --build build-fuzz -j"$(nproc)" --target fuzz_targets
  for target in build-fuzz/*_fuzz; do
    log=$target.log
    # A target with a seed corpus in fuzz/corpus/<name>/ starts from it;
    # what it finds goes into a folder of the build's (the first corpus
    # folder is the one libFuzzer writes to), the seeds stay as they are.
    name=$(basename "$target" _fuzz)
    corpus=()
    if [ -d "fuzz/corpus/$name" ]; then
      rm -rf "$target.corpus"
      mkdir -p "$target.corpus"
      corpus=("$target.corpus" "fuzz/corpus/$name")
    fi
    if ! POSTLARK_FUZZ_SCRATCH=$target.scratch "$target" -rss_limit_mb=2048 \
        -max_total_time="${FUZZ_SECONDS:-10}" -artifact_prefix=build-fuzz/ \
        ${corpus[@]+"${corpus[@]}"} >"$log" 2>&1; then
      tail -n 40 "$log"
      echo "FAIL: $(basename "$target") found a fault (input in build-fuzz/)"
      exit 1
    fi
    rm -rf "$target.scratch" "$target.corpus"
    echo "$(basename "$target"): $(grep -m1 '^Done' "$log")"
  done
else
  echo "clang++ is not installed: fuzz targets skipped"
fi
