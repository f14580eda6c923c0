#!/usr/bin/env python3
"""Runs a command on a real terminal and reports what it showed.

The command runs in a fresh tmux server of its own (a private socket) in a
window of 80 x 25 (or --size COLSxROWS) with no status line. The script waits until the command
has drawn: until --wait-for TEXT shows, or until the command has ended, or
until the screen has not changed for a while, bounded by --timeout. It can
then type --keys (tmux key names, e.g. "y Enter", "Up", "BTab", "F1") and
wait again; --resize COLSxROWS (repeatable) resizes the window first,
waiting after each. The pane is captured with its escapes and replayed through pyte
to learn the character, colours and blink of every cell. The tmux server is
then killed.

Output: the 25 rows as text (trailing blanks dropped), or with --json the
rows, the PC attribute of every cell (foreground | background << 4, 0x80 for
blink), the pyte colour names, the cursor and the command's exit status.

Checks: --expect ROW:COL:ATTR:TEXT (1-based; ATTR two hex digits or "-")
requires TEXT at that place, every cell of it in that attribute (a blank
in that background);
--expect-cursor COL,ROW the cursor there; --expect-exit N the command to
have ended with status N. On a
failed check the screen goes to standard error and the exit status is 1.

Exit status: 0 good, 1 a check failed, 2 bad use or the terminal could not
be run, 77 tmux or pyte is missing.
"""

import argparse
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time

try:
    import pyte
    from pyte import graphics
except ImportError:
    # A python without the distribution's packages (a private install in
    # PATH) cannot see python3-pyte; the system's python can.
    system_python = "/usr/bin/python3"
    if (os.path.exists(system_python)
            and os.path.realpath(sys.executable) != os.path.realpath(system_python)
            and not os.environ.get("TERM_SCREEN_REEXEC")):
        os.environ["TERM_SCREEN_REEXEC"] = "1"
        os.execv(system_python, [system_python] + sys.argv)
    print("term_screen: pyte is not installed", file=sys.stderr)
    sys.exit(77)

WIDTH, HEIGHT = 80, 25
POLL = 0.05

PC_OF_NAME = {"black": 0, "blue": 1, "green": 2, "cyan": 3, "red": 4,
              "magenta": 5, "brown": 6, "white": 7}


ANSI_NAMES = ["black", "red", "green", "brown", "blue", "magenta", "cyan",
              "white"]


class PcScreen(pyte.Screen):
    """A pyte screen whose cells tell the PC attribute apart. pyte folds a
    bright foreground (SGR 90-97) into a bold flag that later colour changes
    leave set, and has no blink; so the rendition state is kept here and
    written into the cells as: fg/bg names, bold = bright foreground (SGR 1
    or 90-97), strikethrough = blink (the programs under test never strike
    through)."""

    def __init__(self, *args, **kwargs):
        self._sgr = {}
        super().__init__(*args, **kwargs)
        self._reset_sgr()

    def _reset_sgr(self):
        self._sgr = {"fg": "default", "bg": "default", "bold": False,
                     "bright": False, "blink": False, "reverse": False,
                     "underscore": False, "italics": False}

    @staticmethod
    def _colour_256(n):
        if n < 16:
            return ANSI_NAMES[n % 8], n >= 8
        return graphics.FG_BG_256[n], False

    def select_graphic_rendition(self, *attrs, **kwargs):
        st = self._sgr
        attrs = list(attrs) or [0]
        i = 0
        flags = {1: ("bold", True), 22: ("bold", False),
                 5: ("blink", True), 6: ("blink", True), 25: ("blink", False),
                 7: ("reverse", True), 27: ("reverse", False),
                 4: ("underscore", True), 24: ("underscore", False),
                 3: ("italics", True), 23: ("italics", False)}
        while i < len(attrs):
            a = attrs[i]
            i += 1
            if a == 0:
                self._reset_sgr()
                st = self._sgr
            elif a in flags:
                st[flags[a][0]] = flags[a][1]
            elif 30 <= a <= 37:
                st["fg"], st["bright"] = ANSI_NAMES[a - 30], False
            elif a == 39:
                st["fg"], st["bright"] = "default", False
            elif 90 <= a <= 97:
                st["fg"], st["bright"] = ANSI_NAMES[a - 90], True
            elif 40 <= a <= 47:
                st["bg"] = ANSI_NAMES[a - 40]
            elif 100 <= a <= 107:
                st["bg"] = ANSI_NAMES[a - 100]
            elif a == 49:
                st["bg"] = "default"
            elif a in (38, 48) and i < len(attrs):
                key = "fg" if a == 38 else "bg"
                if attrs[i] == 5 and i + 1 < len(attrs):
                    name, bright = self._colour_256(attrs[i + 1])
                    st[key] = name
                    if key == "fg":
                        st["bright"] = bright
                    i += 2
                elif attrs[i] == 2 and i + 3 < len(attrs):
                    st[key] = "%02x%02x%02x" % tuple(attrs[i + 1:i + 4])
                    if key == "fg":
                        st["bright"] = False
                    i += 4
                else:
                    i += 1
        self.cursor.attrs = self.cursor.attrs._replace(
            fg=st["fg"], bg=st["bg"], bold=st["bold"] or st["bright"],
            strikethrough=st["blink"], reverse=st["reverse"],
            underscore=st["underscore"], italics=st["italics"])


def pc_colour(name, bright, is_fg):
    """PC colour number of a cell colour ("default" is light grey on black);
    -1 for a colour outside the 16."""
    if name == "default":
        base = 7 if is_fg else 0
    elif name in PC_OF_NAME:
        base = PC_OF_NAME[name]
    else:
        return -1
    return base + 8 if is_fg and bright else base


class Tmux:
    def __init__(self, term):
        self.dir = tempfile.mkdtemp(prefix="term_screen.")
        self.sock = os.path.join(self.dir, "sock")
        self.status_file = os.path.join(self.dir, "status")
        conf = os.path.join(self.dir, "tmux.conf")
        with open(conf, "w") as f:
            f.write("set -g status off\n")
            f.write('set -g default-terminal "%s"\n' % term)
            f.write("set -g escape-time 0\n")
            f.write("set -g history-limit 0\n")
        self.conf = conf
        self.env = dict(os.environ)
        self.env.pop("TMUX", None)
        lang = self.env.get("LC_ALL") or self.env.get("LANG") or ""
        if "UTF-8" not in lang.upper().replace("UTF8", "UTF-8"):
            self.env["LANG"] = "C.UTF-8"
            self.env.pop("LC_ALL", None)

    def run(self, *args, check=True):
        cmd = ["tmux", "-u", "-S", self.sock, "-f", self.conf] + list(args)
        r = subprocess.run(cmd, env=self.env, stdout=subprocess.PIPE,
                           stderr=subprocess.PIPE, timeout=10)
        if check and r.returncode != 0:
            raise RuntimeError("tmux %s: %s" % (" ".join(args),
                                                r.stderr.decode(errors="replace")))
        return r.stdout

    def resize(self, cols, rows):
        self.run("resize-window", "-t", "t", "-x", str(cols), "-y", str(rows))

    def start(self, command):
        # The command's status is written to a file when it ends; the pane
        # then stays open (sleep) so that its last picture can be read. An
        # interrupt typed (C-c) is the command's: the wrapper outlives it.
        wrapper = ['sh', '-c', 'trap true INT; "$@"; echo $? > "$0"; exec sleep 600',
                   self.status_file] + command
        self.run("new-session", "-d", "-x", str(WIDTH), "-y", str(HEIGHT),
                 "-s", "t", "-c", os.getcwd(), *wrapper)

    def capture(self):
        return self.run("capture-pane", "-t", "t", "-e", "-p", "-N")

    def plain(self):
        return self.run("capture-pane", "-t", "t", "-p").decode("utf-8", "replace")

    def cursor(self):
        out = self.run("display-message", "-t", "t", "-p",
                       "#{cursor_x},#{cursor_y},#{cursor_flag}").decode().strip()
        x, y, flag = out.split(",")
        return int(x) + 1, int(y) + 1, flag == "1"

    def size(self):
        out = self.run("display-message", "-t", "t", "-p",
                       "#{pane_width}x#{pane_height}").decode().strip()
        return out

    def exit_status(self):
        try:
            with open(self.status_file) as f:
                return int(f.read().strip())
        except (OSError, ValueError):
            return None

    def close(self):
        try:
            self.run("kill-server", check=False)
        except Exception:
            pass
        shutil.rmtree(self.dir, ignore_errors=True)


def wait(tmux, text, timeout, settle):
    """Waits for `text` (then a quiet moment), or for the command's end, or
    for a screen that stays the same for `settle` seconds after drawing.
    True unless `text` was asked for and never showed."""
    deadline = time.monotonic() + timeout
    last, since = None, time.monotonic()
    found = text is None
    while time.monotonic() < deadline:
        screen = tmux.capture()
        now = time.monotonic()
        if screen != last:
            last, since = screen, now
        if text is not None and not found and text in tmux.plain():
            found = True
            since = now
        drawn = last.strip() != b""
        if found and (text is not None or drawn or tmux.exit_status() is not None):
            quiet = now - since
            if tmux.exit_status() is not None and quiet >= 0.15:
                return True
            if quiet >= settle:
                return True
        time.sleep(POLL)
    return found


def read_screen(raw):
    screen = PcScreen(WIDTH, HEIGHT)
    stream = pyte.ByteStream(screen)
    lines = raw.split(b"\n")
    if lines and lines[-1] == b"":
        lines.pop()
    # tmux carries the attributes over from one line to the next.
    stream.feed(b"\x1b[0m" + b"\r\n".join(lines[:HEIGHT]))
    return screen


def cells_of(screen):
    rows, attrs, fg, bg, blink = [], [], [], [], []
    for y in range(HEIGHT):
        line = screen.buffer[y]
        text, a_row, f_row, b_row, k_row = "", [], [], [], []
        for x in range(WIDTH):
            ch = line[x]
            text += ch.data if ch.data else " "
            fg_name, bg_name = (ch.bg, ch.fg) if ch.reverse else (ch.fg, ch.bg)
            f = pc_colour(fg_name, ch.bold, True)
            b = pc_colour(bg_name, False, False)
            k = bool(ch.strikethrough)
            a_row.append(-1 if f < 0 or b < 0 else f | (b & 7) << 4 | (0x80 if k else 0))
            f_row.append(ch.fg + ("+bold" if ch.bold else ""))
            b_row.append(ch.bg)
            k_row.append(k)
        rows.append(text)
        attrs.append(a_row)
        fg.append(f_row)
        bg.append(b_row)
        blink.append(k_row)
    return rows, attrs, fg, bg, blink


def check(rows, attrs, expects):
    problems = []
    for e in expects:
        try:
            row_s, col_s, attr_s, text = e.split(":", 3)
            row, col = int(row_s), int(col_s)
            want_attr = None if attr_s == "-" else int(attr_s, 16)
        except ValueError:
            problems.append("bad --expect %r (ROW:COL:ATTR:TEXT)" % e)
            continue
        got = rows[row - 1][col - 1:col - 1 + len(text)]
        if got != text:
            problems.append("row %d col %d: want %r, shown %r" % (row, col, text, got))
            continue
        if want_attr is not None:
            span = attrs[row - 1][col - 1:col - 1 + len(text)]
            # A blank shows only its background, and terminals draw blanks
            # by erasing, which keeps no foreground.
            bad = [i for i, a in enumerate(span)
                   if a != want_attr and not (
                       text[i] == " " and a >= 0 and a & 0x70 == want_attr & 0x70)]
            if bad:
                problems.append("row %d col %d: %r want attribute %02X, col %d has %s" % (
                    row, col, text, want_attr, col + bad[0],
                    "%02X" % span[bad[0]] if span[bad[0]] >= 0 else "?"))
    return problems


def late_problems(raw, cursor, status, a):
    """True while the picture fails a check that a slow program may still
    come to meet (texts, attributes, cursor, exit status)."""
    rows, attrs = cells_of(read_screen(raw))[:2]
    if check(rows, attrs, a.expect):
        return True
    if a.expect_cursor and tuple(
            int(v) for v in a.expect_cursor.split(",")) != cursor:
        return True
    return a.expect_exit is not None and status != a.expect_exit


def main():
    p = argparse.ArgumentParser(
        usage="term_screen.py [--wait-for TEXT] [--keys KEYS] [--json] "
              "[--expect ROW:COL:ATTR:TEXT] [--expect-cursor COL,ROW] "
              "[--expect-exit N] [--term TERM] -- command args...")
    p.add_argument("--wait-for", help="text to wait for on the screen")
    p.add_argument("--keys", action="append", default=[],
                   help="tmux key names to type after the wait (repeatable)")
    p.add_argument("--timeout", type=float, default=5.0)
    p.add_argument("--settle", type=float, default=0.5,
                   help="seconds without change that count as drawn")
    p.add_argument("--term", default="screen-256color")
    p.add_argument("--size", default="80x25", help="COLSxROWS of the window")
    p.add_argument("--resize", action="append", default=[],
                   help="COLSxROWS to resize to after the wait (repeatable)")
    p.add_argument("--json", action="store_true")
    p.add_argument("--expect", action="append", default=[])
    p.add_argument("--expect-exit", type=int)
    p.add_argument("--expect-cursor", metavar="COL,ROW",
                   help="where the cursor must stand (1-based)")
    p.add_argument("command", nargs=argparse.REMAINDER)
    a = p.parse_args()
    command = a.command[1:] if a.command[:1] == ["--"] else a.command
    if not command:
        p.error("no command given")
    global WIDTH, HEIGHT
    try:
        WIDTH, HEIGHT = (int(v) for v in a.size.split("x"))
        resizes = [tuple(int(v) for v in r.split("x")) for r in a.resize]
    except ValueError:
        p.error("a size is COLSxROWS")
    if shutil.which("tmux") is None:
        print("term_screen: tmux is not installed", file=sys.stderr)
        return 77

    tmux = Tmux(a.term)
    try:
        tmux.start(command)
        ok = wait(tmux, a.wait_for, a.timeout, a.settle)
        for cols, rows in resizes:
            tmux.resize(cols, rows)
            ok = wait(tmux, None, a.timeout, a.settle) and ok
        if resizes:
            WIDTH, HEIGHT = resizes[-1]
        for keys in a.keys:
            tmux.run("send-keys", "-t", "t", *keys.split())
            ok = wait(tmux, None, a.timeout, a.settle) and ok
        # A program slower than the settle time (a loaded machine) may not
        # have drawn its last picture yet: the checks are given until the
        # timeout to come true.
        deadline = time.monotonic() + a.timeout
        while True:
            raw = tmux.capture()
            col, row, visible = tmux.cursor()
            size = tmux.size()
            status = tmux.exit_status()
            if time.monotonic() >= deadline or not late_problems(
                    raw, (col, row), status, a):
                break
            time.sleep(POLL)
    except (RuntimeError, subprocess.TimeoutExpired, FileNotFoundError) as e:
        print("term_screen: %s" % e, file=sys.stderr)
        return 2
    finally:
        tmux.close()

    screen = read_screen(raw)
    rows, attrs, fg, bg, blink = cells_of(screen)
    problems = []
    if size != "%dx%d" % (WIDTH, HEIGHT):
        problems.append("the pane was %s, not %dx%d" % (size, WIDTH, HEIGHT))
    if not ok:
        problems.append("%r did not show within %.1f s" % (a.wait_for, a.timeout))
    problems += check(rows, attrs, a.expect)
    if a.expect_cursor:
        want = tuple(int(v) for v in a.expect_cursor.split(","))
        if want != (col, row):
            problems.append("cursor at %d,%d, want %d,%d" % ((col, row) + want))
    if a.expect_exit is not None and status != a.expect_exit:
        problems.append("exit status %s, want %d" % (status, a.expect_exit))

    if a.json:
        json.dump({"rows": rows, "attr": attrs, "fg": fg, "bg": bg,
                   "blink": blink,
                   "cursor": {"col": col, "row": row, "visible": visible},
                   "exit_status": status}, sys.stdout)
        sys.stdout.write("\n")
    else:
        for r in rows:
            print(r.rstrip())
    if problems:
        for r in rows:
            print("|" + r.rstrip(), file=sys.stderr)
        for problem in problems:
            print("term_screen: " + problem, file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
