#!/bin/bash
# The end of a run on a real terminal (tmux, 80 x 25, read back through
# pyte): the screen is cleared and the run's summary stays on it after the
# program has ended; without a terminal the output has no such lines.
# A run over a few hundred messages, so that the status screen is drawn at
# its pace while the run goes on.
# Arguments: postlark plkupd plkmake source_dir
set -u
postlark=$(realpath "$1")
plkmake=$(realpath "$3")
source_dir=$(realpath "$4")

source "$source_dir/tests/terminal_env.sh"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1
mkdir netmail bad out files
"$plkmake" setup --dir "$work" --netmail "$work/netmail" --bad "$work/bad" \
  --outbound "$work/out" --address 2:250/101 >/dev/null || exit 1
printf -- '--"@#[ #\xf8\x87\r\n' >postlark.dat  # not a first run
echo report >files/report.txt

# 300 kill/sent netmails to 2:250/5, a local file attach to 2:250/7 and a
# message addressed to this system (scanned, not packed).
lay_netmail() {
  rm -rf netmail out && mkdir netmail out
  python3 "$source_dir/bench/gen_netmail.py" netmail 300 --nodes 1 \
    --zone 2 --net 250 --attr 0x0080 >/dev/null || exit 1
  "$plkmake" msg --dir netmail --number 400 --from Sysop --to Bob \
    --subject "$work/files/report.txt" --orig 2:250/101 --dest 2:250/7 \
    --attr 0x0110 >/dev/null || exit 1
  "$plkmake" msg --dir netmail --number 401 --from Bob --to Sysop \
    --subject Hello --orig 2:250/7 --dest 2:250/101 >/dev/null || exit 1
}

lay_netmail
summary=(
  "Postlark 1.05: Scanned 302 NetMails"
  " Packed 301, bounced 0, attached 1, requested 0"
  " Errors and warnings (\"!\" lines) in $work/PLK.LOG: 0"
)
out=$("$python" "$term_screen" --timeout 30 --expect-exit 0 \
  --expect "1:1:-:${summary[0]}" --expect "2:1:-:${summary[1]}" \
  --expect "3:1:-:${summary[2]}" --expect-cursor 1,4 \
  -- "$postlark" /SCAN /PACK)
rc=$?
if [ $rc -ne 0 ]; then
  echo "$out"
  echo "FAIL: the summary on the terminal (term_screen exit $rc)"
  exit 1
fi
# Nothing else stays: the rows under the summary are empty.
rows=$(echo "$out" | sed -n '4,25p' | tr -d ' \n')
[ -z "$rows" ] || { echo "$out"; echo "FAIL: more than the summary stays"; exit 1; }
[ "$(ls netmail)" = "1.msg" ] || { ls netmail; echo "FAIL: the run did not pack"; exit 1; }
grep -q 'End, Postlark 1.05' PLK.LOG || { echo "FAIL: the run did not end"; exit 1; }

# Without a terminal the status lines are all there is.
lay_netmail
out=$("$postlark" /SCAN /PACK </dev/null) || { echo "FAIL: headless run"; exit 1; }
echo "$out" | grep -qE '^ [0-9:]{8} Scanned 302 NetMails$' ||
  { echo "$out" | tail; echo "FAIL: no status lines without a terminal"; exit 1; }
echo "$out" | grep -q 'Postlark 1.05: Scanned\|Errors and warnings' &&
  { echo "$out" | tail; echo "FAIL: a summary without a terminal"; exit 1; }
echo "terminal summary: all checks passed"
