#!/usr/bin/env bash
# One run at a time per working directory: two runs started together on
# the same tree, many times over, pack every message exactly once; a run
# that finds the lock of a live run waits, then stops with exit code 75
# and changes nothing; a lock left by a run that died is taken over.
# Arguments: postlark plkupd plkmake source_dir.
set -euo pipefail
postlark=$(realpath "$1") plkmake=$(realpath "$3")
work=$(mktemp -d)
holder=
trap '[[ -n $holder ]] && kill "$holder" 2>/dev/null; rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
source "$(dirname "${BASH_SOURCE[0]}")/frozen_clock.sh"
run() { frozen "$postlark" "$@" </dev/null; }

tree=$work/tree
mkdir -p "$tree"/{netmail,bad,out,nodelist} "$work/template"
"$plkmake" setup --dir "$tree" --netmail "$tree/netmail" --bad "$tree/bad" \
  --outbound "$tree/out" --nodelist "$tree/nodelist" --address 2:250/7 >/dev/null
# Not the first run: no notice to the author joins the netmail.
printf -- '--"@#[ #\xf8\x87\r\n' >"$tree/postlark.dat"
count=300
for n in $(seq 1 $count); do
  "$plkmake" msg --dir "$work/template" --from "Sysop Seven" --to "Node $n" \
    --subject "race $n" --orig 2:250/7 --dest "2:250/$((n % 7 + 10))" \
    --msgid --body "Message $n of the race." >/dev/null
done

# How often each MSGID of the race stands in the packets of the outbound.
msgid_counts() {
  python3 - "$tree/out" <<'PY'
import collections, os, re, sys
seen = collections.Counter()
for root, _, files in os.walk(sys.argv[1]):
    for f in files:
        if f.lower().endswith("ut"):
            data = open(os.path.join(root, f), "rb").read()
            seen.update(re.findall(rb"\x01MSGID: ([^\r]*)\r", data))
print(len(seen), sum(seen.values()))
PY
}

rounds=12
for round in $(seq 1 $rounds); do
  rm -rf "$tree"/netmail/* "$tree"/bad/* "$tree"/out/* "$tree/PLK.LOG"
  cp "$work"/template/*.msg "$tree/netmail/"
  for r in a b; do
    (cd "$tree" && rc=0 && { run /PACK >"$work/$r.out" 2>"$work/$r.err" || rc=$?; } &&
      echo $rc >"$work/$r.rc") &
  done
  wait
  ok=0
  for r in a b; do
    rc=$(cat "$work/$r.rc")
    case $rc in
      0) ok=$((ok + 1)) ;;
      75) grep -q 'another run holds .*postlark.lck.*try again later' "$work/$r.err" ||
            fail "round $round: exit 75 without its message: $(cat "$work/$r.err")" ;;
      *) fail "round $round: run $r exit $rc: $(cat "$work/$r.err")" ;;
    esac
  done
  [[ $ok -ge 1 ]] || fail "round $round: no run packed"
  read -r distinct total < <(msgid_counts)
  [[ $distinct == "$count" && $total == "$count" ]] ||
    fail "round $round: $distinct of $count messages packed, $total packed in all"
  [[ -z $(ls "$tree/netmail") ]] || fail "round $round: netmail left"
  [[ ! -e $tree/postlark.lck ]] || fail "round $round: lock left"
  # Only runs that held the lock wrote to the log; none failed.
  [[ $(grep -c 'Begin, Postlark' "$tree/PLK.LOG") == "$ok" ]] ||
    fail "round $round: $ok runs but these begin lines: $(grep Begin "$tree/PLK.LOG")"
  ! grep -q 'Error Code' "$tree/PLK.LOG" || fail "round $round: a failure"
done

# A lock of a live run: the second run waits, then says so and changes
# nothing, not even the log; no failure report is written.
rm -rf "$tree"/netmail/* "$tree"/out/* "$tree/PLK.LOG"
cp "$work"/template/1.msg "$tree/netmail/"
sleep 60 &
holder=$!
echo "$holder postlark" >"$tree/postlark.lck"
(cd "$tree" && find . -type f -printf '%p %s %T@\n' | sort) >"$work/before"
start=$SECONDS
rc=0
(cd "$tree" && run /PACK >"$work/c.out" 2>"$work/c.err") || rc=$?
[[ $rc == 75 ]] || fail "held lock: exit $rc"
[[ $((SECONDS - start)) -ge 3 ]] || fail "held lock: the run did not wait"
grep -q "another run holds $tree/postlark.lck (process $holder); nothing was done, try again later" \
  "$work/c.err" || fail "held lock message: $(cat "$work/c.err")"
[[ ! -s $work/c.out ]] || fail "held lock: status lines $(cat "$work/c.out")"
(cd "$tree" && find . -type f -printf '%p %s %T@\n' | sort) >"$work/after"
diff "$work/before" "$work/after" || fail "held lock: the tree changed"

# The holder dies without removing its lock: the next run takes it over.
kill "$holder"
wait "$holder" 2>/dev/null || true
holder=
(cd "$tree" && run /PACK >/dev/null 2>"$work/d.err") ||
  fail "stale lock: $(cat "$work/d.err")"
[[ -z $(ls "$tree/netmail") ]] || fail "stale lock: nothing packed"
[[ ! -e $tree/postlark.lck ]] || fail "stale lock: lock left"
echo "run_lock: all checks passed"
