#!/usr/bin/env bash
# A netmail folder packed by `postlark /PACK`, then every packet of the
# outbound tossed by the real crashmail into a *.MSG netmail area: each
# message must arrive with its names, subject, addresses (INTL, FMPT, TOPT)
# and whole body, and the routed packet must carry the route's password,
# which crashmail checks. Arguments: postlark plkupd plkmake source_dir.
set -euo pipefail
postlark=$1 plkmake=$3
crashmail=$(command -v crashmail || true)
if [[ -z "$crashmail" ]]; then
  echo "pack_crashmail: crashmail is not installed (apt-get install crashmail); skipped"
  exit 0
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

pl=$work/pl cm=$work/cm
mkdir -p "$pl"/{netmail,bad,out,nodelist} "$cm"/{in,out,tmp,netmail,bad}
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

msg() { "$plkmake" msg --dir "$pl/netmail" "$@" >/dev/null; }
msg --from "Sysop Seven" --to "Ann Plain" --subject "Plain one" \
  --orig 2:250/7 --dest 2:250/101 --msgid --body "Hello Ann," --body "" \
  --body "a plain message."
msg --from "Sysop Seven" --to "Bob Crash" --subject "Crash mail" \
  --orig 2:250/7 --dest 2:250/102 --attr 0x0103 --body "Crash body."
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
[[ $(stat -c %s "$pl/netmail/7.msg") -gt 40000 ]] || fail "long message size"

(cd "$pl" && "$postlark" /PACK </dev/null >"$work/pack.out") ||
  fail "postlark /PACK exit code: $(cat "$work/pack.out")"

# The outbound as the packing names it, and nothing left in the netmail.
(cd "$pl" && find out* -type f | sort) >"$work/files"
# Zone 1 mail goes through 2:250/0, so no out.001 is made.
cat >"$work/want_files" <<'EOF'
out/00fa0000.hut
out/00fa0065.hut
out/00fa0065.pnt/00000005.hut
out/00fa0066.cut
out/00fa0067.hut
out/00fa0068.pnt/00000002.cut
out/00fa0069.hut
EOF
diff "$work/want_files" "$work/files" || fail "outbound files"
[[ -z $(ls "$pl/netmail") ]] || fail "netmail left: $(ls "$pl/netmail")"
[[ $(ls "$pl/bad" | wc -l) -eq 7 ]] || fail "bad/sent copies: $(ls "$pl/bad")"
grep -q 'RTPASS' "$pl/PLK.LOG" "$work/pack.out" && fail "password in a log or status line"

python3 - "$pl/out/00fa0000.hut" <<'PY' || fail "routed packet header"
import struct, sys
b = open(sys.argv[1], "rb").read()
assert b[26:34] == b"RTPASS\0\0", b[26:34]
orig = struct.unpack_from("<HHHH", b, 46)  # zone, zone, point, point
assert struct.unpack_from("<H", b, 0)[0] == 7 and orig[2] == 9, orig
assert struct.unpack_from("<H", b, 2)[0] == 0, "routed to 2:250/0"
PY

n=1
while read -r f; do
  cp "$pl/$f" "$cm/in/$(printf '%08x' $n).pkt"
  n=$((n + 1))
done <"$work/files"

cat >"$cm/cm.prefs" <<EOF
SYSOP "Test Sysop"
LOGFILE "$cm/crashmail.log"
LOGLEVEL 6
DUPEFILE "$cm/dupes" 200
DUPEMODE IGNORE
DEFAULTZONE 2
INBOUND "$cm/in"
OUTBOUND "$cm/out"
TEMPDIR "$cm/tmp"
CREATEPKTDIR "$cm/tmp"
PACKETDIR "$cm/out"
STATSFILE "$cm/stats"
NOROUTE
AKA 2:250/101.0
DOMAIN "FidoNet"
NODE 2:250/7.9 "" "RTPASS"
NETMAIL "NETMAIL" 2:250/101.0 MSG "$cm/netmail"
AREA "BAD" 2:250/101.0 MSG "$cm/bad"
EOF
(cd "$cm" && "$crashmail" SETTINGS "$cm/cm.prefs" TOSS >"$cm/toss.out" 2>&1) ||
  fail "crashmail TOSS: $(cat "$cm/toss.out")"
ls "$cm/in" | grep -q . && fail "crashmail left packets: $(ls "$cm/in"); $(cat "$cm/crashmail.log")"
grep -q 'from 2:250/7.9 .* / pw' "$cm/crashmail.log" ||
  fail "the routed packet was not taken with its password: $(cat "$cm/crashmail.log")"

python3 - "$cm/netmail" <<'PY' || fail "tossed messages"
import os, struct, sys
d = sys.argv[1]
def field(b, at, n):
    return b[at:at + n].split(b"\0")[0].decode("latin-1")
got = {}
for name in os.listdir(d):
    b = open(os.path.join(d, name), "rb").read()
    text = b[190:].split(b"\0")[0].decode("latin-1")
    lines = [l.lstrip("\n") for l in text.split("\r")]
    dnode, onode = struct.unpack_from("<HH", b, 166)
    onet, dnet = struct.unpack_from("<HH", b, 172)
    got[field(b, 72, 72)] = dict(frm=field(b, 0, 36), to=field(b, 36, 36),
                                orig=(onet, onode), dest=(dnet, dnode),
                                lines=lines)
long = ["Line %d of the long one, %s" % (i, "w" * 50) for i in range(700)]
want = {
    "Plain one": ("Sysop Seven", "Ann Plain", "2:250/101 2:250/7", None, None,
                  ["Hello Ann,", "", "a plain message."]),
    "Crash mail": ("Sysop Seven", "Bob Crash", "2:250/102 2:250/7", None, None,
                   ["Crash body."]),
    "To a point": ("Sysop Seven", "Pete Point", "2:250/101 2:250/7", None, "5",
                   ["For the point."]),
    "From a point": ("Own Point", "Carl Node", "2:250/103 2:250/7", "3", None,
                     ["Written at point 3."]),
    "Immediate": ("Sysop Seven", "Ivy Imm", "2:250/104 2:250/7", None, "2",
                  ["Right now."]),
    "Routed abroad": ("Other Point", "Zed Abroad", "1:234/56 2:250/7", "9",
                      None, ["Via the net host."]),
    "Long body": ("Sysop Seven", "Lou Long", "2:250/105 2:250/7", None, None,
                  long),
}
errors = []
if sorted(got) != sorted(want):
    errors.append("subjects %s" % sorted(got))
for subject, (frm, to, intl, fmpt, topt, body) in want.items():
    m = got.get(subject)
    if not m:
        continue
    def kludge(key):
        vals = [l[len(key) + 2:] for l in m["lines"] if l.startswith("\x01" + key + " ")]
        return vals[0] if vals else None
    checks = [("from", m["frm"], frm), ("to", m["to"], to),
              ("INTL", kludge("INTL"), intl), ("FMPT", kludge("FMPT"), fmpt),
              ("TOPT", kludge("TOPT"), topt)]
    d_net, d_node = [int(x) for x in intl.split()[0].split(":")[1].split("/")]
    o_net, o_node = [int(x) for x in intl.split()[1].split(":")[1].split("/")]
    checks += [("dest", m["dest"], (d_net, d_node)),
               ("orig", m["orig"], (o_net, o_node))]
    for what, a, b in checks:
        if a != b:
            errors.append("%s: %s is %r, not %r" % (subject, what, a, b))
    plain = [l for l in m["lines"] if not l.startswith("\x01")]
    while plain and plain[-1] == "":
        plain.pop()
    if plain != body:
        errors.append("%s: body of %d lines differs" % (subject, len(plain)))
    if not any(l.startswith("\x01TID: Postlark 1.05") for l in m["lines"]):
        errors.append("%s: no TID line" % subject)
    if not any(l.startswith("\x01Via Postlark 1.05+ on 2:250/7.0 ") for l in m["lines"]):
        errors.append("%s: no Via line" % subject)
if errors:
    print("\n".join(errors))
    sys.exit(1)
PY
echo "pack_crashmail: all checks passed"
