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
