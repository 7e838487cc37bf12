"""Relay control of the smaller host (registration reply with system id 7),
per port. With the smaller host the R2 board runs no MFC-R2 register of its
own: it reports each steady signal of the far register and sends each signal
the MP commands, one at a time. The MP decides every signal:

- incoming call (backward relay): on INC_SEIZE_EVT the MP gives the ready
  signal (READY_SIG_CMD); each forward signal the board reports (R2_DGT_EVT,
  its signal number) is answered with the next backward signal of the port's
  script, in DGT_MSG2_CMD;
- outgoing call (forward relay): SEIZE_CMD, and on the exchange's seize
  acknowledge (CMD_ACK_EVT) READY_SIG_CMD and the first forward signal; each
  backward signal the board reports (DGT_REQ_EVT, its number) is answered
  with the next forward signal.

After A-3 the next pair is the group B exchange: the board ends such a relay
by itself (R2_FINISH_EVT). A relay whose script runs out otherwise is ended
with R2_RELEASE_CMD release_delay seconds after the last pair: for a
backward relay its last answer, for a forward one the answer to its last
signal.

Written from the relay-mode and trunk-command descriptions; the board's own
code is not consulted.

    rc = RelayControl(mp, log=print)
    rc.incoming(5, [1, 1, 3, 6])          # A-1, A-1, A-3, then B-6 for the category
    rc.outgoing(7, [4, 2, 1])             # digits 4, 2, then category II-1
    rc.wait_finished(5, timeout=10)

A script may also be a function (signal reported, index) -> next signal or
None (the script is over).
"""

import threading
import time

from . import protocol as pr
from . import r2
from .r2_callctl import CallControl, ports_of

IDLE = "idle"
SEIZING = "seizing"      # outgoing: SEIZE_CMD sent, the seize acknowledge awaited
WAITING = "waiting"      # incoming: armed, the exchange's seizure awaited
RELAYING = "relaying"    # signals going both ways
ENDING = "ending"        # the group B pair done: the board ends the relay
RELEASED = "released"    # R2_RELEASE_CMD sent
FINISHED = "finished"    # R2_FINISH_EVT received

A3 = 3  # address complete, change to group B (and II for the category)


class RelayPort:
    def __init__(self, port):
        self.port = port
        self.direction = None   # "in" (backward relay) or "out" (forward relay)
        self.script = None
        self.state = IDLE
        self.index = 0          # signals the MP has sent
        self.sent = []          # the signals the MP commanded, in order
        self.reports = []       # (event name, signal number) the board reported
        self.finishes = 0       # R2_FINISH_EVT of the port
        self.group_b = False    # A-3 went by: the next pair is the group B exchange
        self.release = "auto"
        self.release_delay = 0.5
        self.answer = False     # incoming: ANSWER_CMD once the relay has finished

    def next_signal(self, reported):
        if callable(self.script):
            return self.script(reported, self.index)
        return self.script[self.index] if self.index < len(self.script) else None


class RelayControl:
    """Relay control of an MP simulator (MpSim, or anything with send(),
    port_id(), ids and a listeners list that gets every decoded message)."""

    def __init__(self, mp, log=None, clock=time.monotonic):
        self.mp = mp
        self.log = log
        self.clock = clock
        self.ports = [RelayPort(p) for p in range(pr.N_PORTS)]
        self._cv = threading.Condition()
        self._timers = []
        mp.listeners.append(self.on_message)

    # ------------------------------------------------------------ requests

    def incoming(self, port, script, release="auto", release_delay=0.5, answer=False):
        """Arms a backward relay on the port for the exchange's next seizure."""
        st = self._arm(port, "in", script, release, release_delay)
        st.answer = answer
        self._move(st, WAITING, "armed for an incoming call")

    def outgoing(self, port, script, release="auto", release_delay=0.5):
        """Seizes the port and relays the script's forward signals."""
        st = self._arm(port, "out", script, release, release_delay)
        self._send(port, r2.seize)
        self._move(st, SEIZING, "SEIZE_CMD")

    def ready(self, port):
        self._send(port, r2.ready_signal)
        self._note(self.ports[port], "READY_SIG_CMD")

    def signal(self, port, number):
        """One signal now, in DGT_MSG2_CMD."""
        st = self.ports[port]
        with self._cv:
            st.sent.append(number)
            st.index += 1
            self._cv.notify_all()
        self.mp.send(r2.digit_message(self.mp.port_id(port), number, second=True))
        self._note(st, f"signal {number}")

    def end(self, port):
        """R2_RELEASE_CMD: the relay ends now."""
        st = self.ports[port]
        self._send(port, r2.r2_release)
        self._move(st, RELEASED, "R2_RELEASE_CMD")

    def off(self, port):
        self._move(self.ports[port], IDLE, "off")
        self.ports[port].direction = None

    # ------------------------------------------------------------ waiting

    def wait_finished(self, port, timeout=10.0, count=1):
        return self.wait(lambda: self.ports[port].finishes >= count, timeout)

    # Waiting, sending, timers and their end work as in the call control
    # (self.mp, self._cv, self._timers).
    wait = CallControl.wait
    close = CallControl.close
    _send = CallControl._send
    _later = CallControl._later

    def show(self, port):
        st = self.ports[port]
        reps = ",".join(f"{'B' if n == 'R2_DGT_EVT' else 'A'}{s}" for n, s in st.reports) or "-"
        sent = ",".join(str(s) for s in st.sent) or "-"
        return (f"relay {port:02d} {st.direction or '-'} state={st.state} reported={reps} sent={sent} "
                f"finished={st.finishes}")

    # ------------------------------------------------------------ events

    def on_message(self, d):
        """One decoded board message (the MP simulator's listener)."""
        if not d.r2_event or d.call_id not in self.mp.ids:
            return
        st = self.ports[self.mp.ids.index(d.call_id)]
        if st.direction is None:
            return
        name, data = d.name, bytes(d.data)
        if name == "R2_FINISH_EVT" and st.state != IDLE:
            with self._cv:
                st.finishes += 1
            self._move(st, FINISHED, "R2_FINISH_EVT")
            if st.direction == "in" and st.answer:
                self._send(st.port, r2.answer)
                self._note(st, "ANSWER_CMD")
        elif name == "INC_SEIZE_EVT" and st.direction == "in" and st.state == WAITING:
            self.ready(st.port)
            self._move(st, RELAYING, "INC_SEIZE_EVT")
        elif name == "CMD_ACK_EVT" and st.direction == "out" and st.state == SEIZING:
            self._move(st, RELAYING, "CMD_ACK_EVT")
            self.ready(st.port)
            self._next(st, None)
        elif name == "SEIZE_NAK_EVT" and st.state == SEIZING:
            self._move(st, IDLE, "SEIZE_NAK_EVT")
        elif (name == "R2_DGT_EVT" and st.direction == "in") or (name == "DGT_REQ_EVT" and st.direction == "out"):
            if st.state == RELAYING and len(data) == 1:
                self._reported(st, name, data[0])

    def _reported(self, st, name, s):
        with self._cv:
            st.reports.append((name, s))
            self._cv.notify_all()
        self._note(st, f"{name} {s}")
        if st.direction == "out":
            if st.group_b:
                # The group B signal: the board ends the relay by itself.
                self._move(st, ENDING, f"group B signal {s}")
                return
            st.group_b = s == A3
        self._next(st, s)

    def _next(self, st, reported):
        n = st.next_signal(reported)
        if n is None:
            # Nothing more to say to the far register: the relay ends here.
            self._release_later(st)
            return
        ends = st.direction == "in" and st.group_b  # the answer to the signal after A-3
        self.signal(st.port, n)
        if ends:
            self._move(st, ENDING, f"group B signal {n}")
            return
        if st.direction == "in":
            st.group_b = n == A3
            # The last answer out (not A-3, which the category follows): the relay
            # ends once that signal has had its time on the line.
            if not callable(st.script) and st.index >= len(st.script) and not st.group_b:
                self._release_later(st)

    def _release_later(self, st):
        if st.release != "auto":
            self._note(st, "script over")
            return
        self._note(st, "script over: R2_RELEASE_CMD follows")
        self._later(st.release_delay, lambda: st.state == RELAYING and self.end(st.port))

    # ------------------------------------------------------------ helpers

    def _arm(self, port, direction, script, release, release_delay):
        if release not in ("auto", "off"):
            raise ValueError(f"release={release}: auto or off")
        st = self.ports[port]
        st.direction, st.script = direction, script
        st.index, st.sent, st.reports, st.group_b = 0, [], [], False
        st.release, st.release_delay = release, release_delay
        return st

    def _move(self, st, state, why):
        with self._cv:
            old, st.state = st.state, state
            self._cv.notify_all()
        self._note(st, f"{old} -> {state} ({why})")

    def _note(self, st, text):
        if self.log:
            self.log(f"relay {st.port:02d} {text}")


# ---------------------------------------------------------------- command line

HELP = """relay control, smaller host (--system 7; PORTS: all, 5, 0-4, 3,7,9-11; SIGNALS: 1,1,3,6):
  relayin PORTS SIGNALS [release=auto|off] [delay=S] [answer=yes|no]
                        incoming relay: READY_SIG_CMD on INC_SEIZE_EVT, each R2_DGT_EVT answered
                        with the next backward signal (DGT_MSG2_CMD); answer=yes: ANSWER_CMD after
                        R2_FINISH_EVT
  relayout PORT SIGNALS [release=auto|off] [delay=S]
                        outgoing relay: SEIZE_CMD, on CMD_ACK_EVT READY_SIG_CMD and the first forward
                        signal, each DGT_REQ_EVT answered with the next one
                        (release=auto: R2_RELEASE_CMD DELAY s after a script that ends before group B)
  relayready PORT       READY_SIG_CMD       relaysig PORT N   one signal now (DGT_MSG2_CMD)
  relayend PORT         R2_RELEASE_CMD      relayoff PORTS    relay control off
  relayshow [PORTS]     the relay state of each port"""


def relay_control(mp, out):
    """The MP's relay control, made on first use; its lines go to out."""
    rc = getattr(mp, "relayctl", None)
    if rc is None:
        rc = mp.relayctl = RelayControl(mp, log=out)
    return rc


def signals_of(text):
    out = [int(s, 0) for s in text.split(",") if s]
    for s in out:
        if not 1 <= s <= 15:
            raise ValueError(f"signal {s}: 1..15")
    return out


def _options(words, incoming):
    kw = {}
    for item in words:
        k, sep, v = item.partition("=")
        if not sep:
            raise ValueError(f"{item}: KEY=VALUE")
        if k == "release":
            kw["release"] = v
        elif k == "delay":
            kw["release_delay"] = float(v)
        elif k == "answer" and incoming:
            kw["answer"] = v in ("yes", "1", "on")
        else:
            raise ValueError(f"unknown relay option {item}")
    return kw


def command(mp, w, out):
    """Carries out one relay command line; False when the word is not one of ours."""
    c = w[0]
    if not c.startswith("relay"):
        return False
    rc = relay_control(mp, out)
    if c == "relayin":
        script = signals_of(w[2])
        for p in ports_of(w[1]):
            rc.incoming(p, list(script), **_options(w[3:], True))
    elif c == "relayout":
        rc.outgoing(int(w[1]), signals_of(w[2]), **_options(w[3:], False))
    elif c == "relayready":
        rc.ready(int(w[1]))
    elif c == "relaysig":
        rc.signal(int(w[1]), signals_of(w[2])[0])
    elif c == "relayend":
        rc.end(int(w[1]))
    elif c == "relayoff":
        for p in ports_of(w[1]):
            rc.off(p)
    elif c == "relayshow":
        for p in ports_of(w[1] if len(w) > 1 else "all"):
            out(rc.show(p))
    else:
        return False
    return True
