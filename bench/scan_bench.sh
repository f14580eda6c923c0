#!/usr/bin/env bash
# Whole-run times of the scan pass and of renumbering on generated netmail
# folders, for folders of each size in COUNTS. A benchmark, not a test.
#
#   bench/scan_bench.sh [BUILD_DIR]
#
# Two cases, each timed on a fresh copy of its folder (the copy is made
# before every run and not timed):
#   movesnt   every message sent (attribute 0x0189: sent, kill/sent,
#             private, local): `postlark /STRIP /MOVESNT` checks each for
#             /STRIP and moves each into the empty sent folder.
#   renumber  no message sent (0x0101), numbered from 2 on as tossers leave
#             them: `postlark /MOVESNT` reads every message, moves none, and
#             the renumbering at the end renames every file one down.
# The cost should grow about linearly with the count: the last column is
# the time of each count divided by that of the first.
#
# BUILD_DIR holds the built postlark and plkmake (default: build/ of this
# source tree). COUNTS sets the folder sizes (default "1000 10000"), RUNS
# the timed runs of each (default 10). Uses hyperfine when installed
# (HYPERFINE=none to do without), else a loop over `date +%s%N`.
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
source_dir="$(dirname "$here")"
build_dir="$(cd "${1:-$source_dir/build}" && pwd)"
counts="${COUNTS:-1000 10000}"
runs="${RUNS:-10}"
hyperfine="${HYPERFINE:-hyperfine}"
postlark="$build_dir/postlark"
plkmake="$build_dir/plkmake"
for p in "$postlark" "$plkmake"; do
  [[ -x "$p" ]] || { echo "scan_bench: $p not built" >&2; exit 1; }
done
if [[ "$hyperfine" != none ]] && ! command -v "$hyperfine" >/dev/null; then
  hyperfine=none
fi

work="$(mktemp -d "${TMPDIR:-/tmp}/plk_scan_bench.XXXXXX")"
trap 'rm -rf "$work"' EXIT

# One working directory per case and count: SETUP.PLD, the template folder
# and a script that lays a fresh netmail folder and an empty sent folder.
prepare_case() {  # case count attribute
  local dir="$work/$1-$2"
  mkdir -p "$dir"
  "$plkmake" setup --dir "$dir" --netmail "$dir/netmail" --bad "$dir/sent" \
    --outbound "$dir/out" --address 2:250/999 >/dev/null
  printf -- '--"@#[ #\xf8\x87\r\n' >"$dir/postlark.dat"  # not a first run
  python3 "$here/gen_netmail.py" "$dir/template" "$2" --attr "$3"
  cat >"$dir/restore.sh" <<EOF
cd "$dir" && rm -rf netmail sent out && cp -r template netmail &&
  mkdir sent out && : >PLK.LOG
EOF
  echo "$dir"
}

# Runs the case once and checks that it did its work.
check_case() {  # case count dir
  bash "$3/restore.sh"
  (cd "$3" && "$postlark" $(args_of "$1") </dev/null >/dev/null)
  local moved files highest
  moved=$(find "$3/sent" -name '*.msg' | wc -l)
  files=$(find "$3/netmail" -name '*.msg' | wc -l)
  case "$1" in
    movesnt)
      [[ "$moved" -eq "$2" && "$files" -eq 0 ]] ||
        { echo "scan_bench: $1 $2 moved $moved, left $files" >&2; exit 1; } ;;
    renumber)
      highest=$(ls "$3/netmail" | sort -n | tail -1)
      [[ "$moved" -eq 0 && "$files" -eq "$2" && "$highest" == "$2.msg" ]] ||
        { echo "scan_bench: $1 $2 left $files up to $highest" >&2; exit 1; } ;;
  esac
}

args_of() {
  case "$1" in
    movesnt) echo "/STRIP /MOVESNT" ;;
    renumber) echo "/MOVESNT" ;;
  esac
}

# Mean seconds of RUNS runs of the case in `dir`.
time_case() {  # case dir
  local args
  args=$(args_of "$1")
  if [[ "$hyperfine" != none ]]; then
    (cd "$2" && "$hyperfine" -N --runs "$runs" --warmup 1 \
      --prepare "bash $2/restore.sh" --output null \
      --export-json "$2/result.json" "$postlark $args" >/dev/null)
    python3 -c 'import json,sys
r = json.load(open(sys.argv[1]))["results"][0]
print("%.4f %.4f" % (r["mean"], r["stddev"] or 0))' "$2/result.json"
  else
    local total=0 t0 t1
    for ((r = 0; r < runs; r++)); do
      bash "$2/restore.sh"
      t0=$(date +%s%N)
      (cd "$2" && "$postlark" $args </dev/null >/dev/null)
      t1=$(date +%s%N)
      total=$((total + t1 - t0))
    done
    awk -v t="$total" -v n="$runs" 'BEGIN { printf "%.4f 0\n", t / n / 1e9 }'
  fi
}

echo "Scan pass and renumbering, $runs runs each ($(
  [[ "$hyperfine" != none ]] && echo hyperfine || echo 'date loop'))"
printf '\n| Case | Messages | Mean [s] | ± [s] | Per message [µs] | × first |\n'
printf '|:---|---:|---:|---:|---:|---:|\n'
for case in movesnt renumber; do
  attr=0x0189
  [[ "$case" == renumber ]] && attr=0x0101
  first=""
  for n in $counts; do
    dir=$(prepare_case "$case" "$n" "$attr")
    check_case "$case" "$n" "$dir"
    read -r mean sd < <(time_case "$case" "$dir")
    [[ -z "$first" ]] && first=$mean
    awk -v c="$case" -v n="$n" -v m="$mean" -v s="$sd" -v f="$first" \
      'BEGIN { printf "| %s | %d | %.3f | %.3f | %.1f | %.1f |\n",
               c, n, m, s, m / n * 1e6, m / f }'
    rm -rf "$dir"
  done
done
