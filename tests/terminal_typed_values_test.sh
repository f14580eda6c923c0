#!/bin/bash
# The table of typed values (tests/data/typed_values.txt) typed into the
# setup program on a real terminal (tmux, read back through pyte): own
# addresses into the Addresses form, Vias and patterns into the routing
# table editor's entry form. A value the table stores is stored so once
# the form is left and the record saved; a value it refuses leaves its
# reason on row 25 in light red, the text as typed in the field and the
# cursor behind it. plkmake gives each the same verdict
# (tests/plkmake_typed_values_test.sh), the scripted screen too
# (setup/*_test.cc). (The Addresses form took "HELLO WORLD" and dropped it
# on save; the route form stored "2:5020" as 2:5020/0.* and dropped
# "garbage".)
# Arguments: postlark plkupd plkmake source_dir
set -u
postlark=$(realpath "$1")
plkmake=$(realpath "$3")
source_dir=$(realpath "$4")
table=$source_dir/tests/data/typed_values.txt

source "$source_dir/tests/terminal_env.sh"

work=$(mktemp -d /tmp/plktyp.XXXXXX)
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1
fail() { echo "FAIL: $*" >&2; exit 1; }
# The checks are retried until the timeout: a short settle is enough.
screen() {
  "$python" "$term_screen" --settle 0.3 --wait-for "Quit to Dos" "$@"
}

# counted FILE OFFSET: the counted string at OFFSET of FILE.
counted() {
  "$python" - "$1" "$2" <<'PY'
import sys
b = open(sys.argv[1], "rb").read()
at = int(sys.argv[2])
print(b[at + 1:at + 1 + b[at]].decode("latin-1"))
PY
}
# typed VALUE WIDTH: the keys that empty a field of WIDTH and type VALUE.
typed() {
  local keys="Home" i
  for ((i = 0; i < $2; i++)); do keys+=" DC"; done
  echo "$keys ${1// / Space }"
}
# fresh: SETUP.PLD with twenty addresses, a table of one entry.
fresh() {
  rm -f SETUP.PLD pack.pld
  local a=() k
  for k in $(seq 20); do a+=(--address "1:1/$k"); done
  "$plkmake" setup --dir "$work" "${a[@]}" >/dev/null || fail "plkmake setup"
  "$plkmake" route add --via 1:1/1 --pattern '1:*/*' >/dev/null ||
    fail "plkmake route add"
}

addresses="Down Enter"              # the Addresses form, its first field
entry="Down Down Down Enter Space Enter"  # Pack Routing, the entry form
quit_saving="Escape End Enter y"    # the form left, SETUP.PLD saved
quit_routes="Escape Escape End Enter n"   # the entry stored, list view left

# refused KIND VALUE MESSAGE: one session, the picture after the Enter.
refused() {
  local kind=$1 value=$2 message=$3 to col row width shown=$2
  case $kind in
    address) to=$addresses col=15 row=8 width=17 shown=${value^^} ;;
    via) to=$entry col=30 row=8 width=23 ;;
    pattern) to="$entry Down" col=15 row=10 width=23 ;;
  esac
  fresh
  out=$(screen --keys "$to $(typed "$value" $width) Enter" \
    --expect "25:1:0C:$message" --expect "$row:$col:-:$shown" \
    --expect-cursor "$((col + ${#value})),$row" \
    -- "$postlark" /CONFIG) || { echo "$out"; fail "$kind \"$value\" refused"; }
}

# Each refusal in a session of its own; the values taken, of each kind,
# together in the fields one after the other.
taken_addresses=() taken_patterns=() n=0
while IFS='|' read -r kind value verdict message; do
  [[ -z $kind || $kind == \#* ]] && continue
  n=$((n + 1))
  if [[ $verdict == refused ]]; then
    refused "$kind" "$value" "$message"
  elif [[ $kind == address ]]; then
    taken_addresses+=("$value|$verdict")
  elif [[ $kind == pattern ]]; then
    taken_patterns+=("$value|$verdict")
  else  # a Via: one field, one session
    fresh
    out=$(screen --keys "$entry $(typed "$value" 23) Enter $quit_routes" \
      --expect-exit 0 -- "$postlark" /CONFIG) ||
      { echo "$out"; fail "via \"$value\""; }
    got=$(counted pack.pld 0)
    [[ $got == "$verdict" ]] || fail "via \"$value\" stored '$got', not '$verdict'"
  fi
done <"$table"
[[ $n -ge 30 ]] || fail "only $n cases read from $table"
# One form holds them: 20 address slots, 24 pattern slots.
((${#taken_addresses[@]} <= 20 && ${#taken_patterns[@]} <= 24)) ||
  fail "more values taken than one form has fields"

fresh
keys=$addresses
for c in "${taken_addresses[@]}"; do keys+=" $(typed "${c%%|*}" 17) Enter"; done
out=$(screen --keys "$keys $quit_saving" --expect-exit 0 \
  -- "$postlark" /CONFIG) || { echo "$out"; fail "the addresses taken"; }
k=0
for c in "${taken_addresses[@]}"; do
  got=$(counted SETUP.PLD $((561 + 31 * k)))
  [[ $got == "${c#*|}" ]] || fail "address \"${c%%|*}\" stored '$got', not '${c#*|}'"
  k=$((k + 1))
done

fresh
keys="$entry Down"
for c in "${taken_patterns[@]}"; do keys+=" $(typed "${c%%|*}" 23) Enter"; done
out=$(screen --keys "$keys $quit_routes" --expect-exit 0 \
  -- "$postlark" /CONFIG) || { echo "$out"; fail "the patterns taken"; }
k=1
for c in "${taken_patterns[@]}"; do
  got=$(counted pack.pld $((31 * k)))
  [[ $got == "${c#*|}" ]] || fail "pattern \"${c%%|*}\" stored '$got', not '${c#*|}'"
  k=$((k + 1))
done
echo "typed values on a terminal: all $n cases as the table says"
