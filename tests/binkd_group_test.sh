#!/usr/bin/env bash
# The usual split of a node: binkd runs as its own user, postlark as
# another, both in one group, the outbound a setgid folder of that group
# and the packer's umask 002. A passworded packet that postlark packs must
# be readable by binkd: the calling binkd, running as the mailer user,
# sends it whole to a second binkd on 127.0.0.1 and removes it from the
# outbound. Needs root to make the user and group (removed at the end).
# Arguments: postlark plkupd plkmake source_dir.
set -euo pipefail
postlark=$(realpath "$1") plkmake=$(realpath "$3")
binkd=$(command -v binkd || true)
[[ -z "$binkd" && -x /usr/sbin/binkd ]] && binkd=/usr/sbin/binkd
if [[ -z "$binkd" ]]; then
  echo "binkd_group: binkd is not installed (apt-get install binkd); skipped"
  exit 0
fi
if [[ $(id -u) != 0 ]] || ! command -v useradd >/dev/null || ! command -v setpriv >/dev/null; then
  echo "binkd_group: needs root (useradd, setpriv) to make a mailer user; skipped"
  exit 0
fi
group=plkg$$ user=plkm$$
work=$(mktemp -d)
receiver_pid=""
cleanup() {
  if [[ -n "$receiver_pid" ]] && kill -0 "$receiver_pid" 2>/dev/null; then
    kill "$receiver_pid" 2>/dev/null || true
    wait "$receiver_pid" 2>/dev/null || true
  fi
  userdel "$user" 2>/dev/null || true
  groupdel "$group" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
# The user and group must go also when the test is stopped.
trap 'exit 1' INT TERM HUP
source "$(dirname "${BASH_SOURCE[0]}")/frozen_clock.sh"
fail() {
  echo "FAIL: $*" >&2
  for f in "$work"/mailer/a.log "$work"/b.log; do
    [[ -f "$f" ]] && { echo "--- $f" >&2; tail -n 30 "$f" >&2; }
  done
  exit 1
}
groupadd "$group"
useradd --no-create-home --home-dir /nonexistent --shell /usr/sbin/nologin \
  -g "$group" "$user"
chmod 755 "$work"

pl=$work/pl
mkdir -p "$pl"/{netmail,bad,nodelist} "$work"/mailer/in "$work"/b/{in,out}
# The outbound belongs to the group, and what is made in it too.
install -d -o root -g "$group" -m 2775 "$pl/out"
chown "$user:$group" "$work/mailer"
"$plkmake" setup --dir "$pl" --netmail "$pl/netmail" --bad "$pl/bad" \
  --outbound "$pl/out" --nodelist "$pl/nodelist" --address 2:250/7 >/dev/null
printf -- '--"@#[ #\xf8\x87\r\n' >"$pl/postlark.dat"
# Mail for net 250 goes to 2:250/101 with the packet password RTPASS.
python3 - "$pl/pack.pld" <<'PY'
import sys
def counted(text, cap):
    b = text.encode()
    return bytes([len(b)]) + b + b"\0" * (cap - len(b))
rec = counted("2:250/101.0", 30) + counted("2:250/*.*", 30)
rec += counted("0:0/0.*", 30) * 23 + counted("RTPASS", 8)
open(sys.argv[1], "wb").write(rec)
PY
"$plkmake" msg --dir "$pl/netmail" --from "Sysop Seven" --to "Joe User" \
  --subject "For the hub" --orig 2:250/7 --dest 2:250/101 --msgid \
  --body "Packed by one user, sent by another." >/dev/null
(cd "$pl" && umask 002 && frozen "$postlark" /PACK </dev/null >"$work/run.out") ||
  fail "postlark /PACK: $(cat "$work/run.out")"
packet=$pl/out/00fa0065.hut
[[ -f $packet ]] || fail "no packet: $(ls "$pl/out")"
[[ $(stat -c '%a %G' "$packet") == "664 $group" ]] ||
  fail "packet mode $(stat -c '%a %G' "$packet")"
[[ $(dd if="$packet" bs=1 skip=26 count=6 2>/dev/null) == RTPASS ]] ||
  fail "the packet carries no password"
cp "$packet" "$work/sent.pkt"

read -r port_a port_b < <(python3 - <<'PY'
import socket
socks = [socket.socket() for _ in range(2)]
for s in socks:
    s.bind(("127.0.0.1", 0))
print(*[s.getsockname()[1] for s in socks])
PY
)
cat >"$work/mailer/a.cfg" <<CFG
log $work/mailer/a.log
loglevel 6
domain fidonet $pl/out 2
address 2:250/7@fidonet
sysname "Postlark node"
location "Loopback"
nodeinfo TCP,BINKP
sysop "Sysop Seven"
inbound $work/mailer/in
inbound-nonsecure $work/mailer/in
pid-file $work/mailer/a.pid
iport $port_a
oport $port_b
node 2:250/101@fidonet 127.0.0.1:$port_b -
CFG
cat >"$work/b.cfg" <<CFG
log $work/b.log
loglevel 6
domain fidonet $work/b/out 2
address 2:250/101@fidonet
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
CFG
"$binkd" -s "$work/b.cfg" >"$work/b.out" 2>&1 &
receiver_pid=$!
for _ in $(seq 1 100); do
  (exec 3<>"/dev/tcp/127.0.0.1/$port_b") 2>/dev/null && break
  kill -0 "$receiver_pid" 2>/dev/null || fail "the receiving binkd ended: $(cat "$work/b.out")"
  sleep 0.1
done
timeout 60 setpriv --reuid="$user" --regid="$group" --clear-groups \
  "$binkd" -p -P 2:250/101 "$work/mailer/a.cfg" >"$work/a.out" 2>&1 ||
  fail "the calling binkd as $user: $(cat "$work/a.out")"

shopt -s nullglob
pkts=("$work"/b/in/*.pkt)
[[ ${#pkts[@]} -eq 1 ]] || fail "packets received: $(ls "$work/b/in")"
cmp -s "$work/sent.pkt" "${pkts[0]}" || fail "the packet did not arrive whole"
[[ ! -e $packet ]] || fail "binkd could not remove the sent packet"
kill "$receiver_pid"
wait "$receiver_pid" 2>/dev/null || true
receiver_pid=""
echo "binkd_group: all checks passed"
