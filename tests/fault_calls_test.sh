#!/usr/bin/env bash
# Every kind of file-system call refused in turn. For each (call, error) of
# the table below and each n from 1 on, `postlark /TRACK /SCAN /PACK` runs
# on a small fresh tree through postlark_faults (postlark on a
# fault-injecting file system, built beside postlark with the tests), whose
# n-th call of that kind fails with that DOS error; n goes up until the run
# makes fewer such calls, and that run must be clean. The tree: kill/sent
# mail and mail that leaves a bad/sent copy, to three nodes and a point
# (whose folder the run makes), one node with a packet to append to and a
# flow file that ends in Ctrl-Z, a file attach, and a message to an
# unlisted node that is bounced, and a busy flag that a run which no
# longer runs left on a node without mail.
# A refused call must be loud: the exit code is the error, and a "!" line
# of PLK.LOG names it (the log's own open or last write, which no line can
# tell of, is named on standard error). A refused folder creation leaves
# the error of the first file that needs the folder (3, path not found).
# The one refusal the run survives is the removal of the dead run's flag:
# it ends well, and a "!" line names the error.
# A mailer (as binkd would) takes, after every run, each packet whose
# node's busy flag is not there. Every packet, in the outbound and taken,
# is sound after every run: a type 2 header, whole packed messages, the
# terminator as its last two bytes; none holds a message that is still in
# NetMail unless the node's flag holds it, and none was set aside as
# damaged. Then the plain postlark runs twice (the second packs the bounce
# the first may write): each exits 0 and leaves no postlark.jnl and no
# busy flag; crashmail tosses every message exactly once (the failed run's
# error report too); each bad/sent copy is there once; NetMail keeps only
# the operator's notice of the bounce; the flow file holds the attach once.
# FAULT_CALLS_TABLE=1 prints each refused call: the case, the exit code
# and the file. Needs crashmail and postlark_faults: exit 77 (skipped)
# with a line saying why otherwise. Arguments: postlark plkupd plkmake
# source_dir.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/crashmail_toss.sh"
postlark=$(realpath "$1") plkmake=$(realpath "$3")
faults=$(dirname "$postlark")/postlark_faults
crashmail=$(command -v crashmail || true)
if [[ -z $crashmail ]]; then
  echo "fault_calls: crashmail is not installed (apt-get install crashmail); skipped"
  exit 77
fi
if [[ ! -x $faults ]]; then
  echo "fault_calls: $faults is missing (built with the unit tests, where GoogleTest is installed); skipped"
  exit 77
fi
work=$(mktemp -d)
trap '[[ -n "${KEEP:-}" ]] || rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

# (call, DOS error): 101 a full disk or a failed write, 5 access denied.
cases=(open:101 write:101 truncate:101 sync:101 syncdir:101 remove:101
       rename:101 mkdir:101 link:101
       open:5 write:5 truncate:5 sync:5 syncdir:5 remove:5 rename:5 mkdir:5
       link:5)

# The tree, made under $work/t (SETUP.PLD names its folders there) and kept
# as $work/tpl.
t=$work/t
mkdir -p "$t"/{netmail,bad,out,nodelist,files}
"$plkmake" setup --dir "$t" --netmail "$t/netmail" --bad "$t/bad" \
  --outbound "$t/out" --nodelist "$t/nodelist" --address 2:250/7 \
  --sysop "Joe Sysop" --system "Lark BBS" --segment NODELIST >/dev/null
printf -- '--"@#[ #\xf8\x87\r\n' >"$t/postlark.dat"  # not a first run
printf '%s\r\n' 'Zone,2,Zone_Two,Somewhere,Zed,-Unpublished-,300,' \
  'Host,250,Net_250,Somewhere,Hal,-Unpublished-,300,' \
  ',7,Seven,Somewhere,Joe,-Unpublished-,300,' \
  ',101,Ann,Somewhere,Ann,-Unpublished-,300,' \
  ',102,Bob,Somewhere,Bob,-Unpublished-,300,' \
  ',103,Cid,Somewhere,Cid,-Unpublished-,300,' >"$t/nodelist/NODELIST.001"
(cd "$t" && "$postlark" /COMPILE </dev/null >/dev/null) || fail "/COMPILE"
msg() { "$plkmake" msg --dir "$t/netmail" --msgid "$@" >/dev/null; }
# The packet of 2:250/103 that the run appends to, made by postlark itself.
msg --from "Joe Sysop" --to "Cid" --subject "P0 earlier" --orig 2:250/7 \
  --dest 2:250/103 --attr 0x0181 --body "Zero."
(cd "$t" && "$postlark" /PACK </dev/null >/dev/null) || fail "first /PACK"
[[ -f $t/out/00fa0067.hut && -z $(ls "$t/netmail") ]] || fail "first /PACK"
# Its flow file, as another program left it: a line and a Ctrl-Z, before
# which the attach's line goes.
echo "old file" >"$t/files/old.zip"
echo "attached file" >"$t/files/a.zip"
printf '%s\r\n\x1a' "$t/files/old.zip" >"$t/out/00fa0067.hlo"
# A flag that a run which no longer runs left on a node without mail: the
# run removes it at its start.
printf '2147483000 postlark\n' >"$t/out/00fa0068.bsy"
msg --from "Joe Sysop" --to "Ann" --subject "K1 kill" --orig 2:250/7 \
  --dest 2:250/101 --attr 0x0181 --body "One."
msg --from "Joe Sysop" --to "Bob" --subject "C2 copy" --orig 2:250/7 \
  --dest 2:250/102 --attr 0x0101 --body "Two."
msg --from "Joe Sysop" --to "Cid" --subject "A3 append" --orig 2:250/7 \
  --dest 2:250/103 --attr 0x0101 --body "Three."
msg --from "Joe Sysop" --to "Cid" --subject "K4 kill append" --orig 2:250/7 \
  --dest 2:250/103 --attr 0x0181 --body "Four."
msg --from "Joe Sysop" --to "Cid" --subject "$t/files/a.zip" --orig 2:250/7 \
  --dest 2:250/103 --attr 0x0111 --body "Five, with a file."
msg --from "Bob" --to "Nobody" --subject "B6 unlisted dest" --orig 2:250/102 \
  --dest 2:250/999 --attr 0x0001 --body "Six."
msg --from "Joe Sysop" --to "Pete" --subject "P7 point" --orig 2:250/7 \
  --dest 2:250/101.5 --attr 0x0181 --body "Seven."
rm -f "$t/PLK.LOG"
mkdir "$work/originals"
cp "$t"/netmail/*.msg "$work/originals/"
cp "$t/out/00fa0067.hlo" "$work/flow.before"
cp -a "$t" "$work/tpl"

# The checker of the tree after a run, at a stage: "failed" (the run with
# the refused call), "settled" (the first plain run after it) or "final"
# (the second, with the number of error reports the failed run wrote).
# One process answers every check: a line of tab-separated arguments in,
# the lines of what is wrong out, then ".".
cat >"$work/check.py" <<'PY'
import collections, glob, os, struct, sys

def field(b, at, n):
    return b[at:at + n].split(b"\0")[0].decode("latin-1")

def key(to, frm, subject):
    # A file attach is packed with the file's name only.
    return (to, frm, os.path.basename(subject))

def msg_key(b):
    return key(field(b, 36, 36), field(b, 0, 36), field(b, 72, 72))

def packed(path):
    """The keys of the messages of a sound packet; a text when it is not."""
    b = open(path, "rb").read()
    if len(b) < 60 or struct.unpack_from("<H", b, 18)[0] != 2:
        return "no type 2 header"
    at, out = 58, []
    while at + 2 <= len(b) and struct.unpack_from("<H", b, at)[0] == 2:
        at += 14
        strings = []
        for _ in range(5):
            end = b.find(b"\0", at)
            if end < 0:
                return "message %d cut short" % (len(out) + 1)
            strings.append(b[at:end].decode("latin-1"))
            at = end + 1
        out.append(key(strings[1], strings[2], strings[3]))
    if b[at:] != b"\0\0":
        return "%d bytes after message %d, not the terminator" % (
            len(b) - at, len(out))
    return out

def check(stage, t, originals, flow_before, reports=0):
    errors = []
    netmail = collections.Counter()
    for p in glob.glob(os.path.join(t, "netmail", "*.msg")):
        netmail[msg_key(open(p, "rb").read())] += 1
    outbound = sorted(glob.glob(os.path.join(t, "out", "**", "*.?ut"),
                                recursive=True))
    taken = sorted(glob.glob(os.path.join(t, "mailer", "*.?ut")))
    in_packets = collections.Counter()
    for p in outbound + taken:
        keys = packed(p)
        if isinstance(keys, str):
            errors.append("%s: %s" % (p, keys))
            continue
        in_packets.update(keys)
        # A batch whose messages could not all leave NetMail gave the
        # nodes' flags back: the mailer sent its packets, and the next run
        # sent those messages again (a refused remove or rename of one).
        flag = os.path.splitext(p)[0] + ".bsy"
        if p in taken or not os.path.exists(flag):
            for k in keys:
                if netmail[k]:
                    errors.append("%r is in %s, which no busy flag holds, and "
                                  "still in NetMail" % (k[2], p))
    for k, n in in_packets.items():
        if n > 1:
            errors.append("%r packed %d times" % (k[2], n))
    for p in glob.glob(os.path.join(t, "out", "**", "*.bad"), recursive=True):
        errors.append("%s: a packet set aside as damaged" % p)
    before = open(flow_before, "rb").read()
    line = (os.path.join(t, "files", "a.zip") + "\r\n").encode()
    with_line = before[:-1] + line + before[-1:]
    flow = os.path.join(t, "out", "00fa0067.hlo")
    now = open(flow, "rb").read() if os.path.exists(flow) else None
    want = [with_line] if stage == "final" else [before, with_line]
    if now not in want:
        errors.append("the flow file holds %r" % now)
    others = [p for p in glob.glob(os.path.join(t, "out", "**", "*.?lo"),
                                   recursive=True) + glob.glob(
                  os.path.join(t, "out", "**", "*.req"), recursive=True)
              if p != flow]
    if others:
        errors.append("other flow or request files: %s" % others)

    bounce = "Msg Bounced on Lark BBS"
    notice = key("Joe Sysop", "Postlark", bounce)
    if stage == "settled":
        # All but the bounce that this run may have written are sent.
        allowed = {notice: 1, key("Bob", "Postlark", bounce): 1}
        left = {k[2]: n for k, n in netmail.items() if n > allowed.get(k, 0)}
        if left:
            errors.append("NetMail still holds %s" % left)
    if stage == "final":
        if netmail != collections.Counter({notice: 1}):
            errors.append("NetMail holds %s, not the notice alone"
                          % dict(netmail))
        # Each bad/sent copy once, byte for byte: of the mail that is not
        # kill/sent, of the bounced message, of the bounce and error reports.
        copies = collections.Counter()
        for p in glob.glob(os.path.join(t, "bad", "*.msg")):
            copies[open(p, "rb").read()] += 1
        for p in sorted(glob.glob(os.path.join(originals, "*.msg"))):
            b = open(p, "rb").read()
            want = 0 if struct.unpack_from("<H", b, 186)[0] & 0x80 else 1
            if copies[b] != want:
                errors.append("%r copied %d times into bad/sent"
                              % (field(b, 72, 72), copies[b]))
            copies.pop(b, None)
        composed = collections.Counter()
        for b, n in copies.items():
            composed[msg_key(b)] += n
        want = collections.Counter({key("Bob", "Postlark", bounce): 1})
        if reports:
            want[key("wren taskel", "Postlark", "Error...")] = reports
        if composed != want:
            errors.append("bad/sent holds %s besides the copies, not %s"
                          % (dict(composed), dict(want)))
        hidden = [p for d in ("out", "netmail", "bad", ".")
                  for p in glob.glob(os.path.join(t, d, ".*"))]
        if hidden:
            errors.append("files left behind: %s" % hidden)
    return errors

for request in sys.stdin:
    args = request.rstrip("\n").split("\t")
    for line in check(*args[:4], *[int(a) for a in args[4:]]):
        print(line)
    print(".", flush=True)
PY

coproc CHECKER { exec python3 -u "$work/check.py"; }
trap 'kill "$CHECKER_PID" 2>/dev/null || true
      [[ -n "${KEEP:-}" ]] || rm -rf "$work"' EXIT
# Prints what is wrong with the tree at the stage $1 ("failed", "settled",
# or "final" with $2 the number of error reports).
check() {
  local line
  printf '%s\t%s\t%s\t%s' "$1" "$t" "$work/originals" "$work/flow.before" \
    >&"${CHECKER[1]}"
  [[ -z ${2:-} ]] || printf '\t%s' "$2" >&"${CHECKER[1]}"
  echo >&"${CHECKER[1]}"
  while IFS= read -r line <&"${CHECKER[0]}"; do
    [[ $line != . ]] || return 0
    echo "$line"
  done
  echo "the checker ended"
}

# The mailer takes every packet whose node's busy flag is not there, as
# binkd sends it and removes it.
mailer_sends() {
  local p n
  mkdir -p "$t/mailer"
  while read -r p; do
    [[ -e ${p%.*}.bsy ]] && continue
    n=$(find "$t/mailer" -type f | wc -l)
    mv "$p" "$t/mailer/$n-$(basename "$p")"
  done < <(find "$t/out" -type f -name '*.?ut' | sort)
}

# The lines of the log that are warnings or errors, but those of every
# run on the tree: the tracking's note of a local message, and the removal
# of the dead run's flag.
warnings() {
  grep -a '^!' "$t/PLK.LOG" 2>/dev/null | grep -av -e 'Local message, skip!' \
    -e "Removing stale busy flag $t/out/00fa0068.bsy" || true
}

# True iff one "!" line of the log holds every one of the texts $2...
said() {
  local log=$1
  shift
  [[ -f $log ]] || return 1
  awk 'BEGIN { for (i = 1; i < ARGC; ++i) want[i] = ARGV[i]; n = ARGC; ARGC = 1 }
       /^! / { all = 1
               for (i = 1; i < n; ++i) if (!index($0, want[i])) all = 0
               if (all) found = 1 }
       END { exit !found }' "$@" <"$log"
}

# Checks that the failed run $case_name (exit $rc, the refused call on
# $path) was loud; prints what is wrong.
loudness() {
  local log=$t/PLK.LOG want=$err
  # A folder that cannot be made is no error of its own: the first file
  # that needs it fails, and its error is told.
  [[ $call != mkdir ]] || want=3
  # The removal of the dead run's flag is the one call the run survives:
  # nothing it sends depends on it. It goes on and ends well, and says so
  # (the refusal was passed over without a word).
  if [[ $call == remove && $path == "$t/out/00fa0068.bsy" ]]; then
    [[ $rc -eq 0 ]] || echo "exit $rc, not 0"
    said "$log" "(error $err)" "$path" ||
      echo "no \"!\" line names error $err on $path"
  elif [[ $rc -ne $want ]]; then
    # A flag the pass could not remove when it gave its flags back was
    # passed over: the run exited 0 and left its node waiting.
    echo "exit $rc, not $want"
  elif [[ $path == "$log" ]]; then
    # The log's own call: told by a later line of the log when one can be
    # written, else on standard error.
    said "$log" "Error Code : $want on $log" || said "$log" "(error $want)" ||
      grep -aqE "could not be written \(error $want\)|Unable to open the LOGFile" \
        "$work/run.err" ||
      echo "neither a \"!\" line nor standard error names error $want"
  elif [[ $call == mkdir ]]; then
    said "$log" "Error Code : 3 on $path/" ||
      echo "no \"!\" line names error 3 on a file in $path"
  else
    # A file written beside its name under a temporary one may be told by
    # either name.
    local base=${path##*/} named=$path
    [[ ! $base =~ ^\.(.+)\.[a-z0-9]{6}$ ]] || named=${path%/*}/${BASH_REMATCH[1]}
    said "$log" "Error Code : $want on $path" ||
      said "$log" "Error Code : $want on $named" ||
      said "$log" "(error $want)" "$base" ||
      echo "no \"!\" line names error $want on $path"
  fi
}

total=0
report=""
for c in "${cases[@]}"; do
  call=${c%%:*} err=${c#*:}
  n=1
  while :; do
    case_name="$call:$n:$err"
    rm -rf "$t" "$work/faults"
    cp -a "$work/tpl" "$t"
    rc=0
    (cd "$t" && POSTLARK_FAIL=$case_name POSTLARK_FAULT_REPORT=$work/faults \
      "$faults" /TRACK /SCAN /PACK </dev/null >"$work/run.out" 2>"$work/run.err") ||
      rc=$?
    [[ -f $work/faults ]] ||
      fail "$case_name: exit $rc without a count of its calls: $(cat "$work/run.err")"
    path=$(sed -n 's/^failed //p' "$work/faults")
    calls=$(awk -v c="$call" '$1 == c { print $2 }' "$work/faults")
    if [[ -z $path ]]; then
      # Past the run's last call of the kind: a clean run.
      [[ $calls -lt $n ]] || fail "$case_name: the call was made but did not fail"
      [[ $rc -eq 0 ]] ||
        fail "$case_name: no call failed, yet exit $rc: $(cat "$work/run.err")"
      [[ -z $(warnings) ]] || fail "$case_name: no call failed, yet:
$(warnings)"
    else
      problems=$(loudness)
      [[ -z $problems ]] || fail "$case_name (on $path): not loud: $problems
$(cat "$work/run.err")
$(cat "$t/PLK.LOG" 2>/dev/null)"
    fi
    # The error report of a run the failure handler ended, and only then.
    reports=$( (grep -la 'Error\.\.\.' "$t"/netmail/*.msg || true) | wc -l)
    handled=$(grep -ac '^! .* Error Code : ' "$t/PLK.LOG" 2>/dev/null || true)
    [[ $reports -eq $((handled > 0 ? 1 : 0)) ]] ||
      fail "$case_name: $reports error reports written, $handled failures handled"
    mailer_sends
    problems=$(check failed)
    [[ -z $problems ]] || fail "$case_name (on ${path:-nothing}), after the failed run:
$problems
$(cat "$t/PLK.LOG" 2>/dev/null)"
    for again in 1 2; do
      (cd "$t" && "$postlark" /TRACK /SCAN /PACK </dev/null >"$work/again.out" 2>&1) ||
        fail "$case_name (on ${path:-nothing}): plain run $again failed: $(cat "$work/again.out")"
      [[ ! -e $t/postlark.jnl ]] || fail "$case_name: plain run $again left postlark.jnl"
      flags=$(find "$t/out" -name '*.bsy')
      [[ -z $flags ]] || fail "$case_name: plain run $again left $flags"
      mailer_sends
      stage=settled
      [[ $again -eq 1 ]] || stage=final
      problems=$(check $stage $reports)
      [[ -z $problems ]] || fail "$case_name (on ${path:-nothing}), after plain run $again:
$problems
$(cat "$t/PLK.LOG")"
    done
    got=$(toss_subjects "$work/cm" "$t/out" "$t/mailer") ||
      fail "$case_name: crashmail"
    want=$( (printf '1 %s\n' "A3 append" "C2 copy" "K1 kill" "K4 kill append" \
      "Msg Bounced on Lark BBS" "P0 earlier" "P7 point" "a.zip"
      [[ $reports -eq 0 ]] || echo "$reports Error...") | LC_ALL=C sort -k2)
    got=$(LC_ALL=C sort -k2 <<<"$got")
    [[ $got == "$want" ]] || fail "$case_name (on ${path:-nothing}): crashmail tossed:
$got
not:
$want"
    total=$((total + 1))
    [[ -n $path ]] || break
    report+="$case_name exit $rc on ${path#"$t/"}"$'\n'
    n=$((n + 1))
  done
  echo "fault_calls: $call refused with error $err at each of its $((n - 1)) calls in turn: loud, and set right by the next runs"
done
[[ -z ${FAULT_CALLS_TABLE:-} ]] || printf '%s' "$report"
echo "fault_calls: $total runs: all checks passed"
