#!/usr/bin/env bash
# The refusals of postlark and their exit codes, one case a line: what is
# asked, the exit code, a text that must stand on standard output or
# standard error, and that nothing in the tree changed (a stop before the
# run changes anything: no log line, no first-run notice, no message
# moved, no lock left).
# Arguments: postlark plkupd plkmake source_dir.
set -euo pipefail
postlark=$(realpath "$1") plkupd=$(realpath "$2") plkmake=$(realpath "$3")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
source "$(dirname "${BASH_SOURCE[0]}")/frozen_clock.sh"
tree=$work/tree
mkdir -p "$tree"/{netmail,bad,out,nodelist}
: >"$tree/afile"

# setup <field overrides>...: a fresh SETUP.PLD with good folders.
setup() {
  "$plkmake" setup --dir "$tree" --netmail "$tree/netmail" --bad "$tree/bad" \
    --outbound "$tree/out" --nodelist "$tree/nodelist" --address 2:250/101 \
    "$@" >/dev/null
}
"$plkmake" msg --dir "$tree/netmail" --from a --to b --subject s \
  --orig 2:250/101 --dest 2:250/102 >/dev/null
: >"$tree/PLK.LOG"

# Every file with its size and time, every folder by name (the lock is
# made and removed in the working folder).
snapshot() {
  (cd "$tree" && find . \( -type d -printf '%p\n' \) -o -printf '%p %s %T@\n' | sort)
}

# name | setup overrides | arguments | exit | stream | text
cases=$(cat <<EOF2
unknown option|||/PAK|1|err|postlark: unknown option /PAK
typo beside good ones|||/TRAK /SCAN /PACK|1|err|unknown option /TRAK
usage with the refusal|||/PAK|1|out|/CHKOLD DAYS=<nn>  => Delete MAIL old
DAYS= alone|||/PACK DAYS=7|1|err|unknown option DAYS=7
lower-case typo|||/recovr|1|err|unknown option /recovr
REC= without a folder|||/PACK REC=|1|err|postlark: REC= names no folder for received netmail
help|||--help|0|out|Usage :
short help|||-h|0|out|         POSTLARK <options>
version|||--version|0|out|postlark 1.05
misspelt netmail|--netmail|$tree/netmial|/MOVESNT|1|err|NetmailDir $tree/netmial/ does not exist
netmail a file|--netmail|$tree/afile|/PACK|1|err|NetmailDir $tree/afile/ is not a directory
misspelt outbound|--outbound|$tree/otu|/PACK|1|err|OutboundDir $tree/otu/ does not exist
outbound for /CHKOLD|--outbound|$tree/otu|/CHKOLD DAYS=3|1|err|OutboundDir $tree/otu/
nodelist for /TRACK|--nodelist|$tree/nl|/TRACK /PACK|1|err|NodelistDir $tree/nl/ does not exist
nodelist a file for /COMPILE|--nodelist|$tree/afile|/COMPILE|1|err|NodelistDir $tree/afile/ is not a directory
misspelt nodelist for /COMPILE|--nodelist|$tree/nl|/COMPILE|1|err|NodelistDir $tree/nl/ does not exist
bad/sent folder a file|--bad|$tree/afile|/PACK|1|err|BadNetmailDir $tree/afile/ is not a directory
bad/sent folder is netmail|--bad|$tree/netmail|/PACK|1|err|BadNetmailDir $tree/netmail/ is the NetmailDir folder
bad/sent folder is netmail for /MOVESNT|--bad|$tree/netmail/|/MOVESNT /STRIP|1|err|BadNetmailDir $tree/netmail/ is the NetmailDir folder
REC= a file|--bad|$tree/bad|/PACK REC=$tree/afile|1|err|REC=$tree/afile is not a directory
REC= in a missing folder|--bad|$tree/bad|/PACK REC=$tree/gone/rcvd|1|err|REC=$tree/gone/rcvd cannot be made, $tree/gone does not exist
REC= in a file|--bad|$tree/bad|/MOVESNT REC=$tree/afile/rcvd|1|err|REC=$tree/afile/rcvd cannot be made, $tree/afile is not a directory
EOF2
)
# setup_naming KEY VALUE: SETUP.PLD names VALUE for KEY while VALUE stays
# on the disk as it is (missing, a file): plkmake setup makes the folders
# it is given, so it is given them while they are not there.
setup_naming() {
  local key=$1 value=$2 aside=
  if [[ -f $value ]]; then mv "$value" "$work/aside"; aside=1; fi
  local existed=
  [[ -d $value ]] && existed=1
  setup "$key" "$value"
  [[ -z $existed ]] && rmdir "$value"
  [[ -n $aside ]] && mv "$work/aside" "$value"
  return 0
}

n=0
while IFS='|' read -r name key value args code stream text; do
  n=$((n + 1))
  if [[ -n $key ]]; then setup_naming "$key" "$value"; else setup; fi
  snapshot >"$work/before"
  rc=0
  # shellcheck disable=SC2086
  (cd "$tree" && frozen "$postlark" $args \
    </dev/null >"$work/out" 2>"$work/err") || rc=$?
  [[ $rc == "$code" ]] || fail "$name: exit $rc, not $code: $(cat "$work/err")"
  grep -qF -- "$text" "$work/$stream" ||
    fail "$name: no '$text' on std$stream: $(cat "$work/$stream")"
  snapshot >"$work/after"
  # A stop on a folder is logged into the existing log; nothing else moves.
  grep -v '^./PLK.LOG ' "$work/before" >"$work/b2"
  grep -v '^./PLK.LOG ' "$work/after" >"$work/a2"
  diff "$work/b2" "$work/a2" >/dev/null || fail "$name: the tree changed: $(diff "$work/b2" "$work/a2")"
  if [[ $key == "" ]] && ! cmp -s <(: ) "$tree/PLK.LOG"; then
    fail "$name: a log line: $(cat "$tree/PLK.LOG")"
  fi
  ! grep -q 'Begin, Postlark\|Error Code' "$tree/PLK.LOG" || fail "$name: logged a run"
done <<<"$cases"
[[ $n -ge 14 ]] || fail "only $n cases read"

# A SETUP.PLD without a main address (Addresses 1 empty) stops a run with
# operations: every packet would otherwise name zone 0.
setup
printf '\0' | dd of="$tree/SETUP.PLD" bs=1 seek=561 conv=notrunc 2>/dev/null
snapshot >"$work/before"
rc=0
(cd "$tree" && frozen "$postlark" /PACK </dev/null >/dev/null 2>"$work/err") ||
  rc=$?
[[ $rc == 1 ]] || fail "no main address: exit $rc"
grep -q 'No main address (Addresses 1' "$work/err" ||
  fail "no main address: $(cat "$work/err")"
snapshot >"$work/after"
diff <(grep -v '^./PLK.LOG ' "$work/before") \
  <(grep -v '^./PLK.LOG ' "$work/after") >/dev/null ||
  fail "no main address: the tree changed"

# The lock of a live run: exit 75 (the lock's own test has the details).
setup
sleep 30 &
holder=$!
echo "$holder postlark" >"$tree/postlark.lck"
rc=0
(cd "$tree" && "$postlark" /PACK </dev/null >/dev/null 2>"$work/err") || rc=$?
[[ $rc == 75 ]] || fail "held lock: exit $rc"
grep -q 'try again later' "$work/err" || fail "held lock message"
# plkupd, which may rewrite pack.pld, waits for the lock the same way.
rc=0
(cd "$tree" && "$plkupd" </dev/null >/dev/null 2>"$work/err") || rc=$?
kill "$holder"
[[ $rc == 75 ]] || fail "plkupd with the lock held: exit $rc"
grep -q 'plkupd: another run holds' "$work/err" || fail "plkupd lock message"

# plkupd takes no options: --help and --version are answered, anything else
# refused, and the table of the older layout waits for a plain plkupd (an
# option used to be ignored and the table converted on the spot).
old=$work/old
mkdir "$old"
python3 -c "open('$old/pack.pld','wb').write(bytes([9])+b'2:250/0.0'+bytes(765))"
printf -- '--"@@[ #\xf8\x87\r\n' >"$old/postlark.dat"
while IFS='|' read -r arg code stream text; do
  rc=0
  (cd "$old" && "$plkupd" "$arg" </dev/null >"$work/out" 2>"$work/err") || rc=$?
  [[ $rc == "$code" ]] || fail "plkupd $arg: exit $rc"
  grep -qF -- "$text" "$work/$stream" || fail "plkupd $arg: $(cat "$work/out" "$work/err")"
  [[ $(stat -c %s "$old/pack.pld") == 775 ]] || fail "plkupd $arg converted the table"
done <<'EOF'
--help|0|out|usage: plkupd
--version|0|out|plkupd 1.05
/PACK|1|err|plkupd: unknown option /PACK
EOF
(cd "$old" && "$plkupd" </dev/null >/dev/null) || fail "plkupd"
[[ $(stat -c %s "$old/pack.pld") == 784 ]] || fail "plkupd did not convert"
echo "exit_codes: all checks passed"
