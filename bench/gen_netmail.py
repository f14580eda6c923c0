#!/usr/bin/env python3
"""Writes a netmail folder of generated stored messages (FTS-0001 layout),
as a mail editor or tosser leaves them: <n>.msg from 2 on (message 1 stays
free, as tossers keep it), each with INTL, MSGID and a short body.

usage: gen_netmail.py DIR COUNT [--nodes N] [--zone Z] [--net NET]
                      [--attr HEX] [--from-net NET] [--body-lines L]
                      [--listed NODELIST]
Destinations cycle over N nodes of net NET in zone Z; origins are nodes of
net FROM-NET. With --listed, both are taken from the plain node lines of an
FTS-0005 nodelist instead: the first N of zone Z are the destinations, the
next 50 the origins, so that every address is listed there. The attribute
word defaults to 0x0101 (private, local)."""
import argparse
import os
import struct


def header(frm, to, subj, onode, dnode, onet, dnet, attr):
    def text(s, n):
        b = s.encode("latin-1")[: n - 1]
        return b + b"\0" * (n - len(b))
    date = text("05 Mar 26  14:02:09", 20)
    packed = struct.pack(">I", ((46 << 9 | 3 << 5 | 5) << 16) | (14 << 11 | 2 << 5 | 4))
    return (text(frm, 36) + text(to, 36) + text(subj, 72) + date +
            struct.pack("<HHHHHH", 0, dnode, onode, 0, onet, dnet) +
            packed + packed + struct.pack("<HHH", 0, attr, 0))


def listed_nodes(path, zone):
    """The zone:net/node of the plain node lines (no keyword) of zone `zone`
    of an FTS-0005 nodelist, in list order."""
    out, z, net = [], 0, 0
    with open(path, "rb") as f:
        for raw in f:
            line = raw.decode("latin-1").strip()
            if not line or line.startswith(";") or line.startswith("\x1a"):
                continue
            fields = line.split(",")
            if len(fields) < 2 or not fields[1].isdigit():
                continue
            key, num = fields[0].lower(), int(fields[1])
            if key == "zone":
                z, net = num, num
            elif key in ("region", "host"):
                net = num
            elif key == "" and z == zone:
                out.append((z, net, num))
    return out


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("dir")
    ap.add_argument("count", type=int)
    ap.add_argument("--nodes", type=int, default=300)
    ap.add_argument("--zone", type=int, default=2)
    ap.add_argument("--net", type=int, default=250)
    ap.add_argument("--from-net", type=int, default=250)
    ap.add_argument("--attr", type=lambda s: int(s, 0), default=0x0101)
    ap.add_argument("--body-lines", type=int, default=8)
    ap.add_argument("--listed")
    a = ap.parse_args()
    os.makedirs(a.dir, exist_ok=True)
    if a.listed:
        nodes = listed_nodes(a.listed, a.zone)
        if len(nodes) < a.nodes + 50:
            raise SystemExit("gen_netmail: %s lists only %d plain nodes in zone %d"
                             % (a.listed, len(nodes), a.zone))
        dests, origs = nodes[:a.nodes], nodes[a.nodes:a.nodes + 50]
    else:
        dests = [(a.zone, a.net, 1 + n) for n in range(a.nodes)]
        origs = [(a.zone, a.from_net, 1000 + n) for n in range(50)]
    for i in range(a.count):
        dzone, dnet, dnode = dests[i % len(dests)]
        ozone, onet, onode = origs[i % len(origs)]
        body = b"\x01INTL %d:%d/%d %d:%d/%d\r" % (dzone, dnet, dnode, ozone, onet, onode)
        body += b"\x01MSGID: %d:%d/%d %08x\r" % (ozone, onet, onode, i)
        body += b"\x01PID: gen_netmail\r"
        for line in range(a.body_lines):
            body += b"Line %d of generated message %d, some words to pack.\r" % (line, i)
        data = header("Sender %d" % onode, "Sysop %d" % dnode, "Test %d" % i,
                      onode, dnode, onet, dnet, a.attr) + body + b"\0"
        with open(os.path.join(a.dir, "%d.msg" % (i + 2)), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main()
