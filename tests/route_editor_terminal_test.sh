#!/bin/bash
# The routing table editor on a real terminal (tmux, 80 x 25, read back
# through pyte): postlark /CONFIG, "Pack Routing", a table created, shown,
# edited and added to, and read back with plkmake show; a table made by
# plkmake edited in the editor.
# Arguments: postlark plkupd plkmake source_dir
set -u
postlark=$(realpath "$1")
plkmake=$(realpath "$3")
source_dir=$(realpath "$4")

source "$source_dir/tests/terminal_env.sh"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1
fail() { echo "FAIL: $*" >&2; exit 1; }
mkdir netmail
"$plkmake" setup --dir "$work" --netmail "$work/netmail" --address 2:250/101 ||
  exit 1
setup_before=$(sha1sum SETUP.PLD)
menu=(--wait-for "Quit to Dos" --keys "Down Down Down Enter")

# 1. No table: the create question, the form of the first entry; then the
# editor again, its order notice and the list view with the new entry.
"$python" "$term_screen" "${menu[@]}" --keys "Y" \
  --keys "2:250/0 Enter 2:250/* Enter Escape" --keys "Enter" \
  --expect "12:22:7A:The ORDER of NODES is VERY IMPORTANT for routing" \
  -- "$postlark" /CONFIG >screen1.txt ||
  { cat screen1.txt; fail "order notice"; }
[ "$(stat -c %a pack.pld)" = 600 ] || fail "pack.pld is not owner-only"
key_line=" →←/End/Home - Enter:Edit - INS:Create - DEL:Delete - F:Find - E:Edit PWD"
"$python" "$term_screen" "${menu[@]}" --keys "Space" \
  --expect "6:10:0B:╓─ Via Route ─" \
  --expect "8:15:0E:Via 2:250/0.0" \
  --expect "8:40:0B:PWD " \
  --expect "10:15:0E:2:250/*.*" \
  --expect "25:1:0E:$key_line" \
  -- "$postlark" /CONFIG >screen2.txt ||
  { cat screen2.txt; fail "list view"; }

# 2. A table made by plkmake, edited in the editor: a password for the
# second entry, a catch-all appended, the first entry deleted; then the
# quit dialog, without saving SETUP.PLD.
"$plkmake" route add --via 3:3/3 --pattern '3:*/*' --before 1 >/dev/null ||
  fail "plkmake route add"
"$python" "$term_screen" "${menu[@]}" --keys "Space" --keys "Right E" \
  --keys "secret Enter Escape" --keys "IC" \
  --keys "1:1/1 Enter *:*/*.* Enter Escape" --keys "A" --keys "Home DC" \
  --keys "Escape" --keys "End Enter" --keys "n" --expect-exit 0 \
  -- "$postlark" /CONFIG >screen3.txt ||
  { cat screen3.txt; fail "editing a table made by plkmake"; }
cat >want.txt <<'EOF'
1. via 2:250/0.0, password "SECRET"
   1: 2:250/*.*
2. via 1:1/1.0, password none
   1: *:*/*.*
EOF
"$plkmake" show --passwords route | tail -n +2 >got.txt
diff want.txt got.txt || fail "the table the editor wrote"
[ "$(stat -c %a pack.pld)" = 600 ] || fail "pack.pld is not owner-only"
[ "$(sha1sum SETUP.PLD)" = "$setup_before" ] || fail "SETUP.PLD changed"
[ "$(ls -A | grep -v -e '^screen' -e '^want.txt$' -e '^got.txt$' | sort | tr '\n' ' ')" = \
  "SETUP.PLD netmail pack.pld " ] || fail "files left behind: $(ls -A)"
echo "routing table editor on a terminal: all checks passed"
