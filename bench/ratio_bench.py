#!/usr/bin/env python3
"""Whole runs of postlark beside the programs it is measured against, in
one run of this script, printed as ratios. A benchmark, not a test.

  bench/ratio_bench.py [--build DIR] [--runs N] [--sizes 10000,50000]
                       [--only pack,track,renumber,compile] [--synced-input]

The cases (each command gets a fresh copy of its input before every run;
the copy is not timed; the commands of a case take turns, run after run,
so that the load of a shared machine falls on all of them alike):

  pack      `postlark /PACK`, `crashmail SCAN` (Debian's crashmail, the
            same job: every message of a *.MSG netmail area into the
            Binkley-style outbound) and `cp -r` of the same folder, at each
            size. Also the peak memory of the postlark runs, and the floor:
            a C loop, compiled here, that does only what no packer can
            leave out (each message read, appended to its node's open
            packet and removed), for scale; and the same loop making
            postlark's own calls for each packed message but leaving the
            removal out, which no order of postlark's work can undercut.
  track     `postlark /TRACK /SCAN /PACK` against the index of the 1996
            world nodelist beside `postlark /PACK`, on a folder whose
            origins and destinations are all listed (nothing is bounced).
  renumber  a run that renumbers a folder of messages 2 to N+1 down to 1 to
            N (`postlark /RECOVER` on an empty outbound: no scan pass, only
            the renumbering at the end) beside a bare loop of rename(2)
            over the same names, written in C and compiled here.
  compile   `postlark /COMPILE` of a generated nodelist of 500,000 lines
            beside `crashlist` of the same file.

Medians of --runs runs (default 5). The machine is usually shared, so the
ratios are what to read, not the seconds."""
import argparse
import gzip
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(HERE)
SHARED = os.environ.get("POSTLARK_SHARED_DATA",
                        os.path.join(SOURCE, "..", "shared", "data"))
WORLD = os.path.join(SHARED, "nodelist", "fidonet-1997", "nodelist.362")
# The project's own copy of the same list, for a clone with no data beside it.
WORLD_GZ = os.path.join(SOURCE, "tests", "data", "nodelist", "fidonet-1997",
                        "nodelist.362.gz")
OWN = "2:250/999"
# --synced-input: the untimed copy of a run's input, and everything the
# runs before wrote, is put on the disk before the clock starts.
SYNCED_INPUT = False
NOT_FIRST_RUN = b'--"@#[ #\xf8\x87\r\n'  # postlark.dat: no first-run notice


def sh(cmd, cwd=None):
    subprocess.run(cmd, cwd=cwd, check=True, shell=isinstance(cmd, str),
                   stdout=subprocess.DEVNULL)


class Cmd:
    """One timed command: argv, its working folder and the untimed step
    that lays its input again."""

    def __init__(self, name, argv, cwd, prepare):
        self.name, self.argv, self.cwd, self.prepare = name, argv, cwd, prepare
        self.times = []
        self.peak_kb = 0

    def run_once(self):
        self.prepare()
        if SYNCED_INPUT:
            os.sync()
        t0 = time.perf_counter_ns()
        code = subprocess.call(self.argv, cwd=self.cwd,
                               stdin=subprocess.DEVNULL,
                               stdout=subprocess.DEVNULL,
                               stderr=subprocess.DEVNULL)
        t1 = time.perf_counter_ns()
        if code != 0:
            raise SystemExit("ratio_bench: %s exited %d" % (self.name, code))
        self.times.append((t1 - t0) / 1e9)

    def measure_memory(self):
        """Peak resident memory of one more run, through /usr/bin/time (a
        child of this script would count the script's own memory too)."""
        self.prepare()
        out = os.path.join(tempfile.gettempdir(), "ratio_bench.%d.rss" %
                           os.getpid())
        subprocess.check_call(["/usr/bin/time", "-f", "%M", "-o", out] +
                              self.argv, cwd=self.cwd,
                              stdin=subprocess.DEVNULL,
                              stdout=subprocess.DEVNULL,
                              stderr=subprocess.DEVNULL)
        self.peak_kb = int(open(out).read().split()[-1])
        os.remove(out)

    def median(self):
        return statistics.median(self.times)


def time_in_turns(cmds, runs):
    for c in cmds:  # one warm-up run each, which also gives the memory
        if os.path.exists("/usr/bin/time"):
            c.measure_memory()
        else:
            c.run_once()
            c.times.clear()
    for _ in range(runs):
        for c in cmds:
            c.run_once()
    for c in cmds:
        print("  %-34s median %8.3f s  (min %.3f, max %.3f)  peak %6.1f MB"
              % (c.name, c.median(), min(c.times), max(c.times),
                 c.peak_kb / 1024), file=sys.stderr)


def count_packed(root):
    total = 0
    for d, _, files in os.walk(root):
        for f in files:
            b = open(os.path.join(d, f), "rb").read()
            at = 58
            while at + 2 <= len(b) and b[at:at + 2] != b"\0\0":
                at += 34
                for _ in range(4):  # to, from, subject, text
                    at = b.index(b"\0", at) + 1
                total += 1
    return total


def gen(dst, count, *extra):
    sh([sys.executable, os.path.join(HERE, "gen_netmail.py"), dst, str(count)]
       + [str(x) for x in extra])


def fresh(src, dst):
    shutil.rmtree(dst, ignore_errors=True)
    sh(["cp", "-r", src, dst])


class Postlark:
    """A working folder with SETUP.PLD, netmail, bad/sent and outbound."""

    def __init__(self, a, work, name, nodelist=None):
        self.dir = os.path.join(work, name)
        self.bin = os.path.join(a.build, "postlark")
        for d in ("nodelist", "netmail", "bad", "out"):
            os.makedirs(os.path.join(self.dir, d), exist_ok=True)
        args = [os.path.join(a.build, "plkmake"), "setup", "--dir", self.dir,
                "--netmail", self.path("netmail"), "--bad", self.path("bad"),
                "--outbound", self.path("out"),
                "--nodelist", self.path("nodelist"), "--address", OWN]
        if nodelist:
            shutil.copy(nodelist, self.path("nodelist", "NODELIST.362"))
            args += ["--segment", "NODELIST"]
        sh(args)
        open(self.path("postlark.dat"), "wb").write(NOT_FIRST_RUN)

    def path(self, *p):
        return os.path.join(self.dir, *p)

    def reset(self, src):
        for d in ("out", "bad"):
            shutil.rmtree(self.path(d), ignore_errors=True)
            os.makedirs(self.path(d))
        if os.path.exists(self.path("PLK.LOG")):
            os.remove(self.path("PLK.LOG"))
        fresh(src, self.path("netmail"))

    def cmd(self, name, args, src):
        return Cmd(name, [self.bin] + args, self.dir, lambda: self.reset(src))


class Crashmail:
    def __init__(self, work):
        self.dir = os.path.join(work, "cm")
        os.makedirs(self.dir)
        d = self.dir
        open(os.path.join(d, "cm.prefs"), "w").write(f'''SYSOP "Bench"
LOGFILE "{d}/crashmail.log"
LOGLEVEL 3
DUPEFILE "{d}/dupes" 200
DUPEMODE IGNORE
DEFAULTZONE 2
INBOUND "{d}/in"
OUTBOUND "{d}/out"
TEMPDIR "{d}/tmp"
CREATEPKTDIR "{d}/tmp"
PACKETDIR "{d}/out"
STATSFILE "{d}/stats"
ALLOWKILLSENT
AKA {OWN}.0
DOMAIN "FidoNet"
NETMAIL "NETMAIL" {OWN}.0 MSG "{d}/netmail"
AREA "BAD" {OWN}.0 MSG "{d}/bad"
ROUTE "*:*/*.*" "*:*/*.*" {OWN}.0
''')

    def reset(self, src):
        for n in ("netmail", "out", "tmp", "in", "bad"):
            shutil.rmtree(os.path.join(self.dir, n), ignore_errors=True)
        for n in ("crashmail.log", "dupes", "stats"):
            if os.path.exists(os.path.join(self.dir, n)):
                os.remove(os.path.join(self.dir, n))
        for n in ("out", "tmp", "in", "bad"):
            os.makedirs(os.path.join(self.dir, n))
        fresh(src, os.path.join(self.dir, "netmail"))

    def cmd(self, src):
        return Cmd("crashmail SCAN",
                   ["crashmail", "SETTINGS", os.path.join(self.dir, "cm.prefs"),
                    "SCAN"], self.dir, lambda: self.reset(src))


PACK_FLOOR = r'''
#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>
/* For each file of DIR: open, fstat, read, close, pwrite at the end of
   one of NODES packets in OUT kept open, unlink.
   With a third argument "calls": instead postlark's own calls for a
   packed message, without the removal (the file stays): a stat of the
   log, open, fstat, read, close, a stat of the message and one of its
   folder, an fstat of the packet, a journal entry written over the last,
   the log lines appended, and the pwrite into the packet. */
int main(int argc, char** argv) {
  enum { kNodes = 300 };
  static char buf[1 << 16];
  static int packet[kNodes];
  static off_t size[kNodes];
  char path[4096], log_path[4096];
  int calls = argc > 3 && strcmp(argv[3], "calls") == 0;
  DIR* d = opendir(argv[1]);
  if (!d) return 1;
  for (int k = 0; k < kNodes; ++k) {
    snprintf(path, sizeof path, "%s/%04x.pkt", argv[2], k);
    if ((packet[k] = open(path, O_RDWR | O_CREAT, 0644)) < 0) return 1;
  }
  snprintf(log_path, sizeof log_path, "%s/floor.log", argv[2]);
  snprintf(path, sizeof path, "%s/floor.jrn", argv[2]);
  int log = open(log_path, O_WRONLY | O_CREAT | O_APPEND, 0644);
  int journal = open(path, O_RDWR | O_CREAT, 0644);
  if (log < 0 || journal < 0) return 1;
  static char lines[400];
  memset(lines, 'x', sizeof lines);
  long n = 0;
  struct dirent* e;
  struct stat st;
  while ((e = readdir(d)) != NULL) {
    if (e->d_name[0] == '.') continue;
    if (calls && stat(log_path, &st) != 0) return 1;
    int f = openat(dirfd(d), e->d_name, O_RDONLY);
    if (f < 0 || fstat(f, &st) != 0) return 1;
    ssize_t got = read(f, buf, sizeof buf);
    close(f);
    int k = n++ % kNodes;
    if (calls) {
      if (fstatat(dirfd(d), e->d_name, &st, 0) != 0 || stat(argv[1], &st) ||
          fstat(packet[k], &st) != 0 ||
          pwrite(journal, lines, 250, 0) != 250 ||
          write(log, lines, sizeof lines) != sizeof lines)
        return 1;
    }
    if (got < 0 || pwrite(packet[k], buf, got, size[k]) != got) return 1;
    size[k] += got;
    if (!calls && unlinkat(dirfd(d), e->d_name, 0) != 0) return 1;
  }
  return 0;
}
'''


def verdict(ratio, limit):
    return "met" if ratio <= limit else "NOT met"


def case_pack(a, work, results):
    floor_c = os.path.join(work, "pack_floor.c")
    floor = os.path.join(work, "pack_floor")
    open(floor_c, "w").write(PACK_FLOOR)
    sh(["cc", "-O2", "-o", floor, floor_c])
    pl = Postlark(a, work, "pl")
    cm = Crashmail(work) if shutil.which("crashmail") else None
    medians = {}
    for size in a.sizes:
        src = os.path.join(work, "src%d" % size)
        gen(src, size, "--nodes", a.nodes, "--attr", a.attr)
        pl.reset(src)
        sh([pl.bin, "/PACK"], cwd=pl.dir)
        packed = count_packed(pl.path("out"))
        if packed != size:
            raise SystemExit("ratio_bench: postlark packed %d of %d" %
                             (packed, size))
        cmds = [pl.cmd("postlark /PACK", ["/PACK"], src)]
        if cm:
            cm.reset(src)
            sh(cm.cmd(src).argv, cwd=cm.dir)
            packed = count_packed(os.path.join(cm.dir, "out"))
            if packed != size:
                raise SystemExit("ratio_bench: crashmail packed %d of %d" %
                                 (packed, size))
            cmds.append(cm.cmd(src))
        copy_dst = os.path.join(work, "copy")
        cmds.append(Cmd("cp -r", ["cp", "-r", src, copy_dst], work,
                        lambda: shutil.rmtree(copy_dst, ignore_errors=True)))
        floor_dir = os.path.join(work, "floor")

        def lay_floor(src=src):
            shutil.rmtree(floor_dir, ignore_errors=True)
            os.makedirs(os.path.join(floor_dir, "out"))
            sh(["cp", "-r", src, os.path.join(floor_dir, "in")])
        cmds.append(Cmd("floor (read, append, remove)",
                        [floor, os.path.join(floor_dir, "in"),
                         os.path.join(floor_dir, "out")], work, lay_floor))
        cmds.append(Cmd("postlark's calls, no removal",
                        [floor, os.path.join(floor_dir, "in"),
                         os.path.join(floor_dir, "out"), "calls"], work,
                        lay_floor))
        print("== pack: %d messages to %d nodes, attribute %s" %
              (size, a.nodes, a.attr), file=sys.stderr)
        time_in_turns(cmds, a.runs)
        by = {c.name: c for c in cmds}
        p = by["postlark /PACK"]
        medians[size] = p.median()
        if cm:
            r = p.median() / by["crashmail SCAN"].median()
            results.append(("/PACK / crashmail SCAN at %d" % size, r, 0.5))
        r = p.median() / by["cp -r"].median()
        results.append(("/PACK / cp -r at %d" % size, r, 2.0))
        f = by["floor (read, append, remove)"].median()
        if cm:
            results.append(("floor / crashmail SCAN at %d" % size,
                            f / by["crashmail SCAN"].median(), None))
        results.append(("/PACK / floor at %d" % size, p.median() / f, None))
        c = by["postlark's calls, no removal"].median()
        if cm:
            results.append(("postlark's calls, no removal / crashmail SCAN"
                            " at %d" % size,
                            c / by["crashmail SCAN"].median(), None))
        results.append(("/PACK / postlark's calls, no removal at %d" % size,
                        p.median() / c, None))
        results.append(("peak memory of /PACK at %d [MB]" % size,
                        p.peak_kb / 1024, None))
        shutil.rmtree(src)
    sizes = sorted(medians)
    for small, big in zip(sizes, sizes[1:]):
        results.append(("/PACK at %d / at %d" % (big, small),
                        medians[big] / medians[small], 1.1 * big / small))


def world_list(work):
    """The 1996 world list: the shared data's, else the project's copy
    unpacked into `work`; None when neither is there."""
    if os.path.exists(WORLD):
        return WORLD
    if not os.path.exists(WORLD_GZ):
        return None
    path = os.path.join(work, "nodelist.362")
    with gzip.open(WORLD_GZ, "rb") as packed, open(path, "wb") as out:
        shutil.copyfileobj(packed, out)
    return path


def case_track(a, work, results):
    world = world_list(work)
    if world is None:
        print("ratio_bench: %s not found (set POSTLARK_SHARED_DATA); "
              "track skipped" % WORLD, file=sys.stderr)
        return
    pl = Postlark(a, work, "tr", nodelist=world)
    sh([pl.bin, "/COMPILE"], cwd=pl.dir)
    size = a.sizes[0]
    src = os.path.join(work, "trsrc")
    gen(src, size, "--nodes", a.nodes, "--attr", a.attr, "--listed", world)
    pl.reset(src)
    sh([pl.bin, "/TRACK", "/SCAN", "/PACK"], cwd=pl.dir)
    packed = count_packed(pl.path("out"))
    if packed != size:
        raise SystemExit("ratio_bench: /TRACK /SCAN /PACK packed %d of %d "
                         "(bounced?)" % (packed, size))
    cmds = [pl.cmd("postlark /TRACK /SCAN /PACK", ["/TRACK", "/SCAN", "/PACK"],
                   src),
            pl.cmd("postlark /PACK", ["/PACK"], src)]
    print("== track: %d listed messages, the 1996 world list's index" % size,
          file=sys.stderr)
    time_in_turns(cmds, a.runs)
    results.append(("/TRACK /SCAN /PACK / /PACK at %d" % size,
                    cmds[0].median() / cmds[1].median(), 1.2))
    shutil.rmtree(src)


RENAME_LOOP = r'''
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>
/* rename DIR/i.msg to DIR/(i-1).msg for i = 2 .. N+1 */
int main(int argc, char** argv) {
  if (chdir(argv[1]) != 0) return 1;
  long n = atol(argv[2]);
  char from[32], to[32];
  for (long i = 2; i <= n + 1; ++i) {
    snprintf(from, sizeof from, "%ld.msg", i);
    snprintf(to, sizeof to, "%ld.msg", i - 1);
    if (rename(from, to) != 0) return 1;
  }
  return 0;
}
'''


def case_renumber(a, work, results):
    loop_c = os.path.join(work, "rename_loop.c")
    loop = os.path.join(work, "rename_loop")
    open(loop_c, "w").write(RENAME_LOOP)
    sh(["cc", "-O2", "-o", loop, loop_c])
    pl = Postlark(a, work, "rn")
    for size in a.sizes:
        src = os.path.join(work, "rnsrc%d" % size)
        gen(src, size, "--nodes", a.nodes)
        pl.reset(src)
        sh([pl.bin, "/RECOVER"], cwd=pl.dir)
        names = sorted(os.listdir(pl.path("netmail")),
                       key=lambda n: int(n.split(".")[0]))
        if names != ["%d.msg" % i for i in range(1, size + 1)]:
            raise SystemExit("ratio_bench: renumbering left %s ... %s" %
                             (names[:2], names[-2:]))
        loop_dir = os.path.join(work, "loopdir")

        cmds = [Cmd("postlark renumbering (/RECOVER)", [pl.bin, "/RECOVER"],
                    pl.dir, lambda src=src: pl.reset(src)),
                Cmd("rename loop", [loop, loop_dir, str(size)], work,
                    lambda src=src: fresh(src, loop_dir))]
        print("== renumber: %d messages, 2..%d to 1..%d" %
              (size, size + 1, size), file=sys.stderr)
        time_in_turns(cmds, a.runs)
        results.append(("renumbering / rename loop at %d" % size,
                        cmds[0].median() / cmds[1].median(), 1.2))
        shutil.rmtree(src)


def write_nodelist(path, lines):
    """An FTS-0005 nodelist of `lines` lines: zones of nets of 200 nodes."""
    with open(path, "wb") as f:
        f.write(b";A Generated nodelist for the benchmark\r\n")
        n, zone, net = 1, 0, 0
        while n < lines:
            if n % 40000 == 1:
                zone += 1
                net = zone * 100
                f.write(b"Zone,%d,Zone_%d,Somewhere,Coordinator,"
                        b"1-555-0100,9600,CM,XA\r\n" % (zone, zone))
            elif n % 201 == 0:
                net += 1
                f.write(b"Host,%d,Net_%d,Some_City,Host_Sysop,"
                        b"1-555-0101,9600,CM,XA,V32B\r\n" % (net, net))
            else:
                f.write(b",%d,Node_%d,Some_City,A_Sysop,1-555-%04d,"
                        b"9600,XA,V32B,V42B\r\n" % (n % 201, n, n % 10000))
            n += 1
        f.write(b"\x1a")


def case_compile(a, work, results):
    nodelist = os.path.join(work, "NODELIST.001")
    write_nodelist(nodelist, 500000)
    pl = Postlark(a, work, "cp", nodelist=nodelist)
    sh([pl.bin, "/COMPILE"], cwd=pl.dir)
    cmds = [Cmd("postlark /COMPILE", [pl.bin, "/COMPILE"], pl.dir,
                lambda: None)]
    if shutil.which("crashlist"):
        cl = os.path.join(work, "cl")
        os.makedirs(cl)
        shutil.copy(nodelist, os.path.join(cl, "NODELIST.001"))
        open(os.path.join(cl, "cmnodelist.prefs"), "w").write("NODELIST\n")
        sh(["crashlist", cl])
        cmds.append(Cmd("crashlist", ["crashlist", cl], cl, lambda: None))
    print("== compile: a nodelist of 500,000 lines", file=sys.stderr)
    time_in_turns(cmds, a.runs)
    if len(cmds) > 1:
        results.append(("/COMPILE / crashlist, 500,000 lines",
                        cmds[0].median() / cmds[1].median(), 0.25))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", default=os.path.join(SOURCE, "build"))
    ap.add_argument("--runs", type=int, default=5)
    ap.add_argument("--sizes", default="10000,50000")
    ap.add_argument("--nodes", type=int, default=300)
    ap.add_argument("--attr", default="0x0181")
    ap.add_argument("--only", default="pack,track,renumber,compile")
    ap.add_argument("--synced-input", action="store_true",
                    help="put each run's input on the disk before timing it")
    a = ap.parse_args()
    global SYNCED_INPUT
    SYNCED_INPUT = a.synced_input
    a.build = os.path.abspath(a.build)
    a.sizes = [int(s) for s in a.sizes.split(",")]
    results = []
    work = tempfile.mkdtemp(prefix="plk_ratio_bench.",
                            dir=os.environ.get("TMPDIR"))
    try:
        cases = {"pack": case_pack, "track": case_track,
                 "renumber": case_renumber, "compile": case_compile}
        for name in a.only.split(","):
            # What the case before left for the disk is written out first,
            # untimed: its writeback would slow the next case's runs.
            os.sync()
            cases[name](a, work, results)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    print("\n| Ratio | Measured | Target | |\n|:---|---:|---:|:---|")
    for what, value, limit in results:
        if limit is None and what.startswith("peak"):
            print("| %s | %.1f | flat | |" % (what, value))
        elif limit is None:
            print("| %s | %.2f | | |" % (what, value))
        else:
            print("| %s | %.2f | <= %.2f | %s |" %
                  (what, value, limit, verdict(value, limit)))


if __name__ == "__main__":
    main()
