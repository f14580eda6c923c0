# Whole-program outputs, byte for byte: small FTN systems of every kind of
# work postlark does, built by tests/golden_scenarios.py (netmail through
# plkmake and byte by byte, routing tables, outbound files, nodelists,
# file times set where ages matter), each run one or more times on the
# frozen clock. After every run the whole tree (netmail, bad/sent and REC=
# folders, the outbound with its zone and point folders, packets, flow,
# request and busy files, PLK.LOG, postlark.dat, postlark.jnl,
# NODELIST.PLD, the inputs as the run left them), with each file's
# permission bits, and the run's standard output, standard error and exit
# code are compared with what the recorded version left:
# tests/data/golden/<scenario>.tar.gz. A difference names the file; a
# text file's is shown as a diff (control characters visible), a binary
# file's by its first differing offset. The trees lie in a folder
# /tmp/plkgold.XXXXXXXX of its own, written /tmp/plkgold.WORKTREE in the
# recordings; the id of this shell, which holds a busy flag, SHELLPID.
#
# The scenarios: pack (every kind of packing, and a second run that
# appends), track (/COMPILE of a small nodelist, then /TRACK /SCAN /PACK:
# bounces, attaches and requests, local and in transit), strip (/STRIP
# /MOVESNT REC=), sweep (/CHKOLD and /RECOVER), busy (busy flags of other
# programs, live, stale, empty), firstrun and firstrun_zones (the notice
# of use), failure (a run-time failure and its report), oldroute (plkupd
# and a routing table of the older layout), nodelist (/COMPILE and /TRACK
# on real lists), cmdline (usage and refusals).
#
# After a change that is meant to change the outputs, record them anew
# with the programs whose outputs are the right ones, and look at what
# changed (git diff names the recordings; tar -xzf one to read it):
#   GOLDEN_RECORD=1 bash tests/golden_outputs_test.sh build/postlark \
#     build/plkupd build/plkmake .
# A recording whose contents are the same is left as it is. GOLDEN_KEEP=1
# leaves the scenario trees for a look (the folder is printed);
# GOLDEN_ONLY="pack busy" runs those scenarios alone.
# Arguments: postlark plkupd plkmake source_dir.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/frozen_clock.sh"
postlark=$1 plkupd=$2 plkmake=$3 source_dir=$4
command -v python3 >/dev/null || { echo "FAIL: python3 is needed" >&2; exit 1; }
options=()
[[ -n ${GOLDEN_RECORD:-} ]] && options+=(--record)
[[ -n ${GOLDEN_KEEP:-} ]] && options+=(--keep)
# The busy flag that another program holds names this shell: it runs
# until every run has ended, and it is no postlark.
GOLDEN_SHELL_PID=$$ python3 "$(dirname "${BASH_SOURCE[0]}")/golden_scenarios.py" \
  --postlark "$postlark" --plkupd "$plkupd" --plkmake "$plkmake" \
  --source "$source_dir" --libfaketime "$libfaketime" "${options[@]}" \
  ${GOLDEN_ONLY:-}
