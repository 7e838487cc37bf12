"""The far end of the second family of R2 line signals: a Brazilian,
Chilean or Argentine exchange on the circuits it is attached to.

Written from the line-signal description, not from the board's code. The
codes each side sends (ABCD, C and D always 0 1):

    the exchange                          the board
    9  idle; clear-forward; a decadic     9  idle; clear-forward
       break
    1  seize (a call to the board); a     1  seize (a call from the board);
       decadic make                          forced release of a call to it
    13 seize acknowledge; clear-back;     13 ready (the exchange's seize
       metering pulse; blocking              acknowledged); clear-back;
                                             metering pulse (the monitor's)
    5  answer; blocking                   5  answer

The board counts in scans of 20 ms. What it accepts: a seize acknowledge
within 70 scans of its seize; a metering pulse of 6 to 9 scans (Brazil) or
3 to 16 (Chile, Argentina); a decadic break of at most 7 scans, a digit
ended by 12 scans of make; a clear-back once it lasts 111 scans (Brazil,
with the start values) or 19; a clear-forward once the break lasts
rx_break_limit + 10 scans (Brazil) or 17.

What it sends that this far end checks, each as a "CHECK" line with its
verdict: the double answer that refuses a collect call (5 for answer_time,
13 for rx_break_limit, then 5); its release of an outgoing call (13 for 3
scans, then 9 until the exchange shows 9; 9 at once with CONGES_DISCON,
exchange variety bit 2, and always in Argentina); its release of an
incoming call (exchange variety bit 1 clear: forced release 1 for 30
scans, then 5 until the exchange shows 9; set: clear-back 13); the
monitor's metering pulse (13 for 8 scans, then 5). Lengths are measured
from the board's scan stamps (the exchange asks for timed CAS) and taken
within a few scans; a length with no stamps at both ends is measured from
the frames' arrival here, from a few scans short to twice as long: a loaded
machine stretches the board's scans.

Script use:

    fb = ex.attach(FamilyB("brazil", variety=3, collect=True), circuits=[5])
    fb.call(ex, 5, "123", "decadic")   # seize; dial once the board is ready
    fb.meter(ex, 6, scans=7)           # a metering pulse on an answered call from the board
    fb.checks                          # [(circuit, name, ok, text), ...]
"""

import threading
from dataclasses import dataclass

from . import line as ln
from .core import FarEnd

SCAN = 0.020
S, A, I, B = ln.SEIZE, ln.ANSWER, ln.IDLE, ln.BLOCK


@dataclass(frozen=True)
class Variant:
    name: str
    meter: tuple            # metering pulse lengths the board takes, in scans (inclusive)
    og_clear_forward: bool  # its release of an outgoing call is always 9 at once


VARIANTS = {
    "brazil": Variant("brazil", (6, 9), False),
    "chile": Variant("chile", (3, 16), False),
    "argentina": Variant("argentina", (3, 16), True),
}

# A circuit as the exchange sees it.
IDLE_ST, BLOCKED = "idle", "blocked"
OG_SEIZED, OG_ACKED, OG_TALK = "og-seized", "og-acked", "og-talk"  # the board's call
IC_SEIZED, IC_READY, IC_TALK = "ic-seized", "ic-ready", "ic-talk"  # the exchange's call
DUAL, CLEARING = "dual", "clearing"


class Circuit:
    def __init__(self):
        self.state = IDLE_ST
        self.since = 0.0         # when the talk phase (or the double answer's end) began
        self.ex_cleared = False  # the exchange cleared first: the board's 9 needs no check
        self.last = None         # (code, t) of the board's code before the current one
        self.code = I            # the board's current code
        self.t = 0.0             # and since when
        self.double_left = False  # a double answer still to come
        self.release_from = None  # when the board began to release a call to it
        self.digits, self.mode = "", "decadic"  # what a call to the board dials
        self.pulse = (0.06, 0.08, 0.6)          # decadic break, make, inter-digit make (s)
        self.seq = 0             # bumped on every state change (stale timers do nothing)


class FamilyB(FarEnd):
    """The exchange's line signals for one variant. ack: "prompt" (the seize
    acknowledge after ack_delay), "late" (after late_delay, beyond the
    board's wait), "none", or "dual" (the exchange seizes too). release: how
    the exchange answers the board's release, "end" (after its whole
    sequence) or "first" (at its first signal). variety (as the board
    stores it), answer_time and rx_break_limit (scans) and collect (the
    trunk's collect-call option 1) are what the checks expect."""

    def __init__(self, variant="brazil", ack="prompt", ack_delay=0.1, late_delay=3.0, release="end",
                 variety=3, answer_time=50, rx_break_limit=100, collect=False, guard=0.1,
                 clear_wait=0.5, tol_scans=3, slow=1.0):
        self.v = VARIANTS[variant]
        self.ack, self.ack_delay, self.late_delay = ack, ack_delay, late_delay
        self.release_mode = release
        self.variety, self.answer_time, self.rx_break_limit = variety, answer_time, rx_break_limit
        self.collect = collect
        self.guard = guard            # the exchange's reply to a clear-forward after this
        self.clear_wait = clear_wait  # a board 13 lasting this long is a clear-back, not a pulse
        self.tol_scans, self.slow = tol_scans, slow
        self.circuits = set()
        self.c = {}
        self.checks = []  # (circuit, name, ok, text)
        self._mu = threading.RLock()

    # ------------------------------------------------------------ attach

    def attached(self, ex, circuits):
        self.circuits = set(range(ln.CIRCUITS)) if circuits is None else set(circuits)
        with self._mu:
            for c in self.circuits:
                self.c[c] = Circuit()

    def _go(self, c, state):
        k = self.c[c]
        k.state = state
        k.seq += 1
        return k.seq

    def _later(self, ex, c, delay, fn):
        """fn(k) after delay, unless the circuit's state changed meanwhile."""
        seq = self.c[c].seq

        def run():
            with self._mu:
                k = self.c[c]
                if k.seq == seq:
                    fn(k)
        ex.after(delay, run)

    # ------------------------------------------------------------ what the exchange does

    def call(self, ex, c, digits="", mode="decadic", break_s=0.06, make_s=0.08, gap_s=0.6):
        """A call to the board: seize; once the board is ready, the digits
        as decadic pulses or DTMF keys."""
        with self._mu:
            k = self.c[c]
            k.digits, k.mode = digits, mode
            k.pulse = (break_s, make_s, gap_s)
            self._go(c, IC_SEIZED)
            k.ex_cleared = False
        ex.abcd(c, S)

    def answer(self, ex, c):
        """The called party answers the board's call."""
        with self._mu:
            k = self.c[c]
            if k.state != OG_ACKED:
                ex.note(f"fb c={c:02d} answer ignored in {k.state}")
                return
            self._go(c, OG_TALK)
            k.since, k.ex_cleared = ex.now(), False
        ex.abcd(c, A)

    def meter(self, ex, c, scans):
        """One metering pulse of this many scans of 13 on an answered call from the board."""
        lo, hi = self.v.meter
        ex.note(f"fb c={c:02d} meter pulse {scans} scans, {'inside' if lo <= scans <= hi else 'outside'} "
                f"the board's {lo}-{hi}")
        ex.play(c, [(B, scans * SCAN), (A, 0)])

    def clear_back(self, ex, c):
        """The called party hangs up on the board's call: 13 that lasts."""
        with self._mu:
            self.c[c].ex_cleared = True
        ex.abcd(c, B)

    def clear_forward(self, ex, c):
        """The exchange clears its call to the board (or disconnects the
        board's): 9 that lasts."""
        with self._mu:
            k = self.c[c]
            k.ex_cleared = True
            if k.state in (IC_SEIZED, IC_READY, IC_TALK, OG_ACKED, OG_TALK):
                self._go(c, CLEARING)
        ex.abcd(c, I)

    def block(self, ex, c, code=B):
        with self._mu:
            self._go(c, BLOCKED)
        ex.abcd(c, code)

    def unblock(self, ex, c):
        with self._mu:
            self._go(c, IDLE_ST)
        ex.abcd(c, I)

    def _dial(self, ex, c, k):
        steps = []
        brk, mk, gap = k.pulse
        for d in k.digits:
            if k.mode == "dtmf":
                continue
            n = 10 if d == "0" else int(d)
            for _ in range(n):
                steps += [(I, brk), (S, mk)]
            steps[-1] = (S, gap)
        if k.mode == "dtmf":
            self._keys(ex, c, list(k.digits))
        elif steps:
            ex.play(c, steps)

    def _keys(self, ex, c, keys, hold=0.08, gap=0.12):
        if not keys:
            return
        ex.key(c, keys[0], True)
        ex.after(hold, lambda: (ex.key(c, keys[0], False), ex.after(gap, lambda: self._keys(ex, c, keys[1:]))))

    # ------------------------------------------------------------ checks

    def _tol(self, want):
        return self.tol_scans * SCAN + self.slow * want

    def _near(self, got, want, exact=False):
        """A length the board timed in scans. Exact (from its stamps): a few
        scans either way. As it arrived here: a few scans of jitter either
        way, and up to `slow` times longer on a loaded machine, whose scans
        stretch; never much shorter."""
        if exact:
            return abs(got - want) <= self.tol_scans * SCAN + 1e-6
        return want - self.tol_scans * SCAN - 0.1 * want <= got <= want + self._tol(want)

    def _check(self, ex, c, name, ok, text):
        self.checks.append((c, name, ok, text))
        ex.note(f"fb c={c:02d} CHECK {name} {text} {'ok' if ok else 'FAIL'}")

    def _runs(self, ex, c, since):
        """The board's codes on circuit c from time since on, as Run (code,
        seconds, start, exact), the last one lasting until now."""
        return ex.board_runs(c, since)

    def _fmt(self, runs):
        return " ".join(f"{r.code}:{r.held:.2f}s{'' if r.exact else '~'}" for r in runs)

    def check_double_answer(self, ex, c, runs):
        """5 for answer_time, 13 for rx_break_limit, then 5."""
        want = [(A, self.answer_time * SCAN), (B, self.rx_break_limit * SCAN)]
        ok = (len(runs) >= 3 and [r.code for r in runs[:3]] == [A, B, A]
              and all(self._near(r.held, w, r.exact) for r, (_, w) in zip(runs[:2], want)))
        self._check(ex, c, "double-answer", ok, self._fmt(runs[:3]) + f" want 5:{want[0][1]:.2f}s "
                    f"13:{want[1][1]:.2f}s 5")

    def check_outgoing_release(self, ex, c, runs):
        """13 for 3 scans, then 9 (9 at once with CONGES_DISCON, and always in Argentina)."""
        if self.variety & 0x04 or self.v.og_clear_forward:
            ok = [r.code for r in runs] == [I]
            want = "9"
        else:
            ok = [r.code for r in runs] == [B, I] and self._near(runs[0].held, 3 * SCAN, runs[0].exact)
            want = "13:0.06s 9"
        self._check(ex, c, "release-outgoing", ok, self._fmt(runs) + " want " + want)

    def check_incoming_release(self, ex, c, runs):
        """Variety bit 1 clear: 1 for 30 scans, then 5; set: 13. Then 9."""
        codes = [r.code for r in runs]
        if self.variety & 0x02:
            ok = codes[:1] == [B] and codes[-1:] == [I] and set(codes[1:-1]) <= {B}
            want = "13 9"
        else:
            # The forced release for 30 scans, the answer until the exchange's 9.
            ok = codes[:2] == [S, A] and codes[-1:] == [I] and self._near(runs[0].held, 30 * SCAN, runs[0].exact)
            want = "1:0.60s 5 9"
        self._check(ex, c, "release-incoming", ok, self._fmt(runs) + " want " + want)

    def check_meter_pulse(self, ex, c):
        """The monitor's metering pulse: 13 for 8 scans, then the answer (the
        code just come)."""
        r = self._runs(ex, c, 0.0)[-2]
        self._check(ex, c, "meter-pulse", self._near(r.held, 8 * SCAN, r.exact),
                    f"13:{r.held:.2f}s{'' if r.exact else '~'} want 13:0.16s")

    # ------------------------------------------------------------ the board's signals

    def board_abcd(self, ex, c, code, t):
        if c not in self.circuits:
            return
        with self._mu:
            k = self.c[c]
            k.last, k.code, k.t = (k.code, k.t), code, t
            getattr(self, "_in_" + k.state.replace("-", "_"))(ex, c, k, code, t)

    def _reply_idle(self, ex, c, after=None):
        """The exchange's 9 after the guard; then the circuit is idle."""
        def done(k):
            self._go(c, IDLE_ST)
            ex.abcd(c, I)
        self._later(ex, c, self.guard if after is None else after, done)

    def _in_idle(self, ex, c, k, code, t):
        if code != S:
            return
        self._go(c, OG_SEIZED)
        k.ex_cleared = False
        if self.ack == "dual":
            self._go(c, DUAL)
            ex.abcd(c, S)
        elif self.ack in ("prompt", "late"):
            def acknowledge(k):
                self._go(c, OG_ACKED)
                ex.abcd(c, B)
            if self.ack == "late":
                # The board clears forward when its wait ends on a 9: hold 5,
                # which the wait ignores, until the acknowledge comes too late.
                ex.abcd(c, A)
            self._later(ex, c, self.ack_delay if self.ack == "prompt" else self.late_delay, acknowledge)

    def _in_blocked(self, ex, c, k, code, t):
        pass

    def _in_dual(self, ex, c, k, code, t):
        # The board gives way; the exchange's seize stands as a call to it.
        if code == I:
            self._go(c, IC_SEIZED)

    def _in_og_seized(self, ex, c, k, code, t):
        if code == I:  # the board gave up before any acknowledge
            self._go(c, IDLE_ST)

    def _in_og_acked(self, ex, c, k, code, t):
        if code == I:  # the board's clear-forward (its release, or a late acknowledge refused)
            self._go(c, CLEARING)
            self._reply_idle(ex, c)

    def _in_og_talk(self, ex, c, k, code, t):
        if code == B:
            return  # its release (9 follows) or the monitor's pulse (5 follows)
        if code == A and k.last[0] == B:
            self.check_meter_pulse(ex, c)
            return
        if code == I:
            if not k.ex_cleared:
                self.check_outgoing_release(ex, c, self._runs(ex, c, k.since))
            self._go(c, CLEARING)
            if ex.tx[c] != I:
                self._reply_idle(ex, c)
            else:
                self._go(c, IDLE_ST)

    def _in_ic_seized(self, ex, c, k, code, t):
        if code == B:  # ready: dial
            self._go(c, IC_READY)
            self._dial(ex, c, k)
        elif code == A:  # ready and answered in one scan: the ready signal never reached the line
            self._go(c, IC_READY)
            self._in_ic_ready(ex, c, k, code, t)

    def _in_ic_ready(self, ex, c, k, code, t):
        if code == A:
            self._go(c, IC_TALK)
            k.since = t
            k.double_left = self.collect and self.v.name == "brazil"
        elif code == S:  # a forced release before its answer reached the line
            self._in_ic_talk(ex, c, k, code, t)
        elif code == I:  # the board gave up on the call
            self._go(c, IDLE_ST)
            ex.abcd(c, I)

    def _in_ic_talk(self, ex, c, k, code, t):
        if code == B:
            # A clear-back once it lasts; a pulse if the answer returns first.
            # During the double answer its own 13 comes first and lasts
            # rx_break_limit: a release there shows as a 13 that outlasts it.
            wait = self.clear_wait
            if k.double_left:
                want = self.rx_break_limit * SCAN
                wait += want + self._tol(want)

            def clear_back(k):
                if k.code == B:
                    self._go(c, CLEARING)
                    k.release_from = k.t
                    ex.abcd(c, I)
            self._later(ex, c, wait, clear_back)
        elif code == A and k.last[0] == B:
            if k.double_left:
                k.double_left = False
                self.check_double_answer(ex, c, self._runs(ex, c, k.since))
                k.since = t
            else:
                self.check_meter_pulse(ex, c)
        elif code == S:  # forced release
            k.release_from = t
            self._go(c, CLEARING)
            if self.release_mode == "first":
                ex.abcd(c, I)
        elif code == I and k.ex_cleared:
            self._go(c, IDLE_ST)

    def _in_clearing(self, ex, c, k, code, t):
        if code == A and ex.tx[c] != I and k.last[0] == S:
            ex.abcd(c, I)  # the forced release's answer: now the exchange's clear-forward
            return
        if code != I:
            return
        if not k.ex_cleared and k.release_from is not None:
            self.check_incoming_release(ex, c, self._runs(ex, c, k.release_from))
            k.release_from = None
        if ex.tx[c] != I:
            self._reply_idle(ex, c)
        else:
            self._go(c, IDLE_ST)


HELP = """family B far end (Brazil, Chile, Argentina):
  fb VARIANT [C,C..|all] [KEY=VALUE ...]   the far end on those circuits: VARIANT brazil|chile|argentina;
                        keys ack=prompt|late|none|dual, release=end|first, variety=N (as the board keeps
                        it), answer=SCANS, break=SCANS, collect=0|1 (what the checks expect), guard=S
  fbcall C DIGITS [decadic|dtmf]   a call to the board     fbanswer C   answer the board's call
  fbmeter C SCANS       a metering pulse      fbclearback C   clear-back     fbclear C   clear-forward
  fbblock C [5|13]      blocking              fbunblock C     fbchecks        the far ends' checks"""


def command(ex, words, out):
    """The command line's words for this far end: "fb VARIANT [C,C..|all]
    [key=value ...]" attaches one (keys: ack, release, variety, answer,
    break, collect); then "fbcall C DIGITS [decadic|dtmf]", "fbanswer C",
    "fbmeter C SCANS", "fbclearback C", "fbclear C", "fbblock C [5|13]",
    "fbunblock C", "fbchecks". False when the word is not one of these."""
    w = words[0]
    if w == "fb":
        kw = {}
        circuits = None
        for item in words[2:]:
            if "=" in item:
                key, val = item.split("=", 1)
                names = {"ack": "ack", "release": "release", "variety": "variety", "answer": "answer_time",
                         "break": "rx_break_limit", "collect": "collect", "guard": "guard"}
                if key not in names:
                    raise ValueError(f"unknown key {key}")
                if key in ("ack", "release"):
                    kw[names[key]] = val
                elif key == "guard":
                    kw[names[key]] = float(val)
                elif key == "collect":
                    kw[names[key]] = val not in ("0", "no")
                else:
                    kw[names[key]] = int(val, 0)
            elif item != "all":
                circuits = [int(x) for x in item.split(",")]
        ex.attach(FamilyB(words[1], **kw), circuits)
        out(f"fb {words[1]} on {'all' if circuits is None else ','.join(map(str, circuits))}")
        return True
    farends = [f for f in ex.farends() if isinstance(f, FamilyB)]
    if not w.startswith("fb") or not farends:
        return False

    def fe_for(c):
        for fe in reversed(farends):
            if c in fe.circuits:
                return fe
        raise ValueError(f"no far end on circuit {c}")

    if w == "fbchecks":
        for fe in farends:
            for c, name, ok, text in fe.checks:
                out(f"fb c={c:02d} {name} {text} {'ok' if ok else 'FAIL'}")
        return True
    c = int(words[1])
    fe = fe_for(c)
    if w == "fbcall":
        fe.call(ex, c, words[2] if len(words) > 2 else "", words[3] if len(words) > 3 else "decadic")
    elif w == "fbanswer":
        fe.answer(ex, c)
    elif w == "fbmeter":
        fe.meter(ex, c, int(words[2]))
    elif w == "fbclearback":
        fe.clear_back(ex, c)
    elif w == "fbclear":
        fe.clear_forward(ex, c)
    elif w == "fbblock":
        fe.block(ex, c, int(words[2]) if len(words) > 2 else B)
    elif w == "fbunblock":
        fe.unblock(ex, c)
    else:
        return False
    return True
