#!/usr/bin/env bash
# Whole-program check of a netmail folder the run may read but not change
# (owned by another user): every run that would make messages leave it is
# refused before it changes anything (exit 1, a line naming the folder),
# and no run writes a packet, a bad/sent copy or a REC= copy of a message
# that then stays in the folder, so that cron runs do not pile up copies
# of the same mail. A netmail folder the run may not read is refused for
# every operation: it would look empty, and every run would end as a good
# one having sent nothing. The working folder is the user's own (the run
# lock, the log and the journal lie there).
# Needs to be started as root, to run postlark as an ordinary user: exit
# 77 (skipped) with a line saying why otherwise.
# Arguments: postlark plkupd plkmake source_dir.
set -euo pipefail
postlark=$(realpath "$1") plkmake=$(realpath "$3")
if [ "$(id -u)" != 0 ] || ! command -v setpriv >/dev/null ||
   ! id nobody >/dev/null 2>&1; then
  echo "locked_netmail: needs root, setpriv and the user nobody; skipped"
  exit 77
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
chmod 755 "$work"
cd "$work"
fail() { echo "FAIL: $*" >&2; exit 1; }
as_nobody() { setpriv --reuid=nobody --regid=nogroup --clear-groups "$@"; }

mkdir netmail bad out rcvd nodelist
printf '%s\r\n' 'Zone,2,Z,S,Z,-Unpublished-,300,XA' \
  'Host,250,N,S,N,-Unpublished-,300,XA' ',101,Me,S,Me,-Unpublished-,300,XA' \
  ',5,Five,S,Five,-Unpublished-,300,XA' > nodelist/NODELIST.001
"$plkmake" setup --dir "$work" --netmail "$work/netmail" --bad "$work/bad" \
  --outbound "$work/out" --nodelist "$work/nodelist" --address 2:250/101 \
  --segment NODELIST >/dev/null
"$postlark" /COMPILE </dev/null >/dev/null
printf -- '--"@#[ #\xf8\x87\r\n' >postlark.dat  # not a first run

msg() {  # number attribute destination
  "$plkmake" msg --dir "$work/netmail" --number "$1" --attr "$2" \
    --subject "Number $1" --from "Alice Sender" --to "Bob Receiver" \
    --orig 2:250/101 --dest "$3" --msgid --body "Text of $1" >/dev/null
}
# One message per case: option | attribute | destination | the netmail
# folder's mode (owned by root) | the refusal.
cannot_change="NetmailDir $work/netmail/ cannot be changed by this user: please check its permissions"
cannot_read="NetmailDir $work/netmail/ cannot be read by this user: please check its permissions"
cases=(
  "/PACK|0x0101|2:250/5|755|$cannot_change"       # packed, then moved to bad
  "/PACK|0x0181|2:250/5|755|$cannot_change"       # kill/sent: packed, then deleted
  "/TRACK|0x0001|2:250/77|755|$cannot_change"     # not local, unlisted: stripped into bad
  "/MOVESNT|0x0109|2:250/5|755|$cannot_change"    # sent: moved to bad
  "REC=$work/rcvd|0x0105|2:250/101|755|$cannot_change"  # received: moved to rcvd
  "/SCAN|0x0111|2:250/5|755|$cannot_change"       # an attach: scanned and packed
  "/PACK|0x0101|2:250/5|700|$cannot_read"         # could not even be listed
  "/CHKOLD DAYS=30|0x0101|2:250/5|700|$cannot_read"
)
chown nobody "$work"
for c in "${cases[@]}"; do
  IFS='|' read -r option attr dest mode text <<<"$c"
  chmod 755 netmail
  rm -f netmail/* bad/* rcvd/*
  rm -rf out/*
  msg 1 "$attr" "$dest"
  cp netmail/1.msg original
  chmod "$mode" netmail
  chown -R nobody out bad rcvd PLK.LOG
  for run in 1 2; do
    rc=0
    # shellcheck disable=SC2086
    as_nobody "$postlark" $option </dev/null >out.txt 2>&1 || rc=$?
    [ "$rc" = 1 ] || fail "$option ($mode) run $run: exit $rc: $(cat out.txt)"
    grep -qF -- "$text" out.txt || fail "$option ($mode) run $run: $(cat out.txt)"
    tail -n 1 PLK.LOG | grep -qF -- "$text" ||
      fail "$option ($mode) run $run: not logged: $(tail -n 1 PLK.LOG)"
    cmp -s netmail/1.msg original || fail "$option run $run: message changed"
    [ -z "$(find out bad rcvd -type f)" ] ||
      fail "$option run $run: left $(find out bad rcvd -type f | tr '\n' ' ')"
    [ ! -e postlark.lck ] || fail "$option run $run: the run lock was left"
  done
done
echo "locked netmail: all checks passed"
