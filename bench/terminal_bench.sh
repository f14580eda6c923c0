#!/usr/bin/env bash
# The same `postlark /TRACK /SCAN /PACK` run of generated netmail, once on a
# terminal (tmux, 80 x 25) and once without one (standard input and output
# not terminals, as cron starts it): wall time, and the processor time
# (user + system) of postlark itself, as GNU time reads them. A run on a
# terminal should take about the time of the same run without one. A
# benchmark, not a test.
#
#   bench/terminal_bench.sh [BUILD_DIR]
#
# BUILD_DIR holds the built postlark and plkmake (default: build/ of this
# source tree). COUNT sets the number of messages (default 20000), RUNS the
# timed runs of each case (default 3; the median is shown), TERM_NAME the
# terminal tmux offers (default screen-256color). Each run gets a fresh copy
# of the netmail folder and an empty outbound, made before the clock starts.
#
# The messages (bench/gen_netmail.py) go to 300 nodes of net 2:250 from 50
# nodes of the same net, all listed in a small compiled nodelist, so nothing
# is bounced; they are kill/sent, so each is tracked, packed and removed.
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
source_dir="$(dirname "$here")"
build_dir="$(cd "${1:-$source_dir/build}" && pwd)"
count="${COUNT:-20000}"
runs="${RUNS:-3}"
term_name="${TERM_NAME:-screen-256color}"
postlark="$build_dir/postlark"
plkmake="$build_dir/plkmake"
for p in "$postlark" "$plkmake"; do
  [[ -x "$p" ]] || { echo "terminal_bench: $p not built" >&2; exit 1; }
done
for tool in tmux /usr/bin/time python3; do
  command -v "$tool" >/dev/null ||
    { echo "terminal_bench: $tool is needed" >&2; exit 1; }
done

# Short names: SETUP.PLD keeps at most 50 characters of a directory.
work="$(mktemp -d "${TMPDIR:-/tmp}/plktm.XXXXXX")"
tmux_sock="$work/tmux.sock"
cleanup() {
  tmux -S "$tmux_sock" kill-server 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

dir="$work/run"
mkdir -p "$dir/nodelist" "$dir/netmail" "$dir/bad" "$dir/out"
"$plkmake" setup --dir "$dir" --nodelist "$dir/nodelist" \
  --netmail "$dir/netmail" --bad "$dir/bad" --outbound "$dir/out" \
  --address 2:250/2000 --segment NODELIST >/dev/null
printf -- '--"@#[ #\xf8\x87\r\n' >"$dir/postlark.dat"  # not a first run
python3 - "$dir/nodelist/NODELIST.001" <<'PY'
import sys
lines = [";A Generated Nodelist for the terminal benchmark",
         "Zone,2,Europe,Somewhere,Zone_Sysop,-Unpublished-,9600,CM,XA",
         "Host,250,Net_250,Somewhere,Host_Sysop,-Unpublished-,9600,CM,XA"]
lines += [",%d,Node_%d,Town,Sysop_%d,49-1-%d,9600,CM,XA" % (n, n, n, n)
          for n in range(1, 1101)]
with open(sys.argv[1], "wb") as f:
    f.write(("\r\n".join(lines) + "\r\n").encode())
PY
(cd "$dir" && "$postlark" /COMPILE </dev/null >/dev/null)
python3 "$here/gen_netmail.py" "$dir/template" "$count" --nodes 300 \
  --zone 2 --net 250 --from-net 250 --attr 0x0081

restore() {
  rm -rf "$dir/netmail" "$dir/bad" "$dir/out"
  cp -r "$dir/template" "$dir/netmail"
  mkdir "$dir/bad" "$dir/out"
  : >"$dir/PLK.LOG"
  sync
}

# Every message packed and removed, the run ended.
check() {  # case
  local left
  left=$(find "$dir/netmail" -name '*.msg' | wc -l)
  if [[ "$left" -ne 0 ]] || ! grep -q "Scanned $count NetMails" "$dir/PLK.LOG" ||
     ! grep -q "End, Postlark" "$dir/PLK.LOG"; then
    echo "terminal_bench: the $1 run went wrong ($left messages left)" >&2
    exit 1
  fi
}

# One run without a terminal; prints "wall user system".
run_headless() {
  (cd "$dir" && /usr/bin/time -f '%e %U %S' -o "$work/time" \
    "$postlark" /TRACK /SCAN /PACK </dev/null >/dev/null 2>&1)
  cat "$work/time"
}

# One run on a terminal of its own: a fresh tmux server, a window of
# 80 x 25 without a status line; the run's times are written by GNU time
# from inside the window.
run_terminal() {
  rm -f "$work/time" "$work/done"
  cat >"$work/tmux.conf" <<EOF
set -g status off
set -g default-terminal "$term_name"
set -g history-limit 0
EOF
  tmux -S "$tmux_sock" -f "$work/tmux.conf" new-session -d -x 80 -y 25 \
    -s bench -c "$dir" sh -c '/usr/bin/time -f "%e %U %S" -o "$0" "$1" \
      /TRACK /SCAN /PACK; touch "$0.done"' "$work/time" "$postlark"
  while [[ ! -e "$work/time.done" ]]; do sleep 0.05; done
  rm -f "$work/time.done"
  tmux -S "$tmux_sock" kill-server 2>/dev/null || true
  tail -n 1 "$work/time"
}

median() {  # column, of lines on standard input
  sort -n -k"$1" | awk -v c="$1" '{ v[NR] = $c } END { print v[int((NR + 1) / 2)] }'
}

echo "postlark /TRACK /SCAN /PACK of $count messages, $runs runs each"
echo
echo "| Case | Wall [s] | CPU [s] | User [s] | System [s] |"
echo "|:---|---:|---:|---:|---:|"
for case in headless terminal; do
  : >"$work/$case.times"
  for ((r = 0; r < runs; r++)); do
    restore
    "run_$case" >>"$work/$case.times"
    check "$case"
  done
  wall=$(median 1 <"$work/$case.times")
  user=$(median 2 <"$work/$case.times")
  sys=$(median 3 <"$work/$case.times")
  cpu=$(awk '{ print $2 + $3 }' "$work/$case.times" | median 1)
  printf '| %s | %.2f | %.2f | %.2f | %.2f |\n' "$case" "$wall" "$cpu" \
    "$user" "$sys"
done
