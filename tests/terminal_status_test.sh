#!/bin/bash
# The status screen of a run on a real terminal (tmux, 80 x 25, read back
# through pyte). The run is held on the screen by the question of a missing
# nodelist folder, so the screen can be read while the run is in progress;
# answering "n" lets it end.
# Arguments: postlark plkupd plkmake source_dir
set -u
postlark=$(realpath "$1")
plkmake=$(realpath "$3")
source_dir=$(realpath "$4")

source "$source_dir/tests/terminal_env.sh"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1
mkdir netmail
"$plkmake" setup --dir "$work" --netmail "$work/netmail" \
  --nodelist "$work/nl" --address 2:250/101 || exit 1
rmdir "$work/nl"  # plkmake setup makes the folders it is given

env_name="$(uname -s) $(uname -r | sed -E 's/^([0-9]+)(\.([0-9]+))?.*/\1\2/')"
inside=$(printf '%76s' '')
expects=(
  # Title box, banner, subtitle, environment name blinking black on grey.
  --expect "1:1:71:╓────"
  --expect "2:2:70: Postlark 1.05  (c) 1996 by wren taskel"
  --expect "3:2:7C: The Netmail Scanner/Packer/Tracker"
  --expect "3:40:F0:$env_name Detected"
  # Background, status frame, progress frame (empty: no scan pass draws a
  # bar in a /COMPILE run), bottom rule.
  --expect "5:1:03:░░░░░░░░"
  --expect "6:2:0E:╓────"
  --expect "15:79:0E:╜"
  --expect "18:2:0E:╓────"
  --expect "19:2:0E:║${inside}║"
  --expect "20:2:0E:║${inside}║"
  --expect "24:1:01:────────"
  # The question box over the status window.
  --expect "7:25:0B:╓"
  --expect "11:28:0E:       (Y/n) ?"
)
out=$("$python" "$term_screen" --wait-for "Not Exist" "${expects[@]}" \
  -- "$postlark" /COMPILE)
rc=$?
if [ $rc -ne 0 ]; then
  echo "$out"
  echo "FAIL: status screen (term_screen exit $rc)"
  exit 1
fi
# The status lines under the box: a blank, the time, the text.
echo "$out" | grep -qE '^░║ [0-9]{2}:[0-9]{2}:[0-9]{2} Starting up' ||
  { echo "$out"; echo "FAIL: status line"; exit 1; }
# Answering "n" lets the run end without making the folder, and so
# without a segment to compile (exit 65). (The run above ended when its
# terminal went away, which takes the default answer.)
rm -rf nl
"$python" "$term_screen" --wait-for "Not Exist" --keys n --expect-exit 65 \
  -- "$postlark" /COMPILE >/dev/null || { echo "FAIL: answering n"; exit 1; }
[ -d nl ] && { echo "FAIL: answered n, yet the folder was made"; exit 1; }
grep -q 'End, Postlark 1.05' PLK.LOG || { echo "FAIL: the run did not end"; exit 1; }
# A terminal that cannot place the cursor (TERM=dumb) showed the frames as a
# jumble: the run writes its status lines as plain lines there.
out=$("$python" "$term_screen" --expect-exit 0 -- \
  env TERM=dumb "$postlark" /PACK) || { echo "$out"; echo "FAIL: TERM=dumb"; exit 1; }
echo "$out" | grep -qE '^ [0-9]{2}:[0-9]{2}:[0-9]{2} Scanned [0-9]+ NetMails$' ||
  { echo "$out"; echo "FAIL: no plain status line on TERM=dumb"; exit 1; }
echo "$out" | grep -q '[╓║░]' && { echo "$out"; echo "FAIL: frames on TERM=dumb"; exit 1; }
# A run started in the background of a shell with job control (`&`) is
# not the terminal's: it draws nothing and writes plain lines, instead of
# being stopped by the terminal when it takes it (and holding the run lock
# until someone brings it back).
out=$("$python" "$term_screen" --expect-exit 0 -- bash -c '
  set -m
  "$0" /CHKOLD DAYS=30 &
  pid=$!
  for _ in $(seq 100); do
    state=$(ps -o stat= -p "$pid") || break
    case $state in T*) kill -KILL "$pid"; echo "stopped in the background"; exit 9;; esac
    sleep 0.1
  done
  wait "$pid"' "$postlark") ||
  { echo "$out"; echo "FAIL: a run in the background"; exit 1; }
echo "$out" | grep -qE '^ [0-9]{2}:[0-9]{2}:[0-9]{2} Scanned 0 NetMails$' ||
  { echo "$out"; echo "FAIL: no plain status line in the background"; exit 1; }
echo "terminal status screen: all checks passed"
