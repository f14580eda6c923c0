#!/usr/bin/env bash
# plkmake's usage: `plkmake VERB --help` (and -h) prints that verb's usage
# lines on standard output, exit 0, the same lines `plkmake --help` shows
# for it ("plkmake route --help" was an unknown option); and the man page
# lists exactly the options the usage lists, form by form, and describes
# each of them (its page lacked msg --number and route's --via, --pattern,
# --slot and --password).
# Arguments: postlark plkupd plkmake source_dir.
set -euo pipefail
plkmake=$(realpath "$3")
page=$(realpath "$4")/man/plkmake.1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
cd "$work"

"$plkmake" --help >all.txt 2>err.txt || fail "--help exited $?"
[[ ! -s err.txt ]] || fail "--help wrote to standard error"
grep -q '^exit status: 0 done' all.txt || fail "--help names no exit codes"
# The usage lines of one verb in the whole usage, "usage: " or its blanks
# taken off.
lines_of() { sed -n 's/^\(usage: \|       \)\(plkmake '"$1"' .*\)/\2/p' "$2"; }
for verb in setup msg show route outbound; do
  for help in --help -h; do
    rc=0
    "$plkmake" $verb $help >one.txt 2>err.txt || rc=$?
    [[ $rc == 0 && ! -s err.txt ]] || fail "$verb $help: exit $rc $(cat err.txt)"
    head -n 1 one.txt | grep -q "^usage: plkmake $verb " ||
      fail "$verb $help: $(head -n 1 one.txt)"
    diff <(lines_of "$verb" all.txt) <(lines_of "$verb" one.txt) >/dev/null ||
      fail "$verb $help differs from --help: $(cat one.txt)"
    grep -q '^exit status: ' one.txt || fail "$verb $help names no exit codes"
  done
done

# The options of each form ("setup", "route add", ...) in the usage and in
# the man page's synopsis; and each option of a verb in its section.
python3 - all.txt "$page" <<'PY'
import re, sys
usage, page = open(sys.argv[1]).read(), open(sys.argv[2]).read()
OPTION = re.compile(r"(?<![\w-])(--[a-z]+|-h)\b")

def form_of(words):
    """The verb (and route's command) that a synopsis line is for."""
    key = []
    words = " ".join(words[1:]).replace("[--dir DIR]", "").split()
    for w in words:
        if w.startswith("-") or w.startswith("["):
            break
        key.append(w.lower())
        if key[0] != "route" or len(key) == 2:
            break
    return " ".join(key)

def add(forms, key, text):
    forms.setdefault(key, set()).update(OPTION.findall(text))

in_usage = {}
for line in usage.splitlines():
    line = re.sub(r"^usage: |^ {7}", "", line)
    if line.startswith("plkmake"):
        add(in_usage, form_of(line.split()), line)

roff = page.replace("\\-", "-")
synopsis = roff.split(".SH SYNOPSIS")[1].split(".SH DESCRIPTION")[0]
in_page = {}
for block in synopsis.split(".br"):
    words = []
    for line in block.strip().splitlines():
        words += re.sub(r'^\.\w+ ?', "", line).replace('"', "").split()
    if words:
        add(in_page, form_of(" ".join(words).replace("[ --dir dir ]",
                                                     "").split()),
            " ".join(words))
problems = []
for key in sorted(set(in_usage) | set(in_page)):
    a, b = in_usage.get(key, set()), in_page.get(key, set())
    if a != b:
        problems.append("%r: usage %s, man page %s" % (key, sorted(a), sorted(b)))
description = roff.split(".SH DESCRIPTION")[1].split(".SH EXIT STATUS")[0]
sections = {name.split()[0].rstrip(","): text for name, text in re.findall(
    r"\.SS ([^\n]+)\n(.*?)(?=\n\.SS |\Z)", description, re.S)}
for key, options in in_usage.items():
    verb = key.split(" ")[0] if key else "--help"
    text = sections.get(verb, "")
    for option in options:
        if not re.search(r"(?<![\w-])" + re.escape(option) + r"\b", text):
            problems.append("%s is not described under .SS %s" % (option, verb))
if ".SH EXIT STATUS" not in roff or "Bad input, for every verb" not in roff:
    problems.append("the man page names no exit codes")
if problems:
    sys.exit("FAIL: " + "\n".join(problems))
PY
echo "plkmake help: usage and man page agree"
