#!/usr/bin/env bash
# plkmake outbound: the report of an outbound tree with files of every
# kind, in the machine form, on a frozen clock; the tree afterwards is the
# same byte for byte and time for time (files, folders, links, a fifo named
# like a flow file); bad options exit 2, a missing SETUP.PLD exits 1.
# Arguments: postlark plkupd plkmake source_dir.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/frozen_clock.sh"
plkmake=$3
export TZ=UTC
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# The tree in a folder of its own; what the test writes lies beside it.
tree=$work/tree
mkdir "$tree"
cd "$tree"
fail() { echo "FAIL: $*" >&2; exit 1; }
# The report as of the frozen moment, file times as they are on disk.
report() { frozen env NO_FAKE_STAT=1 "$plkmake" outbound "$@"; }
# A file of $2 bytes changed at the local time $3.
aged() {
  mkdir -p "$(dirname "$1")"
  head -c "$2" /dev/zero | tr '\0' x >"$1"
  touch -d "$3" "$1"
}

"$plkmake" setup --dir "$tree" --outbound out --address 2:250/101 >/dev/null
out=$tree/out
# 2:250/101: crash mail 9 days old, a listed bundle, a missing file, an
# orphan bundle, a request, this shell's busy flag.
aged out/00fa0065.cut 120 '2026-02-24 14:02:09'
aged out/00fa0065.mo0 500 '2026-03-03 14:02:09'
aged out/00fa0065.tu1 33 '2026-03-01 00:00:00'
printf '^%s/00fa0065.mo0\r\n%s/files/gone.zip\r\n' "$out" "$tree" \
  >out/00fa0065.clo
aged out/00fa0065.req 24 '2026-03-05 12:00:00'
echo "$$ binkd" >out/00fa0065.bsy
# Its point 7: hold mail of five minutes.
aged out/00fa0065.pnt/00000007.hut 90 '2026-03-05 13:57:09'
# 2:250/102: an empty packet, a flow file that is a link to a list
# elsewhere, a fifo named like a flow file, a run's flag left behind.
aged out/00fa0066.out 0 '2026-01-01 00:00:00'
mkdir elsewhere
printf '^%s/elsewhere/secret\r\n' "$tree" >elsewhere/list
aged elsewhere/secret 4000 '2026-01-01 00:00:00'
ln -s "$tree/elsewhere/list" out/00fa0066.dlo
mkfifo out/00fa0066.flo
echo "2147483647 postlark" >out/00fa0066.bsy
# Zone 1: direct mail; a zone folder that is a link.
aged out.001/00010002.dut 150 '2026-02-20 14:02:09'
ln -s "$tree/elsewhere" out.003

snapshot() {
  find "$tree" -printf '%p %s %T@ %m %y\n' | sort
  find "$tree" -type f -exec sha1sum {} + | sort
}
before=$(snapshot)

cd "$work"
got=$work/got.txt err=$work/err.txt
(cd "$tree" && report --machine) >"$got" 2>"$err" ||
  fail "--machine exit $?: $(cat "$err")"
# The fields, "|" standing for a tab: the address, folder, age, the mark
# and the bytes; packet bytes, files and their bytes of crash, immediate,
# direct, normal and hold; requests, missing lines, orphans, empty
# packets, flow files not read, and the busy flag.
tr '|' '\t' >want.txt <<EOF
address|folder|oldest_age|not_collecting|mail_bytes|crash_packet_bytes|crash_files|crash_file_bytes|immediate_packet_bytes|immediate_files|immediate_file_bytes|direct_packet_bytes|direct_files|direct_file_bytes|normal_packet_bytes|normal_files|normal_file_bytes|hold_packet_bytes|hold_files|hold_file_bytes|requests|request_bytes|missing|orphans|orphan_bytes|empty_packets|not_plain|unreadable|busy|busy_pid|busy_program
1:1/2.0|$tree/out.001|1123200|1|150|-|-|-|-|-|-|150|-|-|-|-|-|-|-|-|0|0|0|0|0|0|0|0|-|-|-
2:250/101.0|$out|777600|1|620|120|1|500|-|-|-|-|-|-|-|-|-|-|-|-|1|24|1|1|33|0|0|0|alive|$$|binkd
2:250/101.7|$out/00fa0065.pnt|300|0|90|-|-|-|-|-|-|-|-|-|-|-|-|90|-|-|0|0|0|0|0|0|0|0|-|-|-
2:250/102.0|$out|-|0|0|-|-|-|-|-|-|-|-|-|0|-|-|-|-|-|0|0|0|0|0|1|2|0|dead|2147483647|postlark
EOF
diff want.txt "$got" || fail "the machine form"
[[ $(cat "$err") == "plkmake outbound: $tree/out.003 is a symbolic link, not read" ]] ||
  fail "notes: $(cat "$err")"

report --dir "$tree" --days 10 >text.txt 2>/dev/null || fail "text form exit $?"
grep -qx '1:1/2 (out.001)  NOT COLLECTING' text.txt || fail "text: zone 1"
grep -qx '2:250/101 (out)' text.txt || fail "text: 9 days are within 10"
grep -qx '  not plain   00fa0066.flo: not an ordinary file, not read' \
  text.txt || fail "text: the fifo"

# Read from another directory, as from cron.
(cd / && report --dir "$tree" --machine 2>/dev/null) | cmp -s - "$got" ||
  fail "--dir DIR reads another tree"

[[ $(snapshot) == "$before" ]] || {
  diff <(echo "$before") <(snapshot) >&2 || true
  fail "the tree changed"
}

# Bad options: exit 2, the usage, nothing on standard output.
for args in "--days" "--days -1" "--days 7x" "--days 36501" "--bogus" \
  "stray" "--dir"; do
  rc=0
  # shellcheck disable=SC2086
  "$plkmake" outbound $args >o.txt 2>e.txt || rc=$?
  if [[ $rc != 2 || -s o.txt ]] || ! grep -q '^usage: plkmake outbound' e.txt
  then
    fail "'$args': exit $rc"
  fi
done
mkdir empty
rc=0
"$plkmake" outbound --dir empty >o.txt 2>e.txt || rc=$?
if [[ $rc != 1 ]] || ! grep -q 'there is no .*SETUP.PLD' e.txt; then
  fail "no SETUP.PLD: exit $rc"
fi
"$plkmake" outbound --help | grep -q '^usage: plkmake outbound' ||
  fail "outbound --help"
"$plkmake" --help | grep -q 'plkmake outbound \[--dir DIR\]' ||
  fail "plkmake --help names outbound"
echo "plkmake outbound: report made, tree unchanged"
