#!/usr/bin/env bash
# The outbound that `postlark /SCAN /PACK` leaves, sent by the real binkd
# to a second binkd on 127.0.0.1 in one session: the packets arrive whole
# (binkd names them *.pkt), the attached files arrive, files listed with
# "^" are deleted after sending and files listed with "#" truncated to 0,
# and the flow files and packets leave the outbound. The receiver also
# presents a point and an address of another zone, so the same session
# takes the packets of the point folder (<node>.pnt) and of the zone
# folder (out.003), which binkd finds only under their lower-case names.
# Arguments: postlark
# plkupd plkmake source_dir.
set -euo pipefail
postlark=$1 plkmake=$3
source "$(dirname "${BASH_SOURCE[0]}")/binkd_env.sh"
find_binkd binkd_session
binkd_work

head -c 5000 /dev/urandom >"$files/kill.zip"
head -c 7000 /dev/urandom >"$files/trunc.zip"
head -c 3000 /dev/urandom >"$files/keep.zip"
cp "$files/kill.zip" "$files/trunc.zip" "$files/keep.zip" "$work"

msg() { "$plkmake" msg --dir "$pl/netmail" "$@" >/dev/null; }
msg --from "Sysop Seven" --to "Joe User" --subject "$files/kill.zip" \
  --orig 2:250/7 --dest 2:250/101 --attr 0x0111 --flags KFS --body "Killed after sending."
msg --from "Sysop Seven" --to "Joe User" --subject "$files/trunc.zip" \
  --orig 2:250/7 --dest 2:250/101 --attr 0x0111 --flags TFS --body "Truncated after sending."
msg --from "Sysop Seven" --to "Joe User" --subject "$files/keep.zip" \
  --orig 2:250/7 --dest 2:250/101 --attr 0x0111 --body "Left as it is."
msg --from "Sysop Seven" --to "Joe User" --subject "Plain netmail" \
  --orig 2:250/7 --dest 2:250/101 --body "Just text."
msg --from "Sysop Seven" --to "Joe User" --subject "Crash netmail" \
  --orig 2:250/7 --dest 2:250/101 --attr 0x0103 --body "Urgent text."
msg --from "Sysop Seven" --to "Joe Point" --subject "To the point" \
  --orig 2:250/7 --dest 2:250/101.5 --body "Point text."
msg --from "Sysop Seven" --to "Joe Abroad" --subject "To zone 3" \
  --orig 2:250/7 --dest 3:633/1 --body "Zone text."

(cd "$pl" && "$postlark" /SCAN /PACK </dev/null >"$work/run.out") ||
  fail "postlark /SCAN /PACK exit code: $(cat "$work/run.out")"
[[ -z $(ls "$pl/netmail") ]] || fail "netmail left: $(ls "$pl/netmail")"
(cd "$pl/out" && ls | sort | tr '\n' ' ') >"$work/outbound"
[[ "$(cat "$work/outbound")" == "00fa0065.cut 00fa0065.hlo 00fa0065.hut 00fa0065.pnt " ]] ||
  fail "outbound: $(cat "$work/outbound")"
[[ "$(ls "$pl/out/00fa0065.pnt")" == 00000005.hut ]] ||
  fail "point folder: $(ls "$pl/out/00fa0065.pnt")"
[[ "$(ls "$pl/out.003")" == 02790001.hut ]] ||
  fail "zone folder: $(ls "$pl/out.003")"
printf '^%s\r\n#%s\r\n%s\r\n' "$files/kill.zip" "$files/trunc.zip" \
  "$files/keep.zip" >"$work/want.hlo"
cmp -s "$work/want.hlo" "$pl/out/00fa0065.hlo" ||
  fail "flow file: $(od -c "$pl/out/00fa0065.hlo" | head)"
cp "$pl/out/00fa0065.hut" "$pl/out/00fa0065.cut" "$work"
cp "$pl/out/00fa0065.pnt/00000005.hut" "$work/point.hut"
cp "$pl/out.003/02790001.hut" "$work/zone3.hut"

# Two free loopback ports.
read -r port_a port_b < <(free_ports)
binkd_cfg "$work/a.log" "$work/a/in" "$work/a.pid" "$pl/out" 2:250/7 \
  "$port_a" "$port_b" 2:250/101 "Postlark node" "Sysop Seven" >"$work/a.cfg"
binkd_cfg "$work/b.log" "$work/b/in" "$work/b.pid" "$work/b/out" \
  "2:250/101 2:250/101.5 3:633/1" "$port_b" "$port_a" 2:250/7 "Receiver" \
  "Joe User" >"$work/b.cfg"

start_receiver "$work/b.cfg" "$work/b.out" "$port_b"
timeout 60 "$binkd" -p -P 2:250/101 "$work/a.cfg" >"$work/a.out" 2>&1 ||
  fail "the calling binkd: $(cat "$work/a.out")"

# The packets arrive under binkd's names, byte for byte.
shopt -s nullglob
pkts=("$work"/b/in/*.pkt)
[[ ${#pkts[@]} -eq 4 ]] || fail "packets received: $(ls "$work/b/in")"
for want in "$work/00fa0065.hut" "$work/00fa0065.cut" "$work/point.hut" \
  "$work/zone3.hut"; do
  found=no
  for p in "${pkts[@]}"; do cmp -s "$want" "$p" && found=yes; done
  [[ $found == yes ]] || fail "$(basename "$want") did not arrive whole"
done
for f in kill.zip trunc.zip keep.zip; do
  cmp -s "$work/$f" "$work/b/in/$f" || fail "$f did not arrive whole"
done
# What the flow file asked for after sending.
[[ ! -e "$files/kill.zip" ]] || fail "the ^ file was not deleted"
[[ -f "$files/trunc.zip" && ! -s "$files/trunc.zip" ]] ||
  fail "the # file was not truncated to 0"
cmp -s "$work/keep.zip" "$files/keep.zip" || fail "the plain file was changed"
left=$(cd "$pl" && find out out.003 -type f)
[[ -z "$left" ]] || fail "left in the outbound: $left"

stop_receiver
echo "binkd_session: all checks passed"
