# Sourced by the whole-program tests that send with the real binkd to a
# second binkd on 127.0.0.1. Each test defines fail() (message, exit 1),
# or has binkd_work define it.
#   find_binkd NAME     sets $binkd, or says NAME is skipped and exits 77
#   free_ports          prints two free loopback ports
#   binkd_cfg LOG INBOUND PIDFILE OUTBOUND ADDRESSES IPORT OPORT NODE \
#             SYSNAME SYSOP
#                       prints a binkd.cfg for ADDRESSES (blank-separated,
#                       without @fidonet) that calls NODE at 127.0.0.1:OPORT
#   start_receiver CFG OUT PORT
#                       starts `binkd -s CFG` (its output to OUT) as
#                       $receiver_pid and waits until it listens on PORT
#   stop_receiver       stops it, if it runs (also from a cleanup trap)
#   binkd_work          makes $work (removed at exit, the receiver stopped
#                       first), in it a postlark working folder $pl of
#                       2:250/7 (made with $plkmake), $files, and binkd's
#                       folders a/in, b/in and b/out; defines fail(), which
#                       shows the last lines of a.log and b.log
find_binkd() {
  binkd=$(command -v binkd || true)
  [[ -z "$binkd" && -x /usr/sbin/binkd ]] && binkd=/usr/sbin/binkd
  if [[ -z "$binkd" ]]; then
    echo "$1: binkd is not installed (apt-get install binkd); skipped"
    exit 77
  fi
}

free_ports() {
  python3 - <<'PY'
import socket
socks = [socket.socket() for _ in range(2)]
for s in socks:
    s.bind(("127.0.0.1", 0))
print(*[s.getsockname()[1] for s in socks])
PY
}

binkd_cfg() {
  local log=$1 inbound=$2 pid=$3 outbound=$4 addresses=$5 iport=$6 oport=$7
  local node=$8 sysname=$9 sysop=${10} a list=""
  for a in $addresses; do list+="${list:+ }$a@fidonet"; done
  cat <<CFG
log $log
loglevel 6
domain fidonet $outbound 2
address $list
sysname "$sysname"
location "Loopback"
nodeinfo TCP,BINKP
sysop "$sysop"
inbound $inbound
inbound-nonsecure $inbound
pid-file $pid
iport $iport
oport $oport
node $node@fidonet 127.0.0.1:$oport -
CFG
}

receiver_pid=""
start_receiver() {
  "$binkd" -s "$1" >"$2" 2>&1 &
  receiver_pid=$!
  for _ in $(seq 1 100); do
    (exec 3<>"/dev/tcp/127.0.0.1/$3") 2>/dev/null && return 0
    kill -0 "$receiver_pid" 2>/dev/null || fail "the receiving binkd ended: $(cat "$2")"
    sleep 0.1
  done
}

stop_receiver() {
  if [[ -n "$receiver_pid" ]] && kill -0 "$receiver_pid" 2>/dev/null; then
    kill "$receiver_pid" 2>/dev/null || true
    wait "$receiver_pid" 2>/dev/null || true
  fi
  receiver_pid=""
}

binkd_work() {
  work=$(mktemp -d)
  trap 'stop_receiver; rm -rf "$work"' EXIT
  fail() {
    echo "FAIL: $*" >&2
    for f in "$work"/a.log "$work"/b.log; do
      [[ -f "$f" ]] && { echo "--- $f" >&2; tail -n 40 "$f" >&2; }
    done
    exit 1
  }
  pl=$work/pl files=$work/files
  mkdir -p "$pl"/{netmail,bad,out,nodelist} "$files" "$work"/a/in \
    "$work"/b/{in,out}
  "$plkmake" setup --dir "$pl" --netmail "$pl/netmail" --bad "$pl/bad" \
    --outbound "$pl/out" --nodelist "$pl/nodelist" --address 2:250/7
  printf -- '--"@#[ #\xf8\x87\r\n' >"$pl/postlark.dat"
}
