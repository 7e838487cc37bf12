"""The exchange's far end of an R2 line in the Korean, Thai, Mexican and
default variants (CAS line signals, decadic or DTMF digits), written from the
line-signal description of those variants; the board's own code is not
consulted.

Per circuit the far end plays the exchange of a call in either direction:

- incoming (the exchange calls the board): seize (1), wait for the seize
  acknowledge (13), dial (decadic breaks 9 and makes 1, or DTMF keys), take
  the board's answer (5); clear forward (9) on request, or answer the board's
  clear-back (13) with a clear-forward;
- outgoing (the board calls): acknowledge the board's seize (13) after a
  delay, answer (5) on request or after a delay, clear back (13) on request,
  answer the board's clear-forward (9) with idle (9);
- blocking (13 on an idle circuit) and unblocking, and the board's blocking.

Knobs for faults: no acknowledge, an abnormal 5 or 13 during dialling, a break
of any length, an exchange that never clears. Checks of the board's own
sequences and their lengths: the TDX1B forced release (1 for 24 scans, 13 for
36, then 9), the TDX1B idle-service pulse (13 for 36 scans), the release
before the answer (5 for 30 scans, then 13) and the end-of-call guard (9 for
1500 scans, 1090 in Mexico, then 13).

    fa = ex.attach(FamilyA("korea", log=print), range(30))
    fa.call(5, "123", mode="pulse")
    fa.wait_state(5, "answered")
    fa.hang_up(5)
"""

import threading
import time

from . import line as ln
from .core import FarEnd

SCAN = 0.020  # the board's line-signal scan

# What differs between the variants, as the far end sees it: the make that
# ends a digit (scans), the end-of-call guard after the MP's release of an
# outgoing call, whether a TDX1B exchange gets the forced release.
VARIANTS = {
    "korea": {"digit_make": 12, "eoc_guard": 1500, "forced_release": True},
    "thai": {"digit_make": 12, "eoc_guard": 1500, "forced_release": True},
    "mexico": {"digit_make": 14, "eoc_guard": 1090, "forced_release": False},
    "default": {"digit_make": 12, "eoc_guard": 1500, "forced_release": True},
}

# Timings the far end plays, well inside the board's windows: a pulse's break
# at most 7 scans, its make below the digit's end, the inter-digit make at
# least 12 scans (14 in Mexico).
PULSE_BREAK = 0.060
PULSE_MAKE = 0.060
INTER_DIGIT = 0.400
DTMF_ON = 0.080
DTMF_OFF = 0.120

# Circuit states of the far end.
IDLE = "idle"
IN_SEIZED = "in-seized"          # the exchange seized, acknowledge awaited
IN_DIALLING = "in-dialling"      # acknowledged, digits going out
IN_WAITING = "in-waiting"        # digits sent, the board's answer awaited
ANSWERED = "answered"            # the board answered the exchange's call
OUT_SEIZED = "out-seized"        # the board seized, acknowledge not sent (yet)
OUT_ACKED = "out-acked"          # the exchange acknowledged the board's seize
OUT_ANSWERED = "out-answered"    # the exchange answered the board's call
CLEARED_BACK = "cleared-back"    # the exchange cleared back the board's call
CLEARING = "clearing"            # the exchange cleared forward, the board's idle awaited
FORCED = "forced-release"        # the board's TDX1B forced release under way
RELEASED = "released"            # the board cleared, the exchange holds its code (never clears)
PX_BLOCKED = "px-blocked"        # the exchange blocks
BOARD_BLOCKED = "board-blocked"  # the board shows 13 on an idle circuit


class Circuit:
    def __init__(self, c):
        self.c = c
        self.state = IDLE
        self.direction = None  # "in" (the exchange called) or "out" while a call runs
        self.digits = ""
        self.mode = "pulse"
        self.gen = 0           # bumps on every change of call, so stale timers do nothing
        self.forced_until = 0  # a board seize before then is the TDX1B forced release
        self.history = []      # (t, old, new, why)


class FamilyA(FarEnd):
    """The far end; variant one of VARIANTS. tdx1b: the exchange variety the
    board was told (its forced release is expected after clearing).

    Options (attributes, per far end): ack_delay, answer_delay (None: answer
    only on request), release_delay (seconds before answering a clear with
    idle), no_ack, never_clears."""

    def __init__(self, variant="korea", tdx1b=False, log=None, ack_delay=0.1, answer_delay=None,
                 release_delay=0.1, guard_scans=6):
        self.log = log
        self.configure(variant, tdx1b, ack_delay, answer_delay, release_delay, guard_scans)
        self.no_ack = set()        # circuits whose seize the exchange never acknowledges
        self.never_clears = set()  # circuits on which the exchange never answers a clear
        self.ex = None
        self.circuits = {}
        self._cv = threading.Condition()

    def configure(self, variant, tdx1b=False, ack_delay=0.1, answer_delay=None, release_delay=0.1, guard_scans=6):
        if variant not in VARIANTS:
            raise ValueError(f"unknown variant {variant}")
        self.variant = variant
        self.row = VARIANTS[variant]
        self.tdx1b = tdx1b
        self.ack_delay, self.answer_delay, self.release_delay = ack_delay, answer_delay, release_delay
        self.guard_scans = guard_scans  # the board's release guard (the MP's settings)

    # ------------------------------------------------------------ FarEnd

    def attached(self, ex, circuits):
        self.ex = ex
        for c in (range(ln.CIRCUITS) if circuits is None else circuits):
            self.circuits[c] = Circuit(c)

    def board_abcd(self, ex, c, code, t):
        st = self.circuits.get(c)
        if st is None:
            return
        with self._cv:
            self._on_board(st, code)
            self._cv.notify_all()

    # ------------------------------------------------------------ requests

    def call(self, c, digits, mode="pulse"):
        """An incoming call: seize, then the digits once acknowledged."""
        if mode not in ("pulse", "dtmf"):
            raise ValueError(f"mode {mode}: pulse or dtmf")
        with self._cv:
            st = self.circuits[c]
            st.gen += 1
            st.digits, st.mode, st.direction, st.forced_until = str(digits), mode, "in", 0
            self._move(st, IN_SEIZED, "call")
        self.ex.abcd(c, ln.SEIZE)

    def answer(self, c):
        """The exchange answers the board's call."""
        with self._cv:
            self._answer(self.circuits[c], "answer")

    def clear_back(self, c):
        with self._cv:
            st = self.circuits[c]
            self._move(st, CLEARED_BACK, "clear-back")
        self.ex.abcd(c, ln.BLOCK)

    def hang_up(self, c):
        """Clear forward (9) on the exchange's call."""
        with self._cv:
            self._move(self.circuits[c], CLEARING, "clear-forward")
        self.ex.abcd(c, ln.IDLE)

    def block(self, c):
        with self._cv:
            self._move(self.circuits[c], PX_BLOCKED, "block")
        self.ex.abcd(c, ln.BLOCK)

    def unblock(self, c):
        with self._cv:
            self._move(self.circuits[c], IDLE, "unblock")
        self.ex.abcd(c, ln.IDLE)

    def abnormal(self, c, code, seconds):
        """A line signal out of turn during dialling (5 or 13), then the seize again."""
        if code not in (ln.ANSWER, ln.BLOCK):
            raise ValueError(f"abnormal code {code}: 5 or 13")
        self.ex.play(c, [(code, seconds), (ln.SEIZE, 0)])

    def long_break(self, c, seconds):
        """One break of this length, then the seize again (a pulse, a dropped
        digit or a clear-forward, by its length)."""
        self.ex.play(c, [(ln.IDLE, seconds), (ln.SEIZE, 0)])

    # ------------------------------------------------------------ waiting and checks

    def state(self, c):
        with self._cv:
            return self.circuits[c].state

    def wait_state(self, c, state, timeout=10.0):
        deadline = time.monotonic() + timeout
        with self._cv:
            while self.circuits[c].state != state:
                left = deadline - time.monotonic()
                if left <= 0:
                    return False
                self._cv.wait(left)
            return True

    def runs(self, c, since=0.0):
        """The board's codes on the circuit as Run (code, seconds held, start
        time, exact); the last one is still held (seconds up to now)."""
        return self.ex.board_runs(c, since)

    def check_forced_release(self, c, since=0.0):
        """The TDX1B forced release: 1 for 24 scans, 13 for 36, then 9."""
        return self._check_sequence(c, since, "forced-release", [(ln.SEIZE, 24), (ln.BLOCK, 36), (ln.IDLE, None)])

    def check_idle_service(self, c, since=0.0):
        """The TDX1B idle service: 13 for 36 scans on an idle circuit, then 9."""
        return self._check_sequence(c, since, "idle-service", [(ln.IDLE, None), (ln.BLOCK, 36), (ln.IDLE, None)])

    def check_alias_answer(self, c, since=0.0):
        """The release before the answer: 5 for 30 scans, then 13."""
        return self._check_sequence(c, since, "alias-answer", [(ln.ANSWER, 30), (ln.BLOCK, None)])

    def check_eoc_guard(self, c, since=0.0):
        """The end-of-call guard of a released outgoing call: 9, then 13 after
        the variant's guard (the exchange never cleared)."""
        return self._check_sequence(c, since, "eoc-guard", [(ln.IDLE, self.row["eoc_guard"]), (ln.BLOCK, None)])

    def _check_sequence(self, c, since, name, want):
        """(ok, text): the first run of codes matching want, each held its
        number of scans (None: any time) within the tolerance of a loaded
        machine."""
        runs = self.runs(c, since)
        codes = [r.code for r in runs]
        for i in range(len(runs) - len(want) + 1):
            if codes[i:i + len(want)] != [w for w, _ in want]:
                continue
            parts, ok = [], True
            for (code, scans), r in zip(want, runs[i:i + len(want)]):
                if scans is None:
                    continue
                parts.append(f"{code}:{r.held:.2f}s/{scans}{'' if r.exact else '~'}")
                ok = ok and within(r.held, scans, r.exact)
            return ok, f"{name} {'ok' if ok else 'FAIL'} " + " ".join(parts)
        return False, f"{name} FAIL not seen: " + " ".join(f"{r.code}:{r.held:.2f}s" for r in runs)

    def show(self, c):
        with self._cv:
            st = self.circuits[c]
            return (f"farend c={c:02d} state={st.state} variant={self.variant}"
                    f"{' tdx1b' if self.tdx1b else ''}{' noack' if c in self.no_ack else ''}"
                    f"{' neverclear' if c in self.never_clears else ''}")

    # ------------------------------------------------------------ the board's codes

    def _on_board(self, st, code):
        c, s = st.c, st.state
        if s == IDLE:
            if code == ln.SEIZE and self.ex.now() < st.forced_until:
                self._move(st, FORCED, "forced release")
            elif code == ln.SEIZE:
                st.direction = "out"
                self._move(st, OUT_SEIZED, "board seize")
                if c not in self.no_ack:
                    self._later(st, self.ack_delay, self._acknowledge)
            elif code == ln.BLOCK:
                self._move(st, BOARD_BLOCKED, "board 13 on idle")
        elif s == BOARD_BLOCKED:
            if code == ln.IDLE:
                self._move(st, IDLE, "board idle")
        elif s == IN_SEIZED:
            if code == ln.BLOCK:
                self._move(st, IN_DIALLING, "seize acknowledge")
                self._dial(st)
        elif s in (IN_DIALLING, IN_WAITING):
            if code == ln.ANSWER:
                self._move(st, ANSWERED, "board answer")
            elif code == ln.SEIZE and self.tdx1b:
                self._move(st, FORCED, "forced release")
            elif code == ln.IDLE:
                self._clear(st, "board clear-forward")
        elif s == ANSWERED:
            if code == ln.BLOCK:
                self._move(st, CLEARED_BACK, "board clear-back")
                self._clear(st, "clear-back answered")
            elif code == ln.IDLE:
                self._clear(st, "board clear")
        elif s == FORCED:
            if code == ln.IDLE:
                st.forced_until = 0
                self._end(st, "forced release ends")
        elif s == CLEARING:
            if code == ln.IDLE:
                self._end(st, "board idle")
            elif code == ln.SEIZE and self.tdx1b:
                self._move(st, FORCED, "forced release")
        elif s in (OUT_SEIZED, OUT_ACKED, OUT_ANSWERED, CLEARED_BACK):
            if code == ln.IDLE:
                self._clear(st, "board clear-forward")

    def _acknowledge(self, st):
        if st.state != OUT_SEIZED:
            return
        self._move(st, OUT_ACKED, "acknowledge")
        self.ex.abcd(st.c, ln.BLOCK)
        if self.answer_delay is not None:
            self._later(st, self.answer_delay, lambda s: self._answer(s, "answer after delay"))

    def _answer(self, st, why):
        if st.state not in (OUT_SEIZED, OUT_ACKED):
            return
        self._move(st, OUT_ANSWERED, why)
        self.ex.abcd(st.c, ln.ANSWER)

    def _clear(self, st, why):
        """The board cleared: the exchange answers with idle after its delay
        (never, with never_clears)."""
        if st.c in self.never_clears:
            self._move(st, RELEASED, why + " (never clears)")
            return
        self._move(st, CLEARING, why)
        self._later(st, self.release_delay, self._idle)

    def _idle(self, st):
        if st.state != CLEARING:
            return
        if self.ex.tx[st.c] != ln.IDLE:
            self.ex.abcd(st.c, ln.IDLE)
        if self.ex.board_abcd(st.c) == ln.IDLE:
            self._end(st, "idle")

    def _end(self, st, why):
        """The call is over on both sides. After an incoming call toward a
        TDX1B exchange the board may still make its forced release (after the
        release guard and the MP's release): a seize from it is taken as that
        for a while."""
        if self.ex.tx[st.c] != ln.IDLE and st.c not in self.never_clears:
            self.ex.abcd(st.c, ln.IDLE)
        forced = st.state != FORCED and st.direction == "in" and self.tdx1b and self.row["forced_release"]
        st.direction = None
        self._move(st, IDLE, why)
        if forced:
            st.forced_until = self.ex.now() + 5.0 + self.guard_scans * SCAN

    def _dial(self, st):
        c, gen = st.c, st.gen
        if st.mode == "dtmf":
            def press(i):
                if st.gen != gen or st.state != IN_DIALLING:
                    return
                if i == len(st.digits):
                    return self._dialled(st, gen)
                self.ex.key(c, st.digits[i], True)
                self.ex.after(DTMF_ON, lambda: (self.ex.key(c, st.digits[i], False),
                                                self.ex.after(DTMF_OFF, lambda: press(i + 1))))
            self.ex.after(0.2, lambda: press(0))
            return
        steps = []
        for d in st.digits:
            n = 10 if d == "0" else int(d)
            for k in range(n):
                steps += [(ln.IDLE, PULSE_BREAK), (ln.SEIZE, PULSE_MAKE if k + 1 < n else INTER_DIGIT)]
        # Stops when the call moves on (an early answer, a clear).
        self.ex.play(c, steps, then=lambda: self._dialled(st, gen), delay=0.2,
                     go_on=lambda: st.gen == gen and st.state == IN_DIALLING)

    def _dialled(self, st, gen):
        with self._cv:
            if st.gen == gen and st.state == IN_DIALLING:
                self._move(st, IN_WAITING, "digits sent")

    # ------------------------------------------------------------ helpers

    def _later(self, st, delay, fn):
        gen = st.gen

        def run():
            with self._cv:
                if st.gen == gen:
                    fn(st)
                self._cv.notify_all()
        self.ex.after(delay, run)

    def _move(self, st, state, why):
        old, st.state = st.state, state
        st.history.append((self.ex.now() if self.ex else 0.0, old, state, why))
        if state == IDLE:
            st.gen += 1
        if self.log:
            self.log(f"farend c={st.c:02d} {old} -> {state} ({why})")
        self._cv.notify_all()


EXACT_SCANS = 2  # the board's own length (its stamps) may differ by this many scans


def within(held, scans, exact=False):
    """A length the board held a code against its count of scans. Exact (from
    the board's scan stamps): within EXACT_SCANS scans. Else from the frames'
    arrival, with room for a loaded machine (scans run late, frames queue)."""
    nominal = scans * SCAN
    if exact:
        return abs(held - nominal) <= EXACT_SCANS * SCAN + 1e-6
    return nominal * 0.9 - 0.05 <= held <= nominal * 1.6 + 0.3


# ---------------------------------------------------------------- command line

HELP = """family A far end (Korea, Thailand, Mexico, default):
  fara VARIANT [tdx1b] [KEY=VALUE ...]  attach it to every circuit: VARIANT korea|thai|mexico|default;
                        keys ack=S (seize acknowledge delay), answer=S (answer the board's call after S;
                        off: on request), release=S, guard=SCANS (the board's release guard)
  call C DIGITS [pulse|dtmf]   an incoming call: seize, digits once acknowledged
  answer C | clearback C | hangup C | block C | unblock C
  noack C 1|0           never acknowledge the board's seize
  neverclear C 1|0      never answer the board's clear
  abnormal C 5|13 MS    a line signal out of turn, then the seize again
  break C MS            one break of MS milliseconds, then the seize again
  check C forced|idle|alias|eoc   the board's TDX1B forced release, idle-service pulse, release
                        before the answer, end-of-call guard, with their lengths
  fashow C              the far end's state of the circuit"""

_CHECKS = {"forced": "check_forced_release", "idle": "check_idle_service", "alias": "check_alias_answer",
           "eoc": "check_eoc_guard"}


def command(ex, w, out):
    """One command line for the far end; False when the word is not one of ours."""
    c = w[0]
    if c == "fara":
        opts = {"ack": 0.1, "answer": None, "release": 0.1, "guard": 6}
        tdx1b = False
        for item in w[2:]:
            if item == "tdx1b":
                tdx1b = True
                continue
            k, _, v = item.partition("=")
            if k not in opts:
                raise ValueError(f"unknown far-end option {item}")
            opts[k] = int(v) if k == "guard" else (None if v == "off" else float(v))
        fa = getattr(ex, "family_a", None)
        if fa is None:
            fa = ex.family_a = ex.attach(FamilyA(w[1], log=out))
        # Again: the same far end, set up anew (the board's settings changed).
        fa.configure(w[1], tdx1b=tdx1b, ack_delay=opts["ack"], answer_delay=opts["answer"],
                     release_delay=opts["release"], guard_scans=opts["guard"])
        out(f"farend family A {w[1]}{' tdx1b' if tdx1b else ''}")
        return True
    fa = getattr(ex, "family_a", None)
    if c not in ("call", "answer", "clearback", "hangup", "block", "unblock", "noack", "neverclear", "abnormal",
                 "break", "check", "fashow"):
        return False
    if fa is None:
        raise ValueError("no far end: fara VARIANT first")
    cc = int(w[1])
    if c == "call":
        fa.call(cc, w[2], w[3] if len(w) > 3 else "pulse")
    elif c == "answer":
        fa.answer(cc)
    elif c == "clearback":
        fa.clear_back(cc)
    elif c == "hangup":
        fa.hang_up(cc)
    elif c == "block":
        fa.block(cc)
    elif c == "unblock":
        fa.unblock(cc)
    elif c in ("noack", "neverclear"):
        group = fa.no_ack if c == "noack" else fa.never_clears
        (group.add if w[2] == "1" else group.discard)(cc)
    elif c == "abnormal":
        fa.abnormal(cc, int(w[2]), int(w[3]) / 1000.0)
    elif c == "break":
        fa.long_break(cc, int(w[2]) / 1000.0)
    elif c == "check":
        _, text = getattr(fa, _CHECKS[w[2]])(cc)
        out(f"check c={cc:02d} {text}")
    elif c == "fashow":
        out(fa.show(cc))
    return True
