"""The exchange: one connection to the board's line port, the line state and
ABCD codes it sends, and everything the board sends, recorded with times.

Script use:

    with Exchange(log=print) as ex:
        ex.connect("/tmp/x/line.sock")          # sends a clean line and idle on every circuit
        ex.wait_board_all(9, timeout=5)         # the board idles every circuit
        ex.abcd(5, 1)                           # seize circuit 5
        ex.line(LOS)                            # loss of signal
        ex.wait_board_line(RMFA, RMFA, 5)       # the board's remote multiframe alarm
        ex.play(5, [(9, 0.06), (1, 0.04)] * 3)  # timed codes (a pulse train, a metering pulse)

Codes go out as timed CAS, stamped with the time they were meant for, so
the board's framer keeps each code for as long as the exchange held it even
when the frame, or the exchange's own timer, runs late. The other way the
exchange asks for timing: the board's codes come stamped with its scan
count, and board_runs() measures each code's length from those stamps,
in the board's scans, however late they arrive here.

What a country's far end does goes into a FarEnd attached to the exchange;
its hooks see each board signal as it arrives and may answer at once or
schedule with after().
"""

import heapq
import itertools
import select
import socket
import threading
import time
from collections import namedtuple

from . import line as ln

# One thing the board sent: t seconds since connect, kind "cas", "line",
# "tone", "dtmf", "dchannel" or "bdata", the circuit (None for the line
# state), the value (ABCD code, (alarm bits, layer 1), tone byte, ...), and
# for a timed CAS the board's stamp (microseconds of its scans, wrapping at
# 2^32; None when plain).
Event = namedtuple("Event", "t kind circuit value stamp", defaults=(None,))

# A code the board held: the code, seconds held, when it came (seconds since
# connect), and whether the length is the board's own (from its stamps at
# both ends) rather than the frames' arrival here. The last run is still
# held: its length is up to now, by arrival.
Run = namedtuple("Run", "code held start exact")


def runs_of(events, now):
    """The runs of a list of one circuit's CAS events, in arrival order."""
    out = []
    for i, e in enumerate(events):
        nxt = events[i + 1] if i + 1 < len(events) else None
        if nxt is not None and e.stamp is not None and nxt.stamp is not None:
            out.append(Run(e.value, ((nxt.stamp - e.stamp) & 0xFFFFFFFF) / 1e6, e.t, True))
        else:
            out.append(Run(e.value, (nxt.t if nxt is not None else now) - e.t, e.t, False))
    return out


class FarEnd:
    """The far end's behaviour on some circuits; every hook runs on one of
    the exchange's threads with no lock held, and may call the exchange."""

    def attached(self, ex, circuits):
        pass

    def board_abcd(self, ex, circuit, code, t):
        pass

    def board_tone(self, ex, circuit, tone, t):
        pass

    def board_line(self, ex, bits, l1, t):
        pass


class Exchange:
    def __init__(self, log=None, clock=time.monotonic):
        self.log = log
        self.clock = clock
        self.sock = None
        self.t0 = clock()
        self.events = []                       # Event, in arrival order
        self.tx = [ln.IDLE] * ln.CIRCUITS      # the code the exchange sends per circuit
        self.tx_line = (0, 1)                  # the line state it sends
        self.board = [None] * ln.CIRCUITS      # the board's last code per circuit
        self.board_t = [None] * ln.CIRCUITS    # and when it came
        self.board_state = None                # the board's last (alarm bits, layer 1)
        self.board_tones = [0] * ln.CIRCUITS
        self.failed = None                     # why the connection ended, if it did
        self._farends = []                     # (FarEnd, set of circuits or None)
        self._cv = threading.Condition()
        self._send_mu = threading.Lock()
        self._jobs = []                        # (when, seq, fn)
        self._seq = itertools.count()
        self._stop = threading.Event()
        self._reader = None
        self._timer = threading.Thread(target=self._run_jobs, name="exchange-timer", daemon=True)
        self._timer.start()

    # ------------------------------------------------------------ life

    def now(self):
        return self.clock() - self.t0

    def connect(self, path, timeout=10.0, line_bits=0, l1=1):
        """Connects to the board's line port; the line state goes first, then
        every circuit's code."""
        deadline = time.monotonic() + timeout
        while True:
            s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
            try:
                s.connect(path)
                break
            except (FileNotFoundError, ConnectionRefusedError):
                s.close()
                if time.monotonic() > deadline:
                    raise
                time.sleep(0.05)
        self.sock = s
        self.t0 = self.clock()
        self._reader = threading.Thread(target=self._read, name="exchange-reader", daemon=True)
        self._reader.start()
        self._note(f"connected to {path}")
        self._send(ln.timing(True))
        self.line(line_bits, l1)
        for c in range(ln.CIRCUITS):
            self._send(ln.cas(c, self.tx[c]))
        return self

    def close(self):
        self._stop.set()
        with self._cv:
            self._cv.notify_all()
        if self.sock:
            try:
                self.sock.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass
            self.sock.close()
        if self._reader:
            self._reader.join(2)
        self._timer.join(2)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    # ------------------------------------------------------------ sending

    def _send(self, data):
        with self._send_mu:
            if not self.sock:
                raise ConnectionError("not connected")
            self.sock.sendall(data)

    def line(self, bits, l1=1):
        """The line state the board's framer sees (alarm bits, layer 1)."""
        f = ln.line_state(bits, l1)
        self.tx_line = (bits, l1)
        self._note(f"exchange line alarms={bits:02x}({ln.alarm_text(bits)}) l1={l1}")
        self._send(f)

    def abcd(self, circuit, code, at=None):
        """The ABCD code the exchange sends on a circuit from now on, or from
        at (a time of the clock, for a step scheduled with at())."""
        f = ln.timed_cas(circuit, code, self.clock() if at is None else at)
        self.tx[circuit] = code
        self._note(f"exchange cas c={circuit:02d} abcd={code}")
        self._send(f)

    def abcd_all(self, code):
        for c in range(ln.CIRCUITS):
            self.abcd(c, code)

    def tone(self, circuit, tone, at=None):
        """An R2 tone on the circuit from now on (0: off); with at (a time of
        the clock) a timed tone, which the board hears for as long as it was
        meant to sound (a pulsed signal)."""
        f = ln.r2_tone(circuit, tone) if at is None else ln.timed_r2_tone(circuit, tone, at)
        self._note(f"exchange tone c={circuit:02d} tone={tone:02x}")
        self._send(f)

    def key(self, circuit, key, pressed, at=None):
        """A DTMF key pressed or released, stamped with its send time (now,
        or at, a time of the clock): the board hears it as long as it was
        held, however late the frames run."""
        f = ln.timed_dtmf(circuit, key, pressed, self.clock() if at is None else at)
        self._note(f"exchange dtmf c={circuit:02d} key={key} {'press' if pressed else 'release'}")
        self._send(f)

    def play(self, circuit, steps, then=None, delay=0.0, go_on=None):
        """Timed codes on one circuit from delay seconds on: each (code,
        seconds) is sent, then held for its time, on a schedule fixed at the
        start (a late step does not shift the ones after it); then() runs
        after the last. go_on(), when given, is asked before each step and
        ends the play when false. Returns at once."""
        steps = list(steps)
        times = [self.clock() + delay]
        for _, hold in steps:
            times.append(times[-1] + hold)

        def step(i):
            if go_on and not go_on():
                return
            if i == len(steps):
                if then:
                    then()
                return
            self.abcd(circuit, steps[i][0], at=times[i])
            self.at(times[i + 1], lambda: step(i + 1))

        self.at(times[0], lambda: step(0))

    def after(self, delay, fn):
        """Runs fn on the exchange's timer thread delay seconds from now."""
        self.at(self.clock() + delay, fn)

    def at(self, when, fn):
        """Runs fn on the exchange's timer thread at when (a time of the clock)."""
        with self._cv:
            heapq.heappush(self._jobs, (when, next(self._seq), fn))
            self._cv.notify_all()

    # ------------------------------------------------------------ far ends

    def attach(self, farend, circuits=None):
        """A far end for these circuits (None: all)."""
        cs = None if circuits is None else set(circuits)
        with self._cv:
            self._farends.append((farend, cs))
        farend.attached(self, cs)
        return farend

    def detach(self, farend):
        with self._cv:
            self._farends = [(f, cs) for f, cs in self._farends if f is not farend]

    def farends(self):
        """The far ends attached, in the order they came."""
        with self._cv:
            return [f for f, _ in self._farends]

    def _farends_for(self, circuit):
        with self._cv:
            return [f for f, cs in self._farends if cs is None or circuit is None or circuit in cs]

    # ------------------------------------------------------------ what the board sends

    def board_abcd(self, circuit):
        with self._cv:
            return self.board[circuit]

    def board_history(self, circuit=None, kind="cas"):
        """(t, value) of the board's frames of one kind, for one circuit or all."""
        with self._cv:
            return [(e.t, e.value) for e in self.events
                    if e.kind == kind and (circuit is None or e.circuit == circuit)]

    def board_runs(self, circuit, since=0.0):
        """The board's codes on the circuit from time since on, as Run."""
        with self._cv:
            evs = [e for e in self.events if e.kind == "cas" and e.circuit == circuit and e.t >= since]
            return runs_of(evs, self.now())

    def wait(self, pred, timeout=10.0):
        """Waits until pred() holds (checked whenever the board sent something); its value, or None."""
        deadline = time.monotonic() + timeout
        with self._cv:
            while True:
                v = pred()
                if v:
                    return v
                left = deadline - time.monotonic()
                if left <= 0 or self._stop.is_set():
                    return None
                self._cv.wait(left)

    def wait_board_abcd(self, circuit, code, timeout=10.0):
        return self.wait(lambda: self.board[circuit] == code, timeout)

    def wait_board_all(self, code, timeout=10.0):
        return self.wait(lambda: all(b == code for b in self.board), timeout)

    def wait_board_line(self, mask, want, timeout=10.0):
        """Waits until the board's line-state alarm bits under mask equal want."""
        return self.wait(lambda: self.board_state is not None and self.board_state[0] & mask == want, timeout)

    def note(self, text):
        """A line of the log, stamped like the exchange's own."""
        self._note(text)

    def _note(self, text):
        if self.log:
            self.log(f"t={self.now():.3f} {text}")

    def _read(self):
        dec = ln.Decoder()
        try:
            while not self._stop.is_set():
                r, _, _ = select.select([self.sock], [], [], 0.5)
                if not r:
                    continue
                data = self.sock.recv(4096)
                if not data:
                    if not self._stop.is_set():
                        self.failed = "the board closed the line port"
                    break
                for ftype, payload in dec.feed(data):
                    self._frame(ftype, payload)
        except (OSError, ValueError, ln.FramingError) as e:
            if not self._stop.is_set():
                self.failed = str(e)
        if self.failed and not self._stop.is_set():
            self._note(f"line port: {self.failed}")
        with self._cv:
            self._cv.notify_all()

    def _frame(self, ftype, payload):
        t = self.now()
        kind = ln.TYPE_NAMES.get(ftype, f"type{ftype:02x}")
        circuit, value, stamp = None, payload, None
        if ftype in (ln.CAS, ln.TIMED_CAS) and len(payload) >= 2:
            circuit, value = payload[0], payload[1]
            if ftype == ln.TIMED_CAS and len(payload) == 6:
                kind, stamp = "cas", ln.timed_cas_time(payload)
        elif ftype == ln.LINE_STATE and len(payload) == 2:
            value = (payload[0], payload[1])
        elif ftype in (ln.R2_TONE, ln.TIMED_TONE, ln.DTMF) and len(payload) >= 2:
            circuit, value = payload[0], payload[1]
        if circuit is not None and circuit >= ln.CIRCUITS:
            circuit = None
        with self._cv:
            self.events.append(Event(t, kind, circuit, value, stamp))
            if kind == "cas" and circuit is not None:
                self.board[circuit], self.board_t[circuit] = value, t
            elif kind == "line":
                self.board_state = value
            elif kind == "tone" and circuit is not None:
                self.board_tones[circuit] = value
            self._cv.notify_all()
        if kind == "cas":
            self._note(f"board cas c={circuit:02d} abcd={value}")
        elif kind == "line":
            self._note(f"board line alarms={value[0]:02x}({ln.alarm_text(value[0])}) l1={value[1]}")
        elif kind == "tone":
            self._note(f"board tone c={circuit:02d} tone={value:02x}")
        else:
            self._note(f"board {kind} {payload.hex()}")
        for f in self._farends_for(circuit):
            if kind == "cas":
                f.board_abcd(self, circuit, value, t)
            elif kind == "tone":
                f.board_tone(self, circuit, value, t)
            elif kind == "line":
                f.board_line(self, value[0], value[1], t)

    def _run_jobs(self):
        while True:
            with self._cv:
                while not self._stop.is_set() and (not self._jobs or self._jobs[0][0] > self.clock()):
                    self._cv.wait(None if not self._jobs else max(0.0, self._jobs[0][0] - self.clock()))
                if self._stop.is_set():
                    return
                _, _, fn = heapq.heappop(self._jobs)
            try:
                fn()
            except (ConnectionError, OSError) as e:
                self._note(f"scheduled job: {e}")
