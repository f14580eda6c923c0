#!/usr/bin/env bash
# Netmail within one zone needs no INTL line, and editors and systems of
# old write none, nor a MSGID: such a message is mail of our own zone.
# `postlark /TRACK /PACK /MOVESNT` on three of them, beside a nodelist that
# lists every node: the one we wrote and the one in transit go into the
# packet of their node in our own zone's outbound (where binkd looks for
# it, not a folder of zone 0), the one in transit is not bounced as from an
# unlisted zone-0 sender, and the one for us, tossed in and marked sent,
# stays in NetMail, as does an empty file (an editor's message not yet
# written), which names no node at all. The real crashmail then tosses the packet, and both
# texts arrive byte for byte with only our TID and Via lines added.
# Arguments: postlark plkupd plkmake source_dir.
set -euo pipefail
postlark=$1 plkmake=$3
crashmail=$(command -v crashmail || true)
if [[ -z "$crashmail" ]]; then
  echo "mail_without_zone: crashmail is not installed (apt-get install crashmail); skipped"
  exit 77
fi
source "$(dirname "${BASH_SOURCE[0]}")/frozen_clock.sh"
source "$(dirname "${BASH_SOURCE[0]}")/crashmail_prefs.sh"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

pl=$work/pl cm=$work/cm
mkdir -p "$pl"/{netmail,bad,out,nodelist} "$cm"/{in,out,tmp,netmail,bad}
"$plkmake" setup --dir "$pl" --netmail "$pl/netmail" --bad "$pl/bad" \
  --outbound "$pl/out" --nodelist "$pl/nodelist" --address 2:250/7 \
  --segment NODELIST >/dev/null
printf -- '--"@#[ #\xf8\x87\r\n' >"$pl/postlark.dat"
printf '%s\r\n' ';S A test list' 'Zone,2,Europe,Here,Zc,000-0,9600,CM' \
  'Host,250,Net250,Here,Hc,000-0,9600,CM' ',7,Seven,Here,S,000-0,9600,CM' \
  ',101,Oneoone,Here,S,000-0,9600,CM' ',102,Oneotwo,Here,S,000-0,9600,CM' \
  >"$pl/nodelist/NODELIST.001"
(cd "$pl" && frozen "$postlark" /COMPILE </dev/null >"$work/compile.out") ||
  fail "/COMPILE: $(cat "$work/compile.out")"

python3 - "$pl/netmail" <<'PY'
import struct, sys
def msg(n, subject, orig, dest, attr, text):
    h = bytearray(190)
    for at, value in ((0, b"Old Sysop"), (36, b"Joe User"), (72, subject),
                      (144, b"03 Mar 26  08:15:42")):
        h[at:at + len(value)] = value
    struct.pack_into("<HH", h, 166, dest[1], orig[1])
    struct.pack_into("<HH", h, 172, orig[0], dest[0])
    struct.pack_into("<H", h, 186, attr)
    open("%s/%d.msg" % (sys.argv[1], n), "wb").write(bytes(h) + text + b"\0")
msg(1, b"Written here", (250, 7), (250, 101), 0x0101,
    b"No INTL, no MSGID.\rSecond line\r")
msg(2, b"Passing through", (250, 102), (250, 101), 0x0000,
    b"\x01PID: OldEd 1.0\rFrom 102 to 101 through us.\r")
msg(3, b"For us", (250, 102), (250, 7), 0x0009, b"Tossed in for you.\r")
open("%s/4.msg" % sys.argv[1], "wb").close()
PY
cp -a "$pl/netmail" "$work/originals"

(cd "$pl" && frozen "$postlark" /TRACK /PACK /MOVESNT </dev/null \
  >"$work/run.out") || fail "postlark: $(cat "$work/run.out")"
files=$(cd "$pl" && find out* -type f | sort | tr '\n' ' ')
[[ $files == "out/00fa0065.hut " ]] || fail "outbound: $files"
[[ $(ls "$pl/netmail" | tr '\n' ' ') == "1.msg 2.msg " ]] ||
  fail "netmail: $(ls "$pl/netmail")"
[[ ! -s "$pl/netmail/2.msg" ]] || fail "the empty message was changed"
cmp -s "$work/originals/3.msg" "$pl/netmail/1.msg" ||
  fail "the message for us was changed or moved"
[[ $(ls "$pl/bad" | wc -l) -eq 2 ]] || fail "bad: $(ls "$pl/bad")"
grep -q 'Stripping\|Writing' "$pl/PLK.LOG" && fail "bounced: $(tr -d '\r' <"$pl/PLK.LOG")"
python3 - "$pl/out/00fa0065.hut" <<'PY' || fail "packet header"
import struct, sys
b = open(sys.argv[1], "rb").read()
# zone, zone, point, point of origin and destination
assert struct.unpack_from("<HHHH", b, 46) == (2, 2, 0, 0), b[46:54]
assert struct.unpack_from("<HH", b, 34) == (2, 2), b[34:38]
PY

cp "$pl/out/00fa0065.hut" "$cm/in/00000001.pkt"
crashmail_prefs "$cm" 2:250/101.0 "$cm/netmail" 6
(cd "$cm" && "$crashmail" SETTINGS "$cm/cm.prefs" TOSS >"$cm/toss.out" 2>&1) ||
  fail "crashmail TOSS: $(cat "$cm/toss.out")"
python3 - "$work/originals" "$cm/netmail" <<'PY' || fail "tossed messages"
import os, sys
def read(path):
    b = open(path, "rb").read()
    return b[72:144].split(b"\0")[0], b[166:176], b[190:].split(b"\0")[0]
originals = {s: (a, t) for s, a, t in
             (read(os.path.join(sys.argv[1], f)) for f in ("1.msg", "2.msg"))}
tossed = {s: (a, t) for s, a, t in
          (read(os.path.join(sys.argv[2], f)) for f in os.listdir(sys.argv[2]))}
assert sorted(tossed) == sorted(originals), sorted(tossed)
TID = b"\x01TID: Postlark 1.05\r"
VIA = b"\x01Via Postlark 1.05+ on 2:250/7.0 05 Mar 26 14:02:09\r"
for subject, (addresses, text) in originals.items():
    got_addresses, got = tossed[subject]
    assert got_addresses == addresses, (subject, got_addresses, addresses)
    assert got == TID + text + VIA, (subject, got)
PY
echo "mail_without_zone: all checks passed"
