#!/usr/bin/env bash
# Builds Postlark and runs it on a sample FTN tree made under demo/: a
# configuration, a netmail folder with a few messages, a nodelist and an
# empty outbound.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j"$(nproc)" >/dev/null
bin=$root/build
demo=$root/demo
rm -rf "$demo"
mkdir -p "$demo"/{netmail,bad,out,in,nodelist}
cd "$demo"
"$bin/plkmake" setup --dir "$demo" --netmail "$demo/netmail" \
  --bad "$demo/bad" --outbound "$demo/out" --inbound "$demo/in" \
  --nodelist "$demo/nodelist" --address 2:250/101 \
  --sysop "Demo Sysop" --system "Demo System" --segment NODELIST
echo "== postlark /CHKOLD DAYS=7 in $demo"
"$bin/postlark" /CHKOLD DAYS=7 </dev/null
echo "== log file $demo/PLK.LOG"
tr -d '\r' < PLK.LOG
