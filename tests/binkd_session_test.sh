#!/usr/bin/env bash
# The outbound that `postlark /SCAN /PACK` leaves, sent by the real binkd
# to a second binkd on 127.0.0.1 in one session: the packets arrive whole
# (binkd names them *.pkt), the attached files arrive, files listed with
# "^" are deleted after sending and files listed with "#" truncated to 0,
# and the flow files and packets leave the outbound. The receiver also
# presents a point and an address of another zone, so the same session
# takes the packets of the point folder (<node>.pnt) and of the zone
# folder (out.003), which binkd finds only under their lower-case names.
# Arguments: postlark
# plkupd plkmake source_dir.
set -euo pipefail
postlark=$1 plkmake=$3
binkd=$(command -v binkd || true)
[[ -z "$binkd" && -x /usr/sbin/binkd ]] && binkd=/usr/sbin/binkd
if [[ -z "$binkd" ]]; then
  echo "binkd_session: binkd is not installed (apt-get install binkd); skipped"
  exit 0
fi
work=$(mktemp -d)
receiver_pid=""
cleanup() {
  if [[ -n "$receiver_pid" ]] && kill -0 "$receiver_pid" 2>/dev/null; then
    kill "$receiver_pid" 2>/dev/null || true
    wait "$receiver_pid" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT
fail() {
  echo "FAIL: $*" >&2
  for f in "$work"/a.log "$work"/b.log; do
    [[ -f "$f" ]] && { echo "--- $f" >&2; tail -n 40 "$f" >&2; }
  done
  exit 1
}

pl=$work/pl files=$work/files
mkdir -p "$pl"/{netmail,bad,out,nodelist} "$files" "$work"/a/in "$work"/b/{in,out}
"$plkmake" setup --dir "$pl" --netmail "$pl/netmail" --bad "$pl/bad" \
  --outbound "$pl/out" --nodelist "$pl/nodelist" --address 2:250/7
printf -- '--"@#[ #\xf8\x87\r\n' >"$pl/postlark.dat"

head -c 5000 /dev/urandom >"$files/kill.zip"
head -c 7000 /dev/urandom >"$files/trunc.zip"
head -c 3000 /dev/urandom >"$files/keep.zip"
cp "$files/kill.zip" "$files/trunc.zip" "$files/keep.zip" "$work"

msg() { "$plkmake" msg --dir "$pl/netmail" "$@" >/dev/null; }
msg --from "Sysop Seven" --to "Joe User" --subject "$files/kill.zip" \
  --orig 2:250/7 --dest 2:250/101 --attr 0x0111 --flags KFS --body "Killed after sending."
msg --from "Sysop Seven" --to "Joe User" --subject "$files/trunc.zip" \
  --orig 2:250/7 --dest 2:250/101 --attr 0x0111 --flags TFS --body "Truncated after sending."
msg --from "Sysop Seven" --to "Joe User" --subject "$files/keep.zip" \
  --orig 2:250/7 --dest 2:250/101 --attr 0x0111 --body "Left as it is."
msg --from "Sysop Seven" --to "Joe User" --subject "Plain netmail" \
  --orig 2:250/7 --dest 2:250/101 --body "Just text."
msg --from "Sysop Seven" --to "Joe User" --subject "Crash netmail" \
  --orig 2:250/7 --dest 2:250/101 --attr 0x0103 --body "Urgent text."
msg --from "Sysop Seven" --to "Joe Point" --subject "To the point" \
  --orig 2:250/7 --dest 2:250/101.5 --body "Point text."
msg --from "Sysop Seven" --to "Joe Abroad" --subject "To zone 3" \
  --orig 2:250/7 --dest 3:633/1 --body "Zone text."

(cd "$pl" && "$postlark" /SCAN /PACK </dev/null >"$work/run.out") ||
  fail "postlark /SCAN /PACK exit code: $(cat "$work/run.out")"
[[ -z $(ls "$pl/netmail") ]] || fail "netmail left: $(ls "$pl/netmail")"
(cd "$pl/out" && ls | sort | tr '\n' ' ') >"$work/outbound"
[[ "$(cat "$work/outbound")" == "00fa0065.cut 00fa0065.hlo 00fa0065.hut 00fa0065.pnt " ]] ||
  fail "outbound: $(cat "$work/outbound")"
[[ "$(ls "$pl/out/00fa0065.pnt")" == 00000005.hut ]] ||
  fail "point folder: $(ls "$pl/out/00fa0065.pnt")"
[[ "$(ls "$pl/out.003")" == 02790001.hut ]] ||
  fail "zone folder: $(ls "$pl/out.003")"
printf '^%s\r\n#%s\r\n%s\r\n' "$files/kill.zip" "$files/trunc.zip" \
  "$files/keep.zip" >"$work/want.hlo"
cmp -s "$work/want.hlo" "$pl/out/00fa0065.hlo" ||
  fail "flow file: $(od -c "$pl/out/00fa0065.hlo" | head)"
cp "$pl/out/00fa0065.hut" "$pl/out/00fa0065.cut" "$work"
cp "$pl/out/00fa0065.pnt/00000005.hut" "$work/point.hut"
cp "$pl/out.003/02790001.hut" "$work/zone3.hut"

# Two free loopback ports.
read -r port_a port_b < <(python3 - <<'PY'
import socket
socks = [socket.socket() for _ in range(2)]
for s in socks:
    s.bind(("127.0.0.1", 0))
print(*[s.getsockname()[1] for s in socks])
PY
)
cat >"$work/a.cfg" <<EOF
log $work/a.log
loglevel 6
domain fidonet $pl/out 2
address 2:250/7@fidonet
sysname "Postlark node"
location "Loopback"
nodeinfo TCP,BINKP
sysop "Sysop Seven"
inbound $work/a/in
inbound-nonsecure $work/a/in
pid-file $work/a.pid
iport $port_a
oport $port_b
node 2:250/101@fidonet 127.0.0.1:$port_b -
EOF
cat >"$work/b.cfg" <<EOF
log $work/b.log
loglevel 6
domain fidonet $work/b/out 2
address 2:250/101@fidonet 2:250/101.5@fidonet 3:633/1@fidonet
sysname "Receiver"
location "Loopback"
nodeinfo TCP,BINKP
sysop "Joe User"
inbound $work/b/in
inbound-nonsecure $work/b/in
pid-file $work/b.pid
iport $port_b
oport $port_a
node 2:250/7@fidonet 127.0.0.1:$port_a -
EOF

"$binkd" -s "$work/b.cfg" >"$work/b.out" 2>&1 &
receiver_pid=$!
for _ in $(seq 1 100); do
  (exec 3<>"/dev/tcp/127.0.0.1/$port_b") 2>/dev/null && break
  kill -0 "$receiver_pid" 2>/dev/null || fail "the receiving binkd ended: $(cat "$work/b.out")"
  sleep 0.1
done
timeout 60 "$binkd" -p -P 2:250/101 "$work/a.cfg" >"$work/a.out" 2>&1 ||
  fail "the calling binkd: $(cat "$work/a.out")"

# The packets arrive under binkd's names, byte for byte.
shopt -s nullglob
pkts=("$work"/b/in/*.pkt)
[[ ${#pkts[@]} -eq 4 ]] || fail "packets received: $(ls "$work/b/in")"
for want in "$work/00fa0065.hut" "$work/00fa0065.cut" "$work/point.hut" \
  "$work/zone3.hut"; do
  found=no
  for p in "${pkts[@]}"; do cmp -s "$want" "$p" && found=yes; done
  [[ $found == yes ]] || fail "$(basename "$want") did not arrive whole"
done
for f in kill.zip trunc.zip keep.zip; do
  cmp -s "$work/$f" "$work/b/in/$f" || fail "$f did not arrive whole"
done
# What the flow file asked for after sending.
[[ ! -e "$files/kill.zip" ]] || fail "the ^ file was not deleted"
[[ -f "$files/trunc.zip" && ! -s "$files/trunc.zip" ]] ||
  fail "the # file was not truncated to 0"
cmp -s "$work/keep.zip" "$files/keep.zip" || fail "the plain file was changed"
left=$(cd "$pl" && find out out.003 -type f)
[[ -z "$left" ]] || fail "left in the outbound: $left"

kill "$receiver_pid"
wait "$receiver_pid" 2>/dev/null || true
receiver_pid=""
echo "binkd_session: all checks passed"
