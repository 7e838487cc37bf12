"""The exchange's compelled MFC-R2 register on one circuit, on either side,
written from the register-signalling description and sim/LINE_PORT.md (R2
tone frames: signal number in bits 7-4, bit 3 set for a forward signal).

Every signal is compelled: the outgoing register holds its forward tone until
the other side's backward signal is steady, then stops it; it sends the next
forward signal once the backward tone has ended. The incoming register
answers each forward signal with a backward one and holds it until the
forward tone ends. A pulsed signal is sent for a given time instead, whatever
the other side does.

    reg = Register(5, OUTGOING, [5, 3, 1], start_on_abcd=13)  # digits 5, 3, then category II-1
    ex.attach(reg, [5])
    ex.abcd(5, 1)                                              # seize; the board's 13 starts the register
    reg.wait_done(10)
    reg.received                                               # the board's backward signals: [1, 3, 6]

    reg = Register(8, INCOMING, [1, 3, pulsed(6, 0.15)])       # A-1, A-3, then B-6 pulsed

A country's register comes on top of this one: it overrides next_forward()
(what the outgoing register sends after a backward signal) or answer() (what
the incoming register answers to a forward signal), and may send() and
stop() on its own, e.g. a pulsed signal after a time-out of its own.
"""

import threading
import time
from collections import namedtuple

from .core import FarEnd

OUTGOING = "outgoing"  # sends forward signals (the board is the incoming register)
INCOMING = "incoming"  # answers forward signals with backward ones (the board is the outgoing register)

# A signal to send: its number (1..15; digit 0 is 10), its direction, and
# how long it sounds when it is pulsed (None: compelled).
Signal = namedtuple("Signal", "number forward pulse")


def fwd(n, pulse=None):
    return Signal(n, True, pulse)


def bck(n, pulse=None):
    return Signal(n, False, pulse)


def pulsed(n, seconds, forward=False):
    return Signal(n, forward, seconds)


def tone_of(sig):
    if not 1 <= sig.number <= 15:
        raise ValueError(f"signal {sig.number}")
    return sig.number << 4 | (0x08 if sig.forward else 0)


def signal_of(tone):
    """(number, forward) of a tone byte; None for no signal."""
    return None if tone >> 4 == 0 else (tone >> 4, bool(tone & 0x08))


class Register(FarEnd):
    def __init__(self, circuit, side, script=(), start_on_abcd=None, log=None):
        if side not in (OUTGOING, INCOMING):
            raise ValueError(f"side {side}")
        self.circuit, self.side = circuit, side
        self.script = list(script)
        self.start_on_abcd = start_on_abcd
        self.log = log
        self.ex = None
        self.received = []      # the board's signal numbers, in order
        self.sent = []          # the numbers this register sent
        self.history = []       # (t, what, tone): sent, stopped, board, board-ended
        self.started = False
        self.done = False
        self.own = 0            # the tone this register sends now (0: none)
        self.board_tone_now = 0
        self._index = 0
        self._answered = False  # outgoing: the current signal's answer is in
        self._pulse_seq = 0
        self._cv = threading.Condition()

    # ------------------------------------------------------------ what comes next (overridable)

    def _script_next(self):
        if self._index >= len(self.script):
            return None
        s = self.script[self._index]
        self._index += 1
        return s

    def next_forward(self, backward):
        """Outgoing: the forward signal after the backward signal number given
        (None: the first one); None ends the register."""
        return self._as_signal(self._script_next(), forward=True)

    def answer(self, forward):
        """Incoming: the backward signal that answers the forward signal
        number given; None: no answer (the register is over). A country's
        register that overrides it also overrides script_over()."""
        return self._as_signal(self._script_next(), forward=False)

    @staticmethod
    def _as_signal(s, forward):
        if s is None or isinstance(s, Signal):
            return s
        return Signal(int(s), forward, None)

    # ------------------------------------------------------------ sending

    def start(self):
        """The outgoing register sends its first signal."""
        with self._cv:
            if self.started:
                return
            self.started = True
        if self.side == OUTGOING:
            self._send_next(None)

    def send(self, sig):
        """A tone from now on; a pulsed one stops after its time."""
        tone = tone_of(sig)
        with self._cv:
            self.own = tone
            self.sent.append(sig.number)
            self._pulse_seq += 1
            seq = self._pulse_seq
            self._answered = False
        self._record("sent", tone)
        if sig.pulse is None:
            self.ex.tone(self.circuit, tone)
            return
        # A pulse's two ends carry their times, so the board hears its length
        # however late either frame gets there.
        t = self.ex.clock()
        self.ex.tone(self.circuit, tone, at=t)
        self.ex.at(t + sig.pulse, lambda: self._pulse_over(seq, t + sig.pulse))

    def stop(self, at=None):
        with self._cv:
            if not self.own:
                return
            self.own = 0
        self._record("stopped", 0)
        self.ex.tone(self.circuit, 0, at=at)

    def _pulse_over(self, seq, at):
        with self._cv:
            if seq != self._pulse_seq:
                return
        self.stop(at=at)
        if self.side == OUTGOING and self._answered and not self.board_tone_now:
            self._send_next(self.received[-1] if self.received else None)

    def _send_next(self, backward):
        sig = self.next_forward(backward)
        if sig is None:
            self._finish()
            return
        self.send(sig)

    def _finish(self):
        with self._cv:
            self.done = True
            self._cv.notify_all()
        self._note("register over")

    def wait_done(self, timeout=10.0):
        deadline = time.monotonic() + timeout
        with self._cv:
            while not self.done:
                left = deadline - time.monotonic()
                if left <= 0:
                    return False
                self._cv.wait(left)
            return True

    # ------------------------------------------------------------ the board's side

    def attached(self, ex, circuits):
        self.ex = ex

    def board_abcd(self, ex, circuit, code, t):
        if circuit == self.circuit and self.start_on_abcd is not None and code == self.start_on_abcd:
            self.start()

    def board_tone(self, ex, circuit, tone, t):
        if circuit != self.circuit:
            return
        with self._cv:
            self.board_tone_now = tone
            self._cv.notify_all()
        sig = signal_of(tone)
        if sig is None:
            self._record("board-ended", 0)
            self._board_ended()
            return
        number, forward = sig
        with self._cv:
            self.received.append(number)
            self._cv.notify_all()
        self._record("board", tone)
        if self.done:
            return
        if self.side == OUTGOING and not forward:
            # The answer: stop the forward tone (a pulsed one may have gone already).
            with self._cv:
                self._answered = True
            self.stop()
        elif self.side == INCOMING and forward:
            reply = self.answer(number)
            if reply is None:
                self._finish()
                return
            self.send(reply)

    def _board_ended(self):
        if self.side == OUTGOING:
            with self._cv:
                answered, own = self._answered, self.own
            if answered and not own and not self.done:
                self._send_next(self.received[-1] if self.received else None)
        else:
            # The forward tone ended: a compelled answer goes too.
            self.stop()
            if not self.done and self.script_over():
                self._finish()

    def script_over(self):
        """Incoming: the register is over once the forward tone that its last
        answer answered has ended."""
        return self._index >= len(self.script)

    # ------------------------------------------------------------ records

    def _record(self, what, tone):
        with self._cv:
            self.history.append((self.ex.now() if self.ex else 0.0, what, tone))
            self._cv.notify_all()

    def _note(self, text):
        if self.log:
            self.log(f"register c={self.circuit:02d} {text}")
        elif self.ex:
            self.ex._note(f"register c={self.circuit:02d} {text}")

    def text(self):
        rec = ",".join(str(n) for n in self.received) or "-"
        sent = ",".join(str(n) for n in self.sent) or "-"
        return f"register c={self.circuit:02d} {self.side} sent={sent} received={rec} done={int(self.done)}"


# ---------------------------------------------------------------- command line

HELP = """compelled registers:
  register C in|out SIGNALS [start=CODE]
                        a compelled register on circuit C: out sends the forward SIGNALS (the
                        first when the board sends ABCD CODE, or on regstart), each held until
                        the board's backward signal; in answers each forward signal of the board
                        with the next backward one, held until the forward tone ends. SIGNALS:
                        1,1,3,6; 6p150 sends signal 6 pulsed for 150 ms
  regstart C            the outgoing register on C sends its first signal
  regshow               every register: what it sent and received
"""

SIDES = {"in": INCOMING, "out": OUTGOING}


def signals_of(text, forward):
    """SIGNALS of the register command: numbers, NpMS for a pulsed one."""
    out = []
    for item in text.split(","):
        n, sep, ms = item.partition("p")
        num = int(n)
        if not 1 <= num <= 15:
            raise ValueError(f"signal {num}: 1..15")
        out.append(Signal(num, forward, int(ms) / 1000.0) if sep else num)
    return out


def registers(ex):
    """The registers the command line attached, one per circuit at the most."""
    regs = getattr(ex, "registers", None)
    if regs is None:
        regs = ex.registers = {}
    return regs


def command(ex, w, out):
    """One command line for the registers; False when the word is not one of ours."""
    c = w[0]
    if c == "register":
        if w[2] not in SIDES:
            raise ValueError(f"side {w[2]}: in or out")
        side = SIDES[w[2]]
        start = None
        for item in w[4:]:
            k, _, v = item.partition("=")
            if k != "start":
                raise ValueError(f"unknown register option {item}")
            start = int(v)
        reg = Register(int(w[1]), side, signals_of(w[3], side == OUTGOING), start_on_abcd=start)
        regs = registers(ex)
        if reg.circuit in regs:
            ex.detach(regs[reg.circuit])
        regs[reg.circuit] = ex.attach(reg, [reg.circuit])
    elif c == "regstart":
        reg = registers(ex).get(int(w[1]))
        if reg:
            reg.start()
    elif c == "regshow":
        for _, reg in sorted(registers(ex).items()):
            out(reg.text())
    else:
        return False
    return True
