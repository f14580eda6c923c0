#!/usr/bin/env bash
# Whole-program check of /COMPILE beside a segment file the run may not
# read (mode 000): the segment is named with its own "!" line (log and
# status line), the index is made of the others (the real tqwNet list and
# a net segment), and the run exits 65; when no other segment reads, the
# earlier index stays byte for byte, also exit 65.
# Root reads any file: started as root, the runs are made as the user
# nobody (setpriv); where that cannot be done, or the file still reads,
# exit 77 (skipped) with a line saying why.
# Arguments: postlark plkupd plkmake source_dir.
set -euo pipefail
postlark=$(realpath "$1") plkmake=$(realpath "$3") source_dir=$4
data=$source_dir/tests/data/nodelist
as_user=()
if [[ $(id -u) == 0 ]]; then
  if ! command -v setpriv >/dev/null || ! id nobody >/dev/null 2>&1; then
    echo "compile_unreadable: SKIPPED: root reads a file of mode 000, and setpriv or the user nobody is missing"
    exit 77
  fi
  as_user=(setpriv --reuid=nobody --regid=nogroup --clear-groups)
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
chmod 755 "$work"
fail() { echo "FAIL: $*" >&2; exit 1; }
tree=$work/tree nl=$work/tree/nodelist
stale=$work/stale
printf '\x09\x00\x09\x00\x09\x00' >"$stale"  # 9:9/9, of no list here

# fresh_tree <segment>...: a configured system with those segments, the
# index of an earlier compile, and LOCKED.001 of mode 000.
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
  printf 'Zone,3,Locked\r\n,1,Locked\r\n' >"$nl/LOCKED.001"
  cp "$stale" "$nl/NODELIST.PLD"
  [[ ${#as_user[@]} == 0 ]] || chown -R nobody "$tree"
  chmod 000 "$nl/LOCKED.001"
  if "${as_user[@]}" test -r "$nl/LOCKED.001"; then
    echo "compile_unreadable: SKIPPED: a file of mode 000 still reads for this user"
    exit 77
  fi
}

# The index's records, one "zone:net/node" a line.
records() {
  python3 -c '
import struct, sys
b = open(sys.argv[1], "rb").read()
for at in range(0, len(b) - len(b) % 6, 6):
    print("%d:%d/%d" % struct.unpack_from("<hhh", b, at))' "$1"
}

# name | segments | a second "!" line | index afterwards (its size, or
# "stale")
while IFS='|' read -r name segments text after; do
  # shellcheck disable=SC2086
  fresh_tree $segments
  rc=0
  # Not on the frozen clock: libfaketime needs root's shared memory.
  (cd "$tree" && "${as_user[@]}" "$postlark" /COMPILE </dev/null \
    >"$work/out" 2>"$work/err") || rc=$?
  [[ $rc == 65 ]] || fail "$name: exit $rc, not 65: $(cat "$work/err")"
  lines=("Unable to read $nl/LOCKED.001 (error 5)... segment skipped!")
  [[ -z $text ]] || lines+=("$text")
  for t in "${lines[@]}"; do
    grep -F -- " POSTLRK $t"$'\r' "$tree/PLK.LOG" | grep -q '^! ' ||
      fail "$name: no \"! $t\" in the log: $(cat "$tree/PLK.LOG")"
    grep -F -- " $t" "$work/out" | grep -qE '^ [0-9]{2}:[0-9]{2}:[0-9]{2} ' ||
      fail "$name: no status line \"$t\": $(cat "$work/out")"
  done
  grep -q '^postlark: .*see the log$' "$work/err" || fail "$name: nothing on stderr"
  if [[ $after == stale ]]; then
    cmp -s "$stale" "$nl/NODELIST.PLD" || fail "$name: the earlier index changed"
  else
    size=$(stat -c %s "$nl/NODELIST.PLD")
    [[ $size == "$after" ]] || fail "$name: index of $size bytes, not $after"
    records "$nl/NODELIST.PLD" >"$work/records"
    for node in 1337:1/102 2:250/101; do
      grep -qxF "$node" "$work/records" || fail "$name: $node not in the index"
    done
    ! grep -qxF 9:9/9 "$work/records" || fail "$name: the stale index stayed"
  fi
  leftover=$(find "$nl" -name '.*' -type f)
  [[ -z $leftover ]] || fail "$name: left $leftover"
done <<EOF
between good segments|TQWNET LOCKED NET250||1014
alone|LOCKED|No nodelist segment compiled... $nl/NODELIST.PLD left as it was, please check!|stale
EOF
echo "compile_unreadable: all checks passed"
