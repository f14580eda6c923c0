#!/usr/bin/env bash
# Whole-program checks of what an old nodelist does, on frozen clocks.
# A list of 1 January 2026 is compiled on 10 April (the list is named as
# old, the index is dated by the list in NODEDATE.PLD); /TRACK /PACK on 11
# April finds the index 100 days old: the "!" lines, and mail from an
# unlisted node and to one is packed, not bounced. On 20 January the same
# index is fresh and the same mail bounces. Without NODEDATE.PLD the
# index's own file time dates it. A /COMPILE of the 1996 world list on a
# 2027 clock names the list as old. Arguments: postlark plkupd plkmake
# source_dir.
set -euo pipefail
postlark=$(realpath "$1") plkmake=$(realpath "$3") source_dir=$4
source "$(dirname "${BASH_SOURCE[0]}")/frozen_clock.sh"
world="$source_dir/tests/data/nodelist/fidonet-1997/nodelist.362.gz"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
fail() { echo "FAIL: $*" >&2; exit 1; }
[ -f "$world" ] || fail "$world not found"

mkdir netmail bad out nodelist
"$plkmake" setup --dir "$work" --netmail "$work/netmail" --bad "$work/bad" \
  --outbound "$work/out" --nodelist "$work/nodelist" --address 2:250/7 \
  --sysop "Joe Sysop" --system "Lark BBS" --segment NODELIST >/dev/null
printf -- '--"@#[ #\xf8\x87\r\n' >postlark.dat  # not a first run
printf '%s\r\n' \
  ';A FidoNet Nodelist for Thursday, January 1, 2026 -- Day number 001 : 00000' \
  'Zone,2,Europe,Somewhere,Zed,-Unpublished-,300,CM' \
  'Host,250,Lark_Net,Lark_Town,Host,-Unpublished-,300,CM' \
  ',7,Lark_BBS,Lark_Town,Joe_Sysop,-Unpublished-,300,CM' \
  ',101,Ann_BBS,Lark_Town,Ann_Sysop,-Unpublished-,300,CM' \
  ',102,Bob_BBS,Lark_Town,Bob_Sysop,-Unpublished-,300,CM' >nodelist/NODELIST.001
list=$work/nodelist/NODELIST.001

frozen_at '2026-04-10 12:00:00' "$postlark" /COMPILE </dev/null >compile.out ||
  fail "/COMPILE exit code"
old_list="Nodelist $list of 01 Jan 2026 is 99 days old... please update it!"
grep -qxF "! 10 Apr 12:00:00 POSTLRK $old_list"$'\r' PLK.LOG ||
  fail "/COMPILE names the old list: $(cat PLK.LOG)"
grep -qxF " 12:00:00 $old_list" compile.out || fail "status line: $(cat compile.out)"
[ "$(cat nodelist/NODEDATE.PLD)" = $'2026-01-01 NODELIST.001\r' ] ||
  fail "NODEDATE.PLD: $(cat -A nodelist/NODEDATE.PLD)"

# Unlisted sender, unlisted destination, both listed; private, kill/sent.
msg() {
  "$plkmake" msg --dir "$work/netmail" --from "$1" --to "$2" --subject "$3" \
    --orig "$4" --dest "$5" --attr 0x0081 --msgid --body "Text of $3" >/dev/null
}
msg "Cy Nobody" "Ann Sysop" "Unlisted sender" 2:250/99 2:250/101
msg "Ann Sysop" "Nobody Here" "Unlisted dest" 2:250/101 2:250/98
msg "Ann Sysop" "Bob Sysop" "Both listed" 2:250/101 2:250/102
mkdir originals && cp netmail/*.msg originals/

# track <frozen time>: a /TRACK /PACK of the three messages as written,
# into an empty bad folder and outbound, with a fresh log.
track() {
  rm -f netmail/* bad/* PLK.LOG
  rm -rf out/*
  cp originals/*.msg netmail/
  frozen_at "$1" "$postlark" /TRACK /PACK </dev/null >track.out 2>track.err ||
    fail "/TRACK /PACK at $1 exit code: $(cat track.err)"
}
hut() { printf 'out/%04x%04x.hut' "$1" "$2"; }

# A hundred days after its list: nothing bounces, the mail goes out.
track '2026-04-11 12:00:00'
stale_index="Nodelist index is 100 days old (lists of 01 Jan 2026)... no message is bounced as unlisted!"
for line in "! 11 Apr 12:00:00 POSTLRK Nodelist $list of 01 Jan 2026 is 100 days old... please update it!" \
            "! 11 Apr 12:00:00 POSTLRK $stale_index" \
            ": 11 Apr 12:00:00 POSTLRK 1.msg Sender 2:250/99 not in the old nodelist, not bounced" \
            ": 11 Apr 12:00:00 POSTLRK 2.msg Destination 2:250/98 not in the old nodelist, not bounced"; do
  grep -qxF "$line"$'\r' PLK.LOG || fail "log line $line: $(cat PLK.LOG)"
done
grep -qxF " 12:00:00 $stale_index" track.out || fail "status line: $(cat track.out)"
# The age lines open the tracking, before its first message.
first=$(grep -n 'POSTLRK  Tracking' PLK.LOG | head -n 1 | cut -d: -f1)
age=$(grep -nF "$stale_index" PLK.LOG | cut -d: -f1)
[ "$age" -lt "$first" ] || fail "the index line comes after tracking began"
if grep -q 'Stripping' PLK.LOG; then fail "a message was stripped: $(cat PLK.LOG)"; fi
[ -z "$(ls bad)" ] || fail "bad folder: $(ls bad)"
[ -z "$(ls netmail)" ] || fail "netmail left: $(ls netmail)"
grep -q 'Unlisted sender' "$(hut 250 101)" || fail "unlisted sender not packed"
grep -q 'Both listed' "$(hut 250 102)" || fail "listed mail not packed"
grep -q 'Unlisted dest' "$(hut 250 98)" || fail "unlisted destination not packed"

# Within its first weeks the same index bounces, without a word of age.
track '2026-01-20 12:00:00'
if grep -q 'days old' PLK.LOG track.out; then fail "fresh index: $(cat PLK.LOG)"; fi
[ "$(grep -c 'Stripping' PLK.LOG)" = 2 ] || fail "two bounces: $(cat PLK.LOG)"
[ "$(ls bad | wc -l)" = 2 ] || fail "bad folder: $(ls bad)"
grep -q 'Both listed' "$(hut 250 102)" || fail "listed mail not packed"
[ ! -e "$(hut 250 98)" ] || fail "bounced mail packed"
[ "$(grep -c 'Msg Bounced on Lark BBS' netmail/*.msg | grep -vc ':0$')" = 4 ] ||
  fail "two bounces and two notices: $(ls netmail)"

# Without its date file, the index is as old as its file.
rm nodelist/NODEDATE.PLD
touch -d '2026-01-01 12:00:00' nodelist/NODELIST.PLD
track '2026-04-11 12:00:00'
grep -qxF "! 11 Apr 12:00:00 POSTLRK Nodelist index is 100 days old (compiled 01 Jan 2026)... no message is bounced as unlisted!"$'\r' PLK.LOG ||
  fail "index by its file time: $(cat PLK.LOG)"
[ -z "$(ls bad)" ] || fail "bad folder: $(ls bad)"
touch -d '2026-04-01 12:00:00' nodelist/NODELIST.PLD
track '2026-04-11 12:00:00'
if grep -q 'Nodelist index is' PLK.LOG; then fail "young index file: $(cat PLK.LOG)"; fi
[ "$(ls bad | wc -l)" = 2 ] || fail "young index file, bad folder: $(ls bad)"

# The 1996 world list compiled on a 2027 clock.
rm nodelist/*
gzip -dc "$world" >nodelist/NODELIST.362
rm -f PLK.LOG
frozen_at '2027-01-05 12:00:00' "$postlark" /COMPILE </dev/null >compile.out ||
  fail "/COMPILE of the world list exit code"
old_world="Nodelist $work/nodelist/NODELIST.362 of 27 Dec 1996 is 10966 days old... please update it!"
grep -qxF "! 05 Jan 12:00:00 POSTLRK $old_world"$'\r' PLK.LOG ||
  fail "world list: $(cat PLK.LOG)"
grep -qxF " 12:00:00 $old_world" compile.out || fail "world list status line"
[ "$(cat nodelist/NODEDATE.PLD)" = $'1996-12-27 NODELIST.362\r' ] ||
  fail "NODEDATE.PLD: $(cat -A nodelist/NODEDATE.PLD)"
echo "stale nodelist: all checks passed"
