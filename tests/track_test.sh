#!/usr/bin/env bash
# Whole-program checks of /COMPILE and /TRACK on the FidoNet world nodelist
# of 27 December 1996 (six zones): bounces, the bad folder and the
# operator's notices; listed mail of every zone goes out untouched; a bounce
# packed by postlark tosses cleanly in crashmail; a run-time failure of a
# headless run ends non-zero with its error on stderr. The runs are on a
# clock of the list's week: on today's, the list is old and nothing is
# bounced. Arguments: postlark plkupd plkmake source_dir.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/frozen_clock.sh"
postlark=$1 plkmake=$3 source_dir=$4
week_of_list() { frozen_at '1997-01-02 12:00:00' "$@"; }
nodelist="$source_dir/tests/data/nodelist/fidonet-1997/nodelist.362.gz"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
fail() { echo "FAIL: $*" >&2; exit 1; }
[ -f "$nodelist" ] || fail "$nodelist not found"

mkdir netmail bad out nodelist
gzip -dc "$nodelist" >nodelist/NODELIST.362
"$plkmake" setup --dir "$work" --netmail "$work/netmail" --bad "$work/bad" \
  --outbound "$work/out" --nodelist "$work/nodelist" \
  --address 2:2448/44 --address 3:633/900 \
  --sysop "Joe Sysop" --system "Lark BBS" --segment NODELIST
printf -- '--"@#[ #\xf8\x87\r\n' > postlark.dat  # not a first run

week_of_list "$postlark" /COMPILE </dev/null >compile.out || fail "/COMPILE exit code"
# 33,699 entries, each 6 bytes; every Zone line of the world list counts.
[ "$(stat -c %s nodelist/NODELIST.PLD)" = 202194 ] ||
  fail "index size $(stat -c %s nodelist/NODELIST.PLD)"
grep -qF "POSTLRK Compiling $work/nodelist/NODELIST.362" PLK.LOG ||
  fail "compiling log line"

# One message: name from, name to, subject, origin, destination, attribute.
msg() {
  "$plkmake" msg --dir "$work/netmail" --from "$1" --to "$2" --subject "$3" \
    --orig "$4" --dest "$5" --attr "$6" --msgid --body "Text of $3" >/dev/null
}
ks=0x0081  # private, kill/sent: packed mail leaves no sent copy behind
msg "Ann Two"    "Ole Two"   "Listed 2 to 2"   2:234/242   2:5054/69  $ks
msg "Amy Three"  "Ivo Four"  "Listed 3 to 4"   3:771/900   4:904/80   $ks
msg "Abe Five"   "Wu Six"    "Listed 5 to 6"   5:7106/32   6:724/18   $ks
msg "Al One"     "Hold Two"  "Listed 1 to 2"   1:129/332   2:331/385  $ks
msg "Down Two"   "Li Six"    "Down 2 to 6"     2:200/443   6:720/406  $ks
msg "Cy Nobody"  "Bob Dest"  "Unlisted sender" 2:250/99    2:5054/69  $ks
msg "Dee Three"  "Nobody One" "Unlisted dest"  3:712/857   1:1/999    $ks
msg "Ed Nowhere" "Fay Nowhere" "Both unlisted" 4:900/999   6:700/999  $ks
msg "Joe Sysop"  "Ann Two"   "Local unlisted"  2:250/99    2:234/242  0x0181
msg "ArcMail"    "Joe Sysop" "x.arc"           2:250/99    2:234/242  0x0001
mkdir originals && cp netmail/*.msg originals/

# Every stored message of a folder as one line: file, from, to, subject,
# destination net/node, then the text with ^A as "^A", CR as "|" and LF
# (which crashmail adds after CR) dropped.
dump() {
  python3 - "$1" <<'PY'
import os, re, struct, sys
d = sys.argv[1]
key = lambda n: int(re.match(r"\d+", n).group())
for n in sorted((n for n in os.listdir(d) if n.endswith(".msg")), key=key):
    b = open(os.path.join(d, n), "rb").read()
    f = lambda at, size: b[at:at + size].split(b"\0")[0].decode("latin-1")
    dnode, onode = struct.unpack_from("<HH", b, 166)
    onet, dnet = struct.unpack_from("<HH", b, 172)
    text = b[190:].split(b"\0")[0].decode("latin-1")
    text = text.replace("\x01", "^A").replace("\r", "|").replace("\n", "")
    print("%s;%s;%s;%s;%d/%d;%s" % (n, f(0, 36), f(36, 36), f(72, 72),
                                    dnet, dnode, text))
PY
}

week_of_list "$postlark" /TRACK /PACK </dev/null >run1.out 2>run1.err || fail "/TRACK /PACK exit code"
dump netmail >netmail1.txt
dump bad >bad1.txt

# The three bounced messages are in the bad folder, byte for byte.
[ "$(ls bad | wc -l)" = 3 ] || fail "bad folder: $(ls bad)"
for n in 6 7 8; do
  found=no
  for f in bad/*.msg; do cmp -s "originals/$n.msg" "$f" && found=yes; done
  [ $found = yes ] || fail "message $n is not whole in the bad folder"
done
# Left in netmail: ArcMail's message, three bounces, three notices.
[ "$(wc -l <netmail1.txt)" = 7 ] || fail "netmail after run 1: $(cat netmail1.txt)"
grep -q ';ArcMail;Joe Sysop;x.arc;' netmail1.txt || fail "ArcMail message"
bounce() {  # to-name, destination net/node, origin zone:net/node
  grep -F ";Postlark;$1;Msg Bounced on Lark BBS;$2;" netmail1.txt |
    grep -F "^AINTL " | grep -F " $3|" || fail "bounce to $1 at $2 from $3"
}
b1=$(bounce "Bob Dest" 5054/69 2:2448/44)
b2=$(bounce "Dee Three" 712/857 3:633/900)
b3=$(bounce "Fay Nowhere" 700/999 3:633/900)
grep -qF "^AINTL 2:5054/69 2:2448/44|" <<<"$b1" || fail "INTL of bounce 1"
grep -qF "^AINTL 6:700/999 3:633/900|" <<<"$b3" || fail "INTL of bounce 3"
grep -q "isn't listed the SENDER of this msg" <<<"$b1" || fail "sender head"
grep -q "isn't listed the DESTINATION of your msg" <<<"$b2" || fail "dest head"
grep -q "isn't listed the SENDER of this msg" <<<"$b3" || fail "both: sender head"
grep -qF "|.INTL 2:5054/69 2:250/99|" <<<"$b1" || fail "quoted control line"
grep -qF "|Text of Unlisted sender|" <<<"$b1" || fail "quoted text"
grep -qF "| Greetings! Joe Sysop|" <<<"$b1" || fail "bounce tail"
[ "$(grep -c ';Postlark;Joe Sysop;Msg Bounced on Lark BBS;' netmail1.txt)" = 3 ] ||
  fail "three notices"
grep -qF "|From or To : Bob Dest|INTL       : 2:5054/69 2:250/99|From Addr. : 2:5054/69|Point      : 0|" netmail1.txt ||
  fail "notice lines"
grep -qF "|Nodelists checked :|#NODELIST|" netmail1.txt || fail "nodelists in the notice"

# Listed mail of every zone went out; bounced mail did not.
hut() { printf '%04x%04x.hut' "$1" "$2"; }
for p in "out/$(hut 5054 69)" "out.004/$(hut 904 80)" "out.006/$(hut 724 18)" \
         "out/$(hut 331 385)" "out.006/$(hut 720 406)" "out/$(hut 234 242)"; do
  [ -f "$p" ] || fail "no packet $p: $(find out* -type f)"
done
for p in "out.001/$(hut 1 999)" "out.006/$(hut 700 999)"; do
  [ ! -e "$p" ] || fail "bounced message packed into $p"
done
grep -q 'Listed 2 to 2' "out/$(hut 5054 69)" || fail "listed message not in its packet"
if grep -q 'Unlisted sender' "out/$(hut 5054 69)"; then fail "bounced message packed"; fi
grep -q 'Local unlisted' "out/$(hut 234 242)" || fail "local message not packed"
for n in 1 2 3 4 5; do
  grep -q "Tracking $n.msg" PLK.LOG || fail "message $n not tracked"
done
[ "$(grep -c 'Stripping BadMsg...' PLK.LOG)" = 2 ] || fail "sender strips"
[ "$(grep -c 'Stripping msg...' PLK.LOG)" = 1 ] || fail "destination strips"
grep -q '^: .* POSTLRK 9.msg Local message, skip!' PLK.LOG || fail "local skip line"
if grep -q 'Tracking 10.msg' PLK.LOG; then fail "ArcMail tracked"; fi
grep -qx ' [0-9:]* Tracking 6.msg' run1.out || fail "status line"

# The next run packs the bounces (written here, so local: not tracked)
# and leaves the notices, which are for the system itself.
week_of_list "$postlark" /TRACK /PACK </dev/null >run2.out || fail "second run exit code"
dump netmail >netmail2.txt
[ "$(wc -l <netmail2.txt)" = 4 ] || fail "netmail after run 2: $(cat netmail2.txt)"
[ "$(grep -c ';Postlark;Joe Sysop;Msg Bounced on Lark BBS;' netmail2.txt)" = 3 ] ||
  fail "notices after run 2"
[ -f "out.003/$(hut 712 857)" ] || fail "bounce to 3:712/857 not packed"
[ -f "out.006/$(hut 700 999)" ] || fail "bounce to 6:700/999 not packed"
grep -q 'Msg Bounced on Lark BBS' "out/$(hut 5054 69)" || fail "bounce 1 not packed"

# crashmail, as the node the first bounce is for, tosses that packet.
if [ -x /usr/bin/crashmail ]; then
  mkdir cm cm/in cm/out cm/tmp cm/netmail cm/bad
  cp "out/$(hut 5054 69)" cm/in/00000001.pkt
  cat >cm/cm.prefs <<EOF
SYSOP "Ole Two"
LOGFILE "$work/cm/crashmail.log"
LOGLEVEL 6
DUPEFILE "$work/cm/dupes" 200
DUPEMODE IGNORE
DEFAULTZONE 2
INBOUND "$work/cm/in"
OUTBOUND "$work/cm/out"
TEMPDIR "$work/cm/tmp"
CREATEPKTDIR "$work/cm/tmp"
PACKETDIR "$work/cm/out"
STATSFILE "$work/cm/stats"
NOROUTE
AKA 2:5054/69.0
DOMAIN "FidoNet"
NETMAIL "NETMAIL" 2:5054/69.0 MSG "$work/cm/netmail"
AREA "BAD" 2:5054/69.0 MSG "$work/cm/bad"
EOF
  (cd cm && /usr/bin/crashmail SETTINGS "$work/cm/cm.prefs" TOSS >toss.out 2>&1) ||
    fail "crashmail: $(cat cm/toss.out)"
  [ ! -e cm/in/00000001.pkt.bad ] || fail "crashmail refused the packet: $(cat cm/crashmail.log)"
  [ -z "$(ls cm/bad)" ] || fail "crashmail put mail in BAD: $(cat cm/crashmail.log)"
  dump cm/netmail >tossed.txt
  [ "$(wc -l <tossed.txt)" = 2 ] || fail "tossed: $(cat tossed.txt) $(cat cm/crashmail.log)"
  t=$(grep -F ';Postlark;Bob Dest;Msg Bounced on Lark BBS;5054/69;' tossed.txt) ||
    fail "bounce not tossed: $(cat tossed.txt)"
  grep -qF "^AINTL 2:5054/69 2:2448/44|" <<<"$t" || fail "tossed INTL"
  grep -qF "|Bounced Message follows|" <<<"$t" || fail "tossed head"
  grep -qF "|.INTL 2:5054/69 2:250/99|" <<<"$t" || fail "tossed quote"
  grep -qF "| Greetings! Joe Sysop|" <<<"$t" || fail "tossed tail"
  grep -qF "|--- Postlark 1.05+|" <<<"$t" || fail "tossed tear line"
else
  echo "crashmail not installed: toss check skipped"
fi

# A headless run that fails: a folder stands where the run's journal of
# the message being sent goes, so nothing can be sent. The error goes to
# stderr and the exit code.
mkdir postlark.jnl
msg "Ann Two" "Ole Two" "Cannot pack" 2:234/242 2:5054/69 $ks
set +e
"$postlark" /PACK </dev/null >fail.out 2>fail.err
code=$?
set -e
[ $code -ne 0 ] || fail "a failed run exited 0"
grep -qx " Error Code : $code " fail.err || fail "error text: $(cat fail.err)"
grep -qx " Please Contact wren Taskel! NOW!" fail.err || fail "second error line"
grep -q "! .* POSTLRK  Error Code : $code" PLK.LOG || fail "error log line"
dump netmail | grep -q ';Postlark;wren taskel;Error...;' || fail "no error report"
echo "track: all checks passed"
