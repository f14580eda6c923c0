#!/usr/bin/env bash
# Netmail for this system, tossed in by the real crashmail (which marks
# what it tosses into a netmail area as sent), is left where it is by
# `postlark /MOVESNT /PACK`, and the log says so; a sent message of our own
# to another node still goes to the sent folder.
# Arguments: postlark plkupd plkmake source_dir.
set -euo pipefail
postlark=$(realpath "$1") plkmake=$(realpath "$3")
crashmail=$(command -v crashmail || true)
if [[ -z "$crashmail" ]]; then
  echo "movesnt_crashmail: crashmail is not installed (apt-get install crashmail); skipped"
  exit 77
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
source "$(dirname "${BASH_SOURCE[0]}")/frozen_clock.sh"
source "$(dirname "${BASH_SOURCE[0]}")/crashmail_prefs.sh"
fail() { echo "FAIL: $*" >&2; exit 1; }

# A neighbour 2:250/7 packs a netmail for us (2:250/101) with postlark.
peer=$work/peer me=$work/me cm=$work/cm
mkdir -p "$peer"/{netmail,bad,out,nodelist} "$me"/{netmail,bad,out,nodelist} \
  "$cm"/{in,out,tmp,bad}
"$plkmake" setup --dir "$peer" --netmail "$peer/netmail" --bad "$peer/bad" \
  --outbound "$peer/out" --nodelist "$peer/nodelist" --address 2:250/7 >/dev/null
printf -- '--"@#[ #\xf8\x87\r\n' >"$peer/postlark.dat"
"$plkmake" msg --dir "$peer/netmail" --from "Sysop Seven" --to "Joe Sysop" \
  --subject "For you" --orig 2:250/7 --dest 2:250/101 --msgid \
  --body "Read me, do not move me." >/dev/null
(cd "$peer" && frozen "$postlark" /PACK </dev/null >/dev/null) || fail "peer /PACK"
cp "$peer/out/00fa0065.hut" "$cm/in/00000001.pkt"

# We toss it with crashmail into our netmail folder.
crashmail_prefs "$cm" 2:250/101.0 "$me/netmail" 6
(cd "$cm" && "$crashmail" SETTINGS "$cm/cm.prefs" TOSS >"$cm/toss.out" 2>&1) ||
  fail "crashmail TOSS: $(cat "$cm/toss.out")"
shopt -s nullglob
tossed=("$me"/netmail/*.msg)
[[ ${#tossed[@]} -eq 1 ]] || fail "tossed: $(ls "$me/netmail"); $(cat "$cm/crashmail.log")"
tossed_name=$(basename "${tossed[0]}")
python3 - "${tossed[0]}" <<'PY' || fail "crashmail did not mark the tossed netmail sent"
import struct, sys
b = open(sys.argv[1], "rb").read()
assert struct.unpack_from("<H", b, 186)[0] & 0x0008, hex(struct.unpack_from("<H", b, 186)[0])
PY
cp "${tossed[0]}" "$work/tossed.msg"

# Beside it, a sent message of ours to another node: that one moves.
"$plkmake" setup --dir "$me" --netmail "$me/netmail" --bad "$me/bad" \
  --outbound "$me/out" --nodelist "$me/nodelist" --address 2:250/101 >/dev/null
printf -- '--"@#[ #\xf8\x87\r\n' >"$me/postlark.dat"
"$plkmake" msg --dir "$me/netmail" --from "Joe Sysop" --to "Sysop Seven" \
  --subject "Already sent" --orig 2:250/101 --dest 2:250/7 --attr 0x0109 \
  --body "Sent before." >/dev/null
(cd "$me" && frozen "$postlark" /MOVESNT /PACK </dev/null >"$work/run.out") ||
  fail "postlark /MOVESNT /PACK: $(cat "$work/run.out")"
# The tossed one is still there (renumbered to 1), byte for byte.
cmp -s "$work/tossed.msg" "$me/netmail/1.msg" || fail "the tossed netmail changed or moved"
[[ $(ls "$me/netmail") == 1.msg ]] || fail "netmail: $(ls "$me/netmail")"
[[ $(ls "$me/bad") == 1.msg ]] || fail "the sent message was not moved: $(ls "$me/bad")"
grep -q ": .* POSTLRK Leaving $tossed_name in NetMail: it is addressed to this system" \
  "$me/PLK.LOG" || fail "no log line: $(tr -d '\r' <"$me/PLK.LOG")"
[[ -z $(ls "$me/out") ]] || fail "mail for us was packed: $(ls "$me/out")"
echo "movesnt_crashmail: all checks passed"
