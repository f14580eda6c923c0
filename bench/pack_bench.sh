#!/usr/bin/env bash
# Whole-run times for packing a generated netmail folder into the outbound:
# `postlark /PACK` beside `crashmail SCAN` doing the same job (every message
# of a *.MSG netmail area into the Binkley-style outbound, one packet per
# node). A benchmark, not a test.
#
#   bench/pack_bench.sh [BUILD_DIR]
#
# BUILD_DIR holds the built postlark and plkmake (default: build/ of this
# source tree). Settings through the environment:
#   SIZES  message counts, one timing each (default "1000 10000")
#   NODES  destination nodes of net 2:250 (default 300)
#   ATTR   attribute word of the messages (default 0x0181: private,
#          kill/sent, local, so that both programs delete what they pack;
#          0x0101 leaves them: postlark moves them to the bad/sent folder,
#          crashmail marks them sent)
#   RUNS   timed runs per command (default 5)
#   HYPERFINE=none  time with a `date +%s%N` loop instead of hyperfine
# Both programs consume the folder, so every run starts on a fresh copy of
# it, and on empty outbound and work folders. crashmail is skipped, with a
# note, when it is not installed (apt-get install crashmail).
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
source_dir="$(dirname "$here")"
build_dir="$(cd "${1:-$source_dir/build}" && pwd)"
postlark="$build_dir/postlark"
plkmake="$build_dir/plkmake"
sizes="${SIZES:-1000 10000}"
nodes="${NODES:-300}"
attr="${ATTR:-0x0181}"
runs="${RUNS:-5}"
hyperfine="${HYPERFINE:-hyperfine}"
crashmail="$(command -v crashmail || true)"
# The own address is no destination and no origin of the generated mail.
own=2:250/999

for f in "$postlark" "$plkmake"; do
  [[ -x "$f" ]] || { echo "pack_bench: $f is not built" >&2; exit 1; }
done
[[ -n "$crashmail" ]] ||
  echo "pack_bench: crashmail not found (apt-get install crashmail); timing postlark alone" >&2

work="$(mktemp -d "${TMPDIR:-/tmp}/plk_pack_bench.XXXXXX")"
trap 'rm -rf "$work"' EXIT

# postlark: SETUP.PLD and postlark.dat (no first-run notice) in pl/.
pl="$work/pl"
mkdir -p "$pl/nodelist"
"$plkmake" setup --dir "$pl" --netmail "$pl/netmail" --bad "$pl/bad" \
  --outbound "$pl/out" --nodelist "$pl/nodelist" --address "$own"
printf -- '--"@#[ #\xf8\x87\r\n' >"$pl/postlark.dat"
cat >"$work/reset_pl.sh" <<EOF
cd "$pl" && rm -rf netmail out bad PLK.LOG && mkdir bad out && cp -r "$work/src" netmail
EOF

# crashmail: a prefs file with the same netmail area and outbound layout,
# each destination routed to itself.
cm="$work/cm"
mkdir -p "$cm"
cat >"$cm/cm.prefs" <<EOF
SYSOP "Bench"
LOGFILE "$cm/crashmail.log"
LOGLEVEL 3
DUPEFILE "$cm/dupes" 200
DUPEMODE IGNORE
DEFAULTZONE 2
INBOUND "$cm/in"
OUTBOUND "$cm/out"
TEMPDIR "$cm/tmp"
CREATEPKTDIR "$cm/tmp"
PACKETDIR "$cm/out"
STATSFILE "$cm/stats"
ALLOWKILLSENT
AKA $own.0
DOMAIN "FidoNet"
NETMAIL "NETMAIL" $own.0 MSG "$cm/netmail"
AREA "BAD" $own.0 MSG "$cm/bad"
ROUTE "*:*/*.*" "*:*/*.*" $own.0
EOF
cat >"$work/reset_cm.sh" <<EOF
cd "$cm" && rm -rf netmail out tmp in bad crashmail.log dupes stats &&
  mkdir out tmp in bad && cp -r "$work/src" netmail
EOF

# Messages in the packets of an outbound tree: the packed messages after
# each 58-byte header.
count_packed() {
  python3 - "$1" <<'PY'
import os, sys
total = 0
for root, _, files in os.walk(sys.argv[1]):
    for f in files:
        b = open(os.path.join(root, f), "rb").read()
        at = 58
        while at + 2 <= len(b) and b[at:at + 2] != b"\0\0":
            at += 34
            for _ in range(4):  # to, from, subject, text
                at = b.index(b"\0", at) + 1
            total += 1
print(total)
PY
}

time_commands() {  # name command prepare ...
  local out="$1"
  shift
  if [[ "$hyperfine" != none ]] && command -v "$hyperfine" >/dev/null; then
    local args=()
    while [[ $# -gt 0 ]]; do
      args+=(--command-name "$1" --prepare "$3" "$2")
      shift 3
    done
    "$hyperfine" -N --runs "$runs" --export-json "$out" "${args[@]}" >&2
  else
    local entries=()
    while [[ $# -gt 0 ]]; do
      local name="$1" cmd="$2" prep="$3" times=()
      shift 3
      for ((r = 0; r < runs; r++)); do
        $prep
        local t0 t1
        t0=$(date +%s%N)
        $cmd >/dev/null 2>&1
        t1=$(date +%s%N)
        times+=("$(((t1 - t0) / 1000))")
      done
      entries+=("$name:${times[*]}")
    done
    python3 - "$out" "${entries[@]}" <<'PY'
import json, statistics, sys
res = []
for e in sys.argv[2:]:
    name, ts = e.split(":", 1)
    t = [int(x) / 1e6 for x in ts.split()]
    res.append({"command": name, "mean": statistics.mean(t), "min": min(t),
                "max": max(t), "stddev": statistics.pstdev(t)})
json.dump({"results": res}, open(sys.argv[1], "w"))
PY
  fi
}

printf '| Messages | Nodes | postlark /PACK [s] | crashmail SCAN [s] | crashmail / postlark |\n|---:|---:|---:|---:|---:|\n' >"$work/table"
for size in $sizes; do
  rm -rf "$work/src"
  python3 "$here/gen_netmail.py" "$work/src" "$size" --nodes "$nodes" --attr "$attr"

  # Each program once, untimed, to check that it does the whole job.
  bash "$work/reset_pl.sh"
  (cd "$pl" && "$postlark" /PACK >/dev/null)
  packed=$(count_packed "$pl/out")
  packets=$(find "$pl/out" -type f | wc -l)
  if [[ "$packed" -ne "$size" || "$packets" -ne "$nodes" ]]; then
    echo "pack_bench: postlark packed $packed of $size messages into $packets packets" >&2
    exit 1
  fi
  cmds=("postlark /PACK" "$postlark /PACK" "bash $work/reset_pl.sh")
  if [[ -n "$crashmail" ]]; then
    bash "$work/reset_cm.sh"
    (cd "$cm" && "$crashmail" SETTINGS "$cm/cm.prefs" SCAN >/dev/null)
    packed=$(count_packed "$cm/out")
    if [[ "$packed" -ne "$size" ]]; then
      echo "pack_bench: crashmail packed $packed of $size messages" >&2
      exit 1
    fi
    cmds+=("crashmail SCAN" "$crashmail SETTINGS $cm/cm.prefs SCAN"
           "bash $work/reset_cm.sh")
  fi

  echo "== $size messages to $nodes nodes, attribute $attr, $runs runs each" >&2
  # postlark reads SETUP.PLD from the current directory.
  (cd "$pl" && time_commands "$work/result.json" "${cmds[@]}")
  python3 - "$work/result.json" "$size" "$nodes" >>"$work/table" <<'PY'
import json, sys
r = {x["command"]: x for x in json.load(open(sys.argv[1]))["results"]}
p = r["postlark /PACK"]
cell = lambda x: "%.3f ± %.3f" % (x["mean"], x["stddev"])
c = r.get("crashmail SCAN")
print("| %s | %s | %s | %s | %s |" % (
    sys.argv[2], sys.argv[3], cell(p), cell(c) if c else "-",
    "%.2f" % (c["mean"] / p["mean"]) if c else "-"))
PY
done
echo
cat "$work/table"
