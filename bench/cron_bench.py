#!/usr/bin/env python3
"""Whole runs of postlark, as cron starts them, beside Debian's crashmail
and a floor loop written in C, on one and on two processors, on a quiet
machine and beside two busy jobs; printed as ratios against their targets.
A benchmark, not a test: nothing here runs under CTest.

  bench/cron_bench.py [--build DIR] [--runs N] [--big-runs N]
                      [--sizes 10,100,1000,10000,50000] [--cores 1,2]
                      [--load quiet,busy] [--only pack,track,large,linear]
                      [--work DIR] [--taskset] [--track-size N]
                      [--linear 10000,200000] [--linear-runs N]
                      [--large-runs N] [--unsynced-input]

The cases:

  pack    `postlark /PACK` of N messages, `crashmail SCAN` of the same
          netmail folder into a Binkley-style outbound (the same job) and
          the floor: a C loop, compiled here, that reads each message whole,
          appends it to its destination node's packet (one open packet per
          node, a plain 58-byte header written when it is made, the node
          read from the message header), removes it, and at the end puts
          every packet on the disk with one fdatasync each. From 10,000
          messages on also the same loop making postlark's own calls for
          each packed message (a stat of the log, a stat of the message and
          of its folder, an fstat of the packet, a journal entry, the log
          lines) and leaving the removal out, for scale.
  track   `postlark /TRACK /SCAN /PACK` beside `postlark /PACK`, 10,000
          messages, against the index of the 1996 world nodelist; every
          origin and destination is listed there, so nothing is bounced.
  large   the peak memory of `/PACK` of one sparse message file of 2.1 GiB
          (header, a line of text, then zero bytes up to past 2^31), of one
          dense text message of 200 MiB, and of 10 small messages. The
          sparse one is left out where less than three times its size of
          memory is available.
  linear  `/PACK` of 10,000 and of 200,000 messages: time per message at
          each, and their ratio.

The folders mix 300 destination nodes in three nets; nine messages in ten
are kill/sent (packed, then deleted), the tenth is not (postlark packs it
and moves it to the bad/sent folder, crashmail marks it sent where it is).

Every command gets a fresh copy of its input before each run, and the
copy, with whatever the run before left unwritten, is put on the disk
(syncfs) before the clock starts, as mail that has waited in the folder
for cron would be (--unsynced-input leaves that out); neither is timed.
The commands of a case take turns, run after run, so that the load of a
shared machine falls on all of them alike. One warm-up run
each comes first; at the first round of each size it is checked that every
message was packed and none is left unsent. Medians of --runs runs (5), of
--big-runs (3) above 10,000 messages, of one run at 200,000.

Each command is timed by a small C runner, compiled here: it forks, pins
the child to the processors of the round (the sched_setaffinity call that
`taskset -c 0` or `taskset -c 0,1` makes; --taskset puts taskset itself in
front of each command instead, its exec then timed too), and reads the
child's wall time, user and system time and peak resident memory from
wait4. The runner is used because a child of this script would inherit
the script's own resident memory in its peak. Cases run on each of
--cores: `1` pins to processor 0, `2` to processors 0 and 1. `busy` rounds
run beside two CPU-bound loops pinned to the same processors, started
before the round and killed after it; large and linear run quiet only.

The targets, each ratio of wall times and of CPU times marked ok or MISSED:
`/PACK` at most 1.0 times `crashmail SCAN` below 1,000 messages and 0.5
times from 1,000; from 10,000 at most 1.4 times the floor; in a busy round
the same ratio within 20 % of the quiet round's; `/TRACK /SCAN /PACK` at
most 1.2 times `/PACK`; a large message's peak memory at most 1.5 times
the peak of 10 small ones; the time per message at 200,000 at most 1.1
times the time per message at 10,000.

The machine is usually shared: read the ratios, not the seconds."""
import argparse
import ctypes
import os
import platform
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(HERE)
sys.path.insert(0, HERE)
sys.dont_write_bytecode = True  # leave no cache in the source tree
import gen_netmail  # noqa: E402  (the stored message header)
import ratio_bench  # noqa: E402  (postlark's and crashmail's folders)

KILL_SENT = 0x0181  # private, kill/sent, local
KEPT = 0x0101       # private, local: packed, then kept as sent mail
SENT = 0x0008
KEPT_EVERY = 10
LARGE_SPARSE = int(2.1 * 2 ** 30)
LARGE_DENSE = 200 * 2 ** 20

RUNNER = r'''
#define _GNU_SOURCE
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
/* runner CPUS ERRFILE PROGRAM [ARG]...
   Runs PROGRAM pinned to CPUS ("0", "0,1", "0-3"; "-" leaves it free),
   standard input and output on /dev/null, standard error into ERRFILE,
   and prints "wall_ns user_us sys_us maxrss_kb status". */
static int parse_cpus(const char* s, cpu_set_t* set) {
  CPU_ZERO(set);
  while (*s) {
    char* end;
    long first = strtol(s, &end, 10), last = first;
    if (end == s) return -1;
    if (*end == '-') {
      s = end + 1;
      last = strtol(s, &end, 10);
      if (end == s) return -1;
    }
    for (long c = first; c <= last; ++c) CPU_SET(c, set);
    s = end;
    if (*s == ',') ++s;
    else if (*s) return -1;
  }
  return 0;
}

int main(int argc, char** argv) {
  if (argc < 4) return 2;
  cpu_set_t set;
  int pin = strcmp(argv[1], "-") != 0;
  if (pin && parse_cpus(argv[1], &set) != 0) return 2;
  int null = open("/dev/null", O_RDWR);
  int err = open(argv[2], O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (null < 0 || err < 0) return 2;
  struct timespec t0, t1;
  pid_t runner = getpid();
  clock_gettime(CLOCK_MONOTONIC, &t0);
  pid_t pid = fork();
  if (pid < 0) return 2;
  if (pid == 0) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);  /* it ends with the runner */
    if (getppid() != runner) _exit(125);
    if (pin && sched_setaffinity(0, sizeof set, &set) != 0) _exit(126);
    dup2(null, 0);
    dup2(null, 1);
    dup2(err, 2);
    close(null);
    close(err);
    execvp(argv[3], argv + 3);
    _exit(127);
  }
  int status;
  struct rusage ru;
  if (wait4(pid, &status, 0, &ru) != pid) return 2;
  clock_gettime(CLOCK_MONOTONIC, &t1);
  long long wall = (t1.tv_sec - t0.tv_sec) * 1000000000LL +
                   (t1.tv_nsec - t0.tv_nsec);
  long long user = ru.ru_utime.tv_sec * 1000000LL + ru.ru_utime.tv_usec;
  long long sys = ru.ru_stime.tv_sec * 1000000LL + ru.ru_stime.tv_usec;
  int code = WIFEXITED(status) ? WEXITSTATUS(status)
                               : 128 + WTERMSIG(status);
  printf("%lld %lld %lld %ld %d\n", wall, user, sys, ru.ru_maxrss, code);
  return 0;
}
'''

FLOOR = r'''
#include <dirent.h>
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>
/* floor DIR OUT [calls]
   For each *.msg of DIR: open, fstat, read it whole, close, append its
   bytes to the packet of its destination node in OUT (net at offset 174
   of the message header, node at 166; the packet is made with a plain
   58-byte header on the node's first message and kept open), unlink it.
   At the end each packet gets its two closing zero bytes and one
   fdatasync. With "calls": postlark's own calls for a packed message
   beside the append (a stat of the log, a stat of the message and of its
   folder, an fstat of the packet, a journal entry written over the last,
   the log lines appended), and no unlink. */
enum { kSlots = 1 << 16 };
static struct { uint32_t key; int fd; } slot[kSlots];

static int packet_of(const char* out, unsigned net, unsigned node) {
  uint32_t key = (uint32_t)net << 16 | node;
  uint32_t at = (key * 2654435761u) >> 16;
  while (slot[at].fd && slot[at].key != key) at = (at + 1) & (kSlots - 1);
  if (slot[at].fd) return slot[at].fd;
  char path[4096];
  snprintf(path, sizeof path, "%s/%04x%04x.out", out, net, node);
  int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) return -1;
  unsigned char head[58] = {0};
  head[0] = 999 & 0xff, head[1] = 999 >> 8;        /* origin node */
  head[2] = node & 0xff, head[3] = node >> 8;      /* destination node */
  head[18] = 2;                                    /* packet type 2 */
  head[20] = 250, head[21] = 0;                    /* origin net */
  head[22] = net & 0xff, head[23] = net >> 8;      /* destination net */
  if (write(fd, head, sizeof head) != sizeof head) return -1;
  slot[at].key = key;
  slot[at].fd = fd;
  return fd;
}

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  int calls = argc > 3 && strcmp(argv[3], "calls") == 0;
  DIR* d = opendir(argv[1]);
  if (!d) return 1;
  char log_path[4096], path[4096];
  snprintf(log_path, sizeof log_path, "%s/floor.log", argv[2]);
  snprintf(path, sizeof path, "%s/floor.jrn", argv[2]);
  int log = -1, journal = -1;
  static char lines[400];
  memset(lines, 'x', sizeof lines);
  if (calls) {
    log = open(log_path, O_WRONLY | O_CREAT | O_APPEND, 0644);
    journal = open(path, O_RDWR | O_CREAT, 0644);
    if (log < 0 || journal < 0) return 1;
  }
  size_t cap = 1 << 16;
  unsigned char* buf = malloc(cap);
  struct dirent* e;
  struct stat st;
  while ((e = readdir(d)) != NULL) {
    size_t len = strlen(e->d_name);
    if (len < 5 || strcmp(e->d_name + len - 4, ".msg") != 0) continue;
    if (calls && stat(log_path, &st) != 0) return 1;
    int f = openat(dirfd(d), e->d_name, O_RDONLY);
    if (f < 0 || fstat(f, &st) != 0) return 1;
    if ((size_t)st.st_size > cap) {
      cap = st.st_size;
      if (!(buf = realloc(buf, cap))) return 1;
    }
    size_t got = 0;
    while (got < (size_t)st.st_size) {
      ssize_t n = read(f, buf + got, st.st_size - got);
      if (n <= 0) break;
      got += n;
    }
    close(f);
    if (got < 190) return 1;
    int p = packet_of(argv[2], buf[174] | buf[175] << 8,
                      buf[166] | buf[167] << 8);
    if (p < 0) return 1;
    if (calls) {
      if (fstatat(dirfd(d), e->d_name, &st, 0) != 0 ||
          stat(argv[1], &st) != 0 || fstat(p, &st) != 0 ||
          pwrite(journal, lines, 250, 0) != 250 ||
          write(log, lines, sizeof lines) != sizeof lines)
        return 1;
    }
    if (write(p, buf, got) != (ssize_t)got) return 1;
    if (!calls && unlinkat(dirfd(d), e->d_name, 0) != 0) return 1;
  }
  static const char end[2] = {0, 0};
  for (int k = 0; k < kSlots; ++k) {
    if (!slot[k].fd) continue;
    if (write(slot[k].fd, end, 2) != 2 || fdatasync(slot[k].fd) != 0 ||
        close(slot[k].fd) != 0)
      return 1;
  }
  return 0;
}
'''

BUSY = r'''
#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <unistd.h>
/* busy PARENT: spins until killed, or until PARENT goes away. */
int main(int argc, char** argv) {
  if (argc < 2) return 2;
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (getppid() != atoi(argv[1])) return 0;
  volatile unsigned long n = 0;
  for (;;) ++n;
}
'''


def sh(cmd, cwd=None):
    subprocess.run(cmd, cwd=cwd, check=True, stdout=subprocess.DEVNULL)


def note(*what):
    print(*what, file=sys.stderr, flush=True)


def remove(path):
    if os.path.isdir(path):
        sh(["rm", "-rf", path])
    elif os.path.exists(path):
        os.remove(path)


def compile_c(work, name, text):
    src = os.path.join(work, name + ".c")
    exe = os.path.join(work, name)
    with open(src, "w") as f:
        f.write(text)
    sh(["cc", "-O2", "-o", exe, src])
    return exe


class Tools:
    runner = floor = busy = None
    taskset = False
    synced = None  # the folder whose file system is synced after each copy


_libc = ctypes.CDLL(None, use_errno=True)


def sync_fs(path):
    """Writes out the file system of `path` (all of them where syncfs is
    missing)."""
    fd = os.open(path, os.O_RDONLY)
    try:
        if getattr(_libc, "syncfs", None) is None or _libc.syncfs(fd) != 0:
            os.sync()
    finally:
        os.close(fd)


def cpu_list(cores):
    return ",".join(str(c) for c in range(cores))


class Cmd:
    """One timed command: argv, its working folder, the untimed step that
    lays its input again, and the check of what its first run did."""

    def __init__(self, name, argv, cwd, prepare, check=None, runs=None):
        self.name, self.argv, self.cwd = name, argv, cwd
        self.prepare, self.check, self.runs = prepare, check, runs
        self.wall, self.cpu, self.peak_kb = [], [], []

    def run_once(self, cores, keep=True):
        self.prepare()
        if Tools.synced:
            sync_fs(Tools.synced)
        cpus = cpu_list(cores)
        argv = self.argv
        if Tools.taskset:
            argv, cpus = ["taskset", "-c", cpus] + argv, "-"
        err = os.path.join(os.path.dirname(Tools.runner), "stderr.txt")
        out = subprocess.run([Tools.runner, cpus, err] + argv, cwd=self.cwd,
                             stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                             check=True).stdout.split()
        wall_ns, user_us, sys_us, peak_kb, code = (int(x) for x in out)
        if code != 0:
            tail = open(err, errors="replace").read()[-2000:]
            raise SystemExit("cron_bench: %s exited %d\n%s" %
                             (self.name, code, tail))
        if keep:
            self.wall.append(wall_ns / 1e9)
            self.cpu.append((user_us + sys_us) / 1e6)
            self.peak_kb.append(peak_kb)

    def stats(self):
        return {"wall": statistics.median(self.wall),
                "cpu": statistics.median(self.cpu),
                "peak_mb": max(self.peak_kb) / 1024, "runs": len(self.wall)}


def start_busy(cores):
    jobs = []
    for _ in range(2):
        p = subprocess.Popen(["taskset", "-c", cpu_list(cores), Tools.busy,
                              str(os.getpid())])
        jobs.append(p)
    time.sleep(0.2)  # let them settle on their processors
    return jobs


def stop_busy(jobs):
    for p in jobs:
        os.kill(p.pid, signal.SIGKILL)
        p.wait()


def time_in_turns(cmds, cores, load, runs, check):
    """One round: a warm-up run of each command (checked when `check`),
    then `runs` runs of each in turns; beside the busy jobs for `busy`."""
    os.sync()  # what came before is written out first, untimed
    jobs = start_busy(cores) if load == "busy" else []
    try:
        for c in cmds:
            c.run_once(cores, keep=False)
            if check and c.check:
                c.check()
        for r in range(runs):
            for c in cmds:
                if c.runs is None or r < c.runs:
                    c.run_once(cores)
    finally:
        stop_busy(jobs)
    for c in cmds:
        s = c.stats()
        note("  %-40s wall %8.4f s  CPU %8.4f s  peak %6.1f MB  (%d runs)"
             % (c.name, s["wall"], s["cpu"], s["peak_mb"], s["runs"]))
    return {c.name: c.stats() for c in cmds}


def write_folder(dst, count, dests, origs, body_lines=8):
    """`count` stored messages 2.msg and up (crashmail never exports
    message 1); one in KEPT_EVERY is not kill/sent."""
    os.makedirs(dst)
    for i in range(count):
        dzone, dnet, dnode = dests[i % len(dests)]
        ozone, onet, onode = origs[i % len(origs)]
        attr = KEPT if i % KEPT_EVERY == KEPT_EVERY - 1 else KILL_SENT
        body = b"\x01INTL %d:%d/%d %d:%d/%d\r" % (dzone, dnet, dnode,
                                                   ozone, onet, onode)
        body += b"\x01MSGID: %d:%d/%d %08x\r" % (ozone, onet, onode, i)
        body += b"\x01PID: cron_bench\r"
        for line in range(body_lines):
            body += (b"Line %d of generated message %d, some words to "
                     b"pack.\r" % (line, i))
        data = gen_netmail.header("Sender %d" % onode, "Sysop %d" % dnode,
                                  "Test %d" % i, onode, dnode, onet, dnet,
                                  attr) + body + b"\0"
        with open(os.path.join(dst, "%d.msg" % (i + 2)), "wb") as f:
            f.write(data)


def kept_of(count):
    return sum(1 for i in range(count) if i % KEPT_EVERY == KEPT_EVERY - 1)


PACK_DESTS = [(2, net, node) for net in (250, 251, 252)
              for node in range(1, 101)]
PACK_ORIGS = [(2, 250, 1000 + n) for n in range(50)]


def messages_in(folder):
    """The *.msg of a folder and how many of them are not marked sent."""
    names = [n for n in os.listdir(folder) if n.lower().endswith(".msg")]
    unsent = 0
    for n in names:
        with open(os.path.join(folder, n), "rb") as f:
            head = f.read(190)
        if len(head) < 188 or not (head[186] | head[187] << 8) & SENT:
            unsent += 1
    return len(names), unsent


def check_packed(who, out, netmail, size, left_allowed=0):
    packed = ratio_bench.count_packed(out)
    left, unsent = messages_in(netmail)
    if packed != size or unsent != 0 or left > left_allowed:
        raise SystemExit("cron_bench: %s packed %d of %d messages, left %d "
                         "in the netmail folder (%d unsent)" %
                         (who, packed, size, left, unsent))
    return packed, left


class Pack:
    """The three programs on one folder."""

    def __init__(self, a, work):
        self.work = work
        self.pl = ratio_bench.Postlark(a, work, "pl")
        self.cm = ratio_bench.Crashmail(work)
        self.floor_dir = os.path.join(work, "floor")

    def commands(self, src, size):
        pl, cm = self.pl, self.cm
        kept = kept_of(size)

        def check_pl():
            packed, _ = check_packed("postlark /PACK", pl.path("out"),
                                     pl.path("netmail"), size)
            bad, _ = messages_in(pl.path("bad"))
            note("  postlark packed %d, left 0, %d in the bad/sent folder"
                 % (packed, bad))

        def check_cm():
            packed, left = check_packed(
                "crashmail SCAN", os.path.join(cm.dir, "out"),
                os.path.join(cm.dir, "netmail"), size, left_allowed=kept)
            note("  crashmail packed %d, left %d marked sent, 0 unsent"
                 % (packed, left))

        def lay_floor():
            remove(self.floor_dir)
            os.makedirs(os.path.join(self.floor_dir, "out"))
            sh(["cp", "-r", src, os.path.join(self.floor_dir, "in")])

        def check_floor():
            left, _ = messages_in(os.path.join(self.floor_dir, "in"))
            out = os.path.join(self.floor_dir, "out")
            packets = os.listdir(out)
            written = sum(os.path.getsize(os.path.join(out, p))
                          for p in packets)
            wanted = sum(os.path.getsize(os.path.join(src, n))
                         for n in os.listdir(src)) + 60 * len(packets)
            if left or written != wanted:
                raise SystemExit("cron_bench: the floor left %d messages, "
                                 "wrote %d bytes of %d" %
                                 (left, written, wanted))
            note("  floor packed %d into %d packets, left 0" %
                 (size, len(packets)))

        floor_argv = [Tools.floor, os.path.join(self.floor_dir, "in"),
                      os.path.join(self.floor_dir, "out")]
        cmds = [
            Cmd("postlark /PACK", [pl.bin, "/PACK"], pl.dir,
                lambda: pl.reset(src), check_pl),
            Cmd("crashmail SCAN",
                ["crashmail", "SETTINGS", os.path.join(cm.dir, "cm.prefs"),
                 "SCAN"], cm.dir, lambda: cm.reset(src), check_cm),
            Cmd("floor", floor_argv, self.work, lay_floor, check_floor)]
        if size >= 10000:
            cmds.append(Cmd("floor with postlark's calls, no removal",
                            floor_argv + ["calls"], self.work, lay_floor))
        return cmds


def runs_for(a, size):
    return a.runs if size <= 10000 else a.big_runs


def case_pack(a, work, rec):
    pack = Pack(a, work)
    for size in a.sizes:
        src = os.path.join(work, "src%d" % size)
        write_folder(src, size, PACK_DESTS, PACK_ORIGS)
        first = True
        for cores in a.cores:
            for load in a.load:
                note("== pack: %d messages (%d not kill/sent), %d core%s, %s"
                     % (size, kept_of(size), cores, "s"[:cores > 1], load))
                cmds = pack.commands(src, size)
                rec[("pack", size, cores, load)] = time_in_turns(
                    cmds, cores, load, runs_for(a, size), first)
                first = False
        remove(src)


def case_track(a, work, rec):
    world = ratio_bench.world_list(work)
    if world is None:
        note("cron_bench: no 1996 world list found; track skipped")
        return
    pl = ratio_bench.Postlark(a, work, "tr", nodelist=world)
    sh([pl.bin, "/COMPILE"], cwd=pl.dir)
    nodes = gen_netmail.listed_nodes(world, 2)
    size = a.track_size
    src = os.path.join(work, "trsrc")
    write_folder(src, size, nodes[:300], nodes[300:350])

    def check(what):
        def run():
            packed, _ = check_packed(what, pl.path("out"), pl.path("netmail"),
                                     size)
            note("  %s packed %d, nothing bounced" % (what, packed))
        return run
    first = True
    for cores in a.cores:
        for load in a.load:
            note("== track: %d listed messages, the 1996 world list's index, "
                 "%d core%s, %s" % (size, cores, "s"[:cores > 1], load))
            cmds = [Cmd("postlark /TRACK /SCAN /PACK",
                        [pl.bin, "/TRACK", "/SCAN", "/PACK"], pl.dir,
                        lambda: pl.reset(src),
                        check("postlark /TRACK /SCAN /PACK")),
                    Cmd("postlark /PACK", [pl.bin, "/PACK"], pl.dir,
                        lambda: pl.reset(src), check("postlark /PACK"))]
            rec[("track", size, cores, load)] = time_in_turns(
                cmds, cores, load, runs_for(a, size), first)
            first = False
    remove(src)


def one_message(text_bytes):
    head = gen_netmail.header("Sender", "Sysop 1", "Large", 1000, 1, 250, 250,
                              KILL_SENT)
    return head + b"\x01INTL 2:250/1 2:250/1000\r" + text_bytes


def available_mb():
    with open("/proc/meminfo") as f:
        for line in f:
            if line.startswith("MemAvailable:"):
                return int(line.split()[1]) // 1024
    return 0


def case_large(a, work, rec):
    pl = ratio_bench.Postlark(a, work, "lg")
    small = os.path.join(work, "lgsmall")
    write_folder(small, 10, PACK_DESTS, PACK_ORIGS)
    dense = os.path.join(work, "lgdense")
    os.makedirs(dense)
    line = b"A line of a large message, " * 3 + b"packed in one piece.\r"
    with open(os.path.join(dense, "2.msg"), "wb") as f:
        f.write(one_message(b""))
        chunk = line * (2 ** 20 // len(line))
        while f.tell() + len(chunk) < LARGE_DENSE:
            f.write(chunk)
        f.write(line * ((LARGE_DENSE - f.tell()) // len(line)) + b"\0")

    def lay_sparse():
        pl.reset(small)
        remove(pl.path("netmail"))
        os.makedirs(pl.path("netmail"))
        path = pl.path("netmail", "2.msg")
        with open(path, "wb") as f:
            f.write(one_message(b"The rest of this file is zero bytes.\r\0"))
        os.truncate(path, LARGE_SPARSE)

    def check(what, count):
        def run():
            left, _ = messages_in(pl.path("netmail"))
            out = sum(os.path.getsize(os.path.join(d, n))
                      for d, _, ns in os.walk(pl.path("out")) for n in ns)
            note("  %s: %d of %d messages left, %d bytes in the outbound"
                 % (what, left, count, out))
        return run
    sparse = available_mb() * 2 ** 20 > 3 * LARGE_SPARSE
    if not sparse:
        note("cron_bench: less than %.1f GiB of memory available: the sparse "
             "message is left out (a packer that holds it whole would take "
             "the machine's memory)" % (3 * LARGE_SPARSE / 2 ** 30))
    for cores in a.cores:
        note("== large: one sparse message of %.1f GiB, one of %d MiB of "
             "text, 10 small ones, %d core%s, quiet" %
             (LARGE_SPARSE / 2 ** 30, LARGE_DENSE >> 20, cores,
              "s"[:cores > 1]))
        cmds = [Cmd("/PACK, 10 small messages", [pl.bin, "/PACK"], pl.dir,
                    lambda: pl.reset(small), check("10 small", 10)),
                Cmd("/PACK, sparse 2.1 GiB message", [pl.bin, "/PACK"],
                    pl.dir, lay_sparse, check("sparse", 1)),
                Cmd("/PACK, dense 200 MiB message", [pl.bin, "/PACK"],
                    pl.dir, lambda: pl.reset(dense), check("dense", 1))]
        if not sparse:
            del cmds[1]
        rec[("large", 0, cores, "quiet")] = time_in_turns(
            cmds, cores, "quiet", a.large_runs, True)
    for d in (small, dense, pl.path("netmail"), pl.path("out")):
        remove(d)


def case_linear(a, work, rec):
    pl = ratio_bench.Postlark(a, work, "ln")
    srcs = {}
    for size in a.linear:
        srcs[size] = os.path.join(work, "lnsrc%d" % size)
        write_folder(srcs[size], size, PACK_DESTS, PACK_ORIGS)

    def check(size):
        def run():
            check_packed("postlark /PACK", pl.path("out"), pl.path("netmail"),
                         size)
        return run
    big = max(a.linear)
    for cores in a.cores:
        note("== linear: /PACK of %s messages, %d core%s, quiet" %
             (" and ".join("{:,}".format(s) for s in a.linear), cores,
              "s"[:cores > 1]))
        cmds = [Cmd("/PACK %d" % size, [pl.bin, "/PACK"], pl.dir,
                    lambda size=size: pl.reset(srcs[size]), check(size),
                    runs=a.linear_runs if size == big else None)
                for size in a.linear]
        rec[("linear", 0, cores, "quiet")] = time_in_turns(
            cmds, cores, "quiet", a.runs, cores == a.cores[0])
    for s in srcs.values():
        remove(s)
    remove(pl.path("netmail"))


# What the ratios are held to: by size, the peer and the largest ratio.
def pack_target(size):
    if size < 1000:
        return "crashmail SCAN", 1.0
    if size < 10000:
        return "crashmail SCAN", 0.5
    return "floor", 1.4


def mark(value, limit):
    return "ok" if value <= limit else "MISSED"


def drift_mark(busy_over_quiet):
    return "ok" if abs(busy_over_quiet - 1) <= 0.2 else "MISSED"


def ratio_rows(a, rec):
    """(what, cores, load, wall, CPU, limit, wall vs quiet, CPU vs quiet)
    for every ratio with a target."""
    rows = []

    def add(what, key, num, den, limit):
        if key not in rec:
            return
        s = rec[key]
        wall = s[num]["wall"] / s[den]["wall"]
        cpu = s[num]["cpu"] / s[den]["cpu"]
        drift = None
        quiet = key[:3] + ("quiet",)
        if key[3] == "busy" and quiet in rec:
            q = rec[quiet]
            drift = (wall / (q[num]["wall"] / q[den]["wall"]),
                     cpu / (q[num]["cpu"] / q[den]["cpu"]))
        rows.append((what, key[2], key[3], wall, cpu, limit, drift))
    for size in a.sizes:
        peer, limit = pack_target(size)
        for cores in a.cores:
            for load in a.load:
                add("/PACK / %s, %s" % (peer, "{:,}".format(size)),
                    ("pack", size, cores, load), "postlark /PACK", peer, limit)
    for cores in a.cores:
        for load in a.load:
            add("/TRACK /SCAN /PACK / /PACK, %s" % "{:,}".format(a.track_size),
                ("track", a.track_size, cores, load),
                "postlark /TRACK /SCAN /PACK", "postlark /PACK", 1.2)
    return rows


def fmt_s(s):
    return "%.4f" % s if s < 1 else "%.3f" % s


def in_order(rec, case):
    return sorted((k for k in rec if k[0] == case),
                  key=lambda k: (k[1], k[2], k[3] != "quiet"))


def print_tables(a, rec):
    pack = in_order(rec, "pack")
    if pack:
        print("\n/PACK: medians, wall / CPU [s], peak [MB]\n")
        print("| Messages | Cores | Load | postlark | crashmail SCAN | floor "
              "| floor, postlark's calls | postlark peak |")
        print("|---:|---:|:---|---:|---:|---:|---:|---:|")
        for k in pack:
            s = rec[k]

            def cell(name):
                if name not in s:
                    return ""
                return "%s / %s" % (fmt_s(s[name]["wall"]),
                                    fmt_s(s[name]["cpu"]))
            print("| {:,} | {} | {} | {} | {} | {} | {} | {:.1f} |".format(
                k[1], k[2], k[3], cell("postlark /PACK"),
                cell("crashmail SCAN"), cell("floor"),
                cell("floor with postlark's calls, no removal"),
                s["postlark /PACK"]["peak_mb"]))
        print("\nThe same as ratios (wall / CPU): /PACK against crashmail "
              "SCAN and against the floor, the floor against crashmail\n")
        print("| Messages | Cores | Load | /PACK / crashmail | /PACK / floor "
              "| floor / crashmail |")
        print("|---:|---:|:---|---:|---:|---:|")
        for k in pack:
            s = rec[k]

            def r(num, den):
                return "%.2f / %.2f" % (s[num]["wall"] / s[den]["wall"],
                                        s[num]["cpu"] / s[den]["cpu"])
            print("| {:,} | {} | {} | {} | {} | {} |".format(
                k[1], k[2], k[3], r("postlark /PACK", "crashmail SCAN"),
                r("postlark /PACK", "floor"), r("floor", "crashmail SCAN")))
    track = in_order(rec, "track")
    if track:
        print("\n/TRACK /SCAN /PACK: medians, wall / CPU [s], peak [MB]\n")
        print("| Messages | Cores | Load | /TRACK /SCAN /PACK | /PACK |")
        print("|---:|---:|:---|---:|---:|")
        for k in track:
            s = rec[k]
            print("| {:,} | {} | {} | {} | {} |".format(k[1], k[2], k[3], *(
                "%s / %s, %.1f MB" % (fmt_s(s[n]["wall"]), fmt_s(s[n]["cpu"]),
                                      s[n]["peak_mb"])
                for n in ("postlark /TRACK /SCAN /PACK", "postlark /PACK"))))
    rows = ratio_rows(a, rec)
    large = in_order(rec, "large")
    if large:
        print("\nPeak memory of /PACK [MB] (flat: a large message at most "
              "1.5 times the peak of 10 small ones)\n")
        print("| Cores | 10 small messages | sparse 2.1 GiB | dense 200 MiB "
              "| wall [s], small / sparse / dense |")
        print("|---:|---:|---:|---:|:---|")
        for k in large:
            s = rec[k]
            names = ["/PACK, 10 small messages",
                     "/PACK, sparse 2.1 GiB message",
                     "/PACK, dense 200 MiB message"]
            print("| %d | %s | %s |" % (k[2], " | ".join(
                "%.1f" % s[n]["peak_mb"] if n in s else "left out"
                for n in names), " / ".join(
                fmt_s(s[n]["wall"]) if n in s else "-" for n in names)))
            for n, what in ((names[1], "sparse 2.1 GiB"),
                            (names[2], "dense 200 MiB")):
                if n not in s:
                    continue
                v = s[n]["peak_mb"] / s[names[0]]["peak_mb"]
                rows.append(("peak memory, %s / 10 small" % what, k[2],
                             "quiet", v, None, 1.5, None))
    linear = in_order(rec, "linear")
    if linear:
        small, big = min(a.linear), max(a.linear)
        print("\n/PACK per message [ms], wall / CPU\n")
        print("| Cores | {:,} | {:,} |".format(small, big))
        print("|---:|---:|---:|")
        for k in linear:
            s = rec[k]
            per = {n: (s["/PACK %d" % n]["wall"] / n * 1e3,
                       s["/PACK %d" % n]["cpu"] / n * 1e3)
                   for n in (small, big)}
            print("| %d | %.4f / %.4f | %.4f / %.4f |" % (
                k[2], per[small][0], per[small][1], per[big][0], per[big][1]))
            rows.append(("/PACK per message, {:,} / {:,}".format(big, small),
                         k[2], "quiet", per[big][0] / per[small][0],
                         per[big][1] / per[small][1], 1.1, None))
    print("\nRatios and their targets (busy: beside two CPU-bound loops on "
          "the same processors; vs quiet: the busy ratio over the quiet "
          "one, within 20 %)\n")
    print("| Ratio | Cores | Load | Wall | | CPU | | Target "
          "| Wall vs quiet | | CPU vs quiet | |")
    print("|:---|---:|:---|---:|:---|---:|:---|---:|---:|:---|---:|:---|")
    missed = 0
    for what, cores, load, wall, cpu, limit, drift in rows:
        cells = [what, str(cores), load, "%.2f" % wall, mark(wall, limit)]
        cells += ["%.2f" % cpu, mark(cpu, limit)] if cpu is not None \
            else ["", ""]
        cells.append("<= %.2f" % limit)
        missed += mark(wall, limit) != "ok"
        missed += cpu is not None and mark(cpu, limit) != "ok"
        if drift:
            dw, dc = drift
            cells += ["%.2f" % dw, drift_mark(dw), "%.2f" % dc, drift_mark(dc)]
            missed += (drift_mark(dw) != "ok") + (drift_mark(dc) != "ok")
        else:
            cells += ["", "", "", ""]
        print("| " + " | ".join(cells) + " |")
    print("\n%d of the marks above MISSED" % missed)


def machine(work, version):
    def out(cmd):
        try:
            return subprocess.run(cmd, stdout=subprocess.PIPE,
                                  stderr=subprocess.DEVNULL,
                                  text=True).stdout.strip()
        except OSError:
            return "?"
    fs = (out(["df", "--output=fstype", work]).split() or ["?"])[-1]
    model = "?"
    with open("/proc/cpuinfo") as f:
        for line in f:
            if line.startswith("model name"):
                model = line.split(":", 1)[1].strip()
                break
    return fs, ("nproc %s (%d usable here), %s; work folder %s on %s; "
                "kernel %s %s; %s; crashmail %s; load average %s" % (
                    out(["nproc", "--all"]), len(os.sched_getaffinity(0)),
                    model, work, fs, platform.system(), platform.release(),
                    version,
                    out(["dpkg-query", "-W", "-f", "${Version}", "crashmail"]),
                    " ".join(open("/proc/loadavg").read().split()[:3])))


def main():
    ap = argparse.ArgumentParser(
        description="Whole runs of postlark beside crashmail and a floor "
                    "loop, as ratios against their targets.")
    ap.add_argument("--build", default=os.path.join(SOURCE, "build"),
                    help="folder of postlark and plkmake (default: build/)")
    ap.add_argument("--runs", type=int, default=5,
                    help="timed runs of each command up to 10,000 messages")
    ap.add_argument("--big-runs", type=int, default=3,
                    help="timed runs above 10,000 messages")
    ap.add_argument("--linear-runs", type=int, default=1,
                    help="timed runs of the largest linear size")
    ap.add_argument("--large-runs", type=int, default=1,
                    help="runs of each large message")
    ap.add_argument("--sizes", default="10,100,1000,10000,50000")
    ap.add_argument("--track-size", type=int, default=10000)
    ap.add_argument("--linear", default="10000,200000",
                    help="the two sizes of the linear case")
    ap.add_argument("--cores", default="1,2")
    ap.add_argument("--load", default="quiet,busy")
    ap.add_argument("--only", default="pack,track,large,linear")
    ap.add_argument("--work", default="/var/tmp",
                    help="folder to work in (a temporary folder is made "
                         "there; default /var/tmp, on the root file system)")
    ap.add_argument("--taskset", action="store_true",
                    help="pin with taskset in front of each command")
    ap.add_argument("--unsynced-input", action="store_true",
                    help="time each run right after its input is copied, "
                         "without writing the copy out first")
    a = ap.parse_args()
    a.build = os.path.abspath(a.build)
    a.sizes = [int(s) for s in a.sizes.split(",") if s]
    a.linear = sorted(int(s) for s in a.linear.split(",") if s)
    a.cores = [int(s) for s in a.cores.split(",") if s]
    a.load = [s for s in a.load.split(",") if s]
    only = [s for s in a.only.split(",") if s]
    cases = {"pack": case_pack, "track": case_track, "large": case_large,
             "linear": case_linear}
    for name in only:
        if name not in cases:
            ap.error("unknown case %s (pack, track, large, linear)" % name)
    for load in a.load:
        if load not in ("quiet", "busy"):
            ap.error("unknown load %s (quiet, busy)" % load)
    have = len(os.sched_getaffinity(0))
    if any(c < 1 or c > have or not set(range(c)) <= os.sched_getaffinity(0)
           for c in a.cores):
        ap.error("--cores: processors 0 to %d are not all available" %
                 (max(a.cores) - 1))
    if "linear" in only and len(a.linear) != 2:
        ap.error("--linear takes two sizes")
    for prog in ("postlark", "plkmake"):
        if not os.access(os.path.join(a.build, prog), os.X_OK):
            ap.error("no %s in %s" % (prog, a.build))
    if ("pack" in only and not shutil.which("crashmail")):
        ap.error("crashmail is not installed (apt-get install crashmail)")
    if not shutil.which("taskset"):
        ap.error("taskset is not installed (apt-get install util-linux)")

    os.makedirs(a.work, exist_ok=True)
    work = tempfile.mkdtemp(prefix="plk_cron_bench.", dir=a.work)
    version = subprocess.run([os.path.join(a.build, "postlark"), "--version"],
                             stdout=subprocess.PIPE, text=True).stdout.strip()
    fs, about = machine(work, version)
    note("machine: " + about)
    if fs in ("tmpfs", "ramfs"):
        note("cron_bench: %s is on %s, not a journaled file system; "
             "give --work a folder on the disk" % (work, fs))
    started = time.time()
    rec = {}
    # A termination ends the run through the tidying below: the busy jobs
    # are killed and the work folder removed.
    for sig in (signal.SIGTERM, signal.SIGHUP):
        signal.signal(sig, lambda n, _: sys.exit(128 + n))
    try:
        bin_dir = os.path.join(work, "bin")
        os.makedirs(bin_dir)
        Tools.runner = compile_c(bin_dir, "runner", RUNNER)
        Tools.floor = compile_c(bin_dir, "floor", FLOOR)
        Tools.busy = compile_c(bin_dir, "busy", BUSY)
        Tools.taskset = a.taskset
        Tools.synced = None if a.unsynced_input else work
        for name in only:
            cases[name](a, work, rec)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    took = time.time() - started
    print("\nMachine: %s" % about)
    print_tables(a, rec)
    print("\nThe whole run took %d min %02d s." % (took // 60, took % 60))


if __name__ == "__main__":
    main()
