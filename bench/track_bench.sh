#!/usr/bin/env bash
# Whole-run times of `postlark /TRACK` over generated netmail folders and
# compiled nodelists of several sizes: M messages (1,000 and 10,000) against
# indexes of N nodes (10,000 and 100,000, and 1,000,000 with 1,000
# messages). From the runs it works out what one more message and one more
# node cost, to show that a run grows as N + M (one read of the index, one
# lookup per message) and not as N x M. A benchmark, not a test.
#
#   bench/track_bench.sh [BUILD_DIR]
#
# BUILD_DIR holds the built postlark and plkmake (default: build/ of this
# source tree). RUNS sets the number of timed runs per case (default 20).
# Uses hyperfine when installed (HYPERFINE=none to do without), else a loop
# over `date +%s%N`. CASES="M:N ..." replaces the five cases.
#
# BOUNCE_CASES="M ..." (default none) adds runs in which every one of M
# messages comes from an unlisted sender and is bounced, against 100,000
# nodes. Such a run changes the folders, so each is timed once, on freshly
# prepared ones.
#
# Every message has a listed origin and destination, so nothing is bounced
# and every run does the same work: read each message, look both nodes up,
# renumber. The first run of each case (untimed) renumbers the generated
# folder, which starts at 2.msg, and checks the log for the scan count and
# for the absence of bounces.
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
source_dir="$(dirname "$here")"
build_dir="$(cd "${1:-$source_dir/build}" && pwd)"
runs="${RUNS:-20}"
hyperfine="${HYPERFINE:-hyperfine}"
cases=(${CASES:-1000:10000 10000:10000 1000:100000 10000:100000 1000:1000000})
postlark="$build_dir/postlark"
plkmake="$build_dir/plkmake"
for p in "$postlark" "$plkmake"; do
  [[ -x "$p" ]] || { echo "track_bench: $p not built" >&2; exit 1; }
done

# Short names: SETUP.PLD keeps at most 50 characters of a directory.
work="$(mktemp -d "${TMPDIR:-/tmp}/plktb.XXXXXX")"
trap 'rm -rf "$work"' EXIT

# A nodelist of exactly N entries (FTS-0005 lines, CR LF): zone 2 net 250
# first, with the nodes the generated messages use (1..300 as destinations,
# 1000..1049 as origins), then nets of 99 nodes spread over zones 1 to 6.
gen_nodelist() {
  python3 - "$1" "$2" <<'PY'
import sys
path, total = sys.argv[1], int(sys.argv[2])
lines = [";A Generated Nodelist for the track benchmark",
         "Zone,2,Europe,Somewhere,Zone_Sysop,-Unpublished-,9600,CM,XA",
         "Host,250,Net_250,Somewhere,Host_Sysop,-Unpublished-,9600,CM,XA"]
lines += [",%d,Node_%d,Town,Sysop_%d,49-1-%d,9600,CM,XA" % (n, n, n, n)
          for n in range(1, 1101)]
zone, net = 1, 1000
entries = len(lines) - 1
while entries < total:
    block = ["Zone,%d,Zone_%d,Somewhere,Zone_Sysop,-Unpublished-,9600,CM" %
             (zone, zone),
             "Host,%d,Net_%d,Somewhere,Host_Sysop,-Unpublished-,9600,CM" %
             (net, net)]
    block += [",%d,Node_%d,Town,Sysop,-Unpublished-,9600,XA" % (n, n)
              for n in range(1, 100)]
    block = block[: total - entries]
    lines += block
    entries += len(block)
    zone = zone % 6 + 1
    net += 1
with open(path, "wb") as f:
    f.write("".join(l + "\r\n" for l in lines).encode("ascii"))
PY
}

# Prepares DIR for M messages and N nodes: SETUP.PLD, the nodelist compiled
# into NODELIST.PLD, the netmail folder, and one untimed run. With a fourth
# argument, the senders are of that net (251: unlisted) and no run is made.
prepare() {
  local dir=$1 m=$2 n=$3
  if [[ ${#dir} -gt 40 ]]; then
    echo "track_bench: $dir is too long for SETUP.PLD; set TMPDIR" >&2
    exit 1
  fi
  mkdir -p "$dir/nodelist" "$dir/bad" "$dir/out"
  "$plkmake" setup --dir "$dir" --nodelist "$dir/nodelist" \
    --netmail "$dir/netmail" --bad "$dir/bad" --outbound "$dir/out" \
    --address 2:250/1 --segment NODELIST
  printf -- '--"@#[ #\xf8\x87\r\n' >"$dir/postlark.dat"
  gen_nodelist "$dir/nodelist/NODELIST.001" "$n"
  python3 "$here/gen_netmail.py" "$dir/netmail" "$m" --nodes 300 \
    --zone 2 --net 250 --from-net "${4:-250}" --attr 0x0001
  # The generator starts at 2.msg; with the last message moved to 1.msg the
  # folder is numbered 1 to M already and the end of the run renames
  # nothing.
  mv "$dir/netmail/$((m + 1)).msg" "$dir/netmail/1.msg"
  (cd "$dir" && "$postlark" /COMPILE >/dev/null)
  local size
  size=$(stat -c %s "$dir/nodelist/NODELIST.PLD")
  if [[ "$size" -ne $((n * 6)) ]]; then
    echo "track_bench: index of $size bytes, not $((n * 6))" >&2
    exit 1
  fi
  [[ -z "${4:-}" ]] || return 0
  (cd "$dir" && "$postlark" /TRACK >/dev/null)
  if ! grep -q "Scanned $m NetMails" "$dir/PLK.LOG" ||
     grep -q "Stripping" "$dir/PLK.LOG"; then
    echo "track_bench: the first /TRACK run in $dir went wrong" >&2
    exit 1
  fi
  : >"$dir/PLK.LOG"
}

# Median and shortest wall time of `postlark /TRACK` in DIR, in ms.
time_run() {
  local dir=$1
  cd "$dir"
  if [[ "$hyperfine" != none ]] && command -v "$hyperfine" >/dev/null; then
    "$hyperfine" -N --warmup 1 --runs "$runs" --export-json "$dir/t.json" \
      "$postlark /TRACK" >&2
    python3 -c 'import json,sys; r=json.load(open(sys.argv[1]))["results"][0]
print("%.1f %.1f" % (r["median"] * 1e3, r["min"] * 1e3))' "$dir/t.json"
  else
    "$postlark" /TRACK >/dev/null
    local t0 t1
    for ((r = 0; r < runs; r++)); do
      t0=$(date +%s%N)
      "$postlark" /TRACK >/dev/null
      t1=$(date +%s%N)
      echo $((t1 - t0))
    done | sort -n | awk '{ t[NR] = $1 } END {
      printf "%.1f %.1f\n", t[int((NR + 1) / 2)] / 1e6, t[1] / 1e6 }'
  fi
  : >"$dir/PLK.LOG"
  cd "$work"
}

declare -A fastest
echo "postlark /TRACK, $runs runs per case" >&2
for c in "${cases[@]}"; do
  m=${c%%:*} n=${c##*:}
  dir="$work/${m}_${n}"
  prepare "$dir" "$m" "$n"
  read -r ms best < <(time_run "$dir")
  fastest[$c]=$best
  printf '%s\n' "| $m | $n | $ms | $best |" >>"$work/table.md"
done

echo
echo "| Messages M | Nodes N | Median [ms] | Min [ms] |"
echo "|---:|---:|---:|---:|"
cat "$work/table.md"

# The marginal costs, from the shortest runs (the least disturbed by the
# rest of the machine), when the standard cases ran.
if [[ -n "${fastest[1000:10000]:-}" && -n "${fastest[10000:10000]:-}" &&
      -n "${fastest[1000:100000]:-}" && -n "${fastest[10000:100000]:-}" ]]; then
  awk -v a="${fastest[1000:10000]}" -v b="${fastest[10000:10000]}" \
      -v c="${fastest[1000:100000]}" -v d="${fastest[10000:100000]}" 'BEGIN {
    printf "\nOne more message: %.1f us with 10,000 nodes, %.1f us with 100,000\n",
      (b - a) / 9000 * 1e3, (d - c) / 9000 * 1e3
    printf "One more node:    %.3f us with 1,000 messages, %.3f us with 10,000\n",
      (c - a) / 90000 * 1e3, (d - b) / 90000 * 1e3
    printf "(N x M growth would make a message cost 10 times more with the\n"
    printf " larger index, and a node 10 times more with more messages.)\n"
  }'
fi
if [[ -n "${fastest[1000:10000]:-}" && -n "${fastest[1000:1000000]:-}" ]]; then
  awk -v a="${fastest[1000:10000]}" -v e="${fastest[1000:1000000]}" 'BEGIN {
    printf "One more node, from 10,000 to 1,000,000 nodes: %.3f us\n",
      (e - a) / 990000 * 1e3 }'
fi

# Bounce runs: one each, on freshly prepared folders.
for m in ${BOUNCE_CASES:-}; do
  dir="$work/b$m"
  prepare "$dir" "$m" 100000 251
  cd "$dir"
  t0=$(date +%s%N)
  "$postlark" /TRACK >/dev/null
  t1=$(date +%s%N)
  cd "$work"
  bounced=$(grep -c 'Stripping BadMsg' "$dir/PLK.LOG" || true)
  awk -v m="$m" -v b="$bounced" -v t=$((t1 - t0)) 'BEGIN {
    printf "%d messages, %d bounced: %.0f ms, %.2f ms a message\n", m, b,
      t / 1e6, t / 1e6 / m }'
  rm -rf "$dir"
done
