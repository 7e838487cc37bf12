"""The exchange's MFC-R2 registers of every country variant, written from the
register-signalling description (not from the board's code), on top of the
compelled Register:

- Caller: the exchange calls the board. It seizes the circuit, and once the
  board acknowledges (ABCD 13) its outgoing register sends the address
  digits, I-15 when it runs out of digits where the variant's incoming
  register answers I-15, the category and the calling number in the
  variant's phase, the category again on the change to group II, and takes
  the board's group B signal (or its pulsed end signal after a time-out).
- Callee: the board calls the exchange. The exchange acknowledges the
  seizure, and its incoming register answers every forward signal: A1 until
  the expected digits are in, resend requests where scripted, the calling
  number in the variant's phase (A5, or the Thai and Mexican 6 with their
  group C), then the end: A3 with the category and the group B line
  condition, A6 (address complete, speech), A4 (congestion), or one of those
  pulsed after the last A1.

Faults that a test can script: "silent" (the register never sends or never
answers), "hold" (its tone does not cease once the board has answered),
"unlisted" (an address signal or an answer that the variant does not list),
congestion (outcome "congestion": A4 in the address phase, B4 in group B).

    call = Caller(5, "brazil", "1234", clid="5678")
    ex.attach(call, [5]); call.start()
    call.wait_done(10); call.outcome          # "B1 free-charge"

    callee = Callee(7, "korea", expect=4, result="busy")
    ex.attach(callee, [7])                    # waits for the board's seizure
"""

import threading
from collections import namedtuple

from . import line as ln
from .register import INCOMING, OUTGOING, Register, Signal, bck, fwd, pulsed

# What a variant's registers use, from both registers of the Parts:
#   clid_request   the backward signal that asks for the category, then the
#                  calling number (5: A5; 6: the Thai and Mexican request)
#   clid_next      the signal that asks for each next calling-number digit
#   clid_ends      forward signals the board's incoming register takes as the
#                  end of the calling number (the caller sends the first)
#   i15            the board's incoming register answers I-15 in group I
#   group_b        the line conditions of group B, by signal number
#   resend         group A resend requests: signal -> digits back (0 the last
#                  again, "first" the first digit)
#   a6_complete    A6 means address complete, speech path (it ends the register)
#   group_c        the Thai group C: C1 next calling-number digit, C5 next address digit
#   timeout_a6     the signal of the board's pulsed end after a partial address
Country = namedtuple("Country", "name nation clid_request clid_next clid_ends i15 group_b resend a6_complete "
                                "group_c timeout_complete")

_B_KOREA = {1: "malicious", 3: "busy", 4: "congestion", 5: "unallocated", 6: "free-charge", 7: "free-no-charge",
            8: "out-of-order"}
COUNTRIES = {
    "korea": Country("korea", 0x82FF, 5, 5, (15, 12), True, _B_KOREA,
                     {2: 1, 7: 2, 8: 3, 9: 0, 10: "first"}, True, False, 6),
    "thailand": Country("thailand", 0x66FF, 6, 1, (15,), True,
                        {1: "free-charge", 2: "busy", 3: "unallocated", 4: "congestion", 5: "free-no-charge"},
                        {2: "first"}, False, True, 10),
    "mexico": Country("mexico", 0x52FF, 6, 1, (15, 12), False,
                      {1: "free-charge", 2: "busy", 4: "congestion", 5: "free-no-charge"},
                      {2: "first"}, False, False, None),
    "brazil": Country("brazil", 0x55FF, 5, 5, (15, 12), True,
                      {1: "free-charge", 2: "busy", 4: "congestion", 5: "free-no-charge", 6: "free-malicious",
                       7: "unallocated", 8: "out-of-order"},
                      {9: 1, 7: 2, 8: 3, 2: "first"}, False, False, None),
    "argentina": Country("argentina", 0x54FF, 5, 5, (15, 12), True,
                         {**_B_KOREA, 2: "transferred"},
                         {2: 1, 7: 2, 8: 3, 9: 0, 10: "first"}, True, False, None),
    "chile": Country("chile", 0x56FF, 5, 5, (15, 12), True,
                     {k: v for k, v in _B_KOREA.items() if k != 1},
                     {2: 1, 7: 2, 8: 3}, True, False, 6),
    "default": Country("default", 0x0001, 5, 5, (15, 12), True, _B_KOREA,
                       {2: 1, 7: 2, 8: 3, 9: "first"}, True, False, 6),
}
NATIONS = {c.nation: c for c in COUNTRIES.values()}

# The signal of each outcome of an incoming (callee) register's group B, by
# line condition.
OUTCOMES = ("free-charge", "free-no-charge", "busy", "unallocated", "congestion", "out-of-order")

I15, I12 = 15, 12


def country(name_or_nation):
    if isinstance(name_or_nation, int):
        return NATIONS.get(name_or_nation, COUNTRIES["default"])
    return COUNTRIES[name_or_nation]


def b_signal(c, condition):
    for n, cond in c.group_b.items():
        if cond == condition:
            return n
    raise ValueError(f"{c.name} has no group B signal for {condition}")


def digit_signal(d):
    """An address or calling-number digit (0..9, or a character) as its signal number."""
    d = int(d)
    return 10 if d == 0 else d


# ---------------------------------------------------------------- a call's line side

class _Call(Register):
    """The line signals of one call around its register: idle, seized,
    acknowledged, answered, cleared. Subclasses set the register's side."""

    def __init__(self, circuit, side, country_name, log=None, answer=None, clear=None):
        super().__init__(circuit, side, log=log)
        self.country = country(country_name)
        self.answer_after = answer   # seconds after the register's end (callee) or None
        self.clear_after = clear     # seconds after the answer (or the end) or None
        self.outcome = None          # how the register ended, e.g. "B6 free-charge", "A4 congestion"
        self.line_events = []        # the board's ABCD codes during the call
        self.fault = None
        self.on_done = None          # called once with the call when the register ends

    def _end_register(self, outcome):
        with self._cv:
            if self.outcome is not None:
                return
            self.outcome = outcome
        self._note(f"{self.country.name} {outcome}")
        self._finish()
        if self.on_done:
            self.on_done(self)

    def board_abcd(self, ex, circuit, code, t):
        if circuit != self.circuit:
            return
        with self._cv:
            self.line_events.append(code)
            self._cv.notify_all()
        self.line(code)

    def line(self, code):
        pass

    def text(self):
        rec = ",".join(str(n) for n in self.received) or "-"
        sent = ",".join(str(n) for n in self.sent) or "-"
        number = "".join(str(d % 10) for d in getattr(self, "digits", [])) or "-"
        return (f"call c={self.circuit:02d} {self.country.name} {self.side} sent={sent} received={rec} "
                f"number={number} outcome={self.outcome or '-'}")


# ---------------------------------------------------------------- the exchange calls the board

class Caller(_Call):
    """The exchange's outgoing register: the exchange seizes the circuit and
    dials into the board's incoming register.

    digits      the address ("1234")
    category    the calling category's signal number (II-1 unless given)
    clid        the calling number ("5678"), "" for none (the caller then ends
                the phase at once), None: the same as ""
    i15         send I-15 when the board asks for a digit beyond the address
                (where the variant's register answers it)
    fault       None, "silent" (seize, then send nothing), "hold" (keep each
                forward tone on after the board's answer), "unlisted" (send I-11
                in place of the first digit)
    answer/clear  seconds to the clear forward after the board's answer (or
                after a refusal)"""

    def __init__(self, circuit, country_name, digits, category=1, clid=None, i15=True, fault=None, clear=None,
                 log=None):
        super().__init__(circuit, OUTGOING, country_name, log=log, clear=clear)
        self.address = [digit_signal(d) for d in digits]
        self.category = category
        self.clid = [digit_signal(d) for d in (clid or "")]
        self.i15 = i15 and self.country.i15
        self.fault = fault
        self.phase = "address"   # address, clid, clid-end, group-ii
        self._a = 0              # next address digit
        self._c = 0              # next calling-number digit
        self.answered = False

    def start(self):
        """Seizes the circuit; the register starts on the board's acknowledge."""
        self.ex.abcd(self.circuit, ln.SEIZE)

    def line(self, code):
        if code == ln.BLOCK and not self.started:
            if self.fault == "silent":
                with self._cv:
                    self.started = True
                self._note("silent: no forward signal")
                return
            super().start()
        elif code == ln.ANSWER and self.outcome is not None and not self.answered:
            self.answered = True
            if self.clear_after is not None:
                self.ex.after(self.clear_after, self.clear)

    def clear(self):
        self.ex.abcd(self.circuit, ln.IDLE)

    def board_tone(self, ex, circuit, tone, t):
        if circuit == self.circuit and self.fault == "hold" and tone >> 4 and not tone & 0x08:
            # The board's answer: the forward tone stays on.
            with self._cv:
                self.board_tone_now = tone
                self.received.append(tone >> 4)
            self._record("board", tone)
            return
        super().board_tone(ex, circuit, tone, t)

    def _send_next(self, backward):
        sig = self.next_forward(backward)
        if sig is None:
            return
        self.send(sig)

    def _next_address(self):
        if self._a < len(self.address):
            d = self.address[self._a]
            self._a += 1
            if self.fault == "unlisted" and self._a == 1:
                return fwd(11)
            return fwd(d)
        if self.i15:
            return fwd(I15)
        self._note("address over: waiting for the board's end signal")
        return None

    def next_forward(self, backward):
        c = self.country
        if backward is None:
            return self._next_address()
        if self.phase == "group-ii":
            cond = c.group_b.get(backward, "unlisted")
            self._end_register(f"B{backward} {cond}")
            if cond not in ("free-charge", "free-no-charge", "free-malicious", "malicious", "transferred") \
                    and self.clear_after is not None:
                self.ex.after(self.clear_after, self.clear)
            return None
        if backward == 4:
            self._end_register("A4 congestion")
            if self.clear_after is not None:
                self.ex.after(self.clear_after, self.clear)
            return None
        if backward == 3:
            self.phase = "group-ii"
            return fwd(self.category)
        if self.phase == "address":
            if backward == c.clid_request:
                self.phase = "clid"
                return fwd(self.category)
            if backward == 6 and c.a6_complete:
                self._end_register("A6 address-complete")
                return None
            if backward == c.timeout_complete:
                self._end_register(f"A{backward} address-complete")
                return None
            if backward == 1:
                return self._next_address()
        elif self.phase == "clid":
            if backward == c.clid_next:
                if self._c < len(self.clid):
                    d = self.clid[self._c]
                    self._c += 1
                    return fwd(d)
                self.phase = "clid-end"
                return fwd(c.clid_ends[0] if self.clid or len(c.clid_ends) == 1 else c.clid_ends[-1])
        elif self.phase == "clid-end":
            # After the end of the calling number: the address goes on (A1,
            # C5) or is complete (A3, above).
            if backward in (1, 5):
                self.phase = "address"
                return self._next_address()
        self._end_register(f"A{backward} unexpected in {self.phase}")
        return None


# ---------------------------------------------------------------- the board calls the exchange

class Callee(_Call):
    """The exchange's incoming register on a circuit the board seizes.

    expect      address digits to take (A1 until then)
    clid_at     ask for the calling number after this many digits (None: never)
    result      the end: a group B line condition of OUTCOMES (A3, the
                category, then its B signal); "a6" (address complete, speech);
                "a4" (congestion in group A); "unlisted" (an answer the variant
                does not list, once, in place of an A1)
    pulsed      ("A3" | "A4" | "A6", seconds): answer the last digit with A1,
                then send that signal pulsed this long after the board's
                forward tone has ended
    resend      {digit position (1-based): resend signal}: answer that digit
                with the resend request instead of A1
    fault       None, "silent" (acknowledge the seizure, answer nothing),
                "hold" (hold each backward tone after the forward tone ended)
    answer      seconds from a free group B signal to the answer (ABCD 5)
    clear       seconds from the answer to the clear-back (ABCD 13)"""

    def __init__(self, circuit, country_name, expect=4, clid_at=None, result="free-charge", pulsed_end=None,
                 resend=None, fault=None, answer=None, clear=None, log=None):
        super().__init__(circuit, INCOMING, country_name, log=log, answer=answer, clear=clear)
        self.expect = expect
        self.clid_at = clid_at
        self.result = result
        self.pulsed_end = pulsed_end
        self.resend = dict(resend or {})
        self.fault = fault
        self.digits = []         # the address as received (after resends)
        self.calling = []        # the calling number's digits
        self.category = None
        self.phase = "idle"      # idle, address, category, clid, pulse, group-ii, done
        self._unlisted_sent = False
        self.seized = False

    # ---- line

    def line(self, code):
        if code == ln.SEIZE and not self.seized:
            self.seized = True
            self.phase = "address"
            self.ex.after(0.05, lambda: self.ex.abcd(self.circuit, ln.BLOCK))
        elif code == ln.IDLE and self.seized:
            # The board's clear forward: back to idle.
            self.seized = False
            self.ex.after(0.05, lambda: self.ex.abcd(self.circuit, ln.IDLE))

    def answer_call(self):
        self.ex.abcd(self.circuit, ln.ANSWER)
        if self.clear_after is not None:
            self.ex.after(self.clear_after, lambda: self.ex.abcd(self.circuit, ln.BLOCK))

    # ---- tones

    def board_tone(self, ex, circuit, tone, t):
        if circuit != self.circuit:
            return
        if self.fault == "silent" and tone >> 4:
            with self._cv:
                self.received.append(tone >> 4)
            self._record("board", tone)
            return
        if self.fault == "hold" and tone >> 4 == 0:
            with self._cv:
                self.board_tone_now = 0
            self._record("board-ended", 0)
            return
        super().board_tone(ex, circuit, tone, t)

    def _board_ended(self):
        super()._board_ended()
        if self.pulsed_end and self.phase == "pulse":
            # The board's last digit has had its A1: the end signal, pulsed.
            name, seconds = self.pulsed_end
            n = int(name[1:])
            if n == 3:
                self.phase = "group-ii"
                self.ex.after(0.1, lambda: self.send(pulsed(n, seconds)))
            else:
                self.phase = "done"
                self.ex.after(0.1, lambda: self.send(pulsed(n, seconds)))
                self.ex.after(0.1 + seconds, lambda: self._end_register(
                    "A6 address-complete pulsed" if n == 6 else "A4 congestion pulsed"))

    def script_over(self):
        return self.phase == "done"

    def answer(self, forward):
        c = self.country
        if self.phase == "address":
            return self._address(forward)
        if self.phase == "category":
            self.category = forward
            self.phase = "clid"
            return bck(c.clid_next)
        if self.phase == "clid":
            if forward in (I15, I12):
                # The end of the calling number: the address goes on, or is complete.
                self.phase = "address"
                if len(self.digits) < self.expect:
                    return bck(5 if c.group_c else 1)
                return self._complete()
            self.calling.append(forward)
            return bck(c.clid_next)
        if self.phase == "group-ii":
            self.category = forward
            cond = self.result if self.result in OUTCOMES else "free-charge"
            n = b_signal(c, cond)
            self.phase = "done"
            self._end_register(f"B{n} {cond}")
            if cond.startswith("free") and self.answer_after is not None:
                self.ex.after(self.answer_after, self.answer_call)
            return bck(n)
        return None

    def _address(self, forward):
        c = self.country
        if forward == I15:
            return self._complete()
        self.digits.append(forward)
        n = len(self.digits)
        if n in self.resend:
            # The board sends the digit asked for again, and the ones after it.
            sig = self.resend.pop(n)
            back = c.resend.get(sig)
            keep = 0 if back == "first" else max(0, n - 1 - (back or 0))
            del self.digits[keep:]
            return bck(sig)
        if self.result == "unlisted" and not self._unlisted_sent:
            self._unlisted_sent = True
            return bck(13)
        if self.clid_at is not None and n == self.clid_at:
            self.clid_at = None
            self.phase = "category"
            return bck(c.clid_request)
        if n < self.expect:
            return bck(1)
        return self._complete()

    def _complete(self):
        if self.pulsed_end:
            self.phase = "pulse"
            return bck(1)
        if self.result == "a6":
            self.phase = "done"
            self._end_register("A6 address-complete")
            return bck(6)
        if self.result == "a4":
            self.phase = "done"
            self._end_register("A4 congestion")
            return bck(4)
        self.phase = "group-ii"
        return bck(3)


# ---------------------------------------------------------------- command line

HELP = """MFC-R2 registers of every variant (VARIANT korea|thailand|mexico|brazil|argentina|chile|default):
  mfccall C VARIANT DIGITS [KEY=VALUE ...]  the exchange calls the board: seize, then its outgoing
                        register once acknowledged; keys cat=N (category II-N, 1), clid=DIGITS|none
                        (the calling number when asked), i15=0|1 (I-15 when out of digits, where the
                        variant answers it), fault=silent|hold|unlisted, clear=S (the clear forward S
                        after the board's answer or refusal)
  mfctake C VARIANT [KEY=VALUE ...]  the exchange's incoming register for the board's next call on C:
                        expect=N (digits), clid=K (ask for the calling number after K digits),
                        result=free-charge|free-no-charge|busy|unallocated|congestion|out-of-order|a6|a4|
                        unlisted, pulsed=A3|A4|A6:MS (the end pulsed after the last A1), resend=POS:SIG,...,
                        fault=silent|hold, answer=S (after a free line), clear=S (clear-back after the answer)
  mfcclear C            the exchange clears its side of the call on C (9 as caller, 13 as callee)
  mfcshow               every register call: what it sent, received and how it ended
A register call prints "mfc c=CC VARIANT incoming|outgoing ... outcome=..." when its register ends."""

_CALLER_KEYS = {"cat": int, "clid": str, "i15": int, "fault": str, "clear": float}
_CALLEE_KEYS = {"expect": int, "clid": int, "result": str, "pulsed": str, "resend": str, "fault": str,
                "answer": float, "clear": float}


def _options(words, keys):
    kw = {}
    for item in words:
        k, sep, v = item.partition("=")
        if not sep or k not in keys:
            raise ValueError(f"unknown register option {item}")
        kw[k] = keys[k](v)
    return kw


def _install(ex, call, out):
    calls = getattr(ex, "mfc_calls", {})
    old = calls.get(call.circuit)
    if old is not None:
        ex.detach(old)
    calls[call.circuit] = call
    ex.mfc_calls = calls
    call.on_done = lambda c: out("mfc " + c.text()[5:])
    ex.attach(call, [call.circuit])


def command(ex, w, out):
    """One command line for the registers; False when the word is not one of ours."""
    c = w[0]
    if c == "mfccall":
        kw = _options(w[4:], _CALLER_KEYS)
        clid = kw.get("clid")
        call = Caller(int(w[1]), w[2], w[3], category=kw.get("cat", 1),
                      clid=None if clid in (None, "none") else clid, i15=bool(kw.get("i15", 1)),
                      fault=kw.get("fault"), clear=kw.get("clear"))
        _install(ex, call, out)
        call.start()
    elif c == "mfctake":
        kw = _options(w[3:], _CALLEE_KEYS)
        pulsed_end = None
        if "pulsed" in kw:
            name, _, ms = kw["pulsed"].partition(":")
            if name not in ("A3", "A4", "A6"):
                raise ValueError(f"pulsed={kw['pulsed']}: A3, A4 or A6")
            pulsed_end = (name, int(ms or "150") / 1000.0)
        resend = {}
        for item in filter(None, kw.get("resend", "").split(",")):
            pos, _, sig = item.partition(":")
            resend[int(pos)] = int(sig)
        result = kw.get("result", "free-charge")
        if result not in OUTCOMES + ("a6", "a4", "unlisted"):
            raise ValueError(f"result={result}")
        call = Callee(int(w[1]), w[2], expect=kw.get("expect", 4), clid_at=kw.get("clid"), result=result,
                      pulsed_end=pulsed_end, resend=resend, fault=kw.get("fault"), answer=kw.get("answer"),
                      clear=kw.get("clear"))
        _install(ex, call, out)
    elif c == "mfcclear":
        call = getattr(ex, "mfc_calls", {}).get(int(w[1]))
        if call is None:
            raise ValueError(f"no register call on {w[1]}")
        ex.abcd(call.circuit, ln.IDLE if isinstance(call, Caller) else ln.BLOCK)
    elif c == "mfcshow":
        for call in getattr(ex, "mfc_calls", {}).values():
            out(call.text())
    else:
        return False
    return True
