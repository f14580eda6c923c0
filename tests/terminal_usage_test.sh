#!/bin/bash
# The usage screen of postlark on a real terminal (tmux, 80 x 25, read back
# through pyte): texts, colours and cursor on terminals with 256 and with 8
# colours; and the same texts as plain lines when standard output is not a
# terminal.
# Arguments: postlark plkupd plkmake source_dir
set -u
postlark=$(realpath "$1")
source_dir=$(realpath "$4")

source "$source_dir/tests/terminal_env.sh"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1

fail=0

# Row texts of the usage screen, rows 7 to 19 (row 9 empty).
usage_rows=(
  "Usage :"
  "         POSTLARK <options>"
  ""
  "Options : "
  " /SCAN              => SCAN NetMails for F'Attaches and F'REQ(s)"
  " /PACK              => PACK NetMails trough Nodes"
  " /COMPILE           => COMPILE Nodelists"
  " /TRACK             => TRACK NetMails"
  " /MOVESNT           => MOVE SNT/RCVD NetMails"
  " /CHKOLD DAYS=<nn>  => Delete MAIL old than <nn> DAYS"
  " /RECOVER           => Re-Attach ORPHAN MAIL files"
  " /STRIP             => Take a copy of Kill/Sent NetMails"
  " /CONFIG            => run Config SubProgram..."
)

# Title frame blue on light grey (71), banner black on light grey (70),
# subtitle light red on light grey (7C), usage lines light green (0A).
expects=(
  --expect "1:1:71:╓──────"
  --expect "1:80:71:╖"
  --expect "2:1:71:║"
  --expect "2:2:70: Postlark 1.05  (c) 1996 by wren taskel"
  --expect "2:80:71:║"
  --expect "3:2:7C: The Netmail Scanner/Packer/Tracker"
  --expect "4:1:71:╙──────"
  --expect "4:80:71:╜"
  --expect "9:1:-:$(printf '%80s' '')"
  --expect "20:1:-:$(printf '%80s' '')"
)
for i in "${!usage_rows[@]}"; do
  row=$((7 + i))
  text=${usage_rows[$i]}
  [ -z "$text" ] && continue
  expects+=(--expect "$row:1:0A:$text")
  # Nothing after the text on its row.
  rest=$((80 - ${#text}))
  expects+=(--expect "$row:$((${#text} + 1)):-:$(printf '%*s' "$rest" '')")
done

for term in screen-256color xterm-256color screen; do
  if ! "$python" "$term_screen" --term "$term" \
      --wait-for "run Config SubProgram..." \
      --expect-cursor 1,22 --expect-exit 0 "${expects[@]}" \
      -- "$postlark" >/dev/null; then
    echo "FAIL: the usage screen on a $term terminal"
    fail=1
  fi
done

# Not a terminal: the same texts as lines on standard output, nothing else.
printf '%s\n' "${usage_rows[@]}" > want.txt
"$postlark" > got.txt 2> err.txt < /dev/null
code=$?
if [ "$code" != 0 ]; then
  echo "FAIL: headless usage exits with $code"
  fail=1
fi
if ! diff -u want.txt got.txt; then
  echo "FAIL: headless usage lines"
  fail=1
fi
if [ -s err.txt ]; then
  echo "FAIL: headless usage wrote to standard error:"
  cat err.txt
  fail=1
fi

[ "$fail" = 0 ] && echo "ok"
exit "$fail"
