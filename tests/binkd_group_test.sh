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
source "$(dirname "${BASH_SOURCE[0]}")/binkd_env.sh"
find_binkd binkd_group
if [[ $(id -u) != 0 ]] || ! command -v useradd >/dev/null || ! command -v setpriv >/dev/null; then
  echo "binkd_group: needs root (useradd, setpriv) to make a mailer user; skipped"
  exit 77
fi
group=plkg$$ user=plkm$$
work=$(mktemp -d)
cleanup() {
  stop_receiver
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

read -r port_a port_b < <(free_ports)
binkd_cfg "$work/mailer/a.log" "$work/mailer/in" "$work/mailer/a.pid" \
  "$pl/out" 2:250/7 "$port_a" "$port_b" 2:250/101 "Postlark node" \
  "Sysop Seven" >"$work/mailer/a.cfg"
binkd_cfg "$work/b.log" "$work/b/in" "$work/b.pid" "$work/b/out" 2:250/101 \
  "$port_b" "$port_a" 2:250/7 "Receiver" "Joe User" >"$work/b.cfg"
start_receiver "$work/b.cfg" "$work/b.out" "$port_b"
timeout 60 setpriv --reuid="$user" --regid="$group" --clear-groups \
  "$binkd" -p -P 2:250/101 "$work/mailer/a.cfg" >"$work/a.out" 2>&1 ||
  fail "the calling binkd as $user: $(cat "$work/a.out")"

shopt -s nullglob
pkts=("$work"/b/in/*.pkt)
[[ ${#pkts[@]} -eq 1 ]] || fail "packets received: $(ls "$work/b/in")"
cmp -s "$work/sent.pkt" "${pkts[0]}" || fail "the packet did not arrive whole"
[[ ! -e $packet ]] || fail "binkd could not remove the sent packet"
stop_receiver
echo "binkd_group: all checks passed"
