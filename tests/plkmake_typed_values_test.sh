#!/usr/bin/env bash
# The table of typed values (tests/data/typed_values.txt) through plkmake:
# each address given to `plkmake setup --address`, each Via to `plkmake
# route add --via`, each pattern to `plkmake route add --pattern` gets the
# verdict the setup program's forms give it (their tests read the same
# table): stored as the table says, or refused with exit 2, the value
# named with the reason, and nothing written. ("plkmake setup --address
# 2:5020" stored 2:5020/0.0, "HELLO WORLD" was dropped without a word.)
# Arguments: postlark plkupd plkmake source_dir.
set -euo pipefail
plkmake=$(realpath "$3")
table=$(realpath "$4")/tests/data/typed_values.txt
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
cd "$work"

# counted FILE OFFSET: the counted string at OFFSET of FILE.
counted() {
  python3 - "$1" "$2" <<'PY'
import sys
b = open(sys.argv[1], "rb").read()
at = int(sys.argv[2])
print(b[at + 1:at + 1 + b[at]].decode("latin-1"))
PY
}

# The two files as they are (pack.pld may be missing).
state() { sha1sum SETUP.PLD pack.pld 2>/dev/null || true; }

"$plkmake" setup --dir "$work" --address 1:1/1 >/dev/null
n=0
while IFS='|' read -r kind value verdict message; do
  [[ -z $kind || $kind == \#* ]] && continue
  n=$((n + 1))
  rm -f pack.pld
  case $kind in
    address) args=(setup --address "$value") file=SETUP.PLD at=561 verb=setup
             key=--address ;;
    via) args=(route add --via "$value") file=pack.pld at=0 verb=route
         key=--via ;;
    pattern) args=(route add --via 9:9/9 --pattern "$value") file=pack.pld
             at=31 verb=route key=--pattern ;;
    *) fail "unknown kind $kind" ;;
  esac
  before=$(state)
  rc=0
  "$plkmake" "${args[@]}" >out.txt 2>err.txt || rc=$?
  case="$kind \"$value\""
  if [[ $verdict == refused ]]; then
    [[ $rc == 2 ]] || fail "$case: exit $rc, not 2"
    grep -qxF -- "plkmake $verb: $key \"$value\": $message" err.txt ||
      fail "$case: said $(cat err.txt)"
    [[ $(state) == "$before" ]] ||
      fail "$case: written anyway"
  else
    [[ $rc == 0 ]] || fail "$case: exit $rc: $(cat err.txt)"
    got=$(counted "$file" "$at")
    [[ $got == "$verdict" ]] || fail "$case: stored '$got', not '$verdict'"
    if [[ -n $message ]]; then
      grep -qF -- "$message" err.txt || fail "$case: no note: $(cat err.txt)"
    else
      [[ ! -s err.txt ]] || fail "$case: said $(cat err.txt)"
    fi
  fi
  # The next address case starts from the same SETUP.PLD.
  if [[ $kind == address ]]; then "$plkmake" setup --address 1:1/1 >/dev/null; fi
done <"$table"
[[ $n -ge 30 ]] || fail "only $n cases read from $table"
echo "plkmake typed values: all $n cases as the table says"
