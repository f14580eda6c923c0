#!/usr/bin/env bash
# Runs killed at every moment: `postlark /PACK` and `postlark /TRACK /SCAN
# /PACK REC=` are killed (SIGKILL, as kill -9) at their k-th change of the disk,
# for every k up to the run's total, and then run twice more to their end.
# The killed runs are postlark on a file system that ends the process at
# its k-th change (postlark_faults, built beside postlark with the tests);
# the runs after them are the installed program. The packets of the
# outbound are tossed by the real crashmail; every message must be in
# exactly one packet and tossed once, every bad/sent copy made exactly
# once, every bounce and operator notice written exactly once (a commit
# taken back removes the files it made for a message sent again) and
# every flow-file line written once.
# Runs ended by SIGTERM at each change are checked the same way, with a
# mailer that sends on, between the runs, the packets of every node that
# no busy flag holds: a packet must never leave half written, or holding a
# message that the next run sends again.
# KILL_TEST_STRIDE=n kills at every n-th operation only (the sanitizer
# build, whose runs are slower). Needs crashmail and postlark_faults: exit
# 77 (skipped) with a line saying why otherwise. Arguments: postlark
# plkupd plkmake source_dir.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/crashmail_prefs.sh"
postlark=$(realpath "$1") plkmake=$(realpath "$3")
faults=$(dirname "$postlark")/postlark_faults
crashmail=$(command -v crashmail || true)
if [[ -z "$crashmail" ]]; then
  echo "kill_exactly_once: crashmail is not installed (apt-get install crashmail); skipped"
  exit 77
fi
if [[ ! -x $faults ]]; then
  echo "kill_exactly_once: $faults is missing (built with the unit tests, where GoogleTest is installed); skipped"
  exit 77
fi
# The frozen clock through the library itself: the faketime command would
# stand between the test and the killed run and answer for it.
faketime=()
lib=$(ls /usr/lib/*/faketime/libfaketime.so.1 2>/dev/null | head -1 || true)
# File times stay true: the journal knows a message file by its change
# time, which a shifted clock would show differently in each run.
[[ -z "$lib" ]] || faketime=(env "LD_PRELOAD=$lib" "FAKETIME=2026-03-05 14:02:09" NO_FAKE_STAT=1)
work=$(mktemp -d)
trap '[[ -n "${KEEP:-}" ]] || rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

# The tree is made under $work/t (SETUP.PLD names its folders there) and
# kept as $work/tpl; every trial starts from a fresh copy of it.
t=$work/t
mkdir -p "$t"/{netmail,bad,out,nodelist,files}
"$plkmake" setup --dir "$t" --netmail "$t/netmail" --bad "$t/bad" \
  --outbound "$t/out" --nodelist "$t/nodelist" --address 2:250/7 \
  --sysop "Joe Sysop" --system "Lark BBS" --segment NODELIST
printf -- '--"@#[ #\xf8\x87\r\n' >"$t/postlark.dat"  # not a first run
printf '%s\r\n' 'Zone,2,Zone_Two,Somewhere,Zed,-Unpublished-,300,' \
  'Host,250,Net_250,Somewhere,Hal,-Unpublished-,300,' \
  ',7,Seven,Somewhere,Joe,-Unpublished-,300,' \
  ',101,Ann,Somewhere,Ann,-Unpublished-,300,' \
  ',102,Bob,Somewhere,Bob,-Unpublished-,300,' >"$t/nodelist/NODELIST.001"
(cd "$t" && "${faketime[@]}" "$postlark" /COMPILE </dev/null >/dev/null) ||
  fail "/COMPILE"
echo "attached file" >"$t/files/a.zip"
msg() { "$plkmake" msg --dir "$t/netmail" --msgid "$@" >/dev/null; }
msg --from "Joe Sysop" --to "Ann" --subject "S1 plain" --orig 2:250/7 \
  --dest 2:250/101 --attr 0x0101 --body "One."
msg --from "Joe Sysop" --to "Bob" --subject "S2 crash kill" --orig 2:250/7 \
  --dest 2:250/102 --attr 0x0183 --body "Two."
msg --from "Joe Sysop" --to "Pete" --subject "S3 point" --orig 2:250/7 \
  --dest 2:250/101.5 --attr 0x0101 --body "Three."
msg --from "Bob" --to "Ann" --subject "S4 transit" --orig 2:250/102 \
  --dest 2:250/101 --attr 0x0001 --body "Four."
msg --from "Cy Nobody" --to "Ann" --subject "S5 unlisted sender" \
  --orig 2:250/99 --dest 2:250/101 --attr 0x0001 --body "Five."
msg --from "Bob" --to "Nobody" --subject "S6 unlisted dest" --orig 2:250/102 \
  --dest 2:250/999 --attr 0x0001 --body "Six."
msg --from "Joe Sysop" --to "Bob" --subject "$t/files/a.zip" --orig 2:250/7 \
  --dest 2:250/102 --attr 0x0111 --body "Seven, with a file."
msg --from "Ann" --to "Joe Sysop" --subject "S8 received" --orig 2:250/101 \
  --dest 2:250/7 --attr 0x0005 --body "Eight, for us."
mkdir "$work/originals"
cp "$t"/netmail/*.msg "$work/originals/"
cp -a "$t" "$work/tpl"

cm=$work/cm
mkdir -p "$cm"/{in,out,tmp,netmail,bad}
crashmail_prefs "$cm" 2:250/101.0

# Tosses every packet of the outbound with crashmail, then checks the
# whole result for scenario $1 ("pack" or "track"). Prints what is wrong.
toss_and_check() {
  rm -rf "$cm"/in/* "$cm"/netmail/* "$cm"/bad/* "$cm/dupes"
  local n=1 f
  while read -r f; do
    cp "$f" "$cm/in/$(printf '%08x' $n).pkt"
    n=$((n + 1))
  done < <(find "$t"/out* "$t"/mailer -type f -name '*.?ut' 2>/dev/null | sort)
  (cd "$cm" && "$crashmail" SETTINGS "$cm/cm.prefs" TOSS >/dev/null 2>&1) ||
    { echo "crashmail TOSS failed"; return; }
  python3 - "$1" "$t" "$cm" "$work/originals" <<'PY'
import collections, glob, os, struct, sys
scenario, t, cm, originals = sys.argv[1:]
def field(b, at, n):
    return b[at:at + n].split(b"\0")[0].decode("latin-1")
def msgs(d):
    out = []
    for p in sorted(glob.glob(os.path.join(d, "*.msg"))):
        b = open(p, "rb").read()
        out.append((field(b, 72, 72), b[190:].split(b"\0")[0].decode("latin-1"), b))
    return out
def packed(path):
    b = open(path, "rb").read()
    at, out = 58, []
    while at + 2 <= len(b) and struct.unpack_from("<H", b, at)[0] == 2:
        at += 14
        strings = []
        for n in (20, 36, 36, 72, None):
            end = b.find(b"\0", at)
            if end < 0:
                raise SystemExit("%s: cut short in message %d" % (path, len(out) + 1))
            strings.append(b[at:end].decode("latin-1"))
            at = end + 1
        out.append((strings[3], strings[4]))
    if b[at:] != b"\0\0":
        raise SystemExit("%s: no terminator after %d messages" % (path, len(out)))
    return out
errors = []
in_packets = collections.Counter()
bodies = []
for p in (glob.glob(os.path.join(t, "out*", "**", "*.?ut"), recursive=True) +
          glob.glob(os.path.join(t, "mailer", "*.?ut"))):
    for subject, text in packed(p):
        in_packets[subject] += 1
        bodies.append((subject, text))
tossed = msgs(os.path.join(cm, "netmail"))
if os.listdir(os.path.join(cm, "bad")):
    errors.append("crashmail put messages into its bad area")
tossed_count = collections.Counter(s for s, _, _ in tossed)
if tossed_count != in_packets:
    errors.append("tossed %s, packed %s" % (dict(tossed_count), dict(in_packets)))
attach = os.path.join(t, "files", "a.zip")
once = ["S1 plain", "S2 crash kill", "S3 point", "S4 transit"]
bounced = []
if scenario == "pack":
    once += ["S5 unlisted sender", "S6 unlisted dest"]
else:
    once += ["a.zip"]
    bounced = ["S5 unlisted sender", "S6 unlisted dest"]
for s in once:
    if tossed_count[s] != 1:
        errors.append("%r tossed %d times" % (s, tossed_count[s]))
# Bounces quote the subject of the message they bounce; the operator's
# notices stay in NetMail (they are for this system).
bounce = "Msg Bounced on Lark BBS"
netmail_left = msgs(os.path.join(t, "netmail"))
for s in bounced:
    sent = sum(1 for subj, text, _ in tossed
               if subj == bounce and (" Subj   : " + s + "\r") in text)
    if sent != 1:
        errors.append("bounce of %r tossed %d times" % (s, sent))
notices = sum(1 for subj, text, _ in netmail_left if subj == bounce)
if notices != len(bounced):
    errors.append("%d operator notices for %d bounces" % (notices, len(bounced)))
left = sorted(subj for subj, _, _ in netmail_left if subj != bounce)
want_left = sorted([attach, "S8 received"]) if scenario == "pack" else []
if left != want_left:
    errors.append("left in NetMail: %s" % left)
# REC= moves the received message: one copy, byte for byte.
received = [b for p in glob.glob(os.path.join(originals, "*.msg"))
            for b in [open(p, "rb").read()] if field(b, 72, 72) == "S8 received"]
moved = [b for _, _, b in msgs(os.path.join(t, "rcvd"))]
if scenario == "track" and moved != received:
    errors.append("%d received messages in REC=" % len(moved))
# Each bad/sent copy exactly once, byte for byte.
copies = collections.Counter(b for _, _, b in msgs(os.path.join(t, "bad")))
for p in sorted(glob.glob(os.path.join(originals, "*.msg"))):
    b = open(p, "rb").read()
    subj = field(b, 72, 72)
    kill_sent = struct.unpack_from("<H", b, 186)[0] & 0x80
    want = (0 if kill_sent or subj == "S8 received" or
            (scenario == "pack" and subj == attach) else 1)
    if copies[b] != want:
        errors.append("%r copied %d times into bad" % (subj, copies[b]))
    copies.pop(b, None)
# Besides: the sent copies of the bounces, one for each bounce packed.
bounce_copies = sum(n for b, n in copies.items() if field(b, 72, 72) == bounce)
if bounce_copies != tossed_count[bounce]:
    errors.append("%d bounces packed, %d copied into bad" %
                  (tossed_count[bounce], bounce_copies))
if sum(copies.values()) != bounce_copies:
    errors.append("%d other files in bad" % (sum(copies.values()) - bounce_copies))
flow = os.path.join(t, "out", "00fa0066.hlo")
if scenario == "track" and not os.path.exists(flow):
    errors.append("no flow file 00fa0066.hlo")
elif scenario == "track":
    lines = open(flow, "rb").read()
    if lines != (attach + "\r\n").encode():
        errors.append("flow file holds %r" % lines)
if glob.glob(os.path.join(t, "out*", "**", "*.bsy"), recursive=True):
    errors.append("busy flags left")
print("\n".join(errors))
PY
}

# The mailer takes every packet of a node whose busy flag is not there
# (as binkd sends it and deletes it), into $t/mailer.
mailer_sends() {
  local p n
  mkdir -p "$t/mailer"
  while read -r p; do
    [[ -e "${p%.*}.bsy" ]] && continue
    n=$(find "$t/mailer" -type f | wc -l)
    mv "$p" "$t/mailer/$n-$(basename "$p")"
  done < <(find "$t"/out* -type f -name '*.?ut' | sort)
}

# One scenario: every k until the run ends by itself; killed with the
# signal $SIGNAL (default 9), and with a mailer between the runs when
# SIGNAL is given.
trials() {
  local scenario=$1
  shift
  local k=1 rc pid problems signal=${SIGNAL:-9} overtaken=0
  while :; do
    rm -rf "$t"
    cp -a "$work/tpl" "$t"
    rc=0
    (cd "$t" && exec env POSTLARK_KILL_AT_OPERATION=$k \
      POSTLARK_KILL_SIGNAL=$signal "${faketime[@]}" \
      "$faults" "$@" </dev/null >"$work/killed.out" 2>&1) &
    pid=$!
    { wait $pid; } 2>/dev/null || rc=$?
    # A killed process cannot remove the clock's shared objects.
    rm -f "/dev/shm/faketime_shm_$pid" "/dev/shm/sem.faketime_sem_$pid"
    [[ -z "${SIGNAL:-}" ]] || mailer_sends
    for again in 1 2; do
      (cd "$t" && "${faketime[@]}" "$postlark" "$@" </dev/null >"$work/again.out" 2>&1) ||
        fail "$scenario, killed at $k: run $again after it failed: $(cat "$work/again.out")"
    done
    problems=$(toss_and_check "$scenario")
    [[ -z "$problems" ]] || fail "$scenario, killed at operation $k:
$problems
$(cat "$t/PLK.LOG")"
    # A signal other than SIGKILL waits while the run commits a batch; the
    # fault-injecting file system then ends the run with SIGKILL at once.
    if [[ $signal -ne 9 && $rc -eq 137 ]]; then
      overtaken=$((overtaken + 1))
    elif [[ $rc -ne $((128 + signal)) ]]; then
      break
    fi
    k=$((k + ${KILL_TEST_STRIDE:-1}))
  done
  [[ $rc -eq 0 ]] || fail "$scenario: the run without a kill ended with $rc"
  [[ $k -gt 20 ]] || fail "$scenario: only $k operations"
  local note=""
  [[ $overtaken -eq 0 ]] ||
    note=" ($overtaken of them inside a commit, where the signal waited and SIGKILL ended the run)"
  echo "kill_exactly_once: $* killed (signal $signal) at every ${KILL_TEST_STRIDE:-1}. of its" \
    "$((k - 1)) operations$note: all checks passed"
}

trials pack /PACK
trials track /TRACK /SCAN /PACK "REC=$t/rcvd"
SIGNAL=15 trials track /TRACK /SCAN /PACK "REC=$t/rcvd"
