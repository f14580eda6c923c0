#!/usr/bin/env bash
# plkmake setup from a script: a second call changes only the fields it is
# given and keeps every other byte of SETUP.PLD; relative paths are made
# absolute from the current directory; the folders given are made as the
# setup program makes them; a value its field does not take (too long, a
# log file that names a folder, ...) is refused with a message naming it,
# exit 2, and nothing is written; a folder that cannot be made is named,
# exit 1, and nothing is written.
# Arguments: postlark plkupd plkmake source_dir.
set -euo pipefail
plkmake=$(realpath "$3")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
mkdir -p "$work/fido"
cd "$work"

# field NAME: the text of one field of fido/SETUP.PLD.
field() {
  python3 - "$work/fido/SETUP.PLD" "$1" <<'PY'
import sys
b = open(sys.argv[1], "rb").read()
at = {"LogFile": 0, "OutboundDir": 51, "InboundDir": 102, "NodelistDir": 153,
      "NetmailDir": 204, "BadNetmailDir": 255, "SysopName": 306,
      "SystemName": 357, "Address1": 561, "Address2": 592,
      "Segment1": 1181, "Segment2": 1190}[sys.argv[2]]
print(b[at + 1:at + 1 + b[at]].decode("latin-1"))
PY
}
want() { [[ $(field "$1") == "$2" ]] || fail "$1 is '$(field "$1")', not '$2'"; }

# Relative paths from the current directory; --dir too.
"$plkmake" setup --dir fido --netmail fido/netmail --bad ../$(basename "$work")/fido/bad \
  --outbound fido/out --log fido/plk.log --address 2:250/101 --address 2:250/101.5 \
  --sysop "Joe Sysop" --segment NODELIST >/dev/null
[[ $(stat -c %s fido/SETUP.PLD) == 1527 ]] || fail "SETUP.PLD size"
want NetmailDir "$work/fido/netmail/"
want BadNetmailDir "$work/fido/bad/"
want OutboundDir "$work/fido/out/"
want LogFile "$work/fido/plk.log"
want InboundDir "$work/fido/"  # the default: the start folder
want Address1 "2:250/101.0"
want Address2 "2:250/101.5"
want SysopName "Joe Sysop"
want Segment1 NODELIST
want Segment2 ""

# Bytes no field of plkmake writes (beyond a field's length byte, the
# NodelistsChecked text) survive a partial update, as a save keeps them.
python3 - fido/SETUP.PLD <<'PY'
import sys
p = sys.argv[1]
b = bytearray(open(p, "rb").read())
b[408:459] = bytes([4]) + b"Note" + b"\xAA" * 46   # BounceNote
b[1271:1280] = bytes([8]) + b"Checked!"            # NodelistsChecked
open(p, "wb").write(b)
PY
cp fido/SETUP.PLD before.pld
"$plkmake" setup --dir "$work/fido" --system "Joe's BBS" >/dev/null
want SystemName "Joe's BBS"
python3 - before.pld fido/SETUP.PLD <<'PY' || fail "partial update changed other bytes"
import sys
a, b = (open(p, "rb").read() for p in sys.argv[1:])
diff = [i for i in range(1527) if a[i] != b[i]]
assert diff and min(diff) >= 357 and max(diff) < 408, diff[:10]
PY

# Refused by the field's rule: exit 2, the value named with the reason, the
# file as it was. (Addresses have a table of their own, shared with the
# setup program: tests/plkmake_typed_values_test.sh.)
cp fido/SETUP.PLD before.pld
long50=/$(printf 'd%.0s' {1..49})        # 50 characters, 51 with its "/"
name51=$(printf 'n%.0s' {1..51})
cases=(
  "--netmail $long50|--netmail \"$long50/\": 51 characters long with its trailing /; the field holds 50"
  "--log $long50/x|--log \"$long50/x\": 52 characters long; the field holds 50"
  "--log $work/fido/logs/|--log \"$work/fido/logs/\": names a folder: the log file needs a file name"
  "--sysop $name51|--sysop \"$name51\": 51 characters long; the field holds 50"
  "--address 2:250/12345678901234567890123|--address \"2:250/12345678901234567890123\": the node has more than 5 digits"
  "--segment NODELIST1|--segment \"NODELIST1\": 9 characters long; the field holds 8"
  "--segment NODE.LST|--segment \"NODE.LST\": a segment is a base name without extension"
)
for c in "${cases[@]}"; do
  read -r key value <<<"${c%%|*}"
  rc=0
  "$plkmake" setup --dir fido --sysop "Not Written" --outbound fido/new "$key" "$value" \
    >/dev/null 2>err.txt || rc=$?
  [[ $rc == 2 ]] || fail "$key: exit $rc"
  grep -qF -- "plkmake setup: ${c#*|}" err.txt || fail "$key: message $(cat err.txt)"
  cmp -s before.pld fido/SETUP.PLD || fail "$key: SETUP.PLD changed"
  [[ ! -e fido/new ]] || fail "$key: a folder was made"
done
# The control characters of a name, and 21 addresses for 20 slots.
rc=0
"$plkmake" setup --dir fido --system $'Lark\tBBS' >/dev/null 2>err.txt || rc=$?
[[ $rc == 2 ]] && grep -qF 'holds a control character' err.txt ||
  fail "a tab in a name: exit $rc $(cat err.txt)"
many=()
for k in $(seq 21); do many+=(--address "2:250/$k"); done
rc=0
"$plkmake" setup --dir fido "${many[@]}" >/dev/null 2>err.txt || rc=$?
[[ $rc == 2 ]] && grep -qF -- '--address given 21 times; the list holds 20' err.txt ||
  fail "21 addresses: exit $rc $(cat err.txt)"
cmp -s before.pld fido/SETUP.PLD || fail "SETUP.PLD changed"

# Exactly at the limit is taken.
"$plkmake" setup --dir fido --netmail "/$(printf 'd%.0s' {1..48})" >/dev/null ||
  fail "a 50-character folder was refused"
want NetmailDir "/$(printf 'd%.0s' {1..48})/"

# A missing value or an unknown field is a usage error, nothing written.
cp fido/SETUP.PLD before.pld
for args in "--sysop" "--colour blue"; do
  rc=0
  # shellcheck disable=SC2086
  "$plkmake" setup --dir fido $args >/dev/null 2>err.txt || rc=$?
  [[ $rc == 2 ]] && grep -q '^usage: plkmake' err.txt || fail "'$args': exit $rc"
  cmp -s before.pld fido/SETUP.PLD || fail "'$args': SETUP.PLD changed"
done
# Without --dir, the SETUP.PLD of the current directory: run there, one
# field changes (it used to be a bare usage, exit 2).
(cd fido && "$plkmake" setup --system "Here BBS" >/dev/null) ||
  fail "setup without --dir"
want SystemName "Here BBS"
want NetmailDir "/$(printf 'd%.0s' {1..48})/"
# The folders given are made, as the setup program makes them after its
# paths form (one level; the log file's folder is not one of them), and
# only those given: a folder of the record that is gone stays gone. (They
# were not made at all, and the first run stopped on a missing folder.)
rmdir fido/out
"$plkmake" setup --dir fido --netmail fido/Mail --bad fido/Sent \
  --nodelist fido/Lists --inbound fido/In --log fido/logs/plk.log >/dev/null ||
  fail "setup with new folders"
for d in Mail Sent Lists In; do [[ -d fido/$d ]] || fail "fido/$d was not made"; done
[[ ! -e fido/logs && ! -e fido/out ]] || fail "a folder not given was made"
want NetmailDir "$work/fido/Mail/"
want OutboundDir "$work/fido/out/"
# One that cannot be made (its parent is missing, a file is in its place):
# named, exit 1, SETUP.PLD as it was.
: >fido/afile
cp fido/SETUP.PLD before.pld
for args in "--outbound fido/no/such" "--netmail fido/afile"; do
  rc=0
  # shellcheck disable=SC2086
  "$plkmake" setup --dir fido --sysop "Not Written" $args >/dev/null 2>err.txt || rc=$?
  [[ $rc == 1 ]] || fail "'$args': exit $rc"
  grep -q 'could not be made\|is a file, not a folder' err.txt ||
    fail "'$args': $(cat err.txt)"
  cmp -s before.pld fido/SETUP.PLD || fail "'$args': SETUP.PLD changed"
done
[[ ! -e fido/no ]] || fail "a parent folder was made"
# --help: the verb's usage on standard output, exit 0; nothing written.
"$plkmake" setup --help >out.txt || fail "setup --help exited non-zero"
grep -q '^usage: plkmake setup \[--dir DIR\]' out.txt || fail "setup --help: $(cat out.txt)"
grep -q 'plkmake msg' out.txt && fail "setup --help shows another verb"
cmp -s before.pld fido/SETUP.PLD || fail "--help changed SETUP.PLD"
echo "plkmake_setup: all checks passed"
