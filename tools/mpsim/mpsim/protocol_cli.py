"""The MP mode of the simulator's command line: registers the board, keeps it
alive and prints every MP message in both directions, decoded."""

import signal
import sys
import threading
import time

from . import pri_cli
from . import protocol as pr
from . import r2_cli
from . import settings as settings_mod
from . import transport as tp

HELP = """commands (one per line on standard input):
  status [PORT]         STATUS_CMD
  poll [PORT]           KEEP_ALIVE_CMD
  silent on|off         stop / resume answering and polling (the board's keep-alive watch runs out)
  date                  BOARD_SETTINGS_CMD with this machine's time of day
  settings HEX          BOARD_SETTINGS_CMD with these raw elements
  pri ITEM ...          BOARD_SETTINGS_CMD of the PRI board with these elements, in order:
                          line=user|network  crc4=on|off  time  gain=HEX
                          clock=master|slave  trace=FLAG,...|HHHH  (flags brd all l1 l2 l3,
                          none: trace=off; or the two octets in hex)
                        clock and trace go into one nested element; "pri all" sends the
                        full set the MP sends after registration
  restart               RESTART_CMD identified by the MP's address
  upgrade IP FILE       UPGRADE_CMD
  send HEX              an MP message exactly as given (header included)
  quit
""" + pri_cli.HELP + "\n" + r2_cli.HELP


def pri_trace_arg(value):
    """trace=... of the pri command: flag names, "off", or the two octets in hex."""
    if value == "off":
        return pr.pri_trace_octets(())
    if len(value) == 4 and all(c in "0123456789abcdefABCDEF" for c in value):
        return bytes.fromhex(value)
    return pr.pri_trace_octets(value.split(","))


def pri_elements(mp, items):
    """The elements of a pri command line."""
    out, clock, trace = b"", None, None
    for item in items:
        key, _, value = item.partition("=")
        if key == "all":
            out += pr.pri_settings_elements(line_side=mp.line_side, crc4=mp.crc4, trace=mp.pri_trace)
        elif key == "line":
            out += pr.pri_line_side(value)
        elif key == "crc4":
            out += pr.pri_crc4({"on": True, "off": False}[value])
        elif key == "time":
            out += pr.date_time_element()
        elif key == "gain":
            out += pr.ie(pr.PRI_IE_GAIN, bytes.fromhex(value))
        elif key == "clock":
            clock = {"master": True, "slave": False}[value]
        elif key == "trace":
            trace = pri_trace_arg(value)
        else:
            raise ValueError(f"unknown pri item {item!r}")
    if clock is not None or trace is not None:
        out += pr.pri_sub(clock, trace)
    return out


def _command(mp, line, out, mp_ip):
    w = line.split()
    if not w:
        return True
    c = w[0]
    try:
        port = int(w[1]) if len(w) > 1 and c in ("status", "poll") else 0
        if c == "status":
            mp.send(pr.status_request(mp.port_id(port)))
        elif c == "poll":
            mp.poll(port)
        elif c == "silent":
            mp.silent = w[1] == "on"
            out(f"mpsim: silent {'on' if mp.silent else 'off'}")
        elif c == "date":
            mp.send(pr.date_time(mp.port_id(0)))
        elif c == "settings":
            mp.send(pr.board_settings(mp.port_id(0), bytes.fromhex("".join(w[1:]))))
        elif c == "pri":
            mp.send(pr.board_settings(mp.port_id(0), pri_elements(mp, w[1:])))
        elif c == "restart":
            mp.send(pr.restart(mp_ip=mp_ip))
        elif c == "upgrade":
            mp.send(pr.upgrade_request(mp.port_id(0), w[1], w[2]))
        elif c == "send":
            mp.send(bytes.fromhex("".join(w[1:])))
        elif c == "quit":
            return False
        elif mp.board_kind == "pri" and pri_cli.command(mp, w, out):
            pass
        elif not r2_cli.command(mp, w, out):
            out(HELP)
    except (ValueError, IndexError, KeyError) as e:
        out(f"error: {e}")
    return True


def cmd_mp(args):
    lock = threading.Lock()

    def out(text):
        with lock:
            print(f"{time.strftime('%H:%M:%S')} {text}", flush=True)

    values = settings_mod.load(args.config) if args.config else dict(settings_mod.DEFAULTS)
    local = args.local or values.get("net.mp_addr") or "127.0.0.2"
    board = args.board or values.get("net.board_addr") or "127.0.0.1"
    keys = tp.Keys(values)
    mp = pr.MpSim(local=(local, args.port), board=(board, args.board_port), keys=keys,
                  nation_code=args.nation, system_id=args.system, log=out,
                  pri_settings=not args.no_pri_settings, line_side=args.line_side,
                  pri_trace=pri_trace_arg(args.pri_trace), crc4=args.crc4 == "on")
    pri_cli.attach(mp, side=args.line_side, policy=args.pri_answer, hold=args.pri_hold, log=out)
    if not args.no_r2_settings:
        r2_cli.attach(mp, circuits=args.r2_circuits, did=args.r2_did, crc4=args.crc4 == "on", side=args.line_side)
    mp.start()
    mp.keepalive_every(args.keepalive)
    out(f"mpsim MP on {local}:{args.port}, board {board}:{args.board_port}; keep-alive every {args.keepalive} s")
    stop = threading.Event()
    for s in (signal.SIGTERM, signal.SIGINT):
        signal.signal(s, lambda *_: stop.set())
    if args.no_stdin:
        stop.wait()
    else:
        reader = threading.Thread(target=lambda: [None for line in sys.stdin if _command(mp, line, out, local)]
                                  or stop.set(), daemon=True)
        reader.start()
        stop.wait()
    mp.close()
    return 0


def register_cli(sub):
    import argparse
    p = sub.add_parser("mp", help="MP: register the board, keep it alive, print every message decoded",
                       epilog=HELP, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("--config", help="the board's settings file (addresses, integrity-code keys)")
    p.add_argument("--local", help="the MP's address (default net.mp_addr, else 127.0.0.2)")
    p.add_argument("--port", type=int, default=tp.UDP_PORT)
    p.add_argument("--board", help="the board's address (default net.board_addr, else 127.0.0.1)")
    p.add_argument("--board-port", type=int, default=tp.UDP_PORT)
    p.add_argument("--keepalive", type=float, default=10.0, help="seconds between polls (0: none)")
    p.add_argument("--nation", type=lambda v: int(v, 0), default=0x82FF, help="nation code of the reply")
    p.add_argument("--system", type=int, default=pr.SYSTEM_ID_LARGE_HOST, help="host system id: 7 or 9")
    p.add_argument("--no-stdin", action="store_true", help="read no commands (run in the background)")
    p.add_argument("--line-side", choices=sorted(pr.LINE_SIDES), default="user",
                   help="the board's line side in the settings after registration")
    p.add_argument("--crc4", choices=("on", "off"), default="on", help="CRC4 in those settings")
    p.add_argument("--pri-trace", default="off",
                   help="trace switches in those settings: flags brd,all,l1,l2,l3, off, or HHHH")
    p.add_argument("--no-pri-settings", action="store_true",
                   help="send a PRI board no settings after its registration")
    p.add_argument("--pri-answer", choices=("answer", "ring", "reject", "ignore"), default="answer",
                   help="what the PRI board's incoming calls get (see the policy command)")
    p.add_argument("--pri-hold", type=float, default=None,
                   help="seconds after which the MP clears an answered incoming PRI call (default: never)")
    p.add_argument("--no-r2-settings", action="store_true",
                   help="send an R2 board no settings and no trunk configuration after its registration")
    p.add_argument("--r2-circuits", default="all",
                   help="the R2 board's circuits that get a trunk configuration (all, 5, 0-4, 3,7,9-11)")
    p.add_argument("--r2-did", type=int, default=4, help="address digits of an incoming R2 call")
    p.set_defaults(func=cmd_mp)
