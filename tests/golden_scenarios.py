#!/usr/bin/env python3
"""The scenario trees of tests/golden_outputs_test.sh, their runs, and the
comparison of what the runs leave with the outputs recorded in
tests/data/golden/<scenario>.tar.gz.

Each scenario builds a small FTN system in a folder of its own (SETUP.PLD
and pack.pld through plkmake, stored messages through plkmake or byte by
byte, outbound files, nodelists), runs postlark (or plkupd) on it one or
more times on a frozen clock, and after every run takes:

  run<k>/command     the command line
  run<k>/stdout      its standard output
  run<k>/stderr      its standard error
  run<k>/exit        its exit code
  run<k>/tree/...    every file and folder of the scenario's tree, with
                     its permission bits

The folder the trees lie in has a name of fixed length; it is written
/tmp/plkgold.WORKTREE wherever it appears in a file, so that the files
keep their sizes and offsets. A busy flag the test makes for a process of
its own names that process by its id, written SHELLPID. Everything else is
compared byte for byte.

Usage (the test script passes the first five):
  golden_scenarios.py --postlark P --plkupd U --plkmake M --source DIR
                      --libfaketime LIB [--record] [--keep] [SCENARIO...]
--record writes the expectations instead of comparing; --keep leaves the
trees for a look (their folder is printed); SCENARIO names limit the run.
"""

import argparse
import calendar
import difflib
import gzip
import io
import os
import re
import shutil
import stat
import struct
import subprocess
import sys
import tarfile
import tempfile
import time

FROZEN = "2026-03-05 14:02:09"
# The time of every file and folder of a tree that a scenario does not date
# itself, and of every one a run changed, before the next run: files are
# as old on every machine and every day, two minutes before the clock.
SETTLED = "2026-03-05 14:00:00"
WORK_PREFIX = "/tmp/plkgold."
WORK_PLACEHOLDER = (WORK_PREFIX + "WORKTREE").encode()
NOT_FIRST_RUN = b'--"@#[ #\xf8\x87\r\n'  # postlark.dat of an installed system

# Stored message attribute bits.
PVT, CRASH, RCVD, SENT, FILE, TRANSIT, ORPHAN, KILL = (
    0x0001, 0x0002, 0x0004, 0x0008, 0x0010, 0x0020, 0x0040, 0x0080)
LOCAL, HOLD, FREQ = 0x0100, 0x0200, 0x0800


def parse_address(text):
    m = re.fullmatch(r"(\d+):(\d+)/(\d+)(?:\.(\d+))?", text)
    if not m:
        raise ValueError(text)
    return tuple(int(g or 0) for g in m.groups())


def epoch_ns(when):
    """A UTC time "YYYY-MM-DD hh:mm:ss" in nanoseconds since 1970."""
    return calendar.timegm(time.strptime(when, "%Y-%m-%d %H:%M:%S")) * 10**9


def node_text(a):
    return "%d:%d/%d" % a[:3]


def stored_msg(frm, to, subject, orig, dest, text, attr=PVT | LOCAL,
               date=b"05 Mar 26  13:40:00", stamp=0x5C656D00, kludges=True):
    """A stored message (FTS-0001 C.1, 190-byte header) as bytes. Names are
    written as given, even past their field (a careless editor's header);
    with `kludges` an INTL line (and FMPT/TOPT for points) leads the text."""
    o, d = parse_address(orig), parse_address(dest)
    h = bytearray(190)

    def put(at, value):
        h[at:at + len(value)] = value
    put(0, frm)
    put(36, to)
    put(72, subject)
    put(144, date)
    struct.pack_into("<HHHHH", h, 166, d[2], o[2], 0, o[1], d[1])
    struct.pack_into("<II", h, 176, stamp, stamp)
    struct.pack_into("<H", h, 186, attr)
    lead = b""
    if kludges:
        lead = ("\x01INTL %s %s\r" % (node_text(d), node_text(o))).encode()
        if o[3]:
            lead += b"\x01FMPT %d\r" % o[3]
        if d[3]:
            lead += b"\x01TOPT %d\r" % d[3]
    return bytes(h) + lead + text + b"\0"


def packet_header(orig, dest, password=b""):
    """A type 2+ packet header as another packer writes it."""
    o, d = parse_address(orig), parse_address(dest)
    h = bytearray(58)
    struct.pack_into("<HHHHHHHHHHH", h, 0, o[2], d[2], 2026, 2, 4, 23, 10, 5,
                     0, 2, o[1])
    struct.pack_into("<H", h, 22, d[1])
    h[24], h[25] = 0xFE, 1
    h[26:26 + len(password)] = password
    struct.pack_into("<HH", h, 34, o[0], d[0])
    h[40:42] = b"\x00\x01"
    h[44:46] = b"\x01\x00"
    struct.pack_into("<HHHH", h, 46, o[0], d[0], o[3], d[3])
    return bytes(h)


def packed_msg(frm, to, subject, orig, dest, text, attr=PVT,
               date=b"04 Mar 26  23:10:05"):
    """One packed message (FTS-0001 C.2)."""
    o, d = parse_address(orig), parse_address(dest)
    return (struct.pack("<HHHHHHH", 2, o[2], d[2], o[1], d[1], attr, 0) +
            date.ljust(20, b"\0") + to + b"\0" + frm + b"\0" + subject +
            b"\0" + text + b"\0")


class Harness:
    def __init__(self, args):
        self.args = args
        self.work = tempfile.mkdtemp(prefix="plkgold.", dir="/tmp")
        assert len(self.work) == len(WORK_PLACEHOLDER), self.work
        # The busy flag of scenario "busy" names the shell that runs the
        # test: a process that runs for as long as the runs do and is no
        # postlark, so that its flag is neither stale nor a leftover.
        self.shell_pid = int(os.environ.get("GOLDEN_SHELL_PID", os.getppid()))
        env = {k: v for k, v in os.environ.items()
               if not k.startswith(("POSTLARK_", "FAKETIME", "LD_PRELOAD"))}
        env.update(TZ="UTC", LC_ALL="C", LANG="C", TERM="dumb")
        env.pop("COLUMNS", None)
        env.pop("LINES", None)
        # libfaketime would show every file as made at the frozen moment;
        # the ages /CHKOLD and the busy flags look at are the files' own.
        self.frozen_env = dict(env, LD_PRELOAD=args.libfaketime,
                               FAKETIME=FROZEN, NO_FAKE_STAT="1")

    def normalize(self, data):
        data = data.replace(self.work.encode(), WORK_PLACEHOLDER)
        data = data.replace(self.work.upper().encode(),
                            WORK_PLACEHOLDER.upper())
        data = data.replace(b"%d bash" % self.shell_pid, b"SHELLPID bash")
        return data

    def leftover_work_path(self, data):
        """Whether the tree folder's own name is still in `data` (in a form
        the placeholder does not cover)."""
        suffix = self.work[len(WORK_PREFIX):].encode()
        return suffix.lower() in data.lower()


class Scenario:
    def __init__(self, harness, name):
        self.h = harness
        self.name = name
        self.root = os.path.join(harness.work, name)
        os.makedirs(self.root)
        self.results = {}  # path in the recording -> (mode, bytes or None)
        self.runs = 0
        self.times = {}  # path in the tree -> the mtime it was given

    # --- building the tree -------------------------------------------------

    def path(self, rel):
        return os.path.join(self.root, rel)

    def mkdir(self, *rels):
        for rel in rels:
            os.makedirs(self.path(rel), exist_ok=True)

    def write(self, rel, data, when=None):
        p = self.path(rel)
        os.makedirs(os.path.dirname(p), exist_ok=True)
        with open(p, "wb") as f:
            f.write(data)
        if when:
            self.touch(rel, when)

    def touch(self, rel, when):
        self.set_time(rel, epoch_ns(when))

    def set_time(self, rel, ns):
        os.utime(self.path(rel), ns=(ns, ns), follow_symlinks=False)
        self.times[os.path.normpath(rel)] = ns

    def settle_times(self):
        """Gives each file and folder that has no time of the scenario's,
        or that changed since it got one, the time SETTLED."""
        settled = epoch_ns(SETTLED)
        for dirpath, dirnames, filenames in os.walk(self.root):
            for n in ["."] * (dirpath == self.root) + dirnames + filenames:
                rel = os.path.relpath(os.path.join(dirpath, n), self.root)
                st = os.lstat(self.path(rel))
                if self.times.get(rel) != st.st_mtime_ns:
                    self.set_time(rel, settled)

    def tool(self, *args):
        subprocess.run([self.h.args.plkmake, *args], cwd=self.root,
                       check=True, env=self.h.frozen_env,
                       stdout=subprocess.DEVNULL)

    def setup(self, *args):
        self.tool("setup", "--dir", self.root, *args)

    def system(self, addresses=("2:250/7",), folders=("netmail", "bad", "out"),
               first_run=False, extra=()):
        """A configured system: the folders, SETUP.PLD, and the first-run
        marker unless `first_run`."""
        self.mkdir(*folders)
        args = []
        names = {"netmail": "--netmail", "bad": "--bad", "out": "--outbound",
                 "in": "--inbound", "nodelist": "--nodelist"}
        for f in folders:
            args += [names[f], self.path(f)]
        for a in addresses:
            args += ["--address", a]
        args += ["--sysop", "Joe Sysop", "--system", "Lark BBS", *extra]
        self.setup(*args)
        if not first_run:
            self.write("postlark.dat", NOT_FIRST_RUN)

    def route(self, *args):
        self.tool("route", "--dir", self.root, *args)

    def msg(self, frm, to, subject, orig, dest, *body, number=None,
            attr=None, flags=None, msgid=True):
        args = ["msg", "--dir", self.path("netmail"), "--from", frm,
                "--to", to, "--subject", subject, "--orig", orig,
                "--dest", dest]
        if number is not None:
            args += ["--number", str(number)]
        if attr is not None:
            args += ["--attr", "0x%04X" % attr]
        if flags:
            args += ["--flags", flags]
        if msgid:
            args.append("--msgid")
        for line in body:
            args += ["--body", line]
        self.tool(*args)

    def raw(self, number, *args, folder="netmail", **kw):
        self.write("%s/%d.msg" % (folder, number), stored_msg(*args, **kw))

    # --- running -----------------------------------------------------------

    def run(self, *args, program="postlark"):
        """One run in the tree's folder, and what it leaves."""
        self.settle_times()
        self.runs += 1
        exe = getattr(self.h.args, program)
        words = [a.replace("{root}", self.root) for a in args]
        p = subprocess.run([exe, *words], cwd=self.root,
                           stdin=subprocess.DEVNULL, capture_output=True,
                           env=self.h.frozen_env)
        run = "run%02d/" % self.runs
        line = " ".join([program] + words) + "\n"
        self.add(run + "command", 0o644, line.encode())
        self.add(run + "stdout", 0o644, p.stdout)
        self.add(run + "stderr", 0o644, p.stderr)
        self.add(run + "exit", 0o644, b"%d\n" % p.returncode)
        self.add(run + "tree", 0o755, None)
        for dirpath, dirnames, filenames in os.walk(self.root):
            dirnames.sort()
            rel = os.path.relpath(dirpath, self.root)
            for n in dirnames + sorted(filenames):
                full = os.path.join(dirpath, n)
                key = run + "tree/" + os.path.normpath(os.path.join(rel, n))
                st = os.lstat(full)
                mode = stat.S_IMODE(st.st_mode)
                if stat.S_ISDIR(st.st_mode):
                    self.add(key, mode, None)
                elif stat.S_ISLNK(st.st_mode):
                    self.add(key, mode, b"symlink -> " +
                             os.readlink(full).encode())
                else:
                    with open(full, "rb") as f:
                        self.add(key, mode, f.read())

    def add(self, key, mode, data):
        if data is not None:
            raw = data
            data = self.h.normalize(data)
            if self.h.leftover_work_path(data):
                raise SystemExit("%s: %s names the tree folder in a form "
                                 "the placeholder does not cover: %r" %
                                 (self.name, key, raw[:300]))
        self.results[key] = (mode, data)


# --- the scenarios -----------------------------------------------------------

def scenario_pack(s):
    """/PACK of every kind of mail, then a second /PACK that appends to the
    packets of the first."""
    s.system(addresses=("2:250/7", "1:234/7"))
    # Mail for nets 251 and 252 goes through the hub, with a packet
    # password; net 253 through 2:250/101, without one.
    s.route("add", "--via", "2:250/0", "--pattern", "2:251/*",
            "--pattern", "2:252/*", "--password", "hubpw")
    s.route("add", "--via", "2:250/101", "--pattern", "2:253/*")
    me = "2:250/7"
    s.msg("Joe Sysop", "Ann Plain", "Plain, not kill/sent", me, "2:250/101",
          "Hello Ann,", "", "a plain message.", number=2)
    s.msg("Joe Sysop", "Bob Kill", "Kill/sent", me, "2:250/102",
          "Gone when packed.", number=3, attr=PVT | KILL | LOCAL)
    s.msg("Joe Sysop", "Cat Crash", "Crash", me, "2:250/103", "Fast.",
          number=5, attr=PVT | CRASH | LOCAL)
    s.msg("Joe Sysop", "Dan Direct", "Direct", me, "2:250/104", "Direct.",
          number=6, flags="DIR")
    s.msg("Joe Sysop", "Ivy Imm", "Immediate", me, "2:250/105", "Now.",
          number=8, attr=PVT | KILL | LOCAL, flags="IMM")
    s.msg("Joe Sysop", "Pete Point", "To a point of a route's Via",
          me, "2:250/101.5", "In the node's packet.", number=9)
    s.msg("Joe Sysop", "Paul Point", "To a point", me, "2:250/110.2",
          "In the point's own packet.", number=10, attr=PVT | KILL | LOCAL)
    s.msg("Joe Sysop", "Zed Abroad", "To zone 1", me, "1:234/57",
          "From our zone 1 address.", number=11, attr=PVT | KILL | LOCAL)
    s.msg("Joe Sysop", "Tom Three", "To zone 3", me, "3:633/900",
          "No address of ours in zone 3.", number=12)
    s.msg("Joe Sysop", "Own Point", "To our own point", me, "2:250/7.3",
          "For point 3.", number=13, attr=PVT | KILL | LOCAL)
    s.msg("Joe Sysop", "Rita Routed", "Routed with password", me,
          "2:251/10", "Through the hub.", number=14, attr=PVT | KILL | LOCAL)
    s.msg("Joe Sysop", "Hub Sysop", "Crash to the hub", me, "2:250/0",
          "Straight to the hub, with its password.", number=15,
          attr=PVT | CRASH | KILL | LOCAL)
    s.msg("Joe Sysop", "Sid Sent", "Already sent", me, "2:250/101",
          "Skipped.", number=16, attr=PVT | SENT | LOCAL)
    s.msg("ArcMail", "Joe Sysop", "00FA0065.MO0", "2:250/101", me,
          number=18, attr=PVT | FILE, msgid=False)
    s.msg("Joe Sysop", "Sam Sound", "Appended to a sound packet", me,
          "2:250/106", "Goes after the one already there.", number=19,
          attr=PVT | KILL | LOCAL)
    s.msg("Joe Sysop", "Dora Damaged", "Beside a damaged packet", me,
          "2:250/107", "Into a fresh packet.", number=20,
          attr=PVT | KILL | LOCAL)
    s.msg("Joe Sysop", "Ed Empty", "After an empty packet", me, "2:250/108",
          "The empty packet is there.", number=21, attr=PVT | KILL | LOCAL)
    s.msg("Joe Sysop", "Cut Short", "Beside a packet cut in its header", me,
          "2:250/111", "Into a fresh packet too.", number=25,
          attr=PVT | KILL | LOCAL)
    s.raw(22, b"Unix Editor", b"Lou Lf", b"LF only", me, "2:250/101",
          b"\x01MSGID: 2:250/7 0badf00d\nWritten on Unix,\nline by line.\n"
          b"\nend\n", attr=PVT | KILL | LOCAL)
    s.raw(23, b"Joe Sysop", b"Len Long", b"A long line", me, "2:250/102",
          b"Short first line\r\n" +
          b" ".join(b"word%d" % i for i in range(400)) + b"\r\n" +
          b"x" * 1200 + b"\r\nno line end", attr=PVT | KILL | LOCAL)
    s.raw(24, b"Joe Sysop", b"Maximilian Bartholomew Featherstonehaugh",
          b"", me, "2:250/103",
          b"The to-name is 40 characters long; its last four run into\r"
          b"the subject field, which holds nothing else.\r",
          attr=PVT | KILL | LOCAL)
    s.msg("Joe Sysop", "Nat Net", "Routed without password", me, "2:253/1",
          "Through 2:250/101.", number=26, attr=PVT | KILL | LOCAL)
    s.msg("Own Point", "Carl Node", "From our point", "2:250/7.3",
          "2:250/102", "Written at point 3.", number=27)
    s.msg("Joe Sysop", "Hal Hold", "Hold", me, "2:250/104",
          "Held for pickup.", number=29, attr=PVT | HOLD | LOCAL)
    s.raw(31, b"Joe Sysop", b"Zoe Zoneless", b"No INTL, no MSGID", me,
          "2:250/109", b"Mail within one zone.\r", attr=PVT | KILL | LOCAL,
          kludges=False)
    s.raw(33, b"Far Sysop", b"Zone One", b"In transit", "2:240/5",
          "2:252/3",
          b"\x01MSGID: 2:240/5 1a2b3c4d\r\x01PID: FarEdit 1.0\r"
          b"Please pass this on.\r"
          b"\x01Via 2:240/5 @20260304.231005.UTC FarTosser 1.0\r",
          attr=0, date=b"04 Mar 26  23:10:05")
    # The outbound as other programs left it.
    s.write("out/00fa006a.hut",
            packet_header("2:250/7", "2:250/106") +
            packed_msg(b"Joe Sysop", b"Sam Sound", b"Earlier", "2:250/7",
                       "2:250/106", b"Packed before.\r") + b"\0\0")
    s.write("out/00fa006b.hut",
            packet_header("2:250/7", "2:250/107") + b"\x02\x00garbage")
    s.write("out/00fa006c.hut", b"")
    s.write("out/00fa006f.hut", packet_header("2:250/7", "2:250/111")[:30])
    s.run("/PACK")
    s.msg("Joe Sysop", "Ann Plain", "Second run", me, "2:250/101",
          "Appended to the first run's packet.", attr=PVT | KILL | LOCAL)
    s.msg("Joe Sysop", "Zed Abroad", "Second run abroad", me, "1:234/57",
          "Into out.001 again.", attr=PVT | KILL | LOCAL)
    s.msg("Joe Sysop", "Ivy Imm", "Immediate again", me, "2:250/105",
          "Now again.", attr=PVT | KILL | LOCAL, flags="IMM")
    s.msg("Joe Sysop", "Rita Routed", "Routed again", me, "2:252/20",
          "Through the hub again.", attr=PVT | KILL | LOCAL)
    s.run("/PACK")


TINY_NODELIST = b"".join(line + b"\r\n" for line in [
    b";A FidoNet Nodelist for Friday, March 6, 2026 -- Day number 065 : 00000",
    b";",
    b"Zone,2,Zone_Two,Europe,Zed_Coord,-Unpublished-,300,CM,IBN",
    b"Host,240,Net_240,Far_Town,Far_Host,-Unpublished-,300,CM,IBN",
    b",5,Far_BBS,Far_Town,Far_Sysop,-Unpublished-,300,CM,IBN",
    b"Host,250,Lark_Net,Lark_Town,Net_Host,-Unpublished-,300,CM,IBN",
    b",7,Lark_BBS,Lark_Town,Joe_Sysop,-Unpublished-,300,CM,IBN",
    b",101,Ann_BBS,Lark_Town,Ann_Sysop,-Unpublished-,300,CM,IBN",
    b"Pvt,102,Bob_BBS,Lark_Town,Bob_Sysop,-Unpublished-,300,CM",
    b"Hold,103,Cat_BBS,Lark_Town,Cat_Sysop,-Unpublished-,300,CM",
    b"Hub,110,Hub_BBS,Lark_Town,Hub_Sysop,-Unpublished-,300,CM,IBN",
    b",111,Dan_BBS,Lark_Town,Dan_Sysop,-Unpublished-,300,CM,IBN",
    b"Zone,1,Zone_One,America,Zone_Coord,-Unpublished-,300,CM,IBN",
    b"Host,234,Net_234,Far_City,Far_Host,-Unpublished-,300,CM,IBN",
    b",57,Zone_One_BBS,Far_City,Zed_Sysop,-Unpublished-,300,CM,IBN",
]) + b"\x1a"


def scenario_track(s):
    """/COMPILE of a small nodelist, then /TRACK /SCAN /PACK: bounces of
    unlisted senders and destinations, attaches and requests written here
    and in transit; a second run packs the bounces."""
    s.system(folders=("netmail", "bad", "out", "in", "nodelist"),
             extra=("--segment", "NODELIST"))
    s.write("nodelist/NODELIST.065", TINY_NODELIST)
    s.write("files/nodes.zip", b"PK\x05\x06" + b"\0" * 18)
    s.write("files/notinbound.txt", b"lies outside the inbound\r\n")
    s.write("in/NODES.ZIP", b"PK\x05\x06" + b"\0" * 18 + b"inbound")
    me = "2:250/7"
    s.msg("Far Sysop", "Ann Sysop", "Listed in transit", "2:240/5",
          "2:250/101", "Both ends are listed.", attr=PVT)
    s.msg("Cy Nobody", "Bob Sysop", "Unlisted sender", "2:250/99",
          "2:250/102", "The sender is in no list.", attr=PVT | KILL)
    s.msg("Ann Sysop", "Nobody Here", "Unlisted destination", "2:250/101",
          "2:250/98", "The destination is in no list.", attr=PVT)
    s.msg("Ed Nowhere", "Fay Nowhere", "Both unlisted", "2:250/97",
          "2:250/96", "Neither end is listed.", attr=PVT)
    s.msg("Joe Sysop", "Gus Unlisted", "Local to an unlisted node", me,
          "2:250/95", "Written here: logged, not bounced.")
    s.msg("Joe Sysop", "Ann Sysop", "files/nodes.zip", me, "2:250/101",
          "A file attach written here.", attr=PVT | FILE | KILL | LOCAL)
    s.msg("Joe Sysop", "Ann Sysop", s.path("files/missing.zip"), me,
          "2:250/101", "An attach of a file that is not there.",
          attr=PVT | FILE | KILL | LOCAL)
    s.msg("Far Sysop", "Bob Sysop", "NODES.ZIP", "2:240/5", "2:250/102",
          "An attach in transit, its file in the inbound.",
          attr=PVT | FILE | KILL)
    s.msg("Far Sysop", "Bob Sysop", "files/notinbound.txt", "2:240/5",
          "2:250/102", "An attach in transit of a file elsewhere.",
          attr=PVT | FILE | KILL)
    s.msg("Joe Sysop", "Cat Sysop", "FILES NODELIST !secret", me,
          "2:250/103", "A file request written here.",
          attr=PVT | FREQ | KILL | LOCAL)
    s.msg("Far Sysop", "Dan Sysop", "FILES", "2:240/5", "2:250/111",
          "A file request in transit.", attr=PVT | FREQ)
    s.raw(20, b"Zed Sysop", b"Far Sysop", b"Been here before", "1:234/57",
          "2:240/5",
          b"\x01MSGID: 1:234/57 5eed5eed\rIt passed through us once.\r"
          b"\x01Via Postlark 1.05+ on 2:250/7.0 04 Mar 26 10:00:00\r",
          attr=PVT, date=b"04 Mar 26  09:59:00")
    s.msg("Ann Sysop", "Pat Point", "To a point of a listed node",
          "2:250/101", "2:250/111.4", "The point's node is listed.",
          attr=PVT | KILL)
    s.msg("ArcMail", "Joe Sysop", "00FA0065.MO0", "2:250/101", me,
          attr=PVT | FILE, msgid=False)
    s.run("/COMPILE")
    s.run("/TRACK", "/SCAN", "/PACK")
    s.run("/TRACK", "/SCAN", "/PACK")


def scenario_strip(s):
    """/STRIP /MOVESNT REC=<dir> /PACK, and the same again."""
    s.system(addresses=("2:250/7", "2:250/7.1"))
    s.write("bad/10.msg", b"an older sent message\r\n")
    me = "2:250/7"
    s.msg("Far Sysop", "Ann User", "Strip candidate", "2:240/5",
          "2:250/101", "Kill/sent, in transit: a copy goes to bad.",
          number=2, attr=0xA1)
    s.msg("Joe Sysop", "Bob User", "Sent one", me, "2:250/102",
          "Sent and kill/sent: moved to bad.", number=3,
          attr=PVT | SENT | KILL | LOCAL)
    s.msg("Far Sysop", "Joe Sysop", "Received one", "2:240/5", me,
          "Received: moved to the REC= folder.", number=5,
          attr=PVT | RCVD | LOCAL)
    s.msg("Far Sysop", "Joe Sysop", "Tossed in for us", "2:240/5", me,
          "Addressed to us and marked sent by the tosser: stays.",
          number=6, attr=PVT | SENT)
    s.msg("Far Sysop", "Joe Point", "For our point", "2:240/5", "2:250/7.1",
          "Addressed to our point address.", number=8, attr=PVT)
    s.msg("Joe Sysop", "Cat User", "Plain one", me, "2:250/103",
          "Packed and moved to bad as sent.", number=9)
    s.write("netmail/ABC.MSG", b"not a message")
    s.run("/STRIP", "/MOVESNT", "REC={root}/rcvd", "/PACK")
    s.msg("Far Sysop", "Joe Sysop", "Received later", "2:240/5", me,
          "Received: after the first one in REC=.", attr=PVT | RCVD | LOCAL)
    s.run("/STRIP", "/MOVESNT", "REC={root}/rcvd", "/PACK")


def scenario_sweep(s):
    """/CHKOLD DAYS=n and /RECOVER over flow files listing old and young
    files, orphan mail files, and lines naming missing files."""
    s.system()
    old, young = "2026-01-10 08:30:00", "2026-03-01 22:15:40"
    r = s.path
    for name, when in [("files/old.zip", old), ("files/young.zip", young),
                       ("files/oldplain.txt", old),
                       ("out/00fa0065.mo0", old), ("out/00fa0065.tu1", young),
                       ("out/00fa0067.pnt/00000002.fr0", "2026-02-02 02:02:02"),
                       ("out.001/00ea0039.we3", old)]:
        s.write(name, b"contents of %s\r\n" % name.encode(), when)
    s.write("out/00fa0065.hlo", "".join(line + "\r\n" for line in [
        "^" + r("out/00fa0065.mo0"), "^" + r("out/00fa0065.tu1"),
        "#" + r("files/old.zip"), r("files/young.zip"),
        r("files/oldplain.txt"), "^" + r("out/00fa0065.we0"), "", "~x"])
        .encode())
    # 2:250/102: its bundle is an orphan; the file its direct flow file
    # lists is none, and neither are its packet, its request list and its
    # call, try and hold flags.
    s.write("out/00fa0066.clo", ("^" + r("files/young.zip") + "\r\n")
            .encode())
    for name in ["out/00fa0066.su0", "out/00fa0066.tic", "out/00fa0066.req",
                 "out/00fa0066.hut", "out/00fa0066.csy", "out/00fa0066.try",
                 "out/00fa0066.hld"]:
        s.write(name, b"for 2:250/102\r\n", young)
    s.write("out/00fa0066.dlo", ("^" + r("out/00fa0066.tic") + "\r\n")
            .encode())
    s.write("out/00fa0067.pnt/00000002.flo",
            ("^" + r("files/old.zip") + "\r\n").encode())
    s.write("out.001/00ea0039.dlo", ("^" + r("out.001/00ea0039.we3") +
                                    "\r\n^" + r("out.001/gone.pkt") + "\r\n")
            .encode())
    s.write("out.001/00ea0039.mo1", b"an orphan in zone 1\r\n", young)
    s.run("/CHKOLD", "DAYS=30")
    s.run("/RECOVER")
    s.run("/CHKOLD", "DAYS=3", "/RECOVER")
    s.run("/CHKOLD", "DAYS=x")


def scenario_busy(s):
    """Busy flags: one held by another running program (its node's mail
    stays, the others are packed), a postlark run's that ended, a stale one
    of another program, an empty one, a folder; then the flag is given back
    and the next run packs what waited."""
    s.system()
    me = "2:250/7"
    # The test's own shell holds this flag: a live process, not postlark.
    s.write("out/00fa0065.bsy", b"%d bash\n" % s.h.shell_pid,
            "2026-03-05 13:30:00")
    s.write("out/00fa0065.hlo", ("^" + s.path("files/a.zip") + "\r\n")
            .encode())
    s.write("files/a.zip", b"a\r\n", "2026-01-01 00:00:00")
    s.write("out/00fa0066.bsy", b"99999999 postlark\n", "2026-03-05 14:00:00")
    s.write("out/00fa0067.bsy", b"binkd\n", "2026-03-05 06:00:00")
    s.write("out/00fa0068.bsy", b"", "2026-03-05 13:50:00")
    s.mkdir("out/00fa0069.bsy")
    for n, node in enumerate(["2:250/101", "2:250/102", "2:250/103",
                              "2:250/104", "2:250/105", "2:250/106",
                              "2:250/101", "2:250/101.1"], start=1):
        s.msg("Joe Sysop", "Node User", "To %s" % node, me, node,
              "Message %d." % n, attr=PVT | KILL | LOCAL)
    s.run("/PACK")
    s.run("/CHKOLD", "DAYS=30", "/RECOVER")
    os.remove(s.path("out/00fa0065.bsy"))
    os.rmdir(s.path("out/00fa0069.bsy"))
    s.run("/PACK")


def scenario_firstrun(s):
    """The first run of an installation writes the notice of use and packs
    it; the next run writes none."""
    s.system(first_run=True)
    s.msg("Joe Sysop", "Ann User", "Hello", "2:250/7", "2:250/101",
          "The first message.", attr=PVT | KILL | LOCAL)
    s.run("/PACK")
    s.run("/PACK")


def scenario_firstrun_zones(s):
    """A first run whose main zone is in no zone group of the author's
    addresses: the notice goes from the AKA of one that is; without /PACK
    it waits in the netmail folder for the next run."""
    s.system(addresses=("1337:1/7", "57:100/9"), first_run=True)
    s.run("/SCAN")
    s.run("/PACK")


def scenario_failure(s):
    """A run-time failure: a folder where the journal goes. The run ends
    with the error number and writes a report; the next failing run does
    not write another; once the folder is gone everything is packed."""
    s.system()
    s.mkdir("postlark.jnl")
    s.msg("Joe Sysop", "Ann User", "Cannot pack", "2:250/7", "2:250/101",
          "Waits for the journal.", attr=PVT | KILL | LOCAL)
    s.run("/PACK")
    s.run("/PACK")
    os.rmdir(s.path("postlark.jnl"))
    s.run("/PACK")


def old_route_table():
    """A routing table of the older layout: 775-byte records."""
    def counted(text, cap):
        return bytes([len(text)]) + text + b"\0" * (cap - len(text))
    rec1 = counted(b"2:250/0.0", 30) + counted(b"2:251/*.*", 30)
    rec1 += counted(b"2:252/*.*", 30) + counted(b"0:0/0.*", 30) * 22
    rec2 = counted(b"2:250/101.0", 30) + counted(b"2:253/*.*", 30)
    rec2 += counted(b"0:0/0.*", 30) * 23
    return b"".join(r.ljust(775, b"\0") for r in (rec1, rec2))


def scenario_oldroute(s):
    """plkupd converts a routing table of the older layout; postlark packs
    along it; postlark converts one itself at its start."""
    s.system()
    s.write("postlark.dat", b'--"@@[ #\xf8\x87\r\n')
    s.write("pack.pld", old_route_table())
    me = "2:250/7"
    s.msg("Joe Sysop", "Rita Routed", "Through the hub", me, "2:251/10",
          "Routed.", attr=PVT | KILL | LOCAL)
    s.msg("Joe Sysop", "Nat Net", "Through 101", me, "2:253/1",
          "Routed too.", attr=PVT | KILL | LOCAL)
    s.run(program="plkupd")
    s.run(program="plkupd")
    s.run("/PACK")
    s.write("postlark.dat", b'--"@@[ #\xf8\x87\r\n')
    s.write("pack.pld", old_route_table())
    s.msg("Joe Sysop", "Rita Routed", "Through the hub again", me,
          "2:252/10", "Routed again.", attr=PVT | KILL | LOCAL)
    s.run("/PACK")


def scenario_nodelist(s):
    """/COMPILE of real lists (tqwNet, zone 1337; a Boss-format pointlist)
    and a net segment without a Zone line, then /TRACK /PACK."""
    s.system(addresses=("2:250/7", "1337:1/999"),
             folders=("netmail", "bad", "out", "nodelist"),
             extra=("--segment", "TQWNET", "--segment", "R48PNT",
                    "--segment", "NET250", "--segment", "MISSING"))
    data = os.path.join(s.h.args.source, "tests", "data", "nodelist")
    with gzip.open(os.path.join(data, "tqwnet-2026", "tqwnet.233.gz")) as f:
        s.write("nodelist/tqwnet.233", f.read())
    s.touch("nodelist/tqwnet.233", "2026-02-27 00:00:00")
    with open(os.path.join(data, "pointlist-r48", "R48PNT"), "rb") as f:
        s.write("nodelist/R48PNT.048", f.read(), "2018-07-12 00:00:00")
    # Of two lists of a segment the newer one by its file time is compiled.
    s.write("nodelist/NET250.010", b"Host,250,Lark_Net,Lark_Town,Net_Host,"
            b"-Unpublished-,300,CM\r\n,101,Ann_BBS,Lark_Town,Ann_Sysop,"
            b"-Unpublished-,300,CM\r\n\x1a", "2026-01-10 03:00:00")
    s.write("nodelist/NET250.003", b"Host,250,Lark_Net,Old,Old,"
            b"-Unpublished-,300,CM\r\n", "2026-01-03 03:00:00")
    s.msg("Ann Sysop", "Kuehlbox", "Listed in tqwNet", "2:250/101",
          "1337:1/102", "Both listed.", attr=PVT)
    s.msg("Ann Sysop", "Nobody", "Unlisted in tqwNet", "2:250/101",
          "1337:1/123", "No node 123.", attr=PVT)
    s.msg("Point One", "Ann Sysop", "From a Boss point", "2:4800/42.1",
          "2:250/101", "Its boss is in a pointlist.", attr=PVT)
    # The pointlist holds no node of its own (a Boss line's points are
    # left out) and MISSING has no file: both are named, the other
    # segments make NODELIST.PLD, and the run exits 65.
    s.run("/COMPILE")
    s.setup("--segment", "TQWNET", "--segment", "NET250",
            "--segment", "MISSING")
    s.run("/COMPILE")
    s.run("/TRACK", "/PACK")


def scenario_cmdline(s):
    """What is refused before a run starts: no SETUP.PLD, the usage, an
    unknown option, an empty REC=, folders that are missing or wrong,
    /TRACK without an index; and --version, --help."""
    s.mkdir("netmail", "bad")
    s.run("/PACK")
    s.run("/CONFIG")
    s.system(folders=("netmail", "bad", "out", "nodelist"))
    s.run()
    s.run("/PAK")
    s.run("/PACK", "REC=")
    s.run("--version")
    s.run("--help")
    s.run("/TRACK")
    s.setup("--bad", s.path("netmail"))
    s.run("/PACK")
    s.setup("--bad", s.path("bad"), "--outbound", s.path("nowhere"))
    os.rmdir(s.path("nowhere"))  # plkmake setup makes the folders it names
    s.run("/PACK")
    s.setup("--outbound", s.path("out"))
    s.run("/pack", "/scan")
    s.run("--version", program="plkupd")
    s.run("--bogus", program="plkupd")


SCENARIOS = [
    ("pack", scenario_pack),
    ("track", scenario_track),
    ("strip", scenario_strip),
    ("sweep", scenario_sweep),
    ("busy", scenario_busy),
    ("firstrun", scenario_firstrun),
    ("firstrun_zones", scenario_firstrun_zones),
    ("failure", scenario_failure),
    ("oldroute", scenario_oldroute),
    ("nodelist", scenario_nodelist),
    ("cmdline", scenario_cmdline),
]


# --- recording and comparing -------------------------------------------------

def tar_bytes(results):
    """The recording: a file that a later run left as an earlier one did is
    a hard link to the earlier one's."""
    buf = io.BytesIO()
    first = {}
    with gzip.GzipFile(filename="", mode="wb", fileobj=buf, mtime=0) as gz:
        with tarfile.open(fileobj=gz, mode="w",
                          format=tarfile.GNU_FORMAT) as tar:
            for key in sorted(results):
                mode, data = results[key]
                info = tarfile.TarInfo(key)
                info.mode = mode
                info.mtime = 0
                info.uname = info.gname = ""
                if data is None:
                    info.type = tarfile.DIRTYPE
                    tar.addfile(info)
                elif (mode, data) in first:
                    info.type = tarfile.LNKTYPE
                    info.linkname = first[(mode, data)]
                    tar.addfile(info)
                else:
                    first[(mode, data)] = key
                    info.size = len(data)
                    tar.addfile(info, io.BytesIO(data))
    return buf.getvalue()


def read_tar(path):
    results = {}
    with tarfile.open(path, "r:gz") as tar:
        for info in tar:
            if info.isdir():
                results[info.name] = (info.mode, None)
            else:
                results[info.name] = (info.mode,
                                      tar.extractfile(info).read())
    return results


def shown(line):
    """A line of a text file with its control characters visible."""
    body = line[:-1] if line.endswith("\n") else line
    out = "".join(c if c == "\t" or " " <= c < "\x7f" else
                  "\\r" if c == "\r" else "\\x%02x" % ord(c) for c in body)
    return out + ("" if line.endswith("\n") else "\\ (no line end)")


def describe_difference(key, want, got):
    lines = []
    if b"\0" not in want and b"\0" not in got:
        a = want.decode("latin-1").splitlines(keepends=True)
        b = got.decode("latin-1").splitlines(keepends=True)
        diff = list(difflib.unified_diff([shown(x) for x in a],
                                         [shown(x) for x in b],
                                         "expected/" + key, "actual/" + key,
                                         lineterm=""))
        lines += diff[:200]
        if len(diff) > 200:
            lines.append("... %d more diff lines" % (len(diff) - 200))
    else:
        at = next((i for i, (x, y) in enumerate(zip(want, got)) if x != y),
                  min(len(want), len(got)))
        lines.append("  binary: sizes %d expected, %d actual; first "
                     "difference at offset %d (0x%x)" %
                     (len(want), len(got), at, at))
        lines.append("  expected %s" % want[at:at + 24].hex(" "))
        lines.append("  actual   %s" % got[at:at + 24].hex(" "))
    return lines


def compare(name, want, got):
    problems = []
    for key in sorted(set(want) | set(got)):
        if key not in got:
            problems.append("%s: %s expected, not there" % (name, key))
            continue
        if key not in want:
            kind = "folder" if got[key][1] is None else "file"
            problems.append("%s: %s (a %s) not expected" % (name, key, kind))
            continue
        (wmode, wdata), (gmode, gdata) = want[key], got[key]
        if (wdata is None) != (gdata is None):
            problems.append("%s: %s is a %s, expected a %s" % (
                name, key, "folder" if gdata is None else "file",
                "folder" if wdata is None else "file"))
            continue
        if wdata != gdata:
            problems.append("%s: %s differs" % (name, key))
            problems += describe_difference(key, wdata, gdata)
        if wmode != gmode:
            problems.append("%s: %s has mode %o, expected %o" %
                            (name, key, gmode, wmode))
    return problems


def main():
    ap = argparse.ArgumentParser()
    for tool in ("postlark", "plkupd", "plkmake"):
        ap.add_argument("--" + tool, required=True,
                        type=lambda p: os.path.abspath(p))
    ap.add_argument("--source", required=True)
    ap.add_argument("--libfaketime", required=True)
    ap.add_argument("--record", action="store_true")
    ap.add_argument("--keep", action="store_true")
    ap.add_argument("only", nargs="*")
    args = ap.parse_args()
    os.umask(0o022)
    golden = os.path.join(args.source, "tests", "data", "golden")
    names = [n for n, _ in SCENARIOS]
    unknown = set(args.only) - set(names)
    if unknown:
        raise SystemExit("no scenario %s (there are: %s)" %
                         (", ".join(sorted(unknown)), ", ".join(names)))
    h = Harness(args)
    h.source = args.source
    failed, recorded = [], []
    try:
        for name, build in SCENARIOS:
            if args.only and name not in args.only:
                continue
            s = Scenario(h, name)
            build(s)
            path = os.path.join(golden, name + ".tar.gz")
            if args.record:
                data = tar_bytes(s.results)
                old = open(path, "rb").read() if os.path.exists(path) else None
                if old is None or read_tar(path) != s.results:
                    os.makedirs(golden, exist_ok=True)
                    with open(path, "wb") as f:
                        f.write(data)
                    recorded.append(name)
                    print("%s: recorded %s" % (name, path))
                else:
                    print("%s: unchanged" % name)
                continue
            if not os.path.exists(path):
                failed.append(name)
                print("FAIL: %s: no recorded outputs %s" % (name, path),
                      file=sys.stderr)
                continue
            problems = compare(name, read_tar(path), s.results)
            if problems:
                failed.append(name)
                print("FAIL: " + "\n".join(problems), file=sys.stderr,
                      flush=True)
            else:
                print("%s: %d runs, %d files and folders as recorded" %
                      (name, s.runs, len(s.results)), flush=True)
    finally:
        if args.keep:
            print("the trees are kept in %s" % h.work)
        else:
            shutil.rmtree(h.work, ignore_errors=True)
    if failed:
        print("FAIL: scenarios differing from the recording: %s" %
              " ".join(failed), file=sys.stderr)
        return 1
    if args.record:
        print("recorded anew: %s" % (" ".join(recorded) or "none"))
        stale = sorted(set(n[:-len(".tar.gz")] for n in os.listdir(golden)
                           if n.endswith(".tar.gz")) - set(names))
        if stale:
            print("note: %s has recordings of no scenario: %s" %
                  (golden, " ".join(stale)))
    else:
        print("golden outputs: all checks passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
