#!/usr/bin/env bash
# plkmake setup from a script: a second call changes only the fields it is
# given and keeps every other byte of SETUP.PLD; relative paths are made
# absolute from the current directory; a value longer than its field is
# refused with a message and nothing is written.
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

# Too long for the field: refused, exit 2, the file as it was.
cp fido/SETUP.PLD before.pld
long50=/$(printf 'd%.0s' {1..49})        # 50 characters, 51 with its "/"
name51=$(printf 'n%.0s' {1..51})
cases=(
  "--netmail $long50|--netmail $long50/ is 51 characters long; the field holds 50"
  "--log $long50/x|--log $long50/x is 52 characters long; the field holds 50"
  "--sysop $name51|--sysop $name51 is 51 characters long; the field holds 50"
  "--address 2:250/12345678901234567890123|--address 2:250/12345678901234567890123.0 is 31 characters long; the field holds 30"
  "--segment NODELIST1|--segment NODELIST1 is 9 characters long; the field holds 8"
)
for c in "${cases[@]}"; do
  read -r key value <<<"${c%%|*}"
  rc=0
  "$plkmake" setup --dir fido --sysop "Not Written" "$key" "$value" \
    >/dev/null 2>err.txt || rc=$?
  [[ $rc == 2 ]] || fail "$key: exit $rc"
  grep -qF -- "${c#*|}" err.txt || fail "$key: message $(cat err.txt)"
  cmp -s before.pld fido/SETUP.PLD || fail "$key: SETUP.PLD changed"
done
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
echo "plkmake_setup: all checks passed"
