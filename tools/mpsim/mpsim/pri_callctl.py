"""The MP's call control of a PRI board, per port (B-channel port + 1).

It answers as the board leaves it to the MP: an incoming SETUP gets ALERTING
and CONNECT (or, by the port's policy, ALERTING only, a RELEASE COMPLETE
with a cause, or nothing); a DISCONNECT gets RELEASE, a RELEASE gets RELEASE
COMPLETE, and with the board on the network side a CONNECT gets CONNECT
ACKNOWLEDGE. Its SETUPs and first answers carry what a Q.931 peer requires
(bearer capability, channel identification, causes). On request it calls,
answers, hangs up, asks the preseize question and runs B-channel data; its
load mode keeps a number of ports busy with calls of a given hold time.

Written from the call message descriptions and ITU-T Q.931; the board's own
code is not consulted.

    cc = PriCallControl(mp, side="user", log=print)   # the board's line side
    cc.policy("all", "answer")
    cc.wait_state(4, ACTIVE)
    cc.call(7, called="1234"); cc.wait_state(7, ACTIVE); cc.hangup(7)
"""

import functools
import threading
import time

from . import pri
from . import protocol as pr
from .r2_callctl import ports_of

IDLE = "idle"
OFFERED = "offered"        # SETUP from the board, not answered yet
RINGING = "ringing"        # ALERTING sent
ANSWERING = "answering"    # CONNECT sent, the board's CONNECT ACKNOWLEDGE or nothing awaited
CALLING = "calling"        # SETUP sent
PROCEEDING = "proceeding"  # the far end's CALL PROCEEDING or ALERTING seen
ACTIVE = "active"          # answered
CLEARING = "clearing"      # DISCONNECT sent, RELEASE awaited
RELEASING = "releasing"    # RELEASE sent, RELEASE COMPLETE awaited
STATES = (IDLE, OFFERED, RINGING, ANSWERING, CALLING, PROCEEDING, ACTIVE, CLEARING, RELEASING)

POLICIES = ("answer", "ring", "reject", "ignore")


def _entry(fn):
    """Runs fn under the call control's lock and sends what it queued once
    the lock is free. The transport delivers board messages while it holds
    its own lock, so a thread that held ours while it sent could wait for
    the transport while the transport waits for us."""
    @functools.wraps(fn)
    def run(self, *args, **kwargs):
        with self._cv:
            self._depth += 1
            try:
                result = fn(self, *args, **kwargs)
            finally:
                self._depth -= 1
                out = []
                if self._depth == 0:
                    out, self._outbox = self._outbox, []
        for msg in out:
            self.mp.send(msg)
        return result
    return run


class Port:
    def __init__(self, port):
        self.port = port
        self.policy = "answer"
        self.reject_cause = pri.CALL_REJECTED
        self.hold = None           # seconds an answered incoming call is held before the MP clears it
        self.state = IDLE
        self.direction = None      # "in" or "out" while a call runs
        self.answered = False
        self.started = None        # clock of the SETUP of the current call
        self.calls = []            # finished calls: (direction, answered, how it ended, seconds)
        self.events = []           # (clock, name, decoded) of every call event of the port
        self.digits = ""           # DTMF digits of the current call
        self.bdata = []            # B-channel data events (more flag, data)


class PriCallControl:
    """Call control of an MP simulator (MpSim, or anything with send(),
    port_id() and a listeners list that gets every decoded board message).
    side is the board's line side ("user" or "network")."""

    def __init__(self, mp, side="user", log=None, clock=time.monotonic):
        self.mp = mp
        self.side = side
        self.log = log
        self.clock = clock
        self.ports = [Port(p) for p in range(pr.N_PORTS)]
        self.preseize_answers = []  # (port, True for ACK)
        # Board messages (the transport's thread), timers and requests take
        # turns under one lock.
        self._cv = threading.Condition(threading.RLock())
        self._depth = 0     # nesting of _entry calls in the thread holding the lock
        self._outbox = []   # messages to send once the lock is free
        self._timers = []
        self._load = None
        mp.listeners.append(self.on_message)

    # ------------------------------------------------------------ set-up

    def policy(self, ports, policy, cause=None, hold=None):
        """What the ports do with an incoming SETUP: answer (ALERTING then
        CONNECT), ring (ALERTING only), reject (RELEASE COMPLETE with cause,
        21 unless given), ignore; hold: seconds after which the MP clears an
        answered incoming call (None: the far end clears it)."""
        if policy not in POLICIES:
            raise ValueError(f"policy {policy}: one of {', '.join(POLICIES)}")
        for p in ports_of(ports):
            st = self.ports[p]
            st.policy = policy
            if cause is not None:
                st.reject_cause = cause
            st.hold = hold

    # ------------------------------------------------------------ requests

    @_entry
    def call(self, port, called="1000", calling="2000"):
        with self._cv:
            st = self.ports[port]
            self._begin(st, "out")
            self._send(pri.setup(self.mp.port_id(port), port, called, calling))
            self._move(st, CALLING, "SETUP")

    @_entry
    def answer(self, port):
        with self._cv:
            self._send(pri.connect(self.mp.port_id(port), port))
            self._move(self.ports[port], ANSWERING, "CONNECT")

    @_entry
    def hangup(self, port, cause=pri.NORMAL_CLEARING):
        with self._cv:
            st = self.ports[port]
            self._send(pri.disconnect(self.mp.port_id(port), cause))
            if st.state != IDLE:
                self._move(st, CLEARING, f"DISCONNECT cause={cause}")

    @_entry
    def preseize(self, port):
        self._send(pri.preseize(self.mp.port_id(port)))

    @_entry
    def bch_on(self, port):
        self._send(pri.bch_on(self.mp.port_id(port)))

    @_entry
    def bch_off(self, port):
        self._send(pri.bch_off(self.mp.port_id(port)))

    @_entry
    def bch_send(self, port, data, header=False):
        self._send(pri.bch_data(self.mp.port_id(port), data, header))

    # ------------------------------------------------------------ load

    @_entry
    def load(self, ports, hold, total, timeout=20.0):
        """Calls from the MP on these ports, each held `hold` seconds once
        answered and then cleared, a port calling again once its call has
        ended, until `total` calls were placed. wait_load() gives the result."""
        with self._cv:
            self._load = {"ports": ports_of(ports), "hold": hold, "total": total, "placed": 0, "done": 0,
                          "failed": 0, "timeout": timeout, "start": self.clock(), "end": None}
            # The ports start spread over one hold time, so that their
            # calls do not all go out together for ever after.
            ports = self._load["ports"]
            for i, p in enumerate(ports):
                st = self.ports[p]
                self._later(hold * i / len(ports), lambda st=st: self._load_next(st))

    def _load_next(self, st):
        ld = self._load
        if not ld or ld["placed"] >= ld["total"] or st.port not in ld["ports"]:
            return
        ld["placed"] += 1
        self.call(st.port)
        placed = len(st.calls)
        self._later(ld["timeout"], lambda: self._load_watch(st, placed))

    def _load_watch(self, st, placed):
        # A call that never ended is cleared and counted as failed.
        if len(st.calls) == placed and st.direction == "out":
            self.hangup(st.port)

    def wait_load(self, timeout):
        """(completed, failed, seconds) once every load call has ended, or None."""
        ok = self.wait(lambda: self._load and self._load["done"] + self._load["failed"] >= self._load["total"],
                       timeout)
        if not ok:
            return None
        ld = self._load
        return ld["done"], ld["failed"], (ld["end"] or self.clock()) - ld["start"]

    def load_text(self):
        ld = self._load
        if not ld:
            return "load none"
        return f"load placed={ld['placed']} completed={ld['done']} failed={ld['failed']} of {ld['total']}"

    # ------------------------------------------------------------ waiting

    def wait_state(self, port, state, timeout=10.0):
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

    def idle_ports(self):
        return [st.port for st in self.ports if st.state == IDLE]

    def show(self, port):
        st = self.ports[port]
        return (f"pcc {port:02d} state={st.state} policy={st.policy} calls={len(st.calls)} "
                f"answered={sum(1 for c in st.calls if c[1])} digits={st.digits or '-'}")

    def close(self):
        self._load = None
        for t in self._timers:
            t.cancel()

    # ------------------------------------------------------------ events

    @_entry
    def on_message(self, d):
        """One decoded board message (the MP simulator's listener)."""
        if self._line_lost(d):
            # Layer 1 is gone: the board has reset every channel without a
            # call message, so the MP's calls end here.
            with self._cv:
                for st in self.ports:
                    if st.state != IDLE:
                        self._end(st, "line alarm")
            return
        if not getattr(d, "pri_event", False) or d.call_id not in self.mp.ids:
            return
        port = self.mp.ids.index(d.call_id)
        st = self.ports[port]
        with self._cv:
            st.events.append((self.clock(), d.name, d))
            self._cv.notify_all()
            handler = getattr(self, "_on_" + d.name.lower(), None)
            if handler:
                handler(st, d)

    @staticmethod
    def _line_lost(d):
        # LINE_ALARM_EVT without data is the board's loss of layer 1; with
        # data (the data link down) the calls stay, as T309 keeps them.
        plain = getattr(d, "plain", None)
        return (plain is not None and plain.__name__.endswith("pri_alarm") and d.name == "LINE_ALARM_EVT"
                and not d.data)

    def _on_setup(self, st, d):
        if not pri.is_message(d):
            return
        self._begin(st, "in")
        self._move(st, OFFERED, "SETUP")
        mp_id = self.mp.port_id(st.port)
        if st.policy == "ignore":
            return
        if st.policy == "reject":
            self._send(pri.release_complete(mp_id, st.reject_cause))
            self._end(st, f"rejected cause={st.reject_cause}")
            return
        self._send(pri.alerting(mp_id, st.port))
        self._move(st, RINGING, "ALERTING")
        if st.policy == "answer":
            self.answer(st.port)
            # Toward a network-side board the answer stands at once; the
            # user side hears the network's CONNECT ACKNOWLEDGE.
            if self.side == "network":
                self._answered(st, "CONNECT")

    def _on_connect_ack(self, st, d):
        if st.state == ANSWERING:
            self._answered(st, "CONNECT ACKNOWLEDGE")

    def _on_call_proceeding(self, st, d):
        if st.state == CALLING:
            self._move(st, PROCEEDING, "CALL PROCEEDING")

    def _on_alerting(self, st, d):
        if st.state in (CALLING, PROCEEDING):
            self._move(st, PROCEEDING, "ALERTING")

    _on_progress = _on_alerting

    def _on_connect(self, st, d):
        if not pri.is_message(d):
            return  # the advice of charge
        if st.state in (CALLING, PROCEEDING):
            if self.side == "network":
                self._send(pri.connect_ack(self.mp.port_id(st.port)))
            self._answered(st, "CONNECT")

    def _on_disconnect(self, st, d):
        cause = pri.cause_of(d.ies)
        self._send(pri.release(self.mp.port_id(st.port)))
        self._move(st, RELEASING, f"DISCONNECT cause={cause}")

    def _on_release(self, st, d):
        cause = pri.cause_of(d.ies)
        self._send(pri.release_complete(self.mp.port_id(st.port), pri.NORMAL_CLEARING))
        self._end(st, f"RELEASE cause={cause}")

    def _on_release_complete(self, st, d):
        self._end(st, f"RELEASE COMPLETE cause={pri.cause_of(d.ies)}")

    def _on_abnormal(self, st, d):
        reason = d.short[1] if d.short else None
        self._end(st, f"ABNORMAL {reason}({pri.ABNORMAL_REASONS.get(reason, '?')})")

    def _on_restart(self, st, d):
        self._end(st, "RESTART")

    def _on_digit_recv(self, st, d):
        with self._cv:
            st.digits += "".join(chr(c) if 0x20 < c < 0x7F else f"<{c:02x}>" for c in d.data)
            self._cv.notify_all()
        self._note(st, f"digit {d.data.hex()}")

    def _on_preseize_ack(self, st, d):
        with self._cv:
            self.preseize_answers.append((st.port, True))
            self._cv.notify_all()

    def _on_preseize_nak(self, st, d):
        with self._cv:
            self.preseize_answers.append((st.port, False))
            self._cv.notify_all()

    def _on_bch_data_evt(self, st, d):
        with self._cv:
            st.bdata.append((d.data[:1], bytes(d.data[1:])))
            self._cv.notify_all()

    # ------------------------------------------------------------ helpers

    def _begin(self, st, direction):
        if st.direction:
            self._end(st, "superseded")
        st.direction, st.answered, st.started, st.digits = direction, False, self.clock(), ""

    def _answered(self, st, why):
        st.answered = True
        self._move(st, ACTIVE, why)
        if st.direction == "out" and self._load and st.port in self._load["ports"]:
            self._later(self._load["hold"], lambda: st.state == ACTIVE and self.hangup(st.port))
        elif st.direction == "in" and st.hold is not None:
            self._later(st.hold, lambda: st.state == ACTIVE and self.hangup(st.port))

    def _end(self, st, why):
        if st.direction:
            took = self.clock() - st.started if st.started is not None else 0.0
            st.calls.append((st.direction, st.answered, why, took))
            ld = self._load
            if ld and st.direction == "out" and st.port in ld["ports"]:
                normal = st.answered and why.startswith(("RELEASE", "RELEASE COMPLETE"))
                ld["done" if normal else "failed"] += 1
                if ld["done"] + ld["failed"] >= ld["total"]:
                    ld["end"] = self.clock()
        st.direction = None
        self._move(st, IDLE, why)
        if self._load:
            self._load_next(st)

    def _move(self, st, state, why):
        with self._cv:
            old, st.state = st.state, state
            self._cv.notify_all()
        self._note(st, f"{old} -> {state} ({why})")

    def _send(self, msg):
        self._outbox.append(msg)  # sent by the outermost _entry

    def _note(self, st, text):
        if self.log:
            self.log(f"pcc {st.port:02d} {text}")

    @_entry
    def _timer_run(self, fn):
        fn()

    def _later(self, delay, fn):
        if not delay or delay <= 0:
            fn()
            return
        def run():
            self._timer_run(fn)

        t = threading.Timer(delay, run)
        t.daemon = True
        self._timers.append(t)
        if len(self._timers) > 1000:
            self._timers = [x for x in self._timers if x.is_alive()]
        t.start()
