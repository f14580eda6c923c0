#!/usr/bin/env bash
# Whole-program checks of /COMPILE when a configured segment is missing or
# holds no node, or none reads at all, one case a line: the exit code (65
# when a segment was left out or nothing was compiled), the "!" line that
# names the segment (log and status line), the index afterwards (its size,
# and nodes of the good segments in it, or the earlier index byte for
# byte), and that /TRACK then runs on it. Also: of two list files of one
# segment with the same DOS time, the higher day number is compiled.
# The segments: the real tqwNet list (167 entries), a net segment of two,
# the real Boss-format pointlist (no node of its own) and an empty file.
# Arguments: postlark plkupd plkmake source_dir.
set -euo pipefail
postlark=$(realpath "$1") plkmake=$(realpath "$3") source_dir=$4
data=$source_dir/tests/data/nodelist
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
source "$(dirname "${BASH_SOURCE[0]}")/frozen_clock.sh"
tree=$work/tree nl=$work/tree/nodelist
stale=$work/stale
printf '\x09\x00\x09\x00\x09\x00' >"$stale"  # 9:9/9, of no list here

# fresh_tree <segment>...: a configured system with those segments, the
# list files of every kind in its nodelist folder.
fresh_tree() {
  rm -rf "$tree"
  mkdir -p "$tree"/{netmail,bad,out,nodelist}
  local args=()
  for s in "$@"; do args+=(--segment "$s"); done
  "$plkmake" setup --dir "$tree" --netmail "$tree/netmail" --bad "$tree/bad" \
    --outbound "$tree/out" --nodelist "$nl" --address 2:250/7 \
    "${args[@]}" >/dev/null
  printf -- '--"@#[ #\xf8\x87\r\n' >"$tree/postlark.dat"  # not a first run
  gzip -dc "$data/tqwnet-2026/tqwnet.233.gz" >"$nl/tqwnet.233"
  printf 'Host,250,Lark_Net,Town,Host,-Unpublished-,300,CM\r\n,101,Ann,Town,Ann,-Unpublished-,300,CM\r\n\x1a' \
    >"$nl/NET250.010"
  cp "$data/pointlist-r48/R48PNT" "$nl/R48PNT.048"
  : >"$nl/EMPTY.001"
}

# The index's records, one "zone:net/node" a line.
records() {
  python3 -c '
import struct, sys
b = open(sys.argv[1], "rb").read()
for at in range(0, len(b) - len(b) % 6, 6):
    print("%d:%d/%d" % struct.unpack_from("<hhh", b, at))' "$1"
}

# name | segments | earlier index (stale, none) | exit | "!" line text
# (empty: none) | index afterwards (its size, or "stale", or "none")
cases=$(cat <<EOF
every segment read|TQWNET NET250|stale|0||1014
segment missing|TQWNET NET250 MISSING|none|65|$nl/MISSING does not exist... Please update Configuration file!|1014
missing first|MISSING TQWNET NET250|stale|65|$nl/MISSING does not exist... Please update Configuration file!|1014
pointlist, no earlier index|TQWNET R48PNT NET250|none|65|$nl/R48PNT.048 holds no node... segment skipped, please check!|1014
pointlist, a stale index|TQWNET R48PNT NET250|stale|65|$nl/R48PNT.048 holds no node... segment skipped, please check!|1014
empty file first|EMPTY TQWNET NET250|stale|65|$nl/EMPTY.001 holds no node... segment skipped, please check!|1014
none read, a stale index|MISSING R48PNT EMPTY|stale|65|No nodelist segment compiled... $nl/NODELIST.PLD left as it was, please check!|stale
none read, no earlier index|R48PNT MISSING|none|65|No nodelist segment compiled... no $nl/NODELIST.PLD made, please check!|none
EOF
)
n=0
while IFS='|' read -r name segments earlier code text after; do
  n=$((n + 1))
  # shellcheck disable=SC2086
  fresh_tree $segments
  [[ $earlier == stale ]] && cp "$stale" "$nl/NODELIST.PLD"
  rc=0
  (cd "$tree" && frozen "$postlark" /COMPILE </dev/null >"$work/out" \
    2>"$work/err") || rc=$?
  [[ $rc == "$code" ]] || fail "$name: exit $rc, not $code: $(cat "$work/err")"
  if [[ -n $text ]]; then
    grep -qxF -- "! 05 Mar 14:02:09 POSTLRK $text"$'\r' "$tree/PLK.LOG" ||
      fail "$name: no \"! $text\" in the log: $(cat "$tree/PLK.LOG")"
    # The status line of a missing segment has always said it shorter.
    shown=${text/Configuration file!/Configuration!}
    grep -qxF -- " 14:02:09 $shown" "$work/out" ||
      fail "$name: no status line \"$shown\": $(cat "$work/out")"
    grep -q '^postlark: .*see the log$' "$work/err" ||
      fail "$name: nothing on stderr"
  else
    ! grep -q '^!' "$tree/PLK.LOG" || fail "$name: a \"!\" line: $(cat "$tree/PLK.LOG")"
    [[ ! -s $work/err ]] || fail "$name: stderr: $(cat "$work/err")"
  fi
  # Nothing of the compile is left beside the lists.
  leftover=$(find "$nl" -name '.*' -type f)
  [[ -z $leftover ]] || fail "$name: left $leftover"
  case $after in
    none) [[ ! -e $nl/NODELIST.PLD ]] || fail "$name: an index was made" ;;
    stale) cmp -s "$stale" "$nl/NODELIST.PLD" ||
             fail "$name: the earlier index changed" ;;
    *)
      size=$(stat -c %s "$nl/NODELIST.PLD")
      [[ $size == "$after" ]] || fail "$name: index of $size bytes, not $after"
      records "$nl/NODELIST.PLD" >"$work/records"
      for node in 1337:1/102 1337:1337/0 2:250/0 2:250/101; do
        grep -qxF "$node" "$work/records" || fail "$name: $node not in the index"
      done
      ! grep -qxF 9:9/9 "$work/records" || fail "$name: the stale index stayed"
      ;;
  esac
done <<<"$cases"
[[ $n == 8 ]] || fail "only $n cases read"

# The index made beside a pointlist is the one /TRACK reads: mail between
# nodes of the two good segments goes out, mail from a node of neither is
# bounced. (Without an earlier index, /TRACK used to refuse to run; with
# a stale one, the mail of listed nodes was bounced.)
fresh_tree TQWNET R48PNT NET250
cp "$stale" "$nl/NODELIST.PLD"
(cd "$tree" && frozen "$postlark" /COMPILE </dev/null >/dev/null 2>&1) || true
msg() {
  "$plkmake" msg --dir "$tree/netmail" --from "$1" --to "$2" --subject "$3" \
    --orig "$4" --dest "$5" --attr 0x0081 --msgid --body "Text" >/dev/null
}
msg "Ann" "Philipp" "Between listed nodes" 2:250/101 1337:1/102
msg "Cy Nobody" "Ann" "From an unlisted node" 2:250/99 2:250/101
rc=0
(cd "$tree" && frozen "$postlark" /TRACK /PACK </dev/null >"$work/out" \
  2>"$work/err") || rc=$?
[[ $rc == 0 ]] || fail "/TRACK /PACK: exit $rc: $(cat "$work/err" "$work/out")"
[[ $(ls "$tree/bad" | wc -l) == 1 ]] || fail "bad folder: $(ls "$tree/bad")"
grep -q 'From an unlisted node' "$tree"/bad/*.msg || fail "the wrong message bounced"
grep -rq 'Between listed nodes' "$tree"/out* || fail "the listed message was not packed"

# Of two tqwNet lists of the same DOS time (two-second steps; the older
# one even a second later by the host's clock), the higher day number is
# compiled, and the other is named as old. The first in folder order, the
# older list, used to win.
fresh_tree TQWNET
printf 'Zone,1337,Old\r\nHost,1,Old\r\n\x1a' >"$nl/tqwnet.226"
touch -d '2026-02-27 00:00:00' "$nl/tqwnet.233"
touch -d '2026-02-27 00:00:01' "$nl/tqwnet.226"
rc=0
(cd "$tree" && frozen "$postlark" /COMPILE </dev/null >"$work/out" \
  2>"$work/err") || rc=$?
[[ $rc == 0 ]] || fail "same time: exit $rc: $(cat "$work/err")"
grep -qF "POSTLRK Compiling $nl/tqwnet.233" "$tree/PLK.LOG" ||
  fail "same time: tqwnet.233 not compiled: $(cat "$tree/PLK.LOG")"
grep -qxF "! 05 Mar 14:02:09 POSTLRK Please delete $nl/tqwnet.226... it's old!"$'\r' \
  "$tree/PLK.LOG" || fail "same time: tqwnet.226 not named old"
[[ $(stat -c %s "$nl/NODELIST.PLD") == 1002 ]] ||
  fail "same time: index of $(stat -c %s "$nl/NODELIST.PLD") bytes"
echo "compile_segments: all checks passed"
