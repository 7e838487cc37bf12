"""Scripted R2 call control of the MP, per port: what the MP does with a
trunk when the R2 board reports its line events.

Incoming call: on INC_SEIZE_EVT the MP gives the ready signal (READY_SIG_CMD)
or leaves the acknowledge to the board's own timer; it collects the digits
(DGT_EVT, R2_DGT_EVT), answers (ANSWER_CMD) after a chosen number of them,
and releases (RELEASE_CMD) when the exchange clears an answered call.
Outgoing call: SEIZE_CMD, then the board's CMD_ACK_EVT (the exchange's seize
acknowledge), PX_ANSWER_EVT (its answer) and the release on its clear-back.
Flash, blocking and making idle on request. The board-wide settings the calls
depend on: the exchange variety, the ready-signal time and the release guard.

Written from the trunk command and event descriptions; the board's own code
is not consulted.

    cc = CallControl(mp, log=print)
    cc.settings(px_variety=2, ready=255, guard=20)     # TDX1B, the MP gives the ready signal
    cc.configure(range(30), ready="mp", answer=3)      # answer after 3 digits
    cc.trunk(5, trunk_type=2, signal="pulse")
    ...
    cc.wait_state(5, "talk-in", timeout=10)
    cc.seize(7); cc.wait_state(7, "dialling"); cc.release(7)
"""

import threading
import time

from . import protocol as pr
from . import r2

# The MP's view of a port.
IDLE = "idle"
SEIZED = "seized"          # INC_SEIZE_EVT seen, no ready signal given yet
READY = "ready"            # incoming call, ready signal given (or left to the board): digits arrive
ANSWERING = "answering"    # ANSWER_CMD sent, CMD_ACK_EVT awaited
TALK_IN = "talk-in"        # incoming call answered
SEIZING = "seizing"        # SEIZE_CMD sent, the exchange's acknowledge awaited
DIALLING = "dialling"      # outgoing call acknowledged (CMD_ACK_EVT), answer awaited
TALK_OUT = "talk-out"      # outgoing call answered (PX_ANSWER_EVT)
CLEARED = "cleared"        # the exchange cleared an answered call (PX_DISC_EVT), release not sent
RELEASING = "releasing"    # clearing under way, RELEASE_COMP_EVT awaited
PX_BLOCKED = "px-blocked"  # blocked by the exchange
MP_BLOCKED = "mp-blocked"  # blocked by the MP
STATES = (IDLE, SEIZED, READY, ANSWERING, TALK_IN, SEIZING, DIALLING, TALK_OUT, CLEARED, RELEASING, PX_BLOCKED,
          MP_BLOCKED)

# Exchange varieties as the board keeps them (px_variety, low two bits).
VARIETIES = {"s1240": 1, "tdx1b": 2, "standard": 3}
# Single bits the second family (Brazil, Chile, Argentina) reads: bit 1, its
# release of an incoming call is a clear-back (13), else a forced release
# (1); bit 2, CONGES_DISCON, its release of an outgoing call clears forward at
# once.
CLEAR_BACK, CONGES_DISCON = 0x02, 0x04
# The trunk configuration counts the second family's two times in units of 4 scans.
TIME_UNIT, TIME_MAX = 4, 1020


def variety_with(px_variety=None, clear_back=None, conges_discon=None):
    """px_variety (as the board keeps it, or a name of VARIETIES; standard
    when None) with bits 1 and 2 set or cleared as given (None: as it is)."""
    if isinstance(px_variety, str):
        px_variety = VARIETIES[px_variety]
    v = VARIETIES["standard"] if px_variety is None else px_variety
    for bit, on in ((CLEAR_BACK, clear_back), (CONGES_DISCON, conges_discon)):
        if on is not None:
            v = v | bit if on else v & ~bit
    return v


def time_units(name, scans):
    """A second-family time in scans as the trunk configuration carries it."""
    if scans % TIME_UNIT or not 0 <= scans <= TIME_MAX:
        raise ValueError(f"{name}={scans}: a multiple of {TIME_UNIT} scans up to {TIME_MAX}")
    return scans // TIME_UNIT


class PortOptions:
    """What the call control does on one port.

    ready:   "mp" answers INC_SEIZE_EVT with READY_SIG_CMD (after ready_delay
             seconds); "none" sends none and leaves the acknowledge to the
             board's ready-signal timer.
    answer:  answer the incoming call after this many digits (0: right after
             the ready signal); None: only on request.
    release: "auto" releases an answered call the exchange has cleared
             (after release_delay seconds); "off" leaves it to a request."""

    KEYS = ("ready", "ready_delay", "answer", "answer_delay", "release", "release_delay")

    def __init__(self, ready="mp", ready_delay=0.0, answer=None, answer_delay=0.0, release="auto",
                 release_delay=0.0):
        self.ready, self.ready_delay = ready, ready_delay
        self.answer, self.answer_delay = answer, answer_delay
        self.release, self.release_delay = release, release_delay

    def set(self, key, value):
        if key not in self.KEYS:
            raise ValueError(f"unknown call-control option {key}")
        if key == "ready" and value not in ("mp", "none"):
            raise ValueError(f"ready={value}: mp or none")
        if key == "release" and value not in ("auto", "off"):
            raise ValueError(f"release={value}: auto or off")
        setattr(self, key, value)

    def text(self):
        return " ".join(f"{k}={getattr(self, k)}" for k in self.KEYS)


class Port:
    def __init__(self, port):
        self.port = port
        self.on = False
        self.options = PortOptions()
        self.state = IDLE
        self.direction = None      # "in" or "out" while a call runs
        self.digits = []           # digits of the current incoming call
        self.calls = []            # finished calls: (direction, digits, how it ended)
        self.history = []          # (time, old state, new state, why)
        self.events = []           # (time, event name, data) of every event of the port


class CallControl:
    """Call control of an MP simulator (MpSim, or anything with send(),
    port_id() and a listeners list that gets every decoded board message)."""

    def __init__(self, mp, log=None, clock=time.monotonic):
        self.mp = mp
        self.log = log
        self.clock = clock
        self.ports = [Port(p) for p in range(pr.N_PORTS)]
        self._cv = threading.Condition()
        self._timers = []
        mp.listeners.append(self.on_message)

    # ------------------------------------------------------------ set-up

    def configure(self, ports, **options):
        """Call control on for these ports, with these options (PortOptions)."""
        for p in ports_of(ports):
            st = self.ports[p]
            for k, v in options.items():
                st.options.set(k, v)
            st.on = True

    def off(self, ports):
        for p in ports_of(ports):
            self.ports[p].on = False

    def settings(self, px_variety=None, ready=None, guard=None, clear_back=None, conges_discon=None, **more):
        """BOARD_SETTINGS_CMD with the exchange variety (as the board keeps
        it: 1 S1240, 2 TDX1B, 3 standard, or a name of VARIETIES; clear_back
        and conges_discon set or clear its bits 1 and 2), the ready-signal
        time (scans, 255: the MP gives it) and the release guard (10..150,
        the board keeps 6 times it). Further settings_elements() keywords
        pass through."""
        if clear_back is not None or conges_discon is not None:
            px_variety = variety_with(px_variety, clear_back, conges_discon)
        if isinstance(px_variety, str):
            px_variety = VARIETIES[px_variety]
        variety = None if px_variety is None else (px_variety - 1) & 0xFF
        els = r2.settings_elements(guard=guard, ready=ready, variety=variety, **more)
        self.mp.send(r2.settings(self.mp.port_id(0), els))

    def trunk(self, port, **kw):
        """TRUNK_PARAM_CMD for the port (r2.trunk_param_elements keywords)."""
        self.mp.send(r2.trunk_param(self.mp.port_id(port), **kw))

    def trunk_b(self, port, collect_call_opt=None, answer_time=None, rx_break_limit=None, **kw):
        """TRUNK_PARAM_CMD with the second family's trunk settings: the
        collect-call option (1: the Brazilian double answer), the first
        answer step and the received-break guard (also the second answer
        step) in scans, multiples of 4 up to 1020; other trunk keywords pass
        through."""
        if collect_call_opt is not None:
            kw["collect_call"] = collect_call_opt
        if answer_time is not None:
            kw["answer_time"] = time_units("answer_time", answer_time)
        if rx_break_limit is not None:
            kw["rx_break"] = time_units("rx_break_limit", rx_break_limit)
        self.trunk(port, **kw)

    # ------------------------------------------------------------ requests

    def seize(self, port):
        st = self.ports[port]
        st.on = True
        st.direction, st.digits = "out", []
        self._send(port, r2.seize)
        self._move(st, SEIZING, "SEIZE_CMD")

    def answer(self, port):
        self._send(port, r2.answer)
        self._move(self.ports[port], ANSWERING, "ANSWER_CMD")

    def ready(self, port):
        self._send(port, r2.ready_signal)
        if self.ports[port].state == SEIZED:
            self._move(self.ports[port], READY, "READY_SIG_CMD")

    def release(self, port):
        st = self.ports[port]
        self._send(port, r2.release)
        if st.state not in (IDLE, PX_BLOCKED):
            self._move(st, RELEASING, "RELEASE_CMD")

    def flash(self, port):
        self._send(port, r2.flash)

    def block(self, port):
        self._send(port, r2.block)
        self._move(self.ports[port], MP_BLOCKED, "BLOCK_SIG_CMD")

    def make_idle(self, port):
        self._send(port, r2.make_idle)
        self._end(self.ports[port], "MAKE_IDLE_SIG_CMD")

    # ------------------------------------------------------------ waiting

    def wait_state(self, port, state, timeout=10.0):
        """True once the port is in the state."""
        return self.wait(lambda: self.ports[port].state == state, timeout)

    def wait(self, pred, timeout=10.0):
        deadline = time.monotonic() + timeout
        with self._cv:
            while not pred():
                left = deadline - time.monotonic()
                if left <= 0:
                    return False
                self._cv.wait(left)
            return True

    def show(self, port):
        st = self.ports[port]
        digits = "".join(str(d % 10) for d in st.digits)
        return (f"cc {port:02d} {'on' if st.on else 'off'} state={st.state} digits={digits or '-'} "
                f"calls={len(st.calls)} {st.options.text()}")

    def close(self):
        for t in self._timers:
            t.cancel()

    # ------------------------------------------------------------ events

    def on_message(self, d):
        """One decoded board message (the MP simulator's listener)."""
        if not d.r2_event or d.call_id not in self.mp.ids:
            return
        port = self.mp.ids.index(d.call_id)
        st = self.ports[port]
        name, data = d.name, bytes(d.data)
        with self._cv:
            st.events.append((self.clock(), name, data))
            self._cv.notify_all()
        if not st.on:
            return
        handler = getattr(self, "_on_" + name.lower(), None)
        if handler:
            handler(st, data)

    def _on_inc_seize_evt(self, st, data):
        st.direction, st.digits = "in", []
        self._move(st, SEIZED, "INC_SEIZE_EVT")
        o = st.options
        if o.ready == "mp":
            self._later(o.ready_delay, lambda: self._give_ready(st))
        else:
            self._move(st, READY, "ready signal left to the board")
            self._maybe_answer(st)

    def _give_ready(self, st):
        if st.state == SEIZED:
            self.ready(st.port)
            self._maybe_answer(st)

    def _on_dgt_evt(self, st, data):
        if data and st.state in (SEIZED, READY):
            with self._cv:
                st.digits.append(data[0])
                self._cv.notify_all()
            self._note(st, f"digit {data[0]}")
            self._maybe_answer(st)

    _on_r2_dgt_evt = _on_dgt_evt

    def _maybe_answer(self, st):
        o = st.options
        if st.state == READY and o.answer is not None and len(st.digits) >= o.answer:
            self._later(o.answer_delay, lambda: st.state == READY and self.answer(st.port))

    def _on_cmd_ack_evt(self, st, data):
        if st.state == ANSWERING:
            self._move(st, TALK_IN, "CMD_ACK_EVT")
        elif st.state == SEIZING:
            self._move(st, DIALLING, "CMD_ACK_EVT")

    def _on_px_answer_evt(self, st, data):
        if st.state in (DIALLING, SEIZING):
            self._move(st, TALK_OUT, "PX_ANSWER_EVT")

    def _on_px_disc_evt(self, st, data):
        why = "PX_DISC_EVT" + (f" cause={data[0]}" if data else "")
        if st.state in (TALK_IN, TALK_OUT):
            self._move(st, CLEARED, why)
            if st.options.release == "auto":
                self._later(st.options.release_delay, lambda: st.state == CLEARED and self.release(st.port))
        elif st.state not in (IDLE, PX_BLOCKED, MP_BLOCKED):
            # Cleared before answer: the board ends the call itself.
            self._move(st, RELEASING, why)

    def _on_release_evt(self, st, data):
        if st.state not in (IDLE, PX_BLOCKED, MP_BLOCKED):
            self._move(st, RELEASING, "RELEASE_EVT")

    def _on_release_comp_evt(self, st, data):
        self._end(st, "RELEASE_COMP_EVT")

    def _on_seize_nak_evt(self, st, data):
        self._end(st, "SEIZE_NAK_EVT" + (f" abcd={data[0]}" if data else ""))

    def _on_px_block_evt(self, st, data):
        if data[:1] == b"\x01":
            self._move(st, PX_BLOCKED, "PX_BLOCK_EVT blocked=1")
        elif st.state == PX_BLOCKED:
            self._end(st, "PX_BLOCK_EVT" + (" blocked=0" if data else ""))

    # ------------------------------------------------------------ helpers

    def _end(self, st, why):
        if st.direction:
            st.calls.append((st.direction, list(st.digits), why))
        st.direction = None
        self._move(st, IDLE, why)

    def _move(self, st, state, why):
        with self._cv:
            old, st.state = st.state, state
            st.history.append((self.clock(), old, state, why))
            self._cv.notify_all()
        self._note(st, f"{old} -> {state} ({why})")

    def _send(self, port, builder):
        self.mp.send(builder(self.mp.port_id(port)))

    def _note(self, st, text):
        if self.log:
            self.log(f"cc {st.port:02d} {text}")

    def _later(self, delay, fn):
        if not delay or delay <= 0:
            fn()
            return
        t = threading.Timer(delay, fn)
        t.daemon = True
        self._timers.append(t)
        t.start()


def ports_of(ports):
    """Port numbers from an int, an iterable, or text: "all", "5", "0-4", "3,7,9-11"."""
    if isinstance(ports, int):
        return [ports]
    if isinstance(ports, str):
        if ports == "all":
            return list(range(pr.N_PORTS))
        out = []
        for part in ports.split(","):
            lo, _, hi = part.partition("-")
            out += list(range(int(lo), int(hi or lo) + 1))
        ports = out
    ports = list(ports)
    for p in ports:
        if not 0 <= p < pr.N_PORTS:
            raise ValueError(f"port {p}")
    return ports
