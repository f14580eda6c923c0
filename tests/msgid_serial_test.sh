#!/usr/bin/env bash
# Every MSGID postlark writes is its own: bounces and notices of the same
# names and subject, all in one second of a frozen clock, in one run, in
# the next run of the same second, and in a run whose clock is set back a
# year. The serials' state in the working directory is one line, and a
# damaged one is named in the log and written anew.
# Arguments: postlark plkupd plkmake source_dir.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/frozen_clock.sh"
postlark=$(realpath "$1") plkmake=$(realpath "$3")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
cd "$work"
mkdir netmail bad out nodelist
"$plkmake" setup --dir "$work" --netmail "$work/netmail" --bad "$work/bad" \
  --outbound "$work/out" --nodelist "$work/nodelist" \
  --address 2:250/7 --address 2:250/7.1 \
  --sysop "Joe Sysop" --system "Lark BBS" --segment NODELIST >/dev/null
printf -- '--"@#[ #\xf8\x87\r\n' >postlark.dat  # not a first run
printf '%s\r\n' "Zone,2,Zone_Two,Europe,Zed,-Unpublished-,300,CM" \
  "Host,250,Lark_Net,Lark_Town,Host,-Unpublished-,300,CM" \
  ",7,Lark_BBS,Lark_Town,Joe_Sysop,-Unpublished-,300,CM" \
  ",101,Ann_BBS,Lark_Town,Ann_Sysop,-Unpublished-,300,CM" >nodelist/NODELIST.065
frozen "$postlark" /COMPILE </dev/null >/dev/null || fail "/COMPILE"

# Twenty messages from the same unlisted sender with the same names and
# subject: each run bounces all of them.
bounced_run() {  # FAKETIME of the run
  for _ in $(seq 20); do
    "$plkmake" msg --dir netmail --from "Cy Nobody" --to "Ann Sysop" \
      --subject "Hello" --orig 2:250/99 --dest 2:250/101 --attr 0x0001 \
      --body "Text" >/dev/null
  done
  LD_PRELOAD=$libfaketime FAKETIME="$1" "$postlark" /TRACK </dev/null \
    >run.out 2>&1 || fail "run at $1: $(cat run.out)"
}
msgids() {
  for f in netmail/*.msg; do
    tr '\r' '\n' <"$f" | grep -a '^.MSGID: ' || true
  done
}
bounced_run '2026-03-05 14:02:09'
[[ $(msgids | wc -l) == 40 ]] || fail "first run: $(msgids | wc -l) MSGIDs"
[[ $(msgids | sort -u | wc -l) == 40 ]] ||
  fail "first run, twice: $(msgids | sort | uniq -d | head -3)"
# Named from the main address, in the zone of the bounces.
[[ $(msgids | grep -c '^.MSGID: 2:250/7 [0-9A-F]\{8\}$') == 40 ]] ||
  fail "MSGID form: $(msgids | head -3)"
grep -qx '[0-9]\+' postlark.ids || fail "state: $(od -c postlark.ids | head)"
[[ $(wc -l <postlark.ids) == 1 ]] || fail "state lines: $(cat postlark.ids)"
first_bound=$(cat postlark.ids)

bounced_run '2026-03-05 14:02:09'
bounced_run '2025-03-05 14:02:09'
[[ $(msgids | wc -l) == 120 ]] || fail "three runs: $(msgids | wc -l) MSGIDs"
[[ $(msgids | sort -u | wc -l) == 120 ]] ||
  fail "three runs, twice: $(msgids | sort | uniq -d | head -3)"
(( $(cat postlark.ids) > first_bound )) || fail "the state went back"
if grep -q 'postlark.ids' PLK.LOG; then
  fail "a sound state named in the log"
fi

# A damaged state: said in the log, and written anew.
printf 'garbage' >postlark.ids
bounced_run '2026-03-06 10:00:00'
damaged='POSTLRK postlark.ids is damaged: MSGID serials go on from the clock'
grep -q "^! .* $damaged" PLK.LOG ||
  fail "damaged state not logged: $(grep '^!' PLK.LOG)"
grep -qx '[0-9]\+' postlark.ids || fail "state not written anew"
[[ $(msgids | sort -u | wc -l) == 160 ]] ||
  fail "after the damaged state: $(msgids | sort | uniq -d | head -3)"
echo "msgid_serial: all checks passed"
