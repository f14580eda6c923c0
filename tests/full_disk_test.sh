#!/usr/bin/env bash
# A disk that fails while packing. First a flush (fdatasync) that the disk
# refuses, through postlark_faults (postlark on a fault-injecting file
# system, built beside postlark with the tests), at each flush of a run in
# turn: the journal's, then each packet's. The run exits 101 with a "!"
# line and keeps postlark.jnl (emptied once a failed batch was taken
# back); the next run, plain postlark, settles it, and crashmail tosses
# every message exactly once. Without postlark_faults this part is not
# tried (a line says so).
# Then a full disk: the outbound, the bad/sent folder or the
# working directory (the journal) lie on a small tmpfs filled to a few
# pages short of full. After the run that meets the full disk, every packet
# is sound (a header, whole messages, the terminator at its end and nothing
# after it), and each message is either still in NetMail with nothing of it
# written, or packed and copied once (kill/sent mail: packed once, and gone
# from NetMail). After room is made, a second run
# sends the rest, and crashmail tosses every message exactly once.
# Needs root (to mount the tmpfs): exit 77 (skipped) with a line saying why
# otherwise.
# Arguments: postlark plkupd plkmake source_dir.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/crashmail_toss.sh"
postlark=$(realpath "$1") plkmake=$(realpath "$3")
faults=$(dirname "$postlark")/postlark_faults
crashmail=$(command -v crashmail || true)
fail() { echo "FAIL: $*" >&2; exit 1; }

# The flush that fails: the n-th of the run, for every n up to the last.
flush_failed=0
if [[ ! -x $faults ]]; then
  echo "full_disk: $faults is missing (built with the unit tests): the failed flush is not tried"
elif [[ -z $crashmail ]]; then
  echo "full_disk: crashmail is not installed: the failed flush is not tried"
else
  fwork=$(mktemp -d)
  trap 'rm -rf "$fwork"' EXIT
  for n in $(seq 1 10); do
    ft=$fwork/t
    rm -rf "$ft"
    mkdir -p "$ft"/{netmail,bad,out}
    "$plkmake" setup --dir "$ft" --netmail "$ft/netmail" --bad "$ft/bad" \
      --outbound "$ft/out" --nodelist "$ft" --address 2:250/7 >/dev/null
    printf -- '--"@#[ #\xf8\x87\r\n' >"$ft/postlark.dat"
    # Kill/sent mail and mail with a sent copy, to two nodes.
    for m in 1 2 3 4; do
      "$plkmake" msg --dir "$ft/netmail" --from "Joe Sysop" --to "Ann" \
        --subject "Flush $m" --orig 2:250/7 --dest "2:250/10$((m % 2 + 1))" \
        --attr "$([[ $((m % 2)) -eq 0 ]] && echo 0x0101 || echo 0x0181)" \
        --msgid --body "Text of $m." >/dev/null
    done
    rc=0
    (cd "$ft" && POSTLARK_FAIL=sync:$n:101 "$faults" /PACK </dev/null \
      >"$fwork/run1.out" 2>&1) || rc=$?
    # Past the run's last flush nothing fails: every flush has been tried.
    if [[ $rc -eq 0 ]]; then
      [[ $n -gt 1 ]] || fail "failed flush: the first flush did not fail the run"
      break
    fi
    [[ $rc -eq 101 ]] ||
      fail "failed flush $n: exit $rc, not 101: $(cat "$fwork/run1.out")"
    grep -aq '^! .* Error Code : 101 on ' "$ft/PLK.LOG" ||
      fail "failed flush $n: no \"!\" line: $(cat "$ft/PLK.LOG")"
    [[ -e $ft/postlark.jnl ]] || fail "failed flush $n: postlark.jnl is gone"
    # The journal's own flush: its batch was not written, and waits for
    # the next run.
    [[ $n -ne 1 || -s $ft/postlark.jnl ]] ||
      fail "failed flush 1: postlark.jnl is empty"
    (cd "$ft" && "$postlark" /PACK </dev/null >"$fwork/run2.out" 2>&1) ||
      fail "failed flush $n: the next run: $(cat "$fwork/run2.out")"
    [[ ! -e $ft/postlark.jnl ]] || fail "failed flush $n: the journal was left"
    [[ $n -ne 1 ]] || grep -aq '^! .* The last run stopped while sending a batch of 4 messages' \
      "$ft/PLK.LOG" || fail "failed flush 1: not settled: $(cat "$ft/PLK.LOG")"
    [[ -z $(ls "$ft/netmail") ]] || fail "failed flush $n: left $(ls "$ft/netmail")"
    got=$(toss_subjects "$fwork/cm" "$ft/out") ||
      fail "failed flush $n: crashmail"
    want=$(printf '1 %s\n' "Error..." "Flush 1" "Flush 2" "Flush 3" "Flush 4")
    [[ $got == "$want" ]] || fail "failed flush $n: tossed:
$got"
    # The sent copies of the two that are not kill/sent, once each.
    for m in 2 4; do
      c=$(grep -la "Flush $m" "$ft"/bad/*.msg 2>/dev/null | wc -l)
      [[ $c -eq 1 ]] || fail "failed flush $n: Flush $m copied $c times"
    done
    flush_failed=$n
  done
  [[ $flush_failed -ge 2 ]] || fail "failed flush: only $flush_failed flushes failed"
  echo "full_disk: each of the $flush_failed flushes of a run failed in turn: exit 101, the next run sent every message once"
  rm -rf "$fwork"
  trap - EXIT
fi

if [[ $(id -u) -ne 0 ]]; then
  echo "full_disk: not running as root, no small tmpfs can be mounted; skipped"
  exit 77
fi
work=$(mktemp -d)
disk=$work/disk
mkdir "$disk"
if ! mount -t tmpfs -o size=256k tmpfs "$disk" 2>/dev/null; then
  rm -rf "$work"
  echo "full_disk: a tmpfs cannot be mounted here; skipped"
  exit 77
fi
trap 'umount "$disk" 2>/dev/null || true; rm -rf "$work"' EXIT

body=() line=$(printf 'x%.0s' {1..70})
for i in $(seq 1 35); do body+=(--body "Line $i $line"); done

# Builds the tree with the folder $1 (out, bad or work) on the tmpfs, its
# messages with the attribute $2.
make_tree() {
  rm -rf "$work/t" "${disk:?}"/*
  local t=$work/t out=$work/t/out bad=$work/t/bad dir=$work/t
  mkdir -p "$t/netmail"
  case $1 in
    out) out=$disk/out ;;
    bad) bad=$disk/bad ;;
    work) dir=$disk/work ;;
  esac
  mkdir -p "$out" "$bad" "$dir"
  "$plkmake" setup --dir "$dir" --netmail "$t/netmail" --bad "$bad" \
    --outbound "$out" --nodelist "$t" --address 2:250/7 >/dev/null
  printf -- '--"@#[ #\xf8\x87\r\n' >"$dir/postlark.dat"
  for n in 1 2 3 4 5 6; do
    "$plkmake" msg --dir "$t/netmail" --from "Joe Sysop" --to "Ann" \
      --subject "Full $n" --orig 2:250/7 --dest "2:250/10$((n % 2 + 1))" \
      --attr "$2" --msgid "${body[@]}" >/dev/null
  done
  rm -rf "$work/originals"
  cp -r "$t/netmail" "$work/originals"
  echo "$dir"
}

# Fills the tmpfs to $1 pages short of full.
fill() {
  local avail
  avail=$(df -B4096 --output=avail "$disk" | tail -n 1)
  local count=$((avail - $1))
  [[ $count -gt 0 ]] || return 0
  dd if=/dev/zero of="$disk/filler" bs=4096 count="$count" 2>/dev/null || true
}

# Checks the tree; $1 is "after" (every message sent) or "during", $2 the
# messages' attribute.
check() {
  python3 - "$1" "$work/t" "$disk" "$work/originals" "$2" <<'PY'
import collections, glob, os, struct, sys
stage, t, disk, originals, attr = sys.argv[1:]
copied = 0 if int(attr, 16) & 0x80 else 1
def field(b, at, n):
    return b[at:at + n].split(b"\0")[0].decode("latin-1")
errors, packed = [], collections.Counter()
for p in (glob.glob(os.path.join(t, "out", "*.?ut")) +
          glob.glob(os.path.join(disk, "out", "*.?ut"))):
    b = open(p, "rb").read()
    if len(b) < 60 or struct.unpack_from("<H", b, 18)[0] != 2:
        errors.append("%s: no packet header" % p)
        continue
    at = 58
    while at + 2 <= len(b) and struct.unpack_from("<H", b, at)[0] == 2:
        at += 14
        strings = []
        for _ in range(5):
            end = b.find(b"\0", at)
            if end < 0:
                break
            strings.append(b[at:end])
            at = end + 1
        if len(strings) < 5:
            errors.append("%s: a message cut short" % p)
            break
        packed[strings[3].decode("latin-1")] += 1
    if b[at:] != b"\0\0":
        errors.append("%s: %d bytes after its last message, not a terminator"
                      % (p, len(b) - at))
copies = collections.Counter()
for d in (os.path.join(t, "bad"), os.path.join(disk, "bad")):
    for p in glob.glob(os.path.join(d, "*.msg")):
        copies[open(p, "rb").read()] += 1
left = {field(open(p, "rb").read(), 72, 72)
        for p in glob.glob(os.path.join(t, "netmail", "*.msg"))}
for p in glob.glob(os.path.join(originals, "*.msg")):
    b = open(p, "rb").read()
    s = field(b, 72, 72)
    if stage == "after" or s not in left:
        want = (0, 0) if s in left else (1, copied)
        if stage == "after" and s in left:
            errors.append("%r still in NetMail" % s)
        if (packed[s], copies[b]) != want:
            errors.append("%r: packed %d times, copied %d times"
                          % (s, packed[s], copies[b]))
    elif packed[s] or copies[b]:
        errors.append("%r is in NetMail, but packed %d times, copied %d times"
                      % (s, packed[s], copies[b]))
print("\n".join(errors))
PY
}

toss() {
  local cm=$work/cm n=1 f
  rm -rf "$cm" && mkdir -p "$cm"/{in,out,tmp,netmail,bad}
  crashmail_prefs "$cm" 2:250/101.0
  for f in "$work"/t/out/*.?ut "$disk"/out/*.?ut; do
    [[ -f $f ]] || continue
    cp "$f" "$cm/in/$(printf '%08x' $n).pkt"
    n=$((n + 1))
  done
  (cd "$cm" && "$crashmail" SETTINGS "$cm/cm.prefs" TOSS >/dev/null 2>&1) ||
    fail "crashmail TOSS"
  [[ -z $(ls "$cm/bad") ]] || fail "crashmail put mail into BAD"
  for n in 1 2 3 4 5 6; do
    got=$(grep -l -a "Full $n" "$cm"/netmail/*.msg 2>/dev/null | wc -l)
    [[ $got -eq 1 ]] || fail "Full $n tossed $got times"
  done
}

cases=0 met=0
# Kill/sent mail too, whose packet's write goes on while the next message
# is read: a write that fails keeps the message, and nothing of it stays
# in the packet.
for variant in out bad work out:0x0181 work:0x0181; do
  place=${variant%%:*} attr=0x0101
  [[ $variant != *:* ]] || attr=${variant#*:}
  for pages in 0 1 2 4 8; do
    dir=$(make_tree "$place" "$attr")
    fill "$pages"
    rc=0
    (cd "$dir" && "$postlark" /PACK </dev/null >"$work/run1.out" 2>&1) || rc=$?
    [[ $rc -eq 0 || $rc -eq 101 ]] ||
      fail "$place, $pages pages free: exit $rc: $(cat "$work/run1.out")"
    left=$(ls "$work/t/netmail" | wc -l)
    [[ $rc -eq 0 && $left -eq 0 ]] || met=$((met + 1))
    echo "full_disk: $place ($attr), $pages pages free: exit $rc, $left messages left"
    problems=$(check during "$attr")
    [[ -z $problems ]] || fail "$place ($attr), $pages pages free, after the full disk:
$problems"
    rm -f "$disk/filler"
    (cd "$dir" && "$postlark" /PACK </dev/null >"$work/run2.out" 2>&1) ||
      fail "$place, $pages pages free: the run with room failed: $(cat "$work/run2.out")"
    problems=$(check after "$attr")
    [[ -z $problems ]] || fail "$place ($attr), $pages pages free, after room was made:
$problems"
    [[ -z $crashmail ]] || toss
    cases=$((cases + 1))
  done
done
[[ -n $crashmail ]] || echo "full_disk: crashmail is not installed, packets not tossed"
[[ $met -ge 5 ]] || fail "only $met runs met the full disk"
echo "full_disk: $cases cases of a full disk: all checks passed"
