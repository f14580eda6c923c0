#!/bin/bash
# The setup program on a real terminal (tmux, read back through pyte): a
# first configuration typed and saved by `postlark /CONFIG`, compared byte
# for byte with the SETUP.PLD plkmake writes for the same settings and then
# used by a run; a run that finds no SETUP.PLD; a terminal too small; a
# resize; the colours on an 8-colour terminal; the shell.
# Arguments: postlark plkupd plkmake source_dir
set -u
postlark=$(realpath "$1")
plkmake=$(realpath "$3")
source_dir=$(realpath "$4")

source "$source_dir/tests/terminal_env.sh"
# The run on the new configuration goes on a frozen clock: libfaketime
# preloaded directly, not through the faketime wrapper, whose shared memory
# is left behind by every faketime process that is killed and then refuses
# a later process with the same id. (The setup program reads no clock.)
frozen=()
libfaketime=$(dpkg -L libfaketime 2>/dev/null | grep '/libfaketime\.so\.1$' | head -n1)
[ -n "$libfaketime" ] &&
  frozen=(env LD_PRELOAD="$libfaketime" FAKETIME='2026-03-05 14:02:09')

# A short folder name: the paths are typed into fields of 46 characters.
work=$(mktemp -d /tmp/plkset.XXXXXX)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
screen() { "$python" "$term_screen" "$@"; }

# --- A first configuration, typed and saved. ---
mkdir "$work/new" "$work/new/Fido"
cd "$work/new" || exit 1
f=$work/new/Fido
keys=(
  --keys Enter                                   # General Data
  --keys "Down $f/Out Enter Enter $f/Nodelist Enter $f/NetMail Enter $f/Bad"
  --keys "Enter Jo Space Sysop Enter Lark Space BBS Enter"
  --keys Escape
  --keys "Down Enter"                            # Addresses
  --keys "2:250/101 Enter"
  --keys Escape
  --keys "End Enter"                             # Quit to Dos
)
out=$(screen --wait-for Main "${keys[@]}" \
  --expect "9:28:0E:Save this informations" \
  --expect "11:28:0E:       (Y/n) ?" \
  -- "$postlark" /CONFIG) ||
  { echo "$out"; fail "the quit dialog did not show"; }
[ -e SETUP.PLD ] && fail "saved before the quit dialog was answered"
# The same again, answered "y": saved, and the program ends with 0 on the
# title box with the cursor at (1,10).
out=$(screen --wait-for Main "${keys[@]}" --keys y --expect-exit 0 \
  --expect "2:2:70: Postlark 1.05" --expect-cursor 1,10 \
  -- "$postlark" /CONFIG) || { echo "$out"; fail "save and quit"; }
[ -f SETUP.PLD ] || fail "no SETUP.PLD after answering y"
# The folders were made as typed, in their own case, and nothing else.
[ "$(ls Fido | tr '\n' ' ')" = "Bad NetMail Nodelist Out " ] ||
  fail "folders made: $(ls Fido | tr '\n' ' ')"
[ "$(ls | tr '\n' ' ')" = "Fido SETUP.PLD " ] || fail "files made: $(ls)"
# Byte for byte what plkmake writes for the same settings.
mkdir "$work/ref"
"$plkmake" setup --dir "$work/ref" --log "$work/new/PLK.LOG" \
  --outbound "$f/Out" --inbound "$work/new" --nodelist "$f/Nodelist" \
  --netmail "$f/NetMail" --bad "$f/Bad" --sysop "Jo Sysop" \
  --system "Lark BBS" --address 2:250/101 || fail "plkmake setup"
cmp SETUP.PLD "$work/ref/SETUP.PLD" || fail "SETUP.PLD differs from plkmake's"
# A run works from it: a netmail in the typed NetMail folder is packed into
# the typed outbound.
printf -- '--"@#[ #\xf8\x87\r\n' >postlark.dat
"$plkmake" msg --dir "$f/NetMail" --from "Jo Sysop" --to "Ann" \
  --subject "Hello" --orig 2:250/101 --dest 2:250/102 --body "Hi" >/dev/null
"${frozen[@]}" "$postlark" /PACK </dev/null >run.txt 2>&1 ||
  { cat run.txt; fail "a run on the new configuration"; }
[ -n "$(ls "$f/Out")" ] || fail "nothing was packed into the outbound"
grep -q 'Begin, Postlark 1.05' PLK.LOG || fail "the run did not log"
if [ -n "$libfaketime" ]; then
  grep -q '^+ 05 Mar 14:02:09 POSTLRK Begin' PLK.LOG || fail "the clock was not frozen"
fi

# A saved configuration opens again. Esc in the quit dialog goes back to
# the menu on "Quit to Dos"; "n" quits without writing, though an address
# was changed.
before=$(md5sum SETUP.PLD)
touch -d '2000-01-01' SETUP.PLD
edit=(--keys "Down Enter" --keys "9:9/9 Enter" --keys Escape --keys Escape
      --keys Enter)
out=$(screen --wait-for Main "${edit[@]}" --keys Escape \
  --expect "16:33:71: Quit to Dos   " --expect "9:33:07: General Data  " \
  -- "$postlark" /CONFIG) || { echo "$out"; fail "Esc in the quit dialog"; }
screen --wait-for Main "${edit[@]}" --keys n --expect-exit 0 \
  -- "$postlark" /CONFIG >/dev/null || fail "quit without saving"
[ "$(md5sum SETUP.PLD)" = "$before" ] || fail "n changed SETUP.PLD"
[ "$(stat -c %Y SETUP.PLD)" = "$(date -d 2000-01-01 +%s)" ] ||
  fail "n rewrote SETUP.PLD"

# --- A run without SETUP.PLD on a terminal: the setup program, from the
# defaults, "General Data" selected; quitting with "n" writes nothing. ---
mkdir "$work/none"
cd "$work/none" || exit 1
out=$(screen --wait-for Main \
  --expect "7:31:0B:╒═════════════════╕" \
  --expect "8:31:0B:│" --expect "8:38:01:Main" \
  --expect "9:32:7B:►" --expect "9:33:71: General Data  " \
  --expect "10:33:07: Addresses     " \
  --expect "24:1:01:────────" --expect "5:1:03:░░░░" \
  -- "$postlark" /PACK) || { echo "$out"; fail "setup from a run without SETUP.PLD"; }
out=$(screen --wait-for Main --keys Enter \
  --expect "8:28:21:$(printf '%-46s' "$work/none/PLK.LOG")" \
  --expect "9:28:07:$(printf '%-46s' "$work/none/")" \
  --expect "16:28:07:System Name" --expect-cursor 28,8 \
  -- "$postlark" /PACK) || { echo "$out"; fail "the defaults in General Data"; }
screen --wait-for Main --keys Escape --keys Enter --keys n --expect-exit 0 \
  -- "$postlark" /PACK >/dev/null || fail "quit from a run without SETUP.PLD"
[ -z "$(ls)" ] || fail "files written: $(ls)"

# --- Too small a terminal: said, non-zero, nothing written. ---
for size in 79x25 80x24; do
  out=$(screen --size "$size" --expect-exit 1 -- "$postlark" /CONFIG) ||
    { echo "$out"; fail "a terminal of $size"; }
  grep -q 'needs a terminal of at least 80 x 25' <<<"$out" ||
    { echo "$out"; fail "no word of the size on $size"; }
  [ -z "$(ls)" ] || fail "files written on $size: $(ls)"
done
# The message stays readable for the shell's next line: the end of the
# program no longer puts the cursor back over it.
out=$(screen --size 79x25 --expect-exit 0 -- \
  sh -c "\"$postlark\" /CONFIG; echo after") || { echo "$out"; fail "79x25 in a shell"; }
grep -q '^The setup program needs a terminal of at least 80 x 25 characters$' <<<"$out" ||
  { echo "$out"; fail "the size message was overwritten"; }
grep -q '^after$' <<<"$out" || { echo "$out"; fail "no line after the size message"; }

# --- A resize draws the screen again: made smaller, the bottom rows are
# lost; made 80 x 25 again, they come back. ---
screen --wait-for Main --resize 70x20 --resize 80x25 \
  --expect "24:1:01:────────" --expect "16:33:07: Quit to Dos   " \
  -- "$postlark" /CONFIG >/dev/null || fail "the screen after a resize"

# --- The mouse, as the terminal reports it (X10 reports typed into the
# pane: ESC [ M, then 32 + the button code, 32 + the column, 32 + the row,
# counted from 1): moving selects, the left button picks, the right one is
# Esc. ---
mouse() { printf -- '-H 1b 5b 4d %x %x %x' $((32 + $1)) $((32 + $2)) $((32 + $3)); }
screen --wait-for Main --keys "$(mouse 35 40 12)" \
  --expect "12:32:7B:►" --expect "12:33:71: Pack Routing  " \
  --expect "9:32:07: " -- "$postlark" /CONFIG >/dev/null ||
  fail "moving the mouse onto an item"
screen --wait-for Main --keys "$(mouse 0 35 11)" --keys "$(mouse 3 35 11)" \
  --expect "6:7:0E: Nodelist Segments " -- "$postlark" /CONFIG >/dev/null ||
  fail "the left button on an item"
screen --wait-for Main --keys "$(mouse 2 5 20)" --keys "$(mouse 3 5 20)" \
  --expect "16:32:7B:►" --expect "9:32:07: " -- "$postlark" /CONFIG >/dev/null ||
  fail "the right button"

# --- Home and End as tmux, screen, PuTTY and the Linux console send them
# (ESC [ 1 ~, ESC [ 4 ~), on a TERM whose own are others: still Home and
# End, not an Esc that would close a form and drop what was typed. In the
# menu, then in the SysOp Name field: "X" typed at its start after Home. ---
mkdir "$work/keys"
cd "$work/keys" || exit 1
out=$(screen --term xterm --wait-for Main --keys "End Home Enter" \
  --keys "Up Up Right Home X Enter" \
  --expect "6:7:0E: Paths & Filenames " --expect "15:28:-:XSysOp Name " \
  -- "$postlark" /CONFIG) || { echo "$out"; fail "Home and End on xterm"; }
cd "$work/none" || exit 1

# --- 256 and 8 colours: the same PC colours (on 8, bright ones as bold). ---
for term in screen-256color xterm-256color screen; do
  screen --term "$term" --wait-for Main \
    --expect "9:32:7B:►" --expect "9:33:71: General Data  " \
    --expect "7:31:0B:╒" --expect "5:1:03:░░░░" --expect "2:2:70: Postlark" \
    -- "$postlark" /CONFIG >/dev/null || fail "colours on a $term terminal"
done

# --- A file error on SETUP.PLD (here a folder of that name, which the
# save cannot replace): the error screen of a run-time failure, the error
# number as exit code, and the terminal back in its usual modes. ---
mkdir "$work/bad" "$work/bad/SETUP.PLD"
cd "$work/bad" || exit 1
out=$(screen --settle 2 --wait-for Main --keys Escape --keys Enter --keys y \
  --expect "7:2:0C: Error Code : 5 " --expect-exit 5 --expect-cursor 1,10 \
  -- sh -c '"$0" /CONFIG; rc=$?; stty -a >stty.txt; exit $rc' "$postlark") ||
  { echo "$out"; fail "a failed save"; }
grep -qE '(^| )icanon( |$)' stty.txt && grep -qE '(^| )echo( |$)' stty.txt ||
  fail "the terminal was left in raw mode: $(cat stty.txt)"
# Ctrl-C ends the program by its signal, and the terminal is given back.
# (The shell around it lets the interrupt pass it by, as term_screen does.)
out=$(screen --settle 1 --wait-for Main --keys C-c --expect-exit 130 \
  -- sh -c 'trap true INT; "$0" /CONFIG; rc=$?; stty -a >stty.txt; exit $rc' \
  "$postlark") || { echo "$out"; fail "Ctrl-C"; }
grep -qE '(^| )icanon( |$)' stty.txt && grep -qE '(^| )echo( |$)' stty.txt ||
  fail "Ctrl-C left the terminal in raw mode: $(cat stty.txt)"
# Ctrl-C gives the cursor keys back to the shell in their usual mode (the
# setup turned on the terminal's application keypad).
tm=(tmux -S "$work/tmux.sock" -f /dev/null)
"${tm[@]}" new-session -d -x 80 -y 25 \
  sh -c 'trap true INT; "$0" /CONFIG; exec sleep 600' "$postlark"
for _ in $(seq 100); do
  "${tm[@]}" capture-pane -p 2>/dev/null | grep -q Main && break
  sleep 0.1
done
sleep 0.5
[ "$("${tm[@]}" display -p '#{keypad_cursor_flag}')" = 1 ] ||
  fail "the setup program did not turn the application keypad on"
wrapper=$("${tm[@]}" display -p '#{pane_pid}')
"${tm[@]}" send-keys C-c
for _ in $(seq 50); do
  pgrep -P "$wrapper" -f /CONFIG >/dev/null || break
  sleep 0.1
done
flags=$("${tm[@]}" display -p '#{keypad_cursor_flag}#{keypad_flag}')
"${tm[@]}" kill-server
[ "$flags" = 00 ] || fail "Ctrl-C left the application keypad on ($flags)"
cd "$work/none" || exit 1

# --- The shell: COMSPEC started with no arguments, on a terminal in its
# usual modes, reading what is typed; the setup screen comes back after it.
cat >"$work/shell" <<EOF
#!/bin/sh
echo "\$#" >"$work/shell_args"
stty -a >"$work/shell_stty"
read line
echo "\$line" >"$work/shell_read"
EOF
chmod +x "$work/shell"
out=$(COMSPEC=$work/shell screen --settle 1 --wait-for Main \
  --keys "Up Up Enter" --keys "exit Enter" \
  --expect "15:32:7B:►" --expect "15:33:71: Dos Shell     " \
  --expect "1:1:71:╓" --expect "5:1:03:░░░░" \
  -- "$postlark" /CONFIG) || { echo "$out"; fail "the shell"; }
[ "$(cat "$work/shell_args" 2>/dev/null)" = 0 ] || fail "the shell got arguments"
# (" echo", not "-echo": curses turns echo off while the setup runs.)
grep -qE '(^| )icanon( |$)' "$work/shell_stty" &&
  grep -qE '(^| )echo( |$)' "$work/shell_stty" ||
  fail "the shell's terminal was not handed over: $(cat "$work/shell_stty")"
[ "$(cat "$work/shell_read" 2>/dev/null)" = exit ] ||
  fail "the shell did not read the keys typed"
# Back from the shell, leaving through the quit dialog ends on the title box
# as always: the shell's screen does not come back over it.
out=$(COMSPEC=$work/shell screen --settle 1 --wait-for Main \
  --keys "Up Up Enter" --keys "exit Enter" --keys "End Enter n" \
  --expect-exit 0 --expect "2:2:70: Postlark 1.05" --expect-cursor 1,10 \
  -- "$postlark" /CONFIG) || { echo "$out"; fail "quit after the shell"; }
# While a real shell runs: the hint on top, its prompt under it.
out=$(COMSPEC=/bin/sh PS1='$ ' screen --wait-for Main --keys "Up Up Enter" \
  --expect "1:1:0E: Type EXIT to return to Setup" --expect "3:1:-:$ " \
  --expect-cursor 3,3 -- "$postlark" /CONFIG) ||
  { echo "$out"; fail "the screen of the shell"; }
echo "terminal setup program: all checks passed"
