# Sourced by the whole-program tests: `frozen COMMAND...` runs COMMAND on a
# clock frozen at 2026-03-05 14:02:09, through libfaketime preloaded
# directly. The faketime command is not used: every faketime process that
# is killed leaves its shared semaphore in /dev/shm, and a later one of the
# same process id then fails with "sem_open: File exists".
libfaketime=$(ls /usr/lib/*/faketime/libfaketime.so.1 2>/dev/null | head -n 1)
if [[ -z $libfaketime ]]; then
  echo "FAIL: libfaketime not found (Debian package faketime)" >&2
  exit 1
fi
frozen() {
  LD_PRELOAD=$libfaketime FAKETIME='2026-03-05 14:02:09' "$@"
}
# `frozen_at TIME COMMAND...` runs COMMAND on a clock frozen at TIME
# ("YYYY-MM-DD hh:mm:ss"): a run on the day its nodelist is of, or months
# after it. Files keep their own times (libfaketime would move them).
frozen_at() {
  local at=$1
  shift
  LD_PRELOAD=$libfaketime FAKETIME="$at" NO_FAKE_STAT=1 "$@"
}
