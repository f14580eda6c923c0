#!/usr/bin/env bash
# Whole-program check of the scan pass: a netmail folder as a mail editor
# leaves it (sent, received, kill/sent in transit, plain, and a file whose
# name is no number), one headless `postlark /STRIP /MOVESNT REC=<dir>`,
# then the bad/sent folder, the REC= folder, the renumbered netmail folder,
# the log, the status lines and the exit code. Arguments: postlark plkupd
# plkmake source_dir.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/frozen_clock.sh"
postlark=$1 plkmake=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
fail() { echo "FAIL: $*" >&2; exit 1; }

mkdir netmail bad out
"$plkmake" setup --dir "$work" --netmail "$work/netmail" --bad "$work/bad" \
  --outbound "$work/out" --address 2:250/101 >/dev/null
printf -- '--"@#[ #\xf8\x87\r\n' >postlark.dat  # not a first run

msg() {  # number attribute subject
  "$plkmake" msg --dir "$work/netmail" --number "$1" --attr "$2" \
    --subject "$3" --from "Alice Sender" --to "Bob Receiver" \
    --orig 2:250/101 --dest 2:250/5 --msgid --body "Text of $3" >/dev/null
}
msg 2 0x0189 "Sent one"          # sent, kill/sent, private, local
msg 3 0x0105 "Received one"      # received, private, local
msg 5 0x00A1 "In transit"        # kill/sent, in transit, private
msg 8 0x0101 "Plain one"         # private, local
cp netmail/2.msg sent.orig
cp netmail/3.msg received.orig
cp netmail/5.msg transit.orig
cp netmail/8.msg plain.orig
printf 'not a message' >netmail/ABC.MSG
printf 'old' >bad/10.msg

code=0
frozen "$postlark" /STRIP /MOVESNT "REC=$work/rcvd" \
  </dev/null >out.txt 2>err.txt || code=$?
[ "$code" = 0 ] || fail "exit code $code: $(cat err.txt)"

# The bad/sent folder: the sent message moved in after the highest number
# there, its attribute byte 0x0A; then the /STRIP copy, byte for byte.
[ "$(ls bad | sort -n | tr '\n' ' ')" = "10.msg 11.msg 12.msg " ] ||
  fail "bad folder holds: $(ls bad)"
[ "$(od -An -tx1 -j186 -N1 bad/11.msg | tr -d ' ')" = 0a ] ||
  fail "moved sent mail not marked 0x0A"
cmp -s <(head -c 186 sent.orig) <(head -c 186 bad/11.msg) &&
  cmp -s <(tail -c +188 sent.orig) <(tail -c +188 bad/11.msg) ||
  fail "moved sent mail changed beyond its attribute byte"
cmp -s transit.orig bad/12.msg || fail "/STRIP copy differs"

# The REC= folder: created, holding the received message as it was.
[ "$(ls rcvd)" = "1.msg" ] || fail "rcvd folder holds: $(ls rcvd 2>&1)"
cmp -s received.orig rcvd/1.msg || fail "received message changed"

# The netmail folder: what stayed (the stripped and the plain message)
# renumbered 1, 2 in their order; ABC.MSG keeps its name.
[ "$(ls netmail | sort | tr '\n' ' ')" = "1.msg 2.msg ABC.MSG " ] ||
  fail "netmail folder holds: $(ls netmail)"
cmp -s transit.orig netmail/1.msg || fail "netmail 1.msg is not the stripped one"
cmp -s plain.orig netmail/2.msg || fail "netmail 2.msg is not the plain one"
[ "$(cat netmail/ABC.MSG)" = "not a message" ] || fail "ABC.MSG changed"

# The log, in order, without its line ends.
tr -d '\r' <PLK.LOG | sed -n '/MainZone/,/End, Postlark/p' >log.txt
cat >want.txt <<EOF
+ 05 Mar 14:02:09 POSTLRK MainZone is 2:*
* 05 Mar 14:02:09 POSTLRK Moving 2.msg in Sent directory...
+ 05 Mar 14:02:09 POSTLRK Moving 3.msg in $work/rcvd/1.msg
@ 05 Mar 14:02:09 POSTLRK Stripping 5.msg
@ 05 Mar 14:02:09 POSTLRK From : Alice Sender
@ 05 Mar 14:02:09 POSTLRK To   : Bob Receiver
@ 05 Mar 14:02:09 POSTLRK Subj : In transit
@ 05 Mar 14:02:09 POSTLRK  - 
! 05 Mar 14:02:09 POSTLRK ABC.MSG is not a numbered message, left alone
: 05 Mar 14:02:09 POSTLRK Scanned 5 NetMails
+ 05 Mar 14:02:09 POSTLRK End, Postlark 1.05
EOF
diff want.txt log.txt >&2 || fail "log lines"
grep -q '> 05 Mar 14:02:09 POSTLRK op : MOVESNT activated' PLK.LOG ||
  fail "MOVESNT not logged as activated"

# The status lines on standard output, paths as they are on disk.
grep -qxF " 14:02:09 Moving 2.msg in Sent directory as $work/bad/11.msg..." out.txt ||
  fail "sent status line: $(cat out.txt)"
grep -qxF " 14:02:09 Moving 3.msg in $work/rcvd/1.msg" out.txt ||
  fail "REC= status line"
grep -qxF " 14:02:09 Scanned 5 NetMails" out.txt || fail "scanned status line"

# A second run finds nothing more to move and keeps the numbers.
"$postlark" /STRIP /MOVESNT "REC=$work/rcvd" </dev/null >/dev/null ||
  fail "second run exit code"
[ "$(ls netmail | sort | tr '\n' ' ')" = "1.msg 2.msg ABC.MSG " ] ||
  fail "second run changed netmail: $(ls netmail)"
[ "$(ls rcvd)" = "1.msg" ] || fail "second run changed rcvd"
echo "scan pass: all checks passed"
