"""Command line of the exchange simulator:

    python3 -m exchange --line PATH [--alarms BITS] [--no-stdin]

Connects to the board's line port, sends its line state and idle on every
circuit, and prints one line per frame in either direction ("t=SECONDS
board cas c=05 abcd=9", "t=... board line alarms=02(RMFA) l1=1", ...).
Commands on standard input, one per line, are in HELP."""

import argparse
import signal
import sys
import threading
import time

from . import family_a
from . import family_b
from . import line as ln
from . import register
from . import registers
from .core import Exchange

HELP = """commands (one per line on standard input):
  line BITS [L1]        the line state the board sees (alarm bits, hex: 40 LOS, 20 AIS, 10 RA, 08 TS16 AIS,
                        04 LFA, 02 RMFA, 01 MFA); also: clean, los
  abcd C CODE           the ABCD code (decimal) the exchange sends on circuit C
  all CODE              the same on every circuit
  play C CODE:MS ...    timed codes on circuit C (each held MS milliseconds)
  tone C HEX            an R2 tone on circuit C (00 off)
  key C K 1|0           a DTMF key pressed or released on circuit C
  show                  the board's code on every circuit and its line state
  quit
""" + family_a.HELP + "\n" + family_b.HELP + "\n" + register.HELP + registers.HELP


def show_text(ex):
    codes = " ".join("--" if b is None else f"{b:02d}" for b in ex.board)
    st = ex.board_state
    state = "none" if st is None else f"alarms={st[0]:02x}({ln.alarm_text(st[0])}) l1={st[1]}"
    return f"board abcd {codes} line {state}"


def command(ex, line, out):
    w = line.split()
    if not w:
        return True
    c = w[0]
    try:
        if c == "line":
            ex.line(int(w[1], 16), int(w[2]) if len(w) > 2 else 1)
        elif c == "clean":
            ex.line(0)
        elif c == "los":
            ex.line(ln.LOS, 0)
        elif c == "abcd":
            ex.abcd(int(w[1]), int(w[2]))
        elif c == "all":
            ex.abcd_all(int(w[1]))
        elif c == "play":
            steps = []
            for s in w[2:]:
                code, ms = s.split(":")
                steps.append((int(code), int(ms) / 1000.0))
            ex.play(int(w[1]), steps)
        elif c == "tone":
            ex.tone(int(w[1]), int(w[2], 16))
        elif c == "key":
            ex.key(int(w[1]), w[2], w[3] == "1")
        elif c == "show":
            out(show_text(ex))
        elif c == "quit":
            return False
        elif not (family_a.command(ex, w, out) or family_b.command(ex, w, out)
                  or register.command(ex, w, out) or registers.command(ex, w, out)):
            out(HELP)
    except (ValueError, IndexError, ConnectionError, OSError) as e:
        out(f"error: {e}")
    return True


def main(argv=None):
    p = argparse.ArgumentParser(prog="exchange", description="R2 exchange on the simulated board's line port",
                                epilog=HELP, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("--line", required=True, help="the board's line socket (sim.line_socket)")
    p.add_argument("--alarms", type=lambda v: int(v, 16), default=0, help="line state to start with (hex)")
    p.add_argument("--timeout", type=float, default=10.0, help="seconds to wait for the line socket")
    p.add_argument("--no-stdin", action="store_true", help="read no commands (run in the background)")
    args = p.parse_args(argv)
    lock = threading.Lock()

    def out(text):
        with lock:
            print(text, flush=True)

    ex = Exchange(log=out)
    try:
        ex.connect(args.line, timeout=args.timeout, line_bits=args.alarms)
    except OSError as e:
        out(f"exchange: cannot connect to {args.line}: {e}")
        return 2
    stop = threading.Event()
    for s in (signal.SIGTERM, signal.SIGINT):
        signal.signal(s, lambda *_: stop.set())

    def watch():
        while not stop.is_set():
            if ex.failed:
                stop.set()
            time.sleep(0.2)

    threading.Thread(target=watch, daemon=True).start()
    if not args.no_stdin:
        def reader():
            for text in sys.stdin:
                if not command(ex, text, out):
                    break
            stop.set()
        threading.Thread(target=reader, daemon=True).start()
    stop.wait()
    ex.close()
    return 1 if ex.failed else 0
