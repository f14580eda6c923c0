#!/usr/bin/env bash
# Hostile files in the working, netmail and outbound folders, one case a
# line of the table below (its name, the options of the run, the exit code
# the run must end with); each case starts from a fresh tree, lays its
# files (setup_<name>) and checks what the run left (check_<name>):
#   - a run lock postlark.lck that is a symbolic link (to a file, to
#     nothing) or a folder: the run refuses, names it, follows and changes
#     nothing; its exit code is none that the README's systemd unit counts
#     as a success (SuccessExitStatus), so that the sysop hears of it;
#   - a packet with a second name elsewhere (a hard link): set aside, the
#     other file untouched, the mail in a fresh packet;
#   - a node's flow and request files that are symbolic links: set aside,
#     that node's mail waits in NetMail for the next run, the other nodes'
#     mail is packed;
#   - /CHKOLD and /RECOVER with a flow file linked to a file elsewhere: the
#     linked file is never read (none of its lines in the log, none of the
#     files it names deleted);
#   - a journal left empty (a truncate from outside cannot be timed within
#     a run; an empty one shows the journal is read, not mapped): the run
#     goes on;
#   - a sparse message of 2.1 GB: packed, and its bad/sent move or /STRIP
#     copy right, with the run's memory flat (maximum resident set size
#     under 64 MB, as /usr/bin/time -v reports it).
# Needs /usr/bin/time (Debian package time): exit 77 (skipped) with a line
# saying why otherwise. Arguments: postlark plkupd plkmake source_dir.
set -euo pipefail
postlark=$(realpath "$1") plkmake=$(realpath "$3") source_dir=$4
if [[ ! -x /usr/bin/time ]]; then
  echo "hostile_files: /usr/bin/time is not installed (apt-get install time); skipped"
  exit 77
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
tree=$work/tree
outside=$work/outside
case_name=
fail() { echo "FAIL: $case_name: $*" >&2; exit 1; }

# The exit codes the README's systemd unit takes for a good run.
success_codes=(0)
for code in $(sed -n 's/^ *SuccessExitStatus=//p' "$source_dir/README.md"); do
  success_codes+=("$code")
done
[[ ${#success_codes[@]} -gt 1 ]] ||
  { echo "FAIL: no SuccessExitStatus line in $source_dir/README.md" >&2; exit 1; }

fresh() {
  rm -rf "$tree" "$outside"
  mkdir -p "$tree"/{netmail,bad,out} "$outside"
  "$plkmake" setup --dir "$tree" --netmail "$tree/netmail" --bad "$tree/bad" \
    --outbound "$tree/out" --nodelist "$tree" --address 2:250/7 >/dev/null
  printf -- '--"@#[ #\xf8\x87\r\n' >"$tree/postlark.dat"  # not a first run
}
# msg NUMBER SUBJECT NODE ATTRIBUTE: netmail to 2:250/NODE.
msg() {
  "$plkmake" msg --dir "$tree/netmail" --number "$1" --from "Joe Sysop" \
    --to "Sysop $3" --subject "$2" --orig 2:250/7 --dest "2:250/$3" \
    --attr "$4" --msgid --body "Text of $2." >/dev/null
}
run() {
  rc=0
  # shellcheck disable=SC2086
  (cd "$tree" && /usr/bin/time -v -o "$work/time" "$postlark" $1 </dev/null \
    >"$work/out" 2>"$work/err") || rc=$?
}
log() { cat "$tree/PLK.LOG" 2>/dev/null || true; }
# How often TEXT stands in the file $1.
count_in() { grep -aoF -- "$2" "$1" 2>/dev/null | wc -l; }
links_of() { stat -c %h "$1"; }
fingerprint() { stat -c '%s %Y' "$1"; cksum <"$1"; }
max_rss_kb() { sed -n 's/.*Maximum resident set size (kbytes): //p' "$work/time"; }

# --- The run lock.
lock_refused() {
  grep -qF "$tree/postlark.lck" "$work/err" ||
    fail "standard error does not name the lock: $(cat "$work/err")"
  local code
  for code in "${success_codes[@]}"; do
    [[ $rc -ne $code ]] || fail "exit $rc, a success for the systemd unit"
  done
  [[ -e $tree/netmail/1.msg ]] || fail "the message was moved"
  [[ -z $(ls "$tree/out") ]] || fail "the outbound changed: $(ls "$tree/out")"
  [[ ! -e $tree/PLK.LOG ]] || fail "a log was written: $(log)"
}
setup_lock_symlink() {
  msg 1 "Locked out" 101 0x0181
  echo precious >"$outside/target"
  touch -d '2001-02-03 04:05:06' "$outside/target"
  ln -s "$outside/target" "$tree/postlark.lck"
  fingerprint "$outside/target" >"$work/before"
}
check_lock_symlink() {
  lock_refused
  [[ -L $tree/postlark.lck ]] || fail "the link was removed"
  [[ $(readlink "$tree/postlark.lck") == "$outside/target" ]] ||
    fail "the link was changed"
  fingerprint "$outside/target" | cmp -s - "$work/before" ||
    fail "the link's target changed: $(cat "$outside/target")"
}
setup_lock_dangling_symlink() {
  msg 1 "Locked out" 101 0x0181
  ln -s "$outside/nothing" "$tree/postlark.lck"
}
check_lock_dangling_symlink() {
  lock_refused
  [[ -L $tree/postlark.lck ]] || fail "the link was removed"
  [[ ! -e $outside/nothing ]] || fail "the link's target was created"
}
setup_lock_folder() {
  msg 1 "Locked out" 101 0x0181
  mkdir "$tree/postlark.lck"
}
check_lock_folder() {
  lock_refused
  [[ -d $tree/postlark.lck ]] || fail "the folder was removed"
}

# --- A packet with a second name elsewhere.
setup_packet_hard_link() {
  msg 1 "First, sent before" 101 0x0181
  run /PACK
  [[ $rc -eq 0 && -f $tree/out/00fa0065.hut ]] || fail "the first run: $rc"
  mv "$tree/out/00fa0065.hut" "$outside/other.pkt"
  ln "$outside/other.pkt" "$tree/out/00fa0065.hut"
  fingerprint "$outside/other.pkt" >"$work/before"
  : >"$tree/PLK.LOG"
  msg 1 "Second" 101 0x0181
}
check_packet_hard_link() {
  fingerprint "$outside/other.pkt" | cmp -s - "$work/before" ||
    fail "the other name's file changed"
  [[ -f $tree/out/00fa0065.hut.bad ]] || fail "not set aside: $(ls "$tree/out")"
  [[ $(links_of "$tree/out/00fa0065.hut") -eq 1 ]] || fail "no fresh packet"
  [[ $(count_in "$tree/out/00fa0065.hut" "Text of Second.") -eq 1 ]] ||
    fail "the mail is not in the fresh packet"
  [[ $(count_in "$tree/out/00fa0065.hut" "Text of First") -eq 0 ]] ||
    fail "the fresh packet holds the old mail"
  [[ -z $(ls "$tree/netmail") ]] || fail "left in NetMail: $(ls "$tree/netmail")"
  log | grep -a '^!' | grep -qF "has 2 names (hard links)" ||
    fail "no \"!\" line: $(log)"
}

# --- A node's flow and request files as symbolic links.
setup_flow_and_request_links() {
  msg 1 "To the linked node" 101 0x0181
  msg 2 "To another node" 102 0x0181
  echo "$outside/secret.zip" >"$outside/flow.txt"
  echo "SECRET.ZIP" >"$outside/req.txt"
  ln -s "$outside/flow.txt" "$tree/out/00fa0065.hlo"
  ln -s "$outside/req.txt" "$tree/out/00fa0065.req"
  cat "$outside/flow.txt" "$outside/req.txt" >"$work/before"
}
check_flow_and_request_links() {
  cat "$outside/flow.txt" "$outside/req.txt" | cmp -s - "$work/before" ||
    fail "a linked file changed"
  [[ ! -L $tree/out/00fa0065.hlo && ! -L $tree/out/00fa0065.req ]] ||
    fail "a link is still in place: $(ls "$tree/out")"
  [[ -L $tree/out/00fa0065.hlo.bad && -L $tree/out/00fa0065.req.bad ]] ||
    fail "not set aside: $(ls "$tree/out")"
  [[ $(ls "$tree/netmail") == 1.msg ]] || fail "NetMail holds $(ls "$tree/netmail")"
  [[ $(count_in "$tree/netmail/1.msg" "Text of To the linked node.") -eq 1 ]] ||
    fail "the linked node's message did not wait"
  [[ ! -e $tree/out/00fa0065.hut ]] || fail "the linked node's mail was packed"
  [[ $(count_in "$tree/out/00fa0066.hut" "Text of To another node.") -eq 1 ]] ||
    fail "the other node's mail was not packed"
  log | grep -a '^!' | grep -qF "00fa0065.hlo" || fail "no \"!\" line: $(log)"
  ! log | grep -aqF "secret.zip" || fail "the linked flow file was read: $(log)"
  # The next run sends the mail that waited.
  run /PACK
  [[ $rc -eq 0 ]] || fail "the next run: exit $rc"
  [[ -z $(ls "$tree/netmail") ]] || fail "the next run left $(ls "$tree/netmail")"
  [[ $(count_in "$tree/out/00fa0065.hut" "Text of To the linked node.") -eq 1 ]] ||
    fail "the next run did not pack the mail that waited"
}

# --- /CHKOLD and /RECOVER with a flow file linked elsewhere.
setup_sweep_linked_flow() {
  local f
  for f in SECRET-1.zip SECRET-2.zip; do
    echo "$f" >"$outside/$f"
    touch -d '2001-02-03 04:05:06' "$outside/$f"
  done
  printf '%s\r\n' "^$outside/SECRET-1.zip" "#$outside/SECRET-2.zip" \
    "SECRET-LINE" >"$outside/secret.hlo"
  touch -d '2001-02-03 04:05:06' "$outside/secret.hlo"
  ln -s "$outside/secret.hlo" "$tree/out/00fa0066.hlo"
  cat "$outside"/* >"$work/before"
}
check_sweep_linked_flow() {
  cat "$outside"/* | cmp -s - "$work/before" || fail "a linked file changed"
  [[ -e $outside/SECRET-1.zip && -e $outside/SECRET-2.zip ]] ||
    fail "a file the linked flow file names was deleted"
  ! log | grep -aq "SECRET" || fail "the linked file's lines are in the log: $(log)"
  ! grep -aq "SECRET" "$work/out" "$work/err" ||
    fail "the linked file's lines were shown: $(cat "$work/out" "$work/err")"
  [[ ! -e $tree/out/00fa0066.hlo ]] || fail "the link is still in place"
  log | grep -a '^!' | grep -qF "00fa0066.hlo" || fail "no \"!\" line: $(log)"
}
setup_chkold_linked_flow() { setup_sweep_linked_flow; }
check_chkold_linked_flow() { check_sweep_linked_flow; }
setup_recover_linked_flow() {
  setup_sweep_linked_flow
  # An orphan mail file of the node, which /RECOVER attaches.
  echo orphan >"$tree/out/00fa0066.su0"
}
check_recover_linked_flow() { check_sweep_linked_flow; }

# --- A journal left empty.
setup_empty_journal() {
  msg 1 "After an empty journal" 101 0x0181
  : >"$tree/postlark.jnl"
}
check_empty_journal() {
  [[ ! -e $tree/postlark.jnl ]] || fail "the journal was left"
  [[ -z $(ls "$tree/netmail") ]] || fail "left in NetMail: $(ls "$tree/netmail")"
  [[ $(count_in "$tree/out/00fa0065.hut" "Text of After an empty journal.") -eq 1 ]] ||
    fail "the message was not packed"
  ! log | grep -aq 'Error Code' || fail "a failure: $(log)"
}

# --- A sparse message of 2.1 GB.
sparse_size=$((2100 * 1024 * 1024))
# sparse NUMBER SUBJECT ATTRIBUTE: the message, its first bytes kept as
# $work/sparse.head, made 2.1 GB long with a hole.
sparse() {
  msg "$1" "$2" 101 "$3"
  cp "$tree/netmail/$1.msg" "$work/sparse.head"
  truncate -s "$sparse_size" "$tree/netmail/$1.msg"
}
# True iff the file $1 holds the sparse message's bytes.
is_sparse_message() {
  local head
  head=$(stat -c %s "$work/sparse.head")
  [[ $(stat -c %s "$1") -eq $sparse_size ]] &&
    cmp -s -n "$head" "$1" "$work/sparse.head" &&
    cmp -s <(tail -c +$((head + 1)) "$1") \
      <(head -c $((sparse_size - head)) /dev/zero)
}
memory_flat() {
  local kb
  kb=$(max_rss_kb)
  [[ -n $kb ]] || fail "no maximum resident set size: $(cat "$work/time")"
  [[ $kb -lt 65536 ]] || fail "maximum resident set size $kb kB, not under 64 MB"
}
setup_sparse_moved() {
  sparse 1 "Sparse, moved" 0x0101
  stat -c %i "$tree/netmail/1.msg" >"$work/inode"
}
check_sparse_moved() {
  memory_flat
  [[ -z $(ls "$tree/netmail") ]] || fail "left in NetMail: $(ls "$tree/netmail")"
  [[ $(count_in "$tree/out/00fa0065.hut" "Text of Sparse, moved.") -eq 1 ]] ||
    fail "not packed once"
  [[ $(ls "$tree/bad") == 1.msg ]] || fail "the bad/sent folder holds $(ls "$tree/bad")"
  # Moved by a rename (one file system): the same file; else a whole copy.
  [[ $(stat -c %i "$tree/bad/1.msg") == "$(cat "$work/inode")" ]] ||
    is_sparse_message "$tree/bad/1.msg" || fail "the sent copy is not the message"
}
setup_sparse_stripped() {
  # Kill/sent and in transit: /STRIP copies it, packing removes it.
  sparse 1 "Sparse, stripped" 0x00A1
}
check_sparse_stripped() {
  memory_flat
  [[ -z $(ls "$tree/netmail") ]] || fail "left in NetMail: $(ls "$tree/netmail")"
  [[ $(count_in "$tree/out/00fa0065.hut" "Text of Sparse, stripped.") -eq 1 ]] ||
    fail "not packed once"
  [[ $(ls "$tree/bad") == 1.msg ]] || fail "the bad/sent folder holds $(ls "$tree/bad")"
  is_sparse_message "$tree/bad/1.msg" || fail "the /STRIP copy is not the message"
}

# name | options | exit code
cases=$(cat <<'EOF'
lock_symlink|/PACK|1
lock_dangling_symlink|/PACK|1
lock_folder|/PACK|1
packet_hard_link|/PACK|0
flow_and_request_links|/PACK|0
chkold_linked_flow|/CHKOLD DAYS=1|0
recover_linked_flow|/RECOVER|0
empty_journal|/PACK|0
sparse_moved|/PACK|0
sparse_stripped|/STRIP /PACK|0
EOF
)
# Each case in a subshell of its own: a failed one (fail ends it) is told,
# and the next case runs.
n=0 failed=0
while IFS='|' read -r name args code; do
  n=$((n + 1))
  (
    case_name="$name ($args)"
    fresh
    "setup_$name"
    run "$args"
    [[ $rc -eq $code ]] ||
      fail "exit $rc, not $code: $(cat "$work/err" "$work/out" | tail -n 5)"
    "check_$name"
  ) || failed=$((failed + 1))
done <<<"$cases"
[[ $failed -eq 0 ]] || { echo "FAIL: $failed of $n cases" >&2; exit 1; }
echo "hostile_files: $n cases: all checks passed"
