#!/usr/bin/env bash
# A netmail folder packed by `postlark /PACK`, then every packet of the
# outbound tossed by the real crashmail into a *.MSG netmail area: once as
# the hub 2:250/0, which has a packet password for us (2:250/7), for the
# routed packet and the crash mail straight to the hub, and once as the
# other nodes for the rest. The routed packet begins with mail in transit
# and must still be taken with its password; the crash packet to the hub
# carries the same password from the routing table. Every tossed message is compared byte for byte with the stored
# original: names, addresses, its date field, and its text, which may
# differ only in
#   - the lines the packer adds: the TID line before the text and the Via
#     line after it (after a CR of its own when the last line had none);
#   - line ends: a CR LF or a lone LF of the original arrives as a CR;
#   - a CR that crashmail puts after the Via line, as it ends the last line.
# crashmail adds no control lines of its own when it imports netmail; a
# line it added would show up as a difference. The netmail is made both by
# plkmake and byte by byte: long lines, long control lines, code page 866
# text with the byte 141, LF-only and CR LF line ends, a megabyte, 10,000
# short lines, an empty date field.
# Arguments: postlark plkupd plkmake source_dir.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/crashmail_prefs.sh"
source "$(dirname "${BASH_SOURCE[0]}")/frozen_clock.sh"
postlark=$1 plkmake=$3
crashmail=$(command -v crashmail || true)
if [[ -z "$crashmail" ]]; then
  echo "pack_crashmail: crashmail is not installed (apt-get install crashmail); skipped"
  exit 77
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

pl=$work/pl
mkdir -p "$pl"/{netmail,bad,out,nodelist}
for cm in "$work"/hub "$work"/nodes; do
  mkdir -p "$cm"/{in,out,tmp,netmail,bad}
done
"$plkmake" setup --dir "$pl" --netmail "$pl/netmail" --bad "$pl/bad" \
  --outbound "$pl/out" --nodelist "$pl/nodelist" --address 2:250/7
# Not the first run: no notice to the author joins the outbound.
printf -- '--"@#[ #\xf8\x87\r\n' >"$pl/postlark.dat"
# The routing table: mail for zone 1 goes through 2:250/0 with a password.
python3 - "$pl/pack.pld" <<'PY'
import sys
def counted(text, cap):
    b = text.encode()
    return bytes([len(b)]) + b + b"\0" * (cap - len(b))
rec = counted("2:250/0.0", 30) + counted("1:*/*.*", 30)
rec += counted("0:0/0.*", 30) * 23 + counted("RTPASS", 8)
assert len(rec) == 784
open(sys.argv[1], "wb").write(rec)
PY

# Netmail as other editors and systems leave it, numbered first so that
# the mail in transit begins the routed packet.
python3 - "$pl/netmail" <<'PY'
import struct, sys
d = sys.argv[1]
n = 0
def msg(subject, orig, dest, text, date=b"03 Mar 26  08:15:42", attr=0x0101,
        frm=b"Sysop Seven", to=b"Joe User", eol=b"\r"):
    global n
    n += 1
    h = bytearray(190)
    h[0:len(frm)] = frm
    h[36:36 + len(to)] = to
    h[72:72 + len(subject)] = subject
    h[144:144 + len(date)] = date
    (oz, onet, onode), (dz, dnet, dnode) = orig, dest
    struct.pack_into("<HH", h, 166, dnode, onode)
    struct.pack_into("<HH", h, 172, onet, dnet)
    struct.pack_into("<H", h, 186, attr)
    intl = b"\x01INTL %d:%d/%d %d:%d/%d" % (dz, dnet, dnode, oz, onet, onode)
    intl += eol
    open("%s/%d.msg" % (d, n), "wb").write(bytes(h) + intl + text + b"\0")
# In transit from 2:240/5 to zone 1, through us: written by a DOS editor
# (CR LF), with the far system's own Via line.
msg(b"In transit", (2, 240, 5), (1, 234, 57),
    b"\x01MSGID: 2:240/5 1a2b3c4d\r\n\x01PID: FarEdit 1.0\r\n"
    b"Hello from far away,\r\n\r\nplease pass this on.\r\n"
    b"\x01Via 2:240/5 @20251224.235958.UTC FarTosser 1.0\r\n",
    date=b"24 Dec 25  23:59:58", attr=0x0000, frm=b"Far Sysop",
    to=b"Zone One")
# Code page 866, where the byte 141 is the capital letter En; long
# control lines, long lines with and without blanks.
ru = b"\x8d\xa5 \xaf\xae\xe2\xa5\xe0\xef\xa9\xe2\xa5 \x8d!"
msg(b"Long lines cp866", (2, 250, 7), (2, 250, 101),
    b"\x01MSGID: 2:250/7 " + b"m" * 200 + b"\r"
    b"\x01REPLYADDR " + b"r" * 150 + b"@example.invalid\r" +
    ru + b"\r" + (ru + b" ") * 40 + b"\r" + b"x" * 300 + b"\r" +
    b" ".join([b"word"] * 120) + b"\r\x8d\r")
# A Unix editor's message to a point: its control lines are read as lines.
msg(b"LF only", (2, 250, 7), (2, 250, 101),
    b"\x01TOPT 5\n\x01MSGID: 2:250/7 0badf00d\nWritten on Unix,\n"
    b"line by line.\n\n" + ru + b"\nend\n", eol=b"\n")
msg(b"CR LF ends", (2, 250, 7), (2, 250, 106),
    b"First line\r\nSecond line\r\n" + b"y" * 200 + b"\r\nno line end")
msg(b"Megabyte", (2, 250, 7), (2, 250, 107),
    b"".join(b"%06d %s\r" % (i, b"z" * 992) for i in range(1050)))
msg(b"Ten thousand lines", (2, 250, 7), (2, 250, 107),
    b"".join(b"s%d\n" % i for i in range(10000)))
msg(b"No date", (2, 250, 7), (2, 250, 106), b"Undated.\r", date=b"")
PY

msg() { "$plkmake" msg --dir "$pl/netmail" "$@" >/dev/null; }
msg --from "Sysop Seven" --to "Ann Plain" --subject "Plain one" \
  --orig 2:250/7 --dest 2:250/101 --msgid --body "Hello Ann," --body "" \
  --body "a plain message."
msg --from "Sysop Seven" --to "Bob Crash" --subject "Crash mail" \
  --orig 2:250/7 --dest 2:250/102 --attr 0x0103 --body "Crash body."
msg --from "Sysop Seven" --to "Hub Sysop" --subject "Crash to the hub" \
  --orig 2:250/7 --dest 2:250/0 --attr 0x0103 --body "Straight to the hub."
msg --from "Sysop Seven" --to "Pete Point" --subject "To a point" \
  --orig 2:250/7 --dest 2:250/101.5 --body "For the point."
msg --from "Own Point" --to "Carl Node" --subject "From a point" \
  --orig 2:250/7.3 --dest 2:250/103 --body "Written at point 3."
msg --from "Sysop Seven" --to "Ivy Imm" --subject "Immediate" \
  --orig 2:250/7 --dest 2:250/104.2 --flags IMM --body "Right now."
msg --from "Other Point" --to "Zed Abroad" --subject "Routed abroad" \
  --orig 2:250/7.9 --dest 1:234/56 --body "Via the net host."
long_body=() w50=$(printf 'w%.0s' {1..50})
for i in $(seq 0 699); do long_body+=(--body "Line $i of the long one, $w50"); done
msg --from "Sysop Seven" --to "Lou Long" --subject "Long body" \
  --orig 2:250/7 --dest 2:250/105 "${long_body[@]}"
cp -a "$pl/netmail" "$work/originals"
count=$(ls "$pl/netmail" | wc -l)

(cd "$pl" && frozen "$postlark" /PACK \
  </dev/null >"$work/pack.out") ||
  fail "postlark /PACK exit code: $(cat "$work/pack.out")"

# The outbound as the packing names it, and nothing left in the netmail.
(cd "$pl" && find out* -type f | sort) >"$work/files"
# Zone 1 mail goes through 2:250/0, so no out.001 is made.
cat >"$work/want_files" <<'EOF'
out/00fa0000.cut
out/00fa0000.hut
out/00fa0065.hut
out/00fa0065.pnt/00000005.hut
out/00fa0066.cut
out/00fa0067.hut
out/00fa0068.pnt/00000002.cut
out/00fa0069.hut
out/00fa006a.hut
out/00fa006b.hut
EOF
diff "$work/want_files" "$work/files" || fail "outbound files"
[[ -z $(ls "$pl/netmail") ]] || fail "netmail left: $(ls "$pl/netmail")"
[[ $(ls "$pl/bad" | wc -l) -eq $count ]] || fail "bad/sent copies: $(ls "$pl/bad")"
grep -q 'RTPASS' "$pl/PLK.LOG" "$work/pack.out" && fail "password in a log or status line"

python3 - "$pl/out/00fa0000.hut" <<'PY' || fail "routed packet header"
import struct, sys
b = open(sys.argv[1], "rb").read()
assert b[26:34] == b"RTPASS\0\0", b[26:34]
# The header names us, who made the packet, though its first message
# comes from 2:240/5 and the second from our point 9.
assert struct.unpack_from("<HH", b, 0) == (7, 0), "from 2:250/7 to 2:250/0"
assert struct.unpack_from("<HH", b, 20) == (250, 250)
orig = struct.unpack_from("<HHHH", b, 46)  # zone, zone, point, point
assert orig == (2, 2, 0, 0), orig
first_subject = b[58 + 34:].split(b"\0")[2]
assert first_subject == b"In transit", first_subject
PY
grep -q 'LF only' "$pl/out/00fa0065.pnt/00000005.hut" ||
  fail "the message with LF line ends is not in the point's packet"

# The hub takes the routed packet, the other nodes the rest.
n=1
while read -r f; do
  cm=$work/nodes
  [[ $f == out/00fa0000.?ut ]] && cm=$work/hub
  cp "$pl/$f" "$cm/in/$(printf '%08x' $n).pkt"
  n=$((n + 1))
done <"$work/files"

toss() {
  local cm=$1 aka=$2 node_line=$3
  crashmail_prefs "$cm" "$aka" "$cm/netmail" 6 "$node_line"
  (cd "$cm" && "$crashmail" SETTINGS "$cm/cm.prefs" TOSS >"$cm/toss.out" 2>&1) ||
    fail "crashmail TOSS: $(cat "$cm/toss.out")"
  if ls "$cm/in" | grep -q .; then
    fail "crashmail left packets: $(ls "$cm/in"); $(cat "$cm/crashmail.log")"
  fi
}
toss "$work/hub" 2:250/0.0 'NODE 2:250/7.0 "" "RTPASS"'
toss "$work/nodes" 2:250/101.0 ''
grep -q 'from 2:250/7.0 .* / pw' "$work/hub/crashmail.log" ||
  fail "the routed packet was not taken with its password: $(cat "$work/hub/crashmail.log")"

python3 - "$work/originals" "$work/hub/netmail" "$work/nodes/netmail" <<'PY' || fail "tossed messages"
import os, struct, sys
def field(b, at, n):
    return b[at:at + n].split(b"\0")[0]
def read(path):
    b = open(path, "rb").read()
    dnode, onode = struct.unpack_from("<HH", b, 166)
    onet, dnet = struct.unpack_from("<HH", b, 172)
    return dict(frm=field(b, 0, 36), to=field(b, 36, 36),
                subject=field(b, 72, 72), date=field(b, 144, 20),
                orig=(onet, onode), dest=(dnet, dnode),
                text=b[190:].split(b"\0")[0])
def messages(d):
    return {m["subject"]: m for m in
            (read(os.path.join(d, f)) for f in os.listdir(d)
             if f.lower().endswith(".msg"))}
originals = messages(sys.argv[1])
tossed = {}
for d in sys.argv[2:]:
    tossed.update(messages(d))
errors = []
if sorted(tossed) != sorted(originals):
    errors.append("subjects %s, not %s" % (sorted(tossed), sorted(originals)))
TID = b"\x01TID: Postlark 1.05\r"
# The Via line ends with its CR, as every line of the text does.
VIA = b"\x01Via Postlark 1.05+ on 2:250/7.0 05 Mar 26 14:02:09\r"
def first_difference(a, b):
    at = next((i for i, (x, y) in enumerate(zip(a, b)) if x != y),
              min(len(a), len(b)))
    return "sizes %d and %d, at %d: %r / %r" % (
        len(a), len(b), at, a[max(0, at - 20):at + 40],
        b[max(0, at - 20):at + 40])
for subject, o in originals.items():
    m = tossed.get(subject)
    if not m:
        continue
    name = subject.decode("latin-1")
    for key in ("frm", "to", "orig", "dest"):
        if m[key] != o[key]:
            errors.append("%s: %s is %r, not %r" % (name, key, m[key], o[key]))
    want_date = o["date"] or b"05 Mar 26  14:02:09"  # empty: packing time
    if m["date"] != want_date:
        errors.append("%s: date %r, not %r" % (name, m["date"], want_date))
    body = o["text"].replace(b"\r\n", b"\r").replace(b"\n", b"\r")
    if body and not body.endswith(b"\r"):
        body += b"\r"
    want = TID + body + VIA
    got = m["text"]
    if got != want:
        errors.append("%s: text differs, %s" % (name, first_difference(got, want)))
# The control lines of points, as plkmake wrote them, arrived.
def has(subject, line):
    return line in tossed.get(subject, {"text": b""})["text"].split(b"\r")
for subject, line in [(b"To a point", b"\x01TOPT 5"),
                      (b"LF only", b"\x01TOPT 5"),
                      (b"From a point", b"\x01FMPT 3"),
                      (b"Immediate", b"\x01TOPT 2"),
                      (b"Routed abroad", b"\x01FMPT 9"),
                      (b"Routed abroad", b"\x01INTL 1:234/56 2:250/7")]:
    if not has(subject, line):
        errors.append("%r: no line %r" % (subject, line))
if len(originals[b"Megabyte"]["text"]) < 1 << 20:
    errors.append("the megabyte message is smaller")
if len(originals[b"Ten thousand lines"]["text"].split(b"\n")) < 10000:
    errors.append("the message of 10,000 lines is shorter")
if errors:
    print("\n".join(errors))
    sys.exit(1)
PY
echo "pack_crashmail: all checks passed"
