# Sourced by the tests that run a program on a real terminal, after
# `source_dir` is set: a test without tmux or python3's pyte is skipped
# (exit 77) with a line saying why. Sets `python` (one that has pyte) and `term_screen`.
command -v tmux >/dev/null || { echo "skipped: tmux is not installed"; exit 77; }
python=
for p in /usr/bin/python3 python3; do
  if "$p" -c 'import pyte' 2>/dev/null; then python=$p; break; fi
done
[ -n "$python" ] || { echo "skipped: python3-pyte is not installed"; exit 77; }
term_screen=$source_dir/tests/term_screen.py
