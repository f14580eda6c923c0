#!/usr/bin/env bash
# `cmake --install` of the build puts the three programs into bin/ and
# their man pages into share/man/man1, where man finds them and reads them
# without a warning; the installed postlark answers --version.
# Arguments: postlark plkupd plkmake source_dir.
set -euo pipefail
build=$(dirname "$(realpath "$1")")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
cmake --install "$build" --prefix "$work/usr" >"$work/install.out" ||
  fail "cmake --install: $(cat "$work/install.out")"
for p in postlark plkupd plkmake; do
  [[ -x $work/usr/bin/$p ]] || fail "bin/$p not installed"
  [[ -f $work/usr/share/man/man1/$p.1 ]] || fail "man1/$p.1 not installed"
done
[[ $("$work/usr/bin/postlark" --version) == "postlark 1.05" ]] || fail "--version"
if command -v man >/dev/null; then
  for p in postlark plkupd plkmake; do
    out=$(MANPATH=$work/usr/share/man MANWIDTH=80 man --warnings "$p" 2>&1 >/dev/null) ||
      fail "man $p: $out"
    [[ -z $out ]] || fail "man $p warns: $out"
    MANPATH=$work/usr/share/man MANWIDTH=80 man "$p" 2>/dev/null | grep -q "^NAME" ||
      fail "man $p shows no page"
  done
else
  echo "install: man is not installed, pages not read"
fi
echo "install: all checks passed"
