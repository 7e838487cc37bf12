"""The exchange simulator's family-A far end on its own, against a stand-in
line port that plays the board: both directions of a call, the decadic and
DTMF digits it sends, clearing, blocking, its fault knobs, and its checks of
the board's own sequences."""
import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from e1sys import SOURCE_DIR, run  # noqa: E402
from exchange_sim_test import FakeBoard  # noqa: E402

sys.path.insert(0, os.path.join(SOURCE_DIR, "tools", "peers"))
from exchange import Exchange  # noqa: E402
from exchange import family_a as fa_mod  # noqa: E402
from exchange import line as ln  # noqa: E402
from exchange.cli import command  # noqa: E402

C = 5


class Rig:
    """A far end on the exchange, the exchange on the stand-in board."""

    def __init__(self, variant="korea", **kw):
        self.fb = FakeBoard()
        self.ex = Exchange()
        self.lines = []
        self.fa = self.ex.attach(fa_mod.FamilyA(variant, log=self.lines.append, **kw))
        self.ex.connect(self.fb.path)
        self.fb.wait_frames(31)

    def board(self, code, c=C):
        self.fb.send(ln.cas(c, code))

    def exchange_codes(self, c=C):
        """(time, code) of the CAS frames the exchange sent on the circuit after connecting."""
        out = []
        for t, typ, p in self.fb.frames[31:]:
            if typ == ln.CAS and p[0] == c:
                out.append((t, p[1]))
        return out

    def wait_code(self, code, timeout=5.0, c=C):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            codes = self.exchange_codes(c)
            if self.ex.tx[c] == code and codes and codes[-1][1] == code:  # sent, and arrived
                return True
            time.sleep(0.01)
        return False

    def close(self):
        self.ex.close()
        self.fb.close()


def test_outgoing_call_acknowledged_answered_and_cleared_both_ways():
    r = Rig(ack_delay=0.05)
    try:
        r.board(ln.SEIZE)
        assert r.fa.wait_state(C, fa_mod.OUT_ACKED, 5), r.lines
        assert r.wait_code(ln.BLOCK)
        r.fa.answer(C)
        assert r.fa.state(C) == fa_mod.OUT_ANSWERED and r.wait_code(ln.ANSWER)
        # The board clears forward: the exchange answers with idle.
        r.board(ln.IDLE)
        assert r.fa.wait_state(C, fa_mod.IDLE, 5), r.lines
        assert r.wait_code(ln.IDLE)
        # Cleared back by the exchange, then the board's clear-forward.
        r.board(ln.SEIZE)
        assert r.fa.wait_state(C, fa_mod.OUT_ACKED, 5)
        r.fa.answer(C)
        r.fa.clear_back(C)
        assert r.fa.state(C) == fa_mod.CLEARED_BACK and r.wait_code(ln.BLOCK)
        r.board(ln.IDLE)
        assert r.fa.wait_state(C, fa_mod.IDLE, 5)
        assert r.wait_code(ln.IDLE)
        assert any("out-seized -> out-acked (acknowledge)" in line for line in r.lines), r.lines
    finally:
        r.close()


def test_answer_after_a_delay_and_no_acknowledge():
    r = Rig(ack_delay=0.02, answer_delay=0.1)
    try:
        r.board(ln.SEIZE)
        assert r.fa.wait_state(C, fa_mod.OUT_ANSWERED, 5), r.lines
        assert r.wait_code(ln.ANSWER)
        codes = [v for _, v in r.exchange_codes()]
        assert codes[-2:] == [ln.BLOCK, ln.ANSWER], codes
        r.board(ln.IDLE)
        assert r.fa.wait_state(C, fa_mod.IDLE, 5)
        assert r.wait_code(ln.IDLE)  # the exchange's idle has reached the board
        # No acknowledge: the board gives up with 9.
        r.fa.no_ack.add(C)
        n = len(r.exchange_codes())
        r.board(ln.SEIZE)
        assert r.fa.wait_state(C, fa_mod.OUT_SEIZED, 5)
        time.sleep(0.3)
        assert len(r.exchange_codes()) == n  # nothing sent
        r.board(ln.IDLE)
        assert r.fa.wait_state(C, fa_mod.IDLE, 5)
    finally:
        r.close()


def test_incoming_decadic_call_inside_the_boards_windows():
    r = Rig()
    try:
        r.fa.call(C, "20", "pulse")
        assert r.wait_code(ln.SEIZE)
        assert r.fa.state(C) == fa_mod.IN_SEIZED
        t_ack = time.monotonic()
        r.board(ln.BLOCK)
        assert r.fa.wait_state(C, fa_mod.IN_WAITING, 10), r.lines
        frames = [(t, v) for t, v in r.exchange_codes() if t >= t_ack]
        breaks = [frames[i + 1][0] - t for i, (t, v) in enumerate(frames[:-1]) if v == ln.IDLE]
        makes = [frames[i + 1][0] - t for i, (t, v) in enumerate(frames[:-1]) if v == ln.SEIZE]
        assert len(breaks) == 12, frames  # 2 pulses, then 10
        # Breaks well below 7 scans, makes below the digit's end, the pause above
        # it (as the stand-in board receives them).
        pulse_makes = makes[:1] + makes[2:]
        assert all(0.03 <= b <= 0.2 for b in breaks) and sum(breaks) / len(breaks) <= 0.09, breaks
        assert all(0.03 <= m <= 0.2 for m in pulse_makes) and sum(pulse_makes) / len(pulse_makes) <= 0.09, makes
        assert makes[1] >= 0.35, makes
        r.board(ln.ANSWER)
        assert r.fa.wait_state(C, fa_mod.ANSWERED, 5)
        r.fa.hang_up(C)
        assert r.wait_code(ln.IDLE) and r.fa.state(C) == fa_mod.CLEARING
        r.board(ln.IDLE)
        assert r.fa.wait_state(C, fa_mod.IDLE, 5)
    finally:
        r.close()


def test_incoming_dtmf_call_and_the_boards_clear_back():
    r = Rig(release_delay=0.05)
    try:
        r.fa.call(C, "47", "dtmf")
        r.board(ln.BLOCK)
        assert r.fa.wait_state(C, fa_mod.IN_WAITING, 10), r.lines
        keys = [(p[1], p[2]) for _, t, p in r.fb.frames if t == ln.DTMF and p[0] == C]
        assert keys == [(ord("4"), 1), (ord("4"), 0), (ord("7"), 1), (ord("7"), 0)], keys
        assert r.ex.tx[C] == ln.SEIZE  # the seize held while the keys went
        r.board(ln.ANSWER)
        assert r.fa.wait_state(C, fa_mod.ANSWERED, 5)
        # The board clears back (the MP released): the exchange clears forward.
        r.board(ln.BLOCK)
        assert r.wait_code(ln.IDLE) and r.fa.wait_state(C, fa_mod.CLEARING, 5)
        r.board(ln.IDLE)
        assert r.fa.wait_state(C, fa_mod.IDLE, 5)
        # Released by the MP during dialling: the board's 9 is answered with 9.
        r.fa.call(C, "9", "pulse")
        r.board(ln.BLOCK)
        assert r.fa.wait_state(C, fa_mod.IN_DIALLING, 5)
        r.board(ln.IDLE)
        assert r.fa.wait_state(C, fa_mod.IDLE, 5), r.lines
        assert r.wait_code(ln.IDLE)
    finally:
        r.close()


def test_never_clears_blocking_and_knobs():
    r = Rig()
    try:
        r.fa.never_clears.add(C)
        r.fa.call(C, "1", "pulse")
        r.board(ln.BLOCK)
        assert r.fa.wait_state(C, fa_mod.IN_WAITING, 5)
        r.board(ln.ANSWER)
        r.board(ln.BLOCK)  # clear-back: never answered
        assert r.fa.wait_state(C, fa_mod.RELEASED, 5), r.lines
        time.sleep(0.3)
        assert r.ex.tx[C] == ln.SEIZE
        r.fa.never_clears.discard(C)
        r.fa.hang_up(C)
        r.board(ln.IDLE)
        assert r.fa.wait_state(C, fa_mod.IDLE, 5)
        # Blocking either way.
        r.fa.block(C)
        assert r.fa.state(C) == fa_mod.PX_BLOCKED and r.wait_code(ln.BLOCK)
        r.fa.unblock(C)
        assert r.fa.state(C) == fa_mod.IDLE and r.wait_code(ln.IDLE)
        r.board(ln.BLOCK)
        assert r.fa.wait_state(C, fa_mod.BOARD_BLOCKED, 5)
        r.board(ln.IDLE)
        assert r.fa.wait_state(C, fa_mod.IDLE, 5)
        # Knobs: a signal out of turn, a long break; both return to the seize.
        mark = len(r.exchange_codes())
        r.fa.abnormal(C, ln.BLOCK, 0.1)
        r.fa.long_break(C + 1, 0.35)
        time.sleep(0.6)
        assert [v for _, v in r.exchange_codes()[mark:]] == [ln.BLOCK, ln.SEIZE]
        brk = r.exchange_codes(C + 1)
        assert [v for _, v in brk] == [ln.IDLE, ln.SEIZE] and 0.33 <= brk[1][0] - brk[0][0] <= 0.6, brk
        for bad in (lambda: r.fa.abnormal(C, 9, 0.1), lambda: r.fa.call(C, "1", "mf")):
            try:
                bad()
                raise AssertionError("taken")
            except ValueError:
                pass
    finally:
        r.close()


def test_tdx1b_forced_release_is_no_seize_and_is_checked():
    r = Rig(tdx1b=True, release_delay=0.02)
    try:
        r.fa.call(C, "1", "pulse")
        r.board(ln.BLOCK)
        assert r.fa.wait_state(C, fa_mod.IN_WAITING, 5)
        r.board(ln.ANSWER)
        assert r.fa.wait_state(C, fa_mod.ANSWERED, 5)
        t0 = r.ex.now()
        r.fa.hang_up(C)
        r.board(ln.IDLE)
        assert r.fa.wait_state(C, fa_mod.IDLE, 5)
        # After the guard the board's forced release: 1 for 24 scans, 13 for 36, 9.
        time.sleep(0.12)
        r.board(ln.SEIZE)
        assert r.fa.wait_state(C, fa_mod.FORCED, 5), r.lines
        time.sleep(0.48)
        r.board(ln.BLOCK)
        time.sleep(0.72)
        r.board(ln.IDLE)
        assert r.fa.wait_state(C, fa_mod.IDLE, 5)
        ok, text = r.fa.check_forced_release(C, since=t0)
        assert ok, text
        assert text.startswith("forced-release ok 1:0.") and " 13:0." in text, text
        assert not any("out-acked" in line for line in r.lines), r.lines
        # Lengths far off fail; a sequence never sent fails.
        r.board(ln.SEIZE, c=6)
        time.sleep(0.1)
        r.board(ln.BLOCK, c=6)
        time.sleep(0.72)
        r.board(ln.IDLE, c=6)
        time.sleep(0.05)
        ok, text = r.fa.check_forced_release(6)
        assert not ok and "FAIL" in text, text
        ok, text = r.fa.check_idle_service(7)
        assert not ok and "not seen" in text, text
    finally:
        r.close()


def test_checks_of_the_boards_pulses():
    r = Rig("mexico")
    try:
        # The idle-service pulse: 13 for 36 scans on an idle circuit.
        r.board(ln.IDLE)
        time.sleep(0.05)
        r.board(ln.BLOCK)
        time.sleep(0.72)
        r.board(ln.IDLE)
        time.sleep(0.05)
        ok, text = r.fa.check_idle_service(C)
        assert ok, text
        # The release before the answer: 5 for 30 scans, then 13.
        r.board(ln.ANSWER, c=8)
        time.sleep(0.6)
        r.board(ln.BLOCK, c=8)
        time.sleep(0.05)
        ok, text = r.fa.check_alias_answer(8)
        assert ok, text
        # The end-of-call guard, 1090 scans in Mexico (a shortened guard here).
        assert r.fa.row["eoc_guard"] == 1090
        r.fa.row = dict(r.fa.row, eoc_guard=20)
        r.board(ln.IDLE, c=9)
        time.sleep(0.4)
        r.board(ln.BLOCK, c=9)
        time.sleep(0.05)
        ok, text = r.fa.check_eoc_guard(9)
        assert ok, text
        assert fa_mod.within(0.48, 24) and not fa_mod.within(0.30, 24) and not fa_mod.within(1.2, 24)
    finally:
        r.close()


def test_lengths_measured_from_the_boards_scan_stamps():
    """The board's timed CAS carry its scan count: a code's length is the
    difference of the stamps, however the frames arrive; plain frames are
    measured by arrival."""
    r = Rig()
    base = (2**32 - 100000) / 1e6  # the board's stamps wrap in the middle

    def timed(c, code, scans):
        r.fb.send(ln.timed_cas(c, code, base + scans * fa_mod.SCAN))
    try:
        # 30 scans by the stamps, both frames at once: a late delivery.
        timed(8, ln.ANSWER, 0)
        timed(8, ln.BLOCK, 30)
        # The arrival looks right, the stamps say 40 scans: a board that held it too long.
        timed(9, ln.ANSWER, 0)
        time.sleep(0.6)
        timed(9, ln.BLOCK, 40)
        # Plain frames: by arrival.
        r.board(ln.ANSWER, c=10)
        time.sleep(0.6)
        r.board(ln.BLOCK, c=10)
        time.sleep(0.05)
        runs = r.fa.runs(8)
        assert [(x.code, x.exact) for x in runs] == [(ln.ANSWER, True), (ln.BLOCK, False)], runs
        assert abs(runs[0].held - 0.6) < 1e-6, runs
        ok, text = r.fa.check_alias_answer(8)
        assert ok and "5:0.60s/30" in text and "~" not in text, text
        ok, text = r.fa.check_alias_answer(9)
        assert not ok and "5:0.80s/30" in text, text
        ok, text = r.fa.check_alias_answer(10)
        assert ok and "/30~" in text, text
        # Exact lengths within 2 scans; lengths by arrival as a loaded machine leaves them.
        assert fa_mod.within(0.64, 30, True) and not fa_mod.within(0.66, 30, True)
        assert not fa_mod.within(0.54, 30, True) and fa_mod.within(0.9, 30)
    finally:
        r.close()


def test_command_line_words():
    fb = FakeBoard()
    with Exchange() as ex:
        ex.connect(fb.path)
        fb.wait_frames(31)
        out = []
        assert command(ex, "call 5 12", out.append)
        assert out[-1].startswith("error: no far end"), out
        assert command(ex, "fara thai tdx1b ack=0.01 answer=off guard=20", out.append)
        fa = ex.family_a
        assert fa.variant == "thai" and fa.tdx1b and fa.guard_scans == 20 and fa.answer_delay is None
        for text in ["noack 4 1", "neverclear 6 1", "fashow 4",
                     "call 5 12 dtmf", "block 7", "unblock 7", "abnormal 5 13 50", "break 5 100", "check 5 forced",
                     "answer 3", "clearback 3", "hangup 5", "fara mexico", "fara kenya"]:
            assert command(ex, text, out.append), text
        fa = ex.family_a
        assert fa.variant == "mexico" and not fa.tdx1b and fa.guard_scans == 6  # set up again, not attached twice
        assert ex._farends == [(fa, None)]
        assert 4 in fa.no_ack and 6 in fa.never_clears
        assert "farend c=04 state=idle variant=thai tdx1b noack" in out, out
        assert any(line.startswith("check c=05 forced-release FAIL") for line in out), out
        assert out[-1].startswith("error: unknown variant kenya"), out
    fb.close()


if __name__ == "__main__":
    run([test_outgoing_call_acknowledged_answered_and_cleared_both_ways, test_answer_after_a_delay_and_no_acknowledge,
         test_incoming_decadic_call_inside_the_boards_windows, test_incoming_dtmf_call_and_the_boards_clear_back,
         test_never_clears_blocking_and_knobs, test_tdx1b_forced_release_is_no_seize_and_is_checked,
         test_checks_of_the_boards_pulses, test_lengths_measured_from_the_boards_scan_stamps, test_command_line_words])
