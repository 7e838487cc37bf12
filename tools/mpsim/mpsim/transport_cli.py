"""Transport commands of the MP simulator's command line."""

import sys
import threading

from . import transport as tp


def _add_common(p):
    p.add_argument("--config", help="the board's settings file (integrity-code masks and seeds, addresses)")


def _keys(args):
    return tp.Keys.from_file(args.config) if args.config else tp.Keys()


def cmd_checkcode(args):
    """Lines "SEED FULL PACKET" (hex, 0/1, hex) in, "CHECKSUM CODE" (hex) out.
    SEED "@a.b.c.d" takes seed and coverage from the packet as a receiver
    does for a datagram from that address; the line then ends in the seed."""
    keys = _keys(args)
    for line in sys.stdin:
        parts = line.split()
        if len(parts) != 3:
            continue
        pkt = bytes.fromhex(parts[2])
        extra = ""
        if parts[0].startswith("@"):
            seed, full = tp.seed_and_mode(pkt, parts[0][1:], keys, receiving=True)
            extra = f" {seed:08x} {int(full)}"
        else:
            seed, full = int(parts[0], 16), parts[1] != "0"
        print(f"{tp.hdr_checksum(pkt):04x} {tp.check_code(pkt, seed, full, keys):04x}{extra}", flush=True)
    return 0


IMPAIR_FIELDS = ("drop", "dup", "reorder", "corrupt", "delay_ms")

HELP = """commands (one per line on standard input):
  send HEX            reliable MP data packet (type 0x21) with this payload
  sendu HEX           the same, unreliable
  raw HEX             a datagram exactly as given
  ack SEQ | nak SEQ   an ACK or NAK naming SEQ
  naknext N           answer the next N valid reliable packets with a NAK
  withhold N          answer the next N reliable packets with nothing (-1: all)
  dropnext tx|rx N    drop the next N packets of that direction
  corruptnext tx|rx N damage the next N packets of that direction
  tx|rx FIELD VALUE   set an impairment: drop, dup, reorder, corrupt (0..1), delay_ms
  stats               counters so far
  quit"""


def _command(t, line, out):
    w = line.split()
    if not w:
        return True
    c = w[0]
    try:
        if c == "send":
            t.send(bytes.fromhex("".join(w[1:])))
        elif c == "sendu":
            t.send(bytes.fromhex("".join(w[1:])), reliable=False)
        elif c == "raw":
            t.send_raw(bytes.fromhex("".join(w[1:])))
        elif c in ("ack", "nak"):
            t.send_ack(int(w[1], 0), nak=c == "nak")
        elif c == "naknext":
            t.nak_next = int(w[1])
        elif c == "withhold":
            t.withhold_acks = int(w[1])
        elif c in ("dropnext", "corruptnext"):
            imp = t.tx if w[1] == "tx" else t.rx
            setattr(imp, c.replace("next", "_next"), int(w[2]))
        elif c in ("tx", "rx") and len(w) == 3 and w[1] in IMPAIR_FIELDS:
            imp = t.tx if c == "tx" else t.rx
            setattr(imp, w[1], int(w[2]) if w[1] == "delay_ms" else float(w[2]))
        elif c == "stats":
            out(" ".join(f"{k}={v}" for k, v in sorted(t.stats.items())))
        elif c == "quit":
            return False
        else:
            out(HELP)
    except (ValueError, IndexError) as e:
        out(f"error: {e}")
    return True


def cmd_transport(args):
    lock = threading.Lock()

    def out(text):
        with lock:
            print(text, flush=True)

    t = tp.Transport(local_addr=args.local, local_port=args.port, board=(args.board, args.board_port),
                     keys=_keys(args), rng_seed=args.seed, log=out if args.verbose else None,
                     max_fail=args.max_fail,
                     on_message=lambda m: out(f"MSG from {m.src[0]}:{m.src[1]} type {m.hdr.type:#04x} "
                                              f"seq {m.hdr.seq} len {len(m.payload)} {m.payload.hex()}"))
    for d in ("tx", "rx"):
        imp = getattr(t, d)
        for f in IMPAIR_FIELDS:
            v = getattr(args, f"{d}_{f}")
            if v is not None:
                setattr(imp, f, v)
    t.start()
    out(f"mpsim transport on {t.local[0]}:{t.local[1]}, board {args.board}:{args.board_port}")
    try:
        for line in sys.stdin:
            if not _command(t, line, out):
                break
    except KeyboardInterrupt:
        pass
    t.close()
    out(" ".join(f"{k}={v}" for k, v in sorted(t.stats.items())))
    return 0


def register_cli(sub):
    p = sub.add_parser("checkcode", help="header checksum and integrity code of packets read from stdin")
    _add_common(p)
    p.set_defaults(func=cmd_checkcode)

    p = sub.add_parser("transport", help="MP transport endpoint; commands on stdin, traffic on stdout",
                       epilog=HELP, formatter_class=__import__("argparse").RawDescriptionHelpFormatter)
    _add_common(p)
    p.add_argument("--local", default="127.0.0.2", help="the simulator's (the MP's) address")
    p.add_argument("--port", type=int, default=tp.UDP_PORT)
    p.add_argument("--board", default="127.0.0.1", help="the board's address")
    p.add_argument("--board-port", type=int, default=tp.UDP_PORT)
    p.add_argument("--seed", type=int, default=None, help="random seed of the impairments")
    p.add_argument("--max-fail", type=int, default=None,
                   help="at most this many dropped or damaged attempts per reliable packet")
    p.add_argument("-v", "--verbose", action="store_true", help="print every packet")
    for d in ("tx", "rx"):
        for f in IMPAIR_FIELDS:
            p.add_argument(f"--{d}-{f.replace('_', '-')}", dest=f"{d}_{f}",
                           type=int if f == "delay_ms" else float, default=None)
    p.set_defaults(func=cmd_transport)
