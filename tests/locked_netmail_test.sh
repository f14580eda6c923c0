#!/usr/bin/env bash
# Whole-program check of a netmail folder the run may read but not change
# (owned by another user): every run fails with error 5, and no run writes
# a packet, a bad/sent copy or a REC= copy of a message that then stays in
# the folder, so that cron runs do not pile up copies of the same mail.
# Needs to be started as root, to run postlark as an ordinary user.
# Arguments: postlark plkupd plkmake source_dir.
set -euo pipefail
postlark=$(realpath "$1") plkmake=$(realpath "$3")
if [ "$(id -u)" != 0 ] || ! command -v setpriv >/dev/null ||
   ! id nobody >/dev/null 2>&1; then
  echo "skipped: needs root, setpriv and the user nobody"
  exit 0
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
# One message per case; each run fails at the first.
cases=(
  "/PACK|0x0101|2:250/5"         # packed, then moved to bad
  "/PACK|0x0181|2:250/5"         # kill/sent: packed, then deleted
  "/TRACK|0x0001|2:250/77"       # not local, unlisted: stripped into bad
  "/MOVESNT|0x0109|2:250/5"      # sent: moved to bad
  "REC=$work/rcvd|0x0105|2:250/101"  # received: moved to rcvd
)
for c in "${cases[@]}"; do
  IFS='|' read -r option attr dest <<<"$c"
  rm -f netmail/* bad/* rcvd/*
  rm -rf out/*
  msg 1 "$attr" "$dest"
  cp netmail/1.msg original
  chown -R nobody out bad rcvd PLK.LOG
  for run in 1 2; do
    rc=0
    as_nobody "$postlark" $option </dev/null >out.txt 2>&1 || rc=$?
    [ "$rc" = 5 ] || fail "$option run $run: exit $rc"
    cmp -s netmail/1.msg original || fail "$option run $run: message changed"
    [ -z "$(find out bad rcvd -type f)" ] ||
      fail "$option run $run: left $(find out bad rcvd -type f | tr '\n' ' ')"
  done
done
echo "locked netmail: all checks passed"
