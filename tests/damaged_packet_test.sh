#!/usr/bin/env bash
# A packet that is already in the outbound when new mail is packed for its
# node, damaged in the ways a crash, a full disk or another program leaves
# it: mail appended to such a packet was lost to every tosser. Each damaged
# packet must be renamed to "<name>.bad" byte for byte (never deleted),
# with a "!" line, and the new mail must go into a fresh packet that the
# real crashmail tosses; a sound packet is appended to, an empty one
# replaced. Arguments: postlark plkupd plkmake source_dir.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/crashmail_prefs.sh"
postlark=$(realpath "$1") plkmake=$(realpath "$3")
crashmail=$(command -v crashmail || true)
if [[ -z "$crashmail" ]]; then
  echo "damaged_packet: crashmail is not installed (apt-get install crashmail); skipped"
  exit 77
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
t=$work/t cm=$work/cm

fresh_tree() {
  rm -rf "$t" && mkdir -p "$t"/{netmail,bad,out}
  "$plkmake" setup --dir "$t" --netmail "$t/netmail" --bad "$t/bad" \
    --outbound "$t/out" --nodelist "$t" --address 2:250/7 >/dev/null
  printf -- '--"@#[ #\xf8\x87\r\n' >"$t/postlark.dat"
}
msg() {
  "$plkmake" msg --dir "$t/netmail" --from "Joe Sysop" --to "Ann" \
    --subject "$1" --orig 2:250/7 --dest 2:250/101 --attr 0x0181 \
    --msgid --body "Text of $1" >/dev/null
}
pack() { (cd "$t" && "$postlark" /PACK </dev/null >"$work/run.out" 2>&1); }

# A sound packet holding message "First", to damage.
fresh_tree
msg First
pack || fail "first run"
cp "$t/out/00fa0065.hut" "$work/good.hut"
good_size=$(stat -c %s "$work/good.hut")

# Case: what becomes of the packet, then the subjects the fresh packet
# must toss to ("aside" cases keep the damaged bytes in .bad).
damage() {
  case $1 in
    sound) cp "$work/good.hut" "$2" ;;
    empty) : >"$2" ;;
    truncated) head -c $((good_size - 9)) "$work/good.hut" >"$2" ;;
    header-only) head -c 58 "$work/good.hut" >"$2" ;;
    garbage) head -c 300 /dev/zero | tr '\0' 'x' >"$2" ;;
    junk-after-end) { cat "$work/good.hut"; printf 'junk'; } >"$2" ;;
    not-a-packet-type)
      { head -c 18 "$work/good.hut"; printf '\x09\x00'; tail -c +21 "$work/good.hut"; } >"$2" ;;
  esac
}
cases=(
  "sound:kept:First Second"
  "empty:replaced:Second"
  "truncated:aside:Second"
  "header-only:aside:Second"
  "garbage:aside:Second"
  "junk-after-end:aside:Second"
  "not-a-packet-type:aside:Second"
  "link:aside:Second"
)
for c in "${cases[@]}"; do
  IFS=: read -r what fate want <<<"$c"
  fresh_tree
  if [[ $what == link ]]; then
    echo "a file outside the outbound" >"$work/outside"
    ln -s "$work/outside" "$t/out/00fa0065.hut"
  else
    damage "$what" "$t/out/00fa0065.hut"
  fi
  cp -P "$t/out/00fa0065.hut" "$work/before.hut"
  msg Second
  pack || fail "$what: exit code: $(cat "$work/run.out")"
  if [[ $fate == aside ]]; then
    grep -q "^! .* POSTLRK Packet $t/out/00fa0065.hut .*, renamed to 00fa0065.hut.bad; the mail goes into a fresh packet" "$t/PLK.LOG" ||
      fail "$what: no \"!\" line: $(cat "$t/PLK.LOG")"
    if [[ $what == link ]]; then
      [[ -L $t/out/00fa0065.hut.bad ]] || fail "$what: the link was not set aside"
      [[ $(cat "$work/outside") == "a file outside the outbound" ]] ||
        fail "$what: the file outside was written"
    else
      cmp -s "$work/before.hut" "$t/out/00fa0065.hut.bad" ||
        fail "$what: the damaged packet was not kept byte for byte"
    fi
  else
    [[ ! -e $t/out/00fa0065.hut.bad ]] || fail "$what: set aside"
    grep -q "POSTLRK Packet " "$t/PLK.LOG" && fail "$what: a damage line"
  fi
  rm -rf "$cm" && mkdir -p "$cm"/{in,out,tmp,netmail,bad}
  crashmail_prefs "$cm" 2:250/101.0
  cp "$t/out/00fa0065.hut" "$cm/in/00000001.pkt"
  (cd "$cm" && "$crashmail" SETTINGS "$cm/cm.prefs" TOSS >/dev/null 2>&1) ||
    fail "$what: crashmail TOSS"
  [[ -z $(ls "$cm/bad") ]] || fail "$what: crashmail put mail into BAD"
  got=$(python3 -c '
import glob, sys
print(" ".join(sorted(open(p, "rb").read()[72:144].split(b"\0")[0].decode()
                      for p in glob.glob(sys.argv[1] + "/*.msg"))))' "$cm/netmail")
  [[ $got == "$want" ]] || fail "$what: tossed \"$got\", not \"$want\""
done
echo "damaged_packet: ${#cases[@]} cases: all checks passed"
