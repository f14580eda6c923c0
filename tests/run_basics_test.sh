#!/usr/bin/env bash
# Whole-program checks of the run driver: usage screen, a headless run with
# its log and status lines, exit codes, plkupd, and plkmake's refusals.
# Arguments: postlark plkupd plkmake source_dir.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/frozen_clock.sh"
postlark=$1 plkupd=$2 plkmake=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
fail() { echo "FAIL: $*" >&2; exit 1; }

# No parameters and /STRIP alone: the usage screen, exit 0.
for args in "" "/STRIP"; do
  out=$("$postlark" $args </dev/null) || fail "usage exit code for '$args'"
  grep -q '^Usage :' <<<"$out" || fail "usage text for '$args'"
  grep -q '^ /CHKOLD DAYS=<nn>  => Delete MAIL old than <nn> DAYS$' <<<"$out" ||
    fail "usage option line"
done

# No SETUP.PLD, no terminal: a clear stop naming it and both ways of
# writing one, non-zero, nothing written.
if "$postlark" /PACK </dev/null >out.txt 2>err.txt; then
  fail "a run without SETUP.PLD exited 0"
fi
grep -q 'SETUP.PLD' err.txt || fail "the stop does not name SETUP.PLD"
grep -q 'postlark /CONFIG' err.txt || fail "the stop does not name postlark /CONFIG"
grep -q 'plkmake setup' err.txt || fail "the stop does not name plkmake setup"
[ "$(ls)" = "$(printf 'err.txt\nout.txt')" ] || fail "the stop wrote files: $(ls)"

# The setup program without a terminal: it says it needs one, non-zero.
if "$postlark" /CONFIG </dev/null >out.txt 2>err.txt; then
  fail "a headless /CONFIG exited 0"
fi
grep -q 'needs a terminal' err.txt || fail "headless /CONFIG: $(cat err.txt)"
[ "$(ls)" = "$(printf 'err.txt\nout.txt')" ] || fail "/CONFIG wrote files: $(ls)"
rm -f out.txt err.txt

mkdir netmail bad out nodelist
"$plkmake" setup --dir "$work" --netmail "$work/netmail" --bad "$work/bad" \
  --outbound "$work/out" --nodelist "$work/nodelist" --address 2:250/101
[ "$(stat -c %s SETUP.PLD)" = 1527 ] || fail "SETUP.PLD size"

# A frozen clock: the status lines below name one second, however slow
# the machine.
frozen "$postlark" /CHKOLD DAYS=7 </dev/null >out.txt ||
  fail "run exit code"
grep -qx ' 14:02:09 Starting up Postlark 1.05' out.txt || fail "status line"
grep -qx ' 14:02:09 MainZone is 2:\*' out.txt || fail "main zone status line"
grep -qx ' 14:02:09 Scanned 0 NetMails' out.txt || fail "scanned status line"
printf '\r\n+ 05 Mar 14:02:09 POSTLRK Begin, Postlark 1.05\r\n' > want.log
grep -q 'CHKOLD activated' PLK.LOG || fail "CHKOLD line"
head -c "$(stat -c %s want.log)" PLK.LOG | cmp -s - want.log || fail "begin line"
tail -c 45 PLK.LOG | od -c | grep -q 'E   n   d   ,' || fail "end line"

# An empty netmail folder: its status line ends like the others, so the
# last one stands on a line of its own.
rm netmail/*
frozen "$postlark" /CHKOLD DAYS=7 </dev/null >out.txt ||
  fail "run exit code"
tail -n 2 out.txt | diff - <(printf 'Nothing to renumber\n 14:02:09 End.\n') ||
  fail "renumber status line"

# A log folder that does not exist: a clear message, non-zero.
"$plkmake" setup --dir "$work" --netmail "$work/netmail" --log "$work/nolog/x.log"
if "$postlark" /PACK </dev/null >out.txt 2>err.txt; then fail "missing log dir exited 0"; fi
grep -q 'Unable to open the LOGFile' err.txt || fail "log failure text"

# plkupd converts an old routing table once.
python3 - <<'PY'
rec = bytearray(775)
def put(at, s):
    rec[at] = len(s); rec[at+1:at+1+len(s)] = s.encode()
put(0, "2:250/0.0"); put(31, "2:250/*.*")
open("pack.pld", "wb").write(bytes(rec) * 2 + b"xx")
open("postlark.dat", "wb").write(b'--"@@[ #\xf8\x87\r\n')
PY
"$plkupd" >/dev/null || fail "plkupd exit code"
[ "$(stat -c %s pack.pld)" = 1568 ] || fail "converted size"
[ "$(head -c 5 postlark.dat | tail -c 1)" = "#" ] || fail "flag not set"
"$plkupd" >/dev/null && [ "$(stat -c %s pack.pld)" = 1568 ] || fail "second plkupd"
# plkmake refuses a malformed attribute word, naming it, exit 2.
for attr in zz 0x10000 ""; do
  rc=0
  "$plkmake" msg --dir "$work/netmail" --from a --to b --subject s \
    --orig 2:250/1 --dest 2:250/2 --attr "$attr" >/dev/null 2>err.txt || rc=$?
  [ "$rc" = 2 ] || fail "plkmake --attr '$attr' exit $rc"
  grep -qF -- "plkmake msg: --attr \"$attr\": not a word" err.txt ||
    fail "plkmake --attr '$attr': $(cat err.txt)"
done
# Status lines into a pipe whose reader has gone: the run goes on to its
# end, every message is packed, the log is closed, no busy flag is left.
rm -rf netmail/* bad/* out/* PLK.LOG
"$plkmake" setup --dir "$work" --log "$work/PLK.LOG" --netmail "$work/netmail" --bad "$work/bad" \
  --outbound "$work/out" --nodelist "$work/nodelist" --address 2:250/101 >/dev/null
for n in 1 2 3 4 5 6 7 8; do
  "$plkmake" msg --dir "$work/netmail" --from a --to b --subject "s$n" \
    --orig 2:250/101 --dest 2:250/$((n % 3 + 2)) --msgid --body "t$n" >/dev/null
done
set +e
"$postlark" /PACK </dev/null | head -c 1 >/dev/null
rc=${PIPESTATUS[0]}
set -e
[ "$rc" = 0 ] || fail "run into a closed pipe exit $rc"
[ -z "$(ls netmail)" ] || fail "left in netmail: $(ls netmail | tr '\n' ' ')"
[ "$(ls bad | wc -l)" = 8 ] || fail "bad/sent copies: $(ls bad | wc -l)"
[ -z "$(find out -name '*.bsy')" ] || fail "busy flag left"
tail -c 45 PLK.LOG | od -c | grep -q 'E   n   d   ,' || fail "no end line"
# Standard input, output and error closed (a crontab line ending in
# `>&- 2>&-`): the status lines go nowhere, never into a file the run
# opens (the journal, a packet, a message), and the journal is gone at the
# end. So do the messages of plkmake and plkupd.
rm -rf netmail/* bad/* out/* PLK.LOG
for n in 1 2 3; do
  "$plkmake" msg --dir "$work/netmail" --from a --to b --subject "s$n" \
    --orig 2:250/101 --dest 2:250/2 --msgid --body "t$n" <&- >&- 2>&- ||
    fail "plkmake msg with closed streams"
done
[ "$(ls netmail | wc -l)" = 3 ] || fail "plkmake msg wrote: $(ls netmail)"
"$postlark" /PACK <&- >&- 2>&- || fail "run with closed streams exit $?"
[ ! -e postlark.jnl ] || fail "journal left: $(od -c postlark.jnl | head -3)"
[ -z "$(ls netmail)" ] || fail "left in netmail: $(ls netmail | tr '\n' ' ')"
stray=$(grep -rl 'Detected a Msg\|Starting up\|Scanned' . --exclude=PLK.LOG \
  --exclude=out.txt --exclude=err.txt --exclude=want.log || true)
[ -z "$stray" ] || fail "status lines written into $stray"
"$plkupd" <&- >&- 2>&- || fail "plkupd with closed streams exit $?"
echo "run basics: all checks passed"
