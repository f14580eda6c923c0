#!/usr/bin/env bash
# Builds Postlark and runs it on a sample FTN tree made under demo/: a
# configuration for node 2:250/101, a netmail folder with a few messages
# (plain, crash, to a point, a file attach, one from an unlisted node), a
# small nodelist and an empty outbound (no routing table: each message goes
# to its own node). Then it compiles the nodelist and runs /TRACK /SCAN
# /PACK, and shows what came out.
# On a bare Debian machine it first installs what the build needs (cmake, a
# C++ compiler, make, ncurses), with apt-get as root or through sudo.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

packages=(cmake g++ make libncurses-dev)
missing=()
for p in "${packages[@]}"; do
  dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "== installing ${missing[*]}"
  sudo=()
  [ "$(id -u)" -eq 0 ] || sudo=(sudo)
  "${sudo[@]}" apt-get update -qq
  "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing[@]}"
fi

# Only the three programs: the tests are built by scripts/test.sh.
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j"$(nproc)" --target postlark plkupd plkmake >/dev/null
bin=$root/build
demo=$root/demo
rm -rf "$demo"
mkdir -p "$demo"/{netmail,bad,out,in,nodelist,files}
cd "$demo"

"$bin/plkmake" setup --dir "$demo" --netmail "$demo/netmail" \
  --bad "$demo/bad" --outbound "$demo/out" --inbound "$demo/in" \
  --nodelist "$demo/nodelist" --address 2:250/101 --address 1:100/5 \
  --sysop "Demo Sysop" --system "Demo System" --segment NODELIST >/dev/null

# A nodelist segment: net 2:250 with a few nodes, and zone 1.
printf '%s\r\n' \
  ';A Demo nodelist' \
  'Zone,2,Europe,Somewhere,Zone_Coord,-Unpublished-,300,XA' \
  'Host,250,Demo_Net,Somewhere,Net_Host,-Unpublished-,300,XA' \
  ',7,Seven,Somewhere,Joe_Seven,-Unpublished-,300,XA' \
  ',101,Demo_System,Somewhere,Demo_Sysop,-Unpublished-,300,XA' \
  ',102,Other,Somewhere,Ann_Other,-Unpublished-,300,XA' \
  'Zone,1,America,Somewhere,Zone_Coord,-Unpublished-,300,XA' \
  'Host,100,Net_100,Somewhere,Host,-Unpublished-,300,XA' \
  ',5,Five,Somewhere,Five,-Unpublished-,300,XA' > nodelist/NODELIST.001

echo "attached file" > files/readme.txt
msg() { "$bin/plkmake" msg --dir netmail "$@" >/dev/null; }
msg --from "Demo Sysop" --to "Ann Other" --subject "Hello Ann" \
  --orig 2:250/101 --dest 2:250/102 --msgid --body "Hi Ann," --body "a plain netmail."
msg --from "Demo Sysop" --to "Joe Seven" --subject "Urgent" --attr 0x0103 \
  --orig 2:250/101 --dest 2:250/7 --msgid --body "A crash netmail."
msg --from "Demo Sysop" --to "Five" --subject "Across zones" \
  --orig 1:100/5 --dest 1:100/5.2 --msgid --body "To a point in zone 1."
msg --from "Demo Sysop" --to "Ann Other" --subject "$demo/files/readme.txt" \
  --attr 0x0111 --flags KFS --orig 2:250/101 --dest 2:250/102 --msgid \
  --body "A file attach."
msg --from "Stranger" --to "Demo Sysop" --subject "Who am I?" --attr 0x0001 \
  --orig 2:250/999 --dest 2:250/101.3 --msgid --body "From an unlisted node."

echo "== postlark /COMPILE"
"$bin/postlark" /COMPILE </dev/null
echo "== postlark /TRACK /SCAN /PACK"
"$bin/postlark" /TRACK /SCAN /PACK </dev/null
echo "== outbound"
find out* -type f | sort
echo "== bad/sent folder"
ls bad
echo "== netmail folder (renumbered)"
ls netmail
echo "== log file demo/PLK.LOG"
tr -d '\r' < PLK.LOG
