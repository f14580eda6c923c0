#!/usr/bin/env bash
# A power loss in the middle of `postlark /PACK`: the tree lies on an ext4
# file system in an image file, loop-mounted with a journal commit every
# second (`commit=1`, so that removals and renames of the run reach the disk
# while it works, as they do on a busy machine). The run is stopped
# (SIGSTOP) at random moments spread over it, and the image file is copied
# meanwhile: the copy is what the disk holds at that moment, which is what
# a machine that loses its power then finds after the reboot (what is
# still only in the page cache is lost). Each copy is then loop-mounted,
# so that ext4 replays its journal, `postlark /PACK` is run again in it,
# as the first run after the reboot, and every packet of its outbound
# (root, zone and point folders) is tossed by the real crashmail into a
# *.MSG area. Every other copy is taken only once the journal has
# committed what the run did before its stop (the run stalled for a
# second before the power went). Each of a few thousand messages
# (kill/sent and not, some crash, to nodes, a point and another zone) must
#   - arrive exactly once, with its text;
#   - not be left in the netmail folder;
#   - not be only in the bad/sent folder: its sent copy is there once when
#     it is not kill/sent and arrived, never otherwise.
# One more copy is taken right after a run ends by itself, before any sync:
# a run that has ended has put everything on the disk.
# Busy flags and a run lock in a copy were left by a run that no longer
# runs. The empty ones (a power loss leaves them so) are removed before the
# run after the reboot, as the reboot itself would make them stale; when
# others hold up that run, a note says so, they are removed and the run is
# made again.
# Needs root, a loop device, mkfs.ext4 and crashmail: exit 77 (skipped)
# with a line saying why otherwise. POWER_LOSS_SEED=n repeats the moments
# of an earlier run (the seed is printed); KEEP=1 keeps the work folder.
# Arguments: postlark plkupd plkmake source_dir.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/crashmail_prefs.sh"
postlark=$(realpath "$1") plkmake=$(realpath "$3")
skip() { echo "power_loss: $*; skipped"; exit 77; }
[[ $(id -u) -eq 0 ]] || skip "not running as root, no image can be loop-mounted"
[[ -e /dev/loop-control ]] || skip "no loop device (/dev/loop-control)"
command -v mkfs.ext4 >/dev/null || skip "mkfs.ext4 is not installed (apt-get install e2fsprogs)"
command -v losetup >/dev/null || skip "losetup is not installed (apt-get install mount)"
crashmail=$(command -v crashmail || true)
[[ -n $crashmail ]] || skip "crashmail is not installed (apt-get install crashmail)"

work=$(mktemp -d)
mnt=$work/mnt
img=$work/disk.img
pid=
cleanup() {
  # A run still stopped would hold the mount.
  if [[ -n $pid ]] && kill -0 "$pid" 2>/dev/null; then
    kill -KILL "$pid" 2>/dev/null || true
    kill -CONT "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  fi
  if mountpoint -q "$mnt" 2>/dev/null; then
    umount "$mnt" 2>/dev/null || umount -l "$mnt" 2>/dev/null || true
  fi
  local f dev
  for f in "$work"/*.img; do
    [[ -e $f ]] || continue
    for dev in $(losetup -j "$f" -O NAME -n 2>/dev/null); do
      losetup -d "$dev" 2>/dev/null || true
    done
  done
  [[ -n "${KEEP:-}" ]] || rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
mkdir -p "$mnt"

# The image: inode tables and the journal are written by mkfs, so that no
# lazy initialisation writes to the image in the background later.
mount_image() { mount -o loop,commit=1,noinit_itable "$1" "$mnt"; }
truncate -s 160M "$img"
mkfs.ext4 -q -F -E lazy_itable_init=0,lazy_journal_init=0 "$img" >/dev/null 2>&1 ||
  skip "mkfs.ext4 cannot make an ext4 image here"
mount_image "$img" 2>/dev/null || skip "an ext4 image cannot be loop-mounted here"

tree=$mnt/fido
mkdir -p "$tree"/{netmail,bad,out,nodelist}
"$plkmake" setup --dir "$tree" --netmail "$tree/netmail" --bad "$tree/bad" \
  --outbound "$tree/out" --nodelist "$tree/nodelist" --address 2:250/7 \
  --sysop "Joe Sysop" --system "Lark BBS" >/dev/null
# Not the first run: no notice to the author joins the netmail.
printf -- '--"@#[ #\xf8\x87\r\n' >"$tree/postlark.dat"

# The netmail, each message named by the token "PWR nnnnn" in its subject
# and its first line: every third kill/sent (deleted when packed), the
# others moved to the bad/sent folder; every seventh crash. Texts of
# different lengths, so that the packets grow by different amounts.
count=4000
python3 - "$tree/netmail" "$count" <<'PY'
import random, struct, sys
d, count = sys.argv[1], int(sys.argv[2])
rnd = random.Random(4711)
# (zone, net, node, point)
dests = [(2, 250, 101, 0), (2, 250, 102, 0), (2, 250, 103, 0),
         (2, 250, 104, 0), (2, 251, 20, 0), (2, 250, 101, 5),
         (2, 250, 105, 3), (1, 234, 56, 0), (1, 234, 57, 0)]
origs = [(2, 250, 7, 0), (2, 250, 7, 2), (2, 240, 5, 0)]
for i in range(1, count + 1):
    dz, dnet, dnode, dpoint = dests[i % len(dests)]
    oz, onet, onode, opoint = origs[i % len(origs)]
    attr = 0x0181 if i % 3 == 0 else 0x0101  # private, local, kill/sent?
    if i % 7 == 0:
        attr |= 0x0002  # crash
    h = bytearray(190)
    for at, text in ((0, b"Sender %d" % (i % 50)), (36, b"Sysop %d" % dnode),
                     (72, b"PWR %05d" % i), (144, b"05 Mar 26  14:02:09")):
        h[at:at + len(text)] = text
    struct.pack_into("<HH", h, 166, dnode, onode)
    struct.pack_into("<HH", h, 172, onet, dnet)
    struct.pack_into("<H", h, 186, attr)
    text = b"\x01INTL %d:%d/%d %d:%d/%d\r" % (dz, dnet, dnode, oz, onet, onode)
    if opoint:
        text += b"\x01FMPT %d\r" % opoint
    if dpoint:
        text += b"\x01TOPT %d\r" % dpoint
    text += b"\x01MSGID: %d:%d/%d.%d %08x\r" % (oz, onet, onode, opoint, i)
    text += b"Token PWR %05d\r" % i
    for line in range(rnd.randrange(1, 40)):
        text += b"Line %d of message %d, a few words to fill the packet.\r" % (line, i)
    with open("%s/%d.msg" % (d, i), "wb") as f:
        f.write(bytes(h) + text + b"\0")
PY
cp -a "$tree/netmail" "$work/originals"
sync
umount "$mnt"
# Every round of runs starts from this image.
cp --sparse=always "$img" "$work/start.img"

# Copies the image to $1 while nothing changes it: the kernel may still
# write to it (the journal's commit, writeback), so a copy counts only
# when the image is the same after it.
snapshot() {
  local _
  for _ in $(seq 1 30); do
    cp --sparse=always "$img" "$1"
    cmp -s "$img" "$1" && return 0
    sleep 0.05
  done
  fail "the image kept changing while the run was stopped"
}

now_ms() { echo $(($(date +%s%N) / 1000000)); }
# The state (field 3 of /proc/PID/stat) of process $1.
state_of() { sed 's/.*) //' "/proc/$1/stat" 2>/dev/null | cut -d' ' -f1; }

start_run() {
  (cd "$tree" && exec "$postlark" /PACK </dev/null >"$work/run.out" 2>&1) &
  pid=$!
}
end_run() {
  local rc=0
  wait "$pid" || rc=$?
  pid=
  [[ $rc -eq 0 ]] || fail "the packing run ended with $rc: $(cat "$work/run.out")"
}

# A first run, to measure how long one takes, and the copy after its end.
snaps=()
labels=()
cp --sparse=always "$work/start.img" "$img"
mount_image "$img"
t0=$(now_ms)
start_run
end_run
duration=$(($(now_ms) - t0))
snapshot "$work/snap0.img"
snaps+=("$work/snap0.img")
labels+=("after the end of a run")
umount "$mnt"
[[ $duration -ge 1 ]] || duration=1

# The moments: the run's time split into as many stretches as snapshots,
# one moment at random in each, dealt out over the rounds so that each
# round has moments all over its run.
seed=${POWER_LOSS_SEED:-$((RANDOM * 32768 + RANDOM))}
rounds=2 per_round=4
echo "power_loss: $count messages, a run takes about $duration ms; seed $seed"
mapfile -t plan < <(python3 - "$seed" "$rounds" "$per_round" "$duration" <<'PY'
import random, sys
seed, rounds, per_round, duration = map(int, sys.argv[1:])
rnd = random.Random(seed)
n = rounds * per_round
for r in range(rounds):
    at = sorted(int(duration * (s + rnd.random()) / n)
                for s in range(r, n, rounds))
    print(" ".join(str(max(1, a)) for a in at))
PY
)
[[ ${#plan[@]} -eq $rounds ]] || fail "no moments were drawn"

for r in $(seq 1 $rounds); do
  cp --sparse=always "$work/start.img" "$img"
  mount_image "$img"
  start_run
  done_ms=0 k=0
  for at in ${plan[$((r - 1))]}; do
    ms=$((at - done_ms))
    sleep "$((ms / 1000)).$(printf '%03d' $((ms % 1000)))"
    done_ms=$at
    kill -STOP "$pid" 2>/dev/null || true
    # The stop takes effect when the process next leaves the kernel.
    for _ in $(seq 1 500); do
      case $(state_of "$pid") in T | t | Z | "") break ;; esac
      sleep 0.01
    done
    label="round $r, at $at ms of the run"
    case $(state_of "$pid") in
      T | t) ;;
      *) label="$label (the run had ended)" ;;
    esac
    # Every other copy is taken once the journal has committed what the
    # run did up to its stop, as when the run stalls for a second before
    # the power goes: a run of a few thousand messages is shorter than the
    # commit interval, and would otherwise meet a commit only by chance.
    # (The first copy of the first round at once, of the second after a
    # commit, and so on.)
    if [[ $(((k++ + r) % 2)) -eq 0 ]]; then
      sleep 1.3
      label="$label, after a journal commit"
    fi
    n=${#snaps[@]}
    snapshot "$work/snap$n.img"
    snaps+=("$work/snap$n.img")
    labels+=("$label")
    kill -CONT "$pid" 2>/dev/null || true
  done
  end_run
  umount "$mnt"
done

cm=$work/cm
# Tosses every packet of the outbound with crashmail into $cm/netmail.
toss() {
  rm -rf "$cm" && mkdir -p "$cm"/{in,out,tmp,netmail,bad}
  crashmail_prefs "$cm" 2:250/101.0
  local n=1 f
  while read -r f; do
    cp "$f" "$cm/in/$(printf '%08x' $n).pkt"
    n=$((n + 1))
  done < <(find "$tree"/out* -type f -iname '*.?ut' | sort)
  (cd "$cm" && "$crashmail" SETTINGS "$cm/cm.prefs" TOSS >"$cm/toss.out" 2>&1) ||
    echo "crashmail TOSS failed: $(tail -n 5 "$cm/toss.out")"
  if [[ -n $(ls "$cm/in") ]]; then
    echo "crashmail left packets: $(ls "$cm/in" | tr '\n' ' ')"
  fi
}

# Compares what arrived and what is left with the original messages;
# prints a line for each thing that is wrong.
check() {
  python3 - "$work/originals" "$tree" "$cm" <<'PY' 2>&1 || echo "the check itself failed"
import collections, glob, os, re, struct, sys
originals, tree, cm = sys.argv[1:]
TOKEN = re.compile(rb"PWR \d{5}")
def messages(d):
    """(token or None, attribute, text lines without control lines) of
    each *.msg of folder d."""
    out = []
    for p in glob.glob(os.path.join(d, "*.[mM][sS][gG]")):
        b = open(p, "rb").read()
        subject = b[72:144].split(b"\0")[0]
        token = subject if TOKEN.fullmatch(subject) else None
        attr = struct.unpack_from("<H", b, 186)[0] if len(b) >= 190 else 0
        lines = [l for l in b[190:].split(b"\0")[0].split(b"\r")
                 if l and not l.startswith(b"\x01")]
        out.append((token, attr, lines, os.path.basename(p)))
    return out
orig = {t: (a, l) for t, a, l, _ in messages(originals)}
tossed = collections.Counter()
errors = []
bad_text = 0
others = []
for t, _, lines, name in messages(os.path.join(cm, "netmail")):
    if t is None:
        others.append(name)
        continue
    tossed[t] += 1
    if t in orig and lines != orig[t][1]:
        bad_text += 1
sent_copies = collections.Counter(
    t for t, _, _, _ in messages(os.path.join(tree, "bad")) if t is not None)
left = collections.Counter(
    t for t, _, _, _ in messages(os.path.join(tree, "netmail")) if t is not None)
lost = sorted(t for t in orig if tossed[t] == 0)
twice = sorted(t for t in orig if tossed[t] > 1)
only_bad = sorted(t for t in orig if tossed[t] == 0 and sent_copies[t])
copies_wrong = sorted(
    t for t, (a, _) in orig.items() if tossed[t] == 1 and
    sent_copies[t] != (0 if a & 0x0080 else 1))
def some(tokens):
    shown = ", ".join(t.decode() for t in tokens[:5])
    return shown + (", ..." if len(tokens) > 5 else "")
if lost:
    errors.append("%d messages lost (never arrived): %s" % (len(lost), some(lost)))
if twice:
    errors.append("%d messages arrived more than once: %s" % (len(twice), some(twice)))
if only_bad:
    errors.append("%d of the lost messages only in the bad/sent folder: %s"
                  % (len(only_bad), some(only_bad)))
if left:
    errors.append("%d messages still in the netmail folder: %s"
                  % (len(left), some(sorted(left))))
if copies_wrong:
    errors.append("%d arrived messages with a wrong number of sent copies: %s"
                  % (len(copies_wrong), some(copies_wrong)))
if bad_text:
    errors.append("%d arrived messages with another text" % bad_text)
unknown = sorted(t for t in tossed if t not in orig)
if unknown or others:
    errors.append("%d messages arrived that were never written: %s"
                  % (len(unknown) + len(others), some(unknown) or others[:5]))
if os.listdir(os.path.join(cm, "bad")):
    errors.append("crashmail put %d messages into its bad area"
                  % len(os.listdir(os.path.join(cm, "bad"))))
print("\n".join(errors))
PY
}

# The run after the reboot; prints a note when the run lock or busy flags
# left in the copy held it up, and then removes them and runs again.
rerun() {
  local rc _ log_at flags
  for _ in 1 2 3; do
    log_at=0
    [[ ! -e $tree/PLK.LOG ]] || log_at=$(stat -c %s "$tree/PLK.LOG")
    echo "$log_at" >"$work/rerun.log_at"
    rc=0
    (cd "$tree" && "$postlark" /PACK </dev/null >"$work/rerun.out" 2>&1) || rc=$?
    if [[ $rc -eq 75 && -e $tree/postlark.lck ]]; then
      echo "note: the run after the reboot was held up by the run lock" \
        "($(stat -c %s "$tree/postlark.lck") bytes$(head -c 40 "$tree/postlark.lck" |
          tr -c '[:print:]' '.' | sed 's/^./: &/')), exit 75; removed it and ran again"
      rm -f "$tree/postlark.lck"
      continue
    fi
    flags=$(tail -c +$((log_at + 1)) "$tree/PLK.LOG" 2>/dev/null |
      grep -a 'held by another program' |
      sed 's/.*Busy flag //; s/ held by another program.*//' | sort -u || true)
    if [[ $rc -eq 0 && -n $flags ]]; then
      echo "note: the run after the reboot left the mail of $(wc -l <<<"$flags")" \
        "nodes whose busy flags were in the copy ($(for f in $flags; do
          printf '%s: %s bytes, ' "${f#"$tree"/}" "$(stat -c %s "$f" 2>/dev/null || echo -)"
        done | sed 's/, $//')); removed every busy flag and ran again"
      find "$tree"/out* -iname '*.bsy' -delete
      continue
    fi
    break
  done
  [[ $rc -eq 0 ]] || echo "the run after the reboot ended with $rc: $(tail -n 3 "$work/rerun.out")"
}

failed=0
for i in "${!snaps[@]}"; do
  snap=${snaps[$i]} label=${labels[$i]}
  if ! mount_image "$snap" 2>"$work/mount.err"; then
    echo "FAIL: power loss $label: the copy does not mount: $(cat "$work/mount.err")" >&2
    failed=1
    continue
  fi
  left_before=$(find "$tree/netmail" -iname '*.msg' | wc -l)
  # A run lock or busy flag written before the machine booted is stale at
  # once, and a power loss leaves them empty (their line was not on the
  # disk yet). This test cannot reboot, so the rerun would take them for
  # live ones; the empty ones are removed here, as a real reboot makes them
  # stale. Non-empty ones stay, and the rerun notes them if they hold it up.
  find "$tree" -maxdepth 1 -name postlark.lck -type f -size 0 -delete
  find "$tree"/out* -iname '*.bsy' -type f -size 0 -delete 2>/dev/null || true
  notes=$(rerun)
  problems=$(printf '%s\n' "$notes" | grep -v '^note: ' || true)
  toss_problems=$(toss)
  check_problems=$(check)
  problems=$(printf '%s\n%s\n%s' "$problems" "$toss_problems" "$check_problems" |
    sed '/^$/d')
  printf '%s\n' "$notes" | grep '^note: ' | sed "s/^/power_loss: $label: /" || true
  if [[ -n $problems ]]; then
    echo "FAIL: power loss $label ($left_before messages in the netmail folder" \
      "after the reboot):" >&2
    printf '%s\n' "$problems" | sed 's/^/  /' >&2
    # The "!" lines of the (last) run after the reboot.
    tail -c +$(($(cat "$work/rerun.log_at") + 1)) "$tree/PLK.LOG" 2>/dev/null |
      grep -a '^!' | head -n 5 | sed 's/^/  log: /' >&2 || true
    failed=1
  else
    echo "power_loss: $label ($left_before messages in the netmail folder" \
      "after the reboot): all checks passed"
  fi
  umount "$mnt"
  [[ -n "${KEEP:-}" ]] || rm -f "$snap"
done
[[ $failed -eq 0 ]] || exit 1
echo "power_loss: ${#snaps[@]} power losses: all checks passed"
