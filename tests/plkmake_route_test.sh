#!/usr/bin/env bash
# plkmake show and plkmake route: a routing table written from a script,
# read back as text and as bytes, rewritten owner-only, and bad input
# refused with exit 2 (as every verb of plkmake refuses it) and the table
# left as it was; a file error exits 1.
# Arguments: postlark plkupd plkmake source_dir.
set -euo pipefail
postlark=$1 plkmake=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
fail() { echo "FAIL: $*" >&2; exit 1; }

"$plkmake" setup --dir "$work" --address 2:250/101 --address 2:250/101.7 \
  --sysop "Joe Sysop" >/dev/null
"$plkmake" route add --via 2:250/0 --pattern '2:250/*' --pattern 2:251/0 \
  --password hubpw >/dev/null
"$plkmake" route add --via 1:1/1.0 --pattern '*:*/*.*' >/dev/null
"$plkmake" route --dir "$work" add --via 02:5020/0001 --before 2 >/dev/null
"$plkmake" route edit 2 --slot 3=2:5020/* --slot 24=3:*/* >/dev/null
printf 'Sec4\n' | "$plkmake" route password 2 - >/dev/null
[ "$(stat -c %a pack.pld)" = 600 ] || fail "pack.pld is not owner-only"

cat >want.txt <<'EOF'
1. via 2:250/0.0, password set
   1: 2:250/*.*
   2: 2:251/0.*
2. via 2:5020/1.0, password set
   3: 2:5020/*.*
   24: 3:*/*.*
3. via 1:1/1.0, password none
   1: *:*/*.*
EOF
"$plkmake" route list >got.txt
diff want.txt got.txt || fail "route list"
sed -e '1s/password set/password "HUBPW"/' -e '4s/password set/password "SEC4"/' \
  want.txt >want_pw.txt
"$plkmake" show --passwords route | tail -n +2 >got.txt
diff want_pw.txt got.txt || fail "show --passwords"

out=$("$plkmake" show)
grep -qx 'SysopName        Joe Sysop' <<<"$out" || fail "show: SETUP.PLD"
grep -qx 'Addresses\[2\]     2:250/101.7' <<<"$out" || fail "show: an address"
grep -q 'HUBPW\|SEC4' <<<"$out" && fail "show printed a password unasked"

# The bytes: 784-byte records, counted strings, the filler in unused slots.
[ "$(stat -c %s pack.pld)" = 2352 ] || fail "pack.pld size"
field() { dd if=pack.pld bs=1 skip="$1" count="$2" status=none | od -An -c | tr -s ' '; }
[ "$(field 784 11)" = " \\n 2 : 5 0 2 0 / 1 . 0" ] || fail "Via bytes: $(field 784 11)"
[ "$(field $((784 + 31)) 8)" = " \a 0 : 0 / 0 . *" ] || fail "unused slot bytes"
[ "$(field $((784 + 775)) 5)" = " 004 S E C 4" ] || fail "password bytes"

# Bad input: exit 2, a message, and the table as it was. (Vias and patterns
# have a table of their own, shared with the setup program's editor:
# tests/plkmake_typed_values_test.sh.)
sum=$(sha1sum pack.pld)
refusals=(
  "route add --via 2:250"
  "route add --via 2:250/0.0"
  "route add --via 9:9/9 --pattern 2:*"
  "route add --via 9:9/9 --slot 1=garbage"
  "route add --via 9:9/9 --slot x=1:1/*"
  "route add --via 9:9/9 --before 4"
  "route add --via 9:9/9 --password 123456789"
  "route add --pattern 2:250/*"
  "route edit 0 --via 9:9/9"
  "route edit 4 --via 9:9/9"
  "route edit 1"
  "route edit 1 --slot 25=1:1/*"
  "route edit 1 --via 99999:1/1"
  "route password 3 toolongpw"
  "route password x pw"
  "route delete 4"
  "route delete"
  "route list extra"
  "route list --before 1"
  "route frobnicate"
  "route"
  "show --frob"
  "show nothing"
)
for args in "${refusals[@]}"; do
  set +e
  # shellcheck disable=SC2086
  "$plkmake" $args >out.txt 2>err.txt
  rc=$?
  set -e
  [ $rc = 2 ] || fail "'$args' exited $rc, not 2"
  [ -s err.txt ] || fail "'$args' said nothing"
  [ "$(sha1sum pack.pld)" = "$sum" ] || fail "'$args' changed pack.pld"
done
"$plkmake" route add --via 9:9/9 --pattern 2:250/101.3 >/dev/null 2>err.txt ||
  fail "a pattern without * refused"
grep -q 'covers every destination' err.txt || fail "no note on a catch-all"

# Deleting every entry leaves an empty table, which routes nothing.
for _ in 1 2 3 4; do "$plkmake" route delete 1 >/dev/null; done
[ -f pack.pld ] && [ ! -s pack.pld ] || fail "empty table"
"$plkmake" route list | grep -q '^no entries' || fail "empty list"
[ "$(ls -A | sort | tr '\n' ' ')" = "SETUP.PLD err.txt got.txt out.txt pack.pld want.txt want_pw.txt " ] ||
  fail "files left beside the table: $(ls -A)"

# A table of the older layout (775-byte records, no password) is converted
# before it is read or changed, as postlark converts it at start.
old=$(mktemp -d)
counted() { printf "\\$(printf %03o ${#1})%s" "$1"; head -c $((30 - ${#1})) /dev/zero; }
{
  counted 2:250/0.0; counted '2:250/*.*'
  for _ in $(seq 23); do counted '0:0/0.*'; done
} >"$old/pack.pld"
printf 'PLK\0@' >"$old/postlark.dat"
[ "$(stat -c %s "$old/pack.pld")" = 775 ] || fail "old table fixture"
"$plkmake" route --dir "$old" add --via 1:1/1 >/dev/null 2>&1 || fail "add to an old table"
printf '1. via 2:250/0.0, password none\n   1: 2:250/*.*\n2. via 1:1/1.0, password none\n' >want.txt
"$plkmake" route --dir "$old" list >got.txt
diff want.txt got.txt || fail "old table converted"
[ "$(head -c 5 "$old/postlark.dat" | tail -c 1)" = '#' ] || fail "format flag"
rm -rf "$old"

# --help for route and show: the verb's usage on standard output, exit 0.
for verb in route show; do
  for help in --help -h; do
    "$plkmake" $verb $help >out.txt 2>err.txt || fail "$verb $help exited $?"
    grep -q "^usage: plkmake $verb " out.txt || fail "$verb $help: $(cat out.txt)"
    [ -s err.txt ] && fail "$verb $help said $(cat err.txt)"
  done
done
"$plkmake" route add --help >out.txt || fail "route add --help"
grep -q '^usage: plkmake route' out.txt || fail "route add --help: $(cat out.txt)"

# A table folder that does not exist: a file error, exit 1.
set +e
"$plkmake" route add --dir "$work/none" --via 1:1/1 >out.txt 2>err.txt
rc=$?
set -e
[ $rc = 1 ] && grep -q 'run-time error 3' err.txt || fail "missing folder: $rc $(cat err.txt)"
echo "plkmake route: all checks passed"
