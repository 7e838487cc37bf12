"""The exchange simulator's far end of Brazil, Chile and Argentina on its
own, against a stand-in board on the line port: how it answers the board's
seize, how it dials, how it clears, and that its checks of the board's
sequences pass the right lengths and fail the wrong ones."""
import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from e1sys import run  # noqa: E402
from exchange_sim_test import FakeBoard  # noqa: E402

from exchange import Exchange  # noqa: E402  (exchange_sim_test put tools/peers on the path)
from exchange import line as ln  # noqa: E402
from exchange.cli import command  # noqa: E402
from exchange.family_b import FamilyB  # noqa: E402

S, A, I, B = 1, 5, 9, 13


class Bench:
    """The exchange with one far end, a stand-in board, and the exchange's
    codes on a circuit as they arrive."""

    def __init__(self, **kw):
        self.board = FakeBoard()
        self.ex = Exchange()
        self.fe = self.ex.attach(FamilyB(**kw), circuits=[3, 4])
        self.ex.connect(self.board.path)
        self.board.wait_frames(31)

    def send(self, c, code):
        self.board.send(ln.cas(c, code))

    def codes(self, c):
        """(time, code) the exchange sent on circuit c after connecting."""
        out = []
        for t, typ, p in self.board.wait_frames(0, 0)[31:]:
            if typ == ln.CAS and p[0] == c:
                out.append((t, p[1]))
        return out

    def wait_code(self, c, code, timeout=3.0):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            got = self.codes(c)
            if got and got[-1][1] == code:
                return got
            time.sleep(0.01)
        raise AssertionError(f"circuit {c}: exchange never sent {code}: {self.codes(c)}")

    def wait_checks(self, n, timeout=3.0):
        deadline = time.monotonic() + timeout
        while len(self.fe.checks) < n and time.monotonic() < deadline:
            time.sleep(0.01)
        assert len(self.fe.checks) >= n, self.fe.checks
        return self.fe.checks

    def close(self):
        self.ex.close()
        self.board.close()


def play(bench, c, steps):
    """The board's codes on circuit c, each held its time."""
    for code, hold in steps:
        bench.send(c, code)
        time.sleep(hold)


def test_seize_acknowledge_modes():
    for ack, first, then in (("prompt", B, None), ("dual", S, None), ("late", A, B), ("none", None, None)):
        b = Bench(ack=ack, ack_delay=0.05, late_delay=0.4)
        try:
            t0 = time.monotonic()
            b.send(3, S)
            time.sleep(0.6)
            codes = b.codes(3)
            want = [x for x in (first, then) if x is not None]
            assert [v for _, v in codes] == want, (ack, codes)
            if ack == "late":
                assert codes[1][0] - t0 >= 0.35, codes
            if ack == "dual":  # the board gives way; the exchange's seize is a call to it
                b.send(3, I)
                time.sleep(0.05)
                assert b.fe.c[3].state == "ic-seized"
        finally:
            b.close()


def test_decadic_and_dtmf_dialling_inside_the_boards_windows():
    b = Bench()
    try:
        b.fe.call(b.ex, 3, "30", "decadic")
        b.wait_code(3, S)
        b.send(3, B)  # the board's ready signal
        time.sleep(2.6)
        codes = b.codes(3)
        assert [v for _, v in codes] == [S] + [I, S] * 13, codes
        # The lengths as the board's framer keeps them: by the codes' send times.
        stamped = [(v, us) for typ, c, v, us in b.board.stamps if typ == ln.TIMED_CAS and c == 3]
        assert [v for v, _ in stamped] == [v for _, v in codes], stamped
        times = [us for _, us in stamped]
        held = [((b2 - a2) & 0xFFFFFFFF) / 1e6 for a2, b2 in zip(times, times[1:])]
        breaks = held[1::2]
        makes = held[2::2]
        assert all(0.04 <= d < 0.14 for d in breaks), breaks  # a pulse: at most 7 scans of break
        assert all(d < 0.24 for d in makes[:2] + makes[3:]), makes  # a make inside a digit
        assert makes[2] > 0.3, makes  # the make between the two digits ends the first
        b.fe.call(b.ex, 4, "5#", "dtmf")
        b.send(4, B)
        time.sleep(0.6)
        keys = [p for _, typ, p in b.board.wait_frames(0, 0) if typ == ln.DTMF and p[0] == 4]
        assert keys == [b"\x04\x35\x01", b"\x04\x35\x00", b"\x04\x23\x01", b"\x04\x23\x00"], keys
    finally:
        b.close()


def answered_outgoing(b, c):
    b.send(c, S)
    b.wait_code(c, B)
    b.fe.answer(b.ex, c)
    b.wait_code(c, A)


def answered_incoming(b, c):
    b.fe.call(b.ex, c)
    b.wait_code(c, S)
    b.send(c, B)
    time.sleep(0.05)
    b.send(c, A)
    time.sleep(0.05)


def test_release_checks_of_an_outgoing_call():
    rows = [
        (3, [(B, 0.06), (I, 0.3)], True),    # 13 for 3 scans, then 9
        (3, [(B, 0.3), (I, 0.3)], False),    # 13 too long
        (3, [(I, 0.3)], False),              # 9 at once without CONGES_DISCON
        (7, [(I, 0.3)], True),               # with it
        (7, [(B, 0.06), (I, 0.3)], False),
    ]
    for variety, steps, ok in rows:
        b = Bench(variety=variety)
        try:
            answered_outgoing(b, 3)
            play(b, 3, steps)
            (c, name, good, text), = b.wait_checks(1)
            assert (c, name, good) == (3, "release-outgoing", ok), (variety, steps, text)
            assert b.codes(3)[-1][1] == I  # the exchange shows idle after the release
            assert b.fe.c[3].state == "idle"
        finally:
            b.close()


def test_release_checks_of_an_incoming_call():
    rows = [
        (1, "end", [(S, 0.6), (A, 0.3), (I, 0.2)], True),   # forced release 30 scans, answer, then 9
        (1, "first", [(S, 0.6), (A, 0.02), (I, 0.2)], True),
        (1, "end", [(S, 0.2), (A, 0.3), (I, 0.2)], False),  # forced release too short
        (3, "end", [(B, 0.7), (I, 0.2)], True),             # clear-back
        (3, "end", [(S, 0.6), (A, 0.3), (I, 0.2)], False),  # bit 1 set: no forced release
    ]
    for variety, release, steps, ok in rows:
        b = Bench(variety=variety, release=release)
        try:
            answered_incoming(b, 4)
            play(b, 4, steps)
            (c, name, good, text), = b.wait_checks(1)
            assert (c, name, good) == (4, "release-incoming", ok), (variety, steps, text)
            assert b.codes(4)[-1][1] == I
        finally:
            b.close()


def test_ready_or_answer_that_never_reached_the_line():
    # A release right after the answer: the exchange saw the ready signal only.
    b = Bench(variety=1)
    try:
        b.fe.call(b.ex, 4)
        b.wait_code(4, S)
        play(b, 4, [(B, 0.05), (S, 0.6), (A, 0.3), (I, 0.2)])
        (c, name, good, text), = b.wait_checks(1)
        assert (name, good) == ("release-incoming", True), text
    finally:
        b.close()
    # Ready and answered in one scan, on a collect-call trunk: the double answer.
    b = Bench(collect=True, answer_time=10, rx_break_limit=15)
    try:
        b.fe.call(b.ex, 4)
        b.wait_code(4, S)
        play(b, 4, [(A, 0.2), (B, 0.3), (A, 0.1)])
        (c, name, good, text), = b.wait_checks(1)
        assert (name, good) == ("double-answer", True), text
    finally:
        b.close()


def test_double_answer_and_metering_pulse_checks():
    # The double answer with short steps: 10 and 15 scans.
    for steps, ok in (([(B, 0.3), (A, 0.1)], True), ([(B, 0.1), (A, 0.1)], False)):
        b = Bench(collect=True, answer_time=10, rx_break_limit=15)
        try:
            answered_incoming(b, 4)
            time.sleep(0.15)  # the answer lasted 0.2 s in all
            play(b, 4, steps)
            (c, name, good, text), = b.wait_checks(1)
            assert (name, good) == ("double-answer", ok), text
        finally:
            b.close()
    # The monitor's metering pulse: 13 for 8 scans, on either call.
    for hold, ok in ((0.16, True), (0.45, False)):
        b = Bench()
        try:
            answered_incoming(b, 4)
            answered_outgoing(b, 3)
            play(b, 4, [(B, hold), (A, 0.05)])
            play(b, 3, [(B, hold), (S, 0.05)])
            checks = b.wait_checks(1)
            assert [(c, n, g) for c, n, g, _ in checks] == [(4, "meter-pulse", ok)], checks
            time.sleep(0.7)
            assert b.codes(4)[-1][1] == S  # a pulse is no clear-back: the exchange holds its seize
        finally:
            b.close()


def test_metering_pulse_measured_from_the_boards_scan_stamps():
    # Stamped 8 scans apart but arriving together passes; stamped 20 apart
    # while arriving 8 scans apart fails.
    for scans, gap, ok in ((8, 0.0, True), (20, 0.16, False)):
        b = Bench()
        try:
            answered_incoming(b, 4)
            t0 = 1000.0
            b.board.send(ln.timed_cas(4, B, t0))
            time.sleep(gap)
            b.board.send(ln.timed_cas(4, A, t0 + scans * 0.02))
            (c, name, good, text), = b.wait_checks(1)
            assert (c, name, good) == (4, "meter-pulse", ok), text
            assert f"13:{scans * 0.02:.2f}s want" in text, text
        finally:
            b.close()


def test_command_line_words():
    b = Bench()
    try:
        out = []
        assert command(b.ex, "fb chile 6,7 variety=1 ack=none", out.append)
        assert out[-1] == "fb chile on 6,7"
        assert command(b.ex, "fbcall 6 12 dtmf", out.append)
        assert command(b.ex, "fbblock 7 5", out.append)
        assert command(b.ex, "fbchecks", out.append)
        assert command(b.ex, "fbclear 9", out.append) and out[-1].startswith("error: no far end on circuit 9")
        frames = [p for _, typ, p in b.board.wait_frames(31 + 2)[31:] if typ == ln.CAS]
        assert frames == [b"\x06\x01", b"\x07\x05"], frames
    finally:
        b.close()


if __name__ == "__main__":
    run([test_seize_acknowledge_modes, test_decadic_and_dtmf_dialling_inside_the_boards_windows,
         test_release_checks_of_an_outgoing_call, test_release_checks_of_an_incoming_call,
         test_ready_or_answer_that_never_reached_the_line, test_double_answer_and_metering_pulse_checks,
         test_metering_pulse_measured_from_the_boards_scan_stamps, test_command_line_words])
