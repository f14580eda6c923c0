#!/usr/bin/env bash
# Whole-run times for compiling the FidoNet world nodelist of 27 December
# 1996 (nodelist.362: 2.9 MB, 33,699 entries in 6 zones): `postlark
# /COMPILE` beside crashlist, the nodelist compiler of Debian's crashmail.
# A benchmark, not a test.
#
#   bench/compile_bench.sh [BUILD_DIR]
#
# BUILD_DIR holds the built postlark and plkmake (default: build/ of this
# source tree). Either half is skipped, with a note, when its program is
# missing (crashlist: apt-get install crashmail). RUNS sets the number of
# timed runs (default 30). The shared data folder is found beside the source
# tree, or through POSTLARK_SHARED_DATA; without it the project's compressed
# copy of the same list (tests/data) is used. Uses hyperfine when installed
# (HYPERFINE=none to do without), else a loop over `date +%s%N`.
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
source_dir="$(dirname "$here")"
build_dir="$(cd "${1:-$source_dir/build}" 2>/dev/null && pwd || echo "${1:-}")"
data_dir="${POSTLARK_SHARED_DATA:-$source_dir/../shared/data}"
runs="${RUNS:-30}"
hyperfine="${HYPERFINE:-hyperfine}"
nodelist="$data_dir/nodelist/fidonet-1997/nodelist.362"
entries=33699

own_copy="$source_dir/tests/data/nodelist/fidonet-1997/nodelist.362.gz"
if [[ ! -f "$nodelist" && ! -f "$own_copy" ]]; then
  echo "compile_bench: $nodelist not found (set POSTLARK_SHARED_DATA)" >&2
  exit 1
fi

work="$(mktemp -d "${TMPDIR:-/tmp}/plk_compile_bench.XXXXXX")"
trap 'rm -rf "$work"' EXIT
if [[ ! -f "$nodelist" ]]; then
  gzip -dc "$own_copy" >"$work/nodelist.362"
  nodelist="$work/nodelist.362"
fi

commands=()
names=()

# postlark: a SETUP.PLD naming one segment, NODELIST, in its own directory.
postlark="$build_dir/postlark"
plkmake="$build_dir/plkmake"
pl_dir="$work/postlark"
if [[ -x "$postlark" && -x "$plkmake" ]]; then
  mkdir -p "$pl_dir/nodelist" "$pl_dir/netmail" "$pl_dir/outbound"
  cp "$nodelist" "$pl_dir/nodelist/NODELIST.362"
  "$plkmake" setup --dir "$pl_dir" --nodelist "$pl_dir/nodelist" \
    --netmail "$pl_dir/netmail" --outbound "$pl_dir/outbound" \
    --address 2:241/7 --segment NODELIST
  (cd "$pl_dir" && "$postlark" /COMPILE >/dev/null) || true
  size=$(stat -c %s "$pl_dir/nodelist/NODELIST.PLD" 2>/dev/null || echo 0)
  if [[ "$size" -eq $((entries * 6)) ]]; then
    commands+=("$postlark /COMPILE")
    names+=("postlark /COMPILE")
  else
    echo "compile_bench: $postlark /COMPILE wrote an index of $size bytes," \
      "not $((entries * 6)) (is the run driver built?); skipping it" >&2
  fi
else
  echo "compile_bench: no postlark and plkmake in $build_dir; skipping it" >&2
fi

# crashlist: cmnodelist.prefs naming the same nodelist by its base name.
cl_dir="$work/crashlist"
if command -v crashlist >/dev/null; then
  mkdir -p "$cl_dir"
  cp "$nodelist" "$cl_dir/NODELIST.362"
  printf 'NODELIST\n' >"$cl_dir/cmnodelist.prefs"
  crashlist "$cl_dir" >/dev/null
  if [[ ! -s "$cl_dir/cmnodelist.index" ]]; then
    echo "compile_bench: crashlist wrote no index" >&2
    exit 1
  fi
  commands+=("crashlist $cl_dir")
  names+=("crashlist")
else
  echo "compile_bench: crashlist not found (apt-get install crashmail);" \
    "skipping it" >&2
fi

if [[ ${#commands[@]} -eq 0 ]]; then
  echo "compile_bench: nothing to time" >&2
  exit 1
fi

echo "Compiling $(basename "$nodelist") ($entries entries), $runs runs each"
# postlark reads SETUP.PLD from the current directory.
cd "$pl_dir" 2>/dev/null || cd "$work"
if [[ "$hyperfine" != none ]] && command -v "$hyperfine" >/dev/null; then
  args=()
  for i in "${!commands[@]}"; do
    args+=(--command-name "${names[$i]}" "${commands[$i]}")
  done
  "$hyperfine" -N --warmup 3 --runs "$runs" \
    --export-markdown "$work/result.md" "${args[@]}"
  echo
  cat "$work/result.md"
else
  for i in "${!commands[@]}"; do
    ${commands[$i]} >/dev/null  # warm-up
    total=0
    best=""
    for ((r = 0; r < runs; r++)); do
      t0=$(date +%s%N)
      ${commands[$i]} >/dev/null
      t1=$(date +%s%N)
      ns=$((t1 - t0))
      total=$((total + ns))
      if [[ -z "$best" || $ns -lt $best ]]; then best=$ns; fi
    done
    awk -v name="${names[$i]}" -v total="$total" -v runs="$runs" \
      -v best="$best" 'BEGIN {
        printf "%-20s mean %8.2f ms   min %8.2f ms\n", name,
          total / runs / 1e6, best / 1e6 }'
  done
fi
