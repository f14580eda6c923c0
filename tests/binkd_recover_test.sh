#!/usr/bin/env bash
# What the real binkd sends, to a second binkd on 127.0.0.1, of an
# outbound after `postlark /SCAN /RECOVER`: an orphan bundle of a node
# that has a crash and a hold flow file arrives once (it was appended to
# both flow files and sent twice in one session), and a file request with
# a password reaches the far end as one line, "NODELIST !secret", while
# the log keeps the password out.
# Arguments: postlark plkupd plkmake source_dir.
set -euo pipefail
postlark=$1 plkmake=$3
source "$(dirname "${BASH_SOURCE[0]}")/binkd_env.sh"
find_binkd binkd_recover
binkd_work

head -c 3000 /dev/urandom >"$files/crash.zip"
head -c 2000 /dev/urandom >"$files/hold.zip"
head -c 4000 /dev/urandom >"$pl/out/00fa0065.su1"
cp "$pl/out/00fa0065.su1" "$work/bundle"
printf '%s\r\n' "$files/crash.zip" >"$pl/out/00fa0065.clo"
printf '%s\r\n' "$files/hold.zip" >"$pl/out/00fa0065.hlo"
"$plkmake" msg --dir "$pl/netmail" --from "Sysop Seven" --to "Joe User" \
  --subject "FILES NODELIST !secret" --orig 2:250/7 --dest 2:250/101 \
  --attr 0x0981 --body "A request." >/dev/null

(cd "$pl" && "$postlark" /SCAN /RECOVER </dev/null >"$work/run.out") ||
  fail "postlark /SCAN /RECOVER exit code: $(cat "$work/run.out")"
[[ $(cat "$pl/out/00fa0065.clo" "$pl/out/00fa0065.hlo" |
  grep -c 00fa0065.su1) == 1 ]] ||
  fail "orphan lines: $(cat "$pl/out/00fa0065.clo" "$pl/out/00fa0065.hlo")"
printf 'FILES\r\nNODELIST !secret\r\n' >"$work/want.req"
cmp -s "$work/want.req" "$pl/out/00fa0065.req" ||
  fail "request file: $(od -c "$pl/out/00fa0065.req")"
! grep -q secret "$pl/PLK.LOG" "$work/run.out" || fail "the password was logged"
grep -q "F'req(ing) : NODELIST !\*\*\*\*\*\*\*\*" "$pl/PLK.LOG" ||
  fail "no request line in the log: $(cat "$pl/PLK.LOG")"

read -r port_a port_b < <(free_ports)
node_cfg() {  # name address port other_address other_port outbound
  binkd_cfg "$work/$1.log" "$work/$1/in" "$work/$1.pid" "$6" "$2" "$3" "$5" \
    "$4" "$1" "Sysop"
}
node_cfg a 2:250/7 "$port_a" 2:250/101 "$port_b" "$pl/out" >"$work/a.cfg"
node_cfg b 2:250/101 "$port_b" 2:250/7 "$port_a" "$work/b/out" >"$work/b.cfg"
start_receiver "$work/b.cfg" "$work/b.out" "$port_b"
timeout 60 "$binkd" -p -P 2:250/101 "$work/a.cfg" >"$work/a.out" 2>&1 ||
  fail "the calling binkd: $(cat "$work/a.out")"

cmp -s "$work/bundle" "$work/b/in/00fa0065.su1" || fail "the bundle did not arrive whole"
[[ $(grep -c 'sending .*00fa0065.su1' "$work/a.log") == 1 ]] ||
  fail "the bundle was not sent once"
for f in crash.zip hold.zip; do
  cmp -s "$files/$f" "$work/b/in/$f" || fail "$f did not arrive whole"
done
shopt -s nullglob
reqs=("$work"/b/in/*.req)
[[ ${#reqs[@]} == 1 ]] && cmp -s "$work/want.req" "${reqs[0]}" ||
  fail "request received: $(ls "$work/b/in")"
[[ ! -e "$pl/out/00fa0065.su1" ]] || fail "the ^ bundle was not deleted"

stop_receiver
echo "binkd_recover: all checks passed"
