#!/usr/bin/env bash
# plkmake msg from a script: a message written as an editor leaves it, and
# input that would write something else than what was asked refused with
# exit 2 and nothing written (an address that does not read became 0:0/0,
# a name too long for its field was cut without a word, a message number
# that did not read became the next one); plkmake --help and --version
# answered on standard output with exit 0.
# Arguments: postlark plkupd plkmake source_dir.
set -euo pipefail
plkmake=$(realpath "$3")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
mkdir "$work/nm"
cd "$work"
x35=$(printf 'x%.0s' {1..35}) s71=$(printf 's%.0s' {1..71})

"$plkmake" msg --dir nm --from "$x35" --to "$x35" --subject "$s71" \
  --orig 2:250/7.3 --dest 2:250/101 --body "Hi" >/dev/null ||
  fail "a message whose fields are full"
python3 - nm/1.msg "$x35" "$s71" <<'PY' || fail "the message written"
import struct, sys
b = open(sys.argv[1], "rb").read()
name, subject = sys.argv[2].encode(), sys.argv[3].encode()
assert b[0:36] == name + b"\0" and b[36:72] == name + b"\0", b[0:72]
assert b[72:144] == subject + b"\0", b[72:144]
assert struct.unpack_from("<HHHH", b, 166) == (101, 7, 0, 250)
assert b[190:] == b"\x01INTL 2:250/101 2:250/7\r\x01FMPT 3\rHi\r\0", b[190:]
PY

# name | arguments instead of the good ones | text on standard error
while IFS='|' read -r name args text; do
  [[ -z $name ]] && continue
  declare -A a=([--from]=Joe [--to]=Ann [--subject]=Hello
                [--orig]=2:250/7 [--dest]=2:250/101)
  read -r -a over <<<"$args"
  for ((i = 0; i < ${#over[@]}; i += 2)); do
    v=${over[i + 1]}
    [[ $v == '""' ]] && v=
    a[${over[i]}]=$v
  done
  cmd=(msg --dir nm)
  for k in "${!a[@]}"; do cmd+=("$k" "${a[$k]}"); done
  unset a
  set +e
  "$plkmake" "${cmd[@]}" >out 2>err
  code=$?
  set -e
  [[ $code == 2 ]] || fail "$name: exit $code, not 2"
  grep -qF -- "$text" err || fail "$name: $(cat err)"
  [[ $(ls nm) == 1.msg ]] || fail "$name: written anyway: $(ls nm)"
done <<EOF
origin not an address|--orig foo|plkmake msg: --orig "foo": not an address (zone:net/node or zone:net/node.point)
destination without a node|--dest 2:250|--dest "2:250": the node is missing
no destination|--dest ""|--dest "": no address given
destination in zone 0|--dest 0:250/1|--dest "0:250/1": zone 0 is out of range (1 to 32767)
number not a number|--number x1|--number "x1": not a number from 1 to 2147483646
number 0|--number 0|--number "0": not a number from 1 to 2147483646
attribute not a word|--attr 0x10000|--attr "0x10000": not a word from 0 to 65535
from too long|--from ${x35}x|--from ${x35}x is 36 characters long; the field holds 35
to too long|--to ${x35}y|--to ${x35}y is 36 characters long
subject too long|--subject ${s71}z|the field holds 71
EOF

# The MSGID of a message numbered 1 again, after the folder was packed
# empty, was the MSGID of the first one; within one moment, each number
# has its own.
libfaketime=$(ls /usr/lib/*/faketime/libfaketime.so.1 2>/dev/null | head -n 1)
if [[ -n $libfaketime ]]; then
  mkdir ids
  msgid() {
    LD_PRELOAD=$libfaketime FAKETIME="$1" "$plkmake" msg --dir ids --from a \
      --to b --subject s --orig 2:250/7 --dest 2:250/101 --msgid >/dev/null
    tr '\r' '\n' <"ids/$2.msg" | grep -a MSGID
  }
  first=$(msgid '2026-03-05 14:02:09' 1)
  rm ids/1.msg
  again=$(msgid '2026-03-06 09:00:00' 1)
  [[ $first != "$again" ]] || fail "the same MSGID twice: $first"
  rm ids/1.msg
  for n in $(seq 1 50); do msgid '2026-03-05 14:02:09' "$n"; done >ids.txt
  [[ $(sort -u ids.txt | wc -l) == 50 ]] || fail "MSGIDs of one moment: $(sort ids.txt | uniq -d)"
fi

out=$("$plkmake" --help) || fail "--help exit $?"
grep -q '^usage: plkmake setup' <<<"$out" || fail "--help: $out"
[[ $("$plkmake" --version) == "plkmake 1.05" ]] || fail "--version"
set +e
"$plkmake" --bogus >/dev/null 2>err
code=$?
set -e
[[ $code == 2 ]] && grep -q '^usage:' err || fail "an unknown verb: exit $code"
echo "plkmake_msg: all checks passed"
