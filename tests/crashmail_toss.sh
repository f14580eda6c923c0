# Sourced by the whole-program tests that count what the real crashmail
# tosses out of the packets a run left.
#   toss_subjects CM_DIR FOLDER...
# tosses every packet (*.?ut) under the FOLDERs, their subfolders too, with
# crashmail ($crashmail when set, else the one on the PATH) made afresh in
# CM_DIR as the node 2:250/101, and prints how often each subject arrived,
# one "count subject" a line, sorted by subject. Fails (a line on standard
# error, status 1) when crashmail fails or puts mail into its BAD area.
source "$(dirname "${BASH_SOURCE[0]}")/crashmail_prefs.sh"

toss_subjects() {
  local cm=$1 n=1 f
  shift
  rm -rf "$cm" && mkdir -p "$cm"/{in,out,tmp,netmail,bad}
  crashmail_prefs "$cm" 2:250/101.0
  while read -r f; do
    cp "$f" "$cm/in/$(printf '%08x' $n).pkt"
    n=$((n + 1))
  done < <(find "$@" -type f -name '*.?ut' | sort)
  if ! (cd "$cm" && "${crashmail:-crashmail}" SETTINGS "$cm/cm.prefs" TOSS \
    >/dev/null 2>&1); then
    echo "crashmail TOSS failed" >&2
    return 1
  fi
  if [[ -n $(ls "$cm/bad") ]]; then
    echo "crashmail put mail into BAD" >&2
    return 1
  fi
  python3 - "$cm/netmail" <<'PY'
import collections, glob, os, sys
c = collections.Counter(
    open(p, "rb").read()[72:144].split(b"\0")[0].decode("latin-1")
    for p in glob.glob(os.path.join(sys.argv[1], "*.msg")))
for subject, n in sorted(c.items()):
    print(n, subject)
PY
}
