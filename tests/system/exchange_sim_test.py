"""The exchange simulator on its own, against a stand-in line port: what it
sends on connecting and on command, what it records of the board's frames,
its timed codes, far ends and command line."""
import os
import socket
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from e1sys import SOURCE_DIR, run  # noqa: E402

PEERS_DIR = os.path.join(SOURCE_DIR, "tools", "peers")
sys.path.insert(0, PEERS_DIR)
from exchange import Exchange, FarEnd  # noqa: E402
from exchange import line as ln  # noqa: E402
from exchange import register as rg  # noqa: E402
from exchange.cli import command, show_text  # noqa: E402


class FakeBoard:
    """The board's side of the line port: accepts one peer, records its frames.
    A timed CAS or tone frame is recorded as a CAS or tone frame, its send
    time kept in stamps; a timing request is kept in timing, not in frames."""

    def __init__(self):
        self.dir = tempfile.mkdtemp(prefix="exsim-")
        self.path = os.path.join(self.dir, "line.sock")
        self.srv = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.srv.bind(self.path)
        self.srv.listen(1)
        self.conn = None
        self.frames = []  # (time, type, payload)
        self.stamps = []  # (type, circuit, value, send time in microseconds) of each timed frame
        self.timing = []  # the timing requests, in order
        self.cv = threading.Condition()
        threading.Thread(target=self._serve, daemon=True).start()

    def _serve(self):
        self.conn, _ = self.srv.accept()
        dec = ln.Decoder()
        while True:
            try:
                data = self.conn.recv(4096)
            except OSError:  # closed under the reader
                return
            if not data:
                return
            with self.cv:
                for t, p in dec.feed(data):
                    if t == ln.TIMING:
                        self.timing.append(p[0])
                        continue
                    if t in (ln.TIMED_CAS, ln.TIMED_TONE, ln.TIMED_DTMF):
                        self.stamps.append((t, p[0], p[1], ln.timed_cas_time(p)))
                        t, p = {ln.TIMED_CAS: (ln.CAS, p[:2]), ln.TIMED_TONE: (ln.R2_TONE, p[:2]),
                                ln.TIMED_DTMF: (ln.DTMF, p[:3])}[t]
                    self.frames.append((time.monotonic(), t, p))
                self.cv.notify_all()

    def wait_frames(self, n, timeout=5):
        deadline = time.monotonic() + timeout
        with self.cv:
            while len(self.frames) < n and time.monotonic() < deadline:
                self.cv.wait(0.1)
            return list(self.frames)

    def send(self, data):
        self.conn.sendall(data)

    def close(self):
        if self.conn:
            self.conn.close()
        self.srv.close()
        os.unlink(self.path)
        os.rmdir(self.dir)


def test_connect_sends_line_state_then_every_circuit():
    fb = FakeBoard()
    with Exchange() as ex:
        ex.connect(fb.path, line_bits=ln.LOS, l1=0)
        frames = fb.wait_frames(31)
        assert [(t, p) for _, t, p in frames[:2]] == [(ln.LINE_STATE, b"\x40\x00"), (ln.CAS, b"\x00\x09")]
        assert {p[0] for _, t, p in frames[1:31] if t == ln.CAS} == set(range(30))
        assert fb.timing == [1]  # the board's codes are to come stamped by its scans
        ex.abcd(5, 1)
        ex.line(0)
        ex.tone(3, 0x18)
        ex.key(4, "5", True)
        frames = fb.wait_frames(35)[31:]
        assert [(t, p) for _, t, p in frames] == [(ln.CAS, b"\x05\x01"), (ln.LINE_STATE, b"\x00\x01"),
                                                  (ln.R2_TONE, b"\x03\x18"), (ln.DTMF, b"\x04\x35\x01")]
        # The connect's codes go out as they are, a code or a key on command with its send time.
        assert [s[:3] for s in fb.stamps] == [(ln.TIMED_CAS, 5, 1), (ln.TIMED_DTMF, 4, 0x35)]
        assert ex.tx[5] == 1 and ex.tx_line == (0, 1)
        for bad in (lambda: ex.abcd(30, 9), lambda: ex.line(0x80), lambda: ex.tone(1, 0x19),
                    lambda: ex.key(1, "x", True)):
            try:
                bad()
                raise AssertionError("taken")
            except ValueError:
                pass
    fb.close()


def test_board_frames_recorded_with_times_and_waited_for():
    fb = FakeBoard()
    ex = Exchange()
    ex.connect(fb.path)
    fb.wait_frames(31)
    assert ex.board_abcd(7) is None
    fb.send(ln.cas(7, 13) + ln.line_state(ln.RMFA | ln.RA))
    assert ex.wait_board_abcd(7, 13, 5)
    assert ex.wait_board_line(ln.RMFA, ln.RMFA, 5)
    assert ex.board_state == (ln.RMFA | ln.RA, 1)
    fb.send(b"".join(ln.cas(c, 9) for c in range(30)))
    assert ex.wait_board_all(9, 5)
    hist = ex.board_history(7)
    assert [v for _, v in hist] == [13, 9] and hist[0][0] <= hist[1][0]
    assert ex.board_t[7] == hist[1][0]
    assert not ex.wait_board_abcd(7, 5, 0.2)
    assert show_text(ex).startswith("board abcd 09 09 09 09 09 09 09 09")
    assert show_text(ex).endswith("line alarms=12(RMFA+RA) l1=1")
    # A framing error ends the connection.
    fb.send(b"\x00\x00")
    assert ex.wait(lambda: ex.failed, 5)
    ex.close()
    fb.close()


def test_timed_codes_and_far_ends():
    fb = FakeBoard()
    seen = []

    class Echo(FarEnd):
        def board_abcd(self, ex, circuit, code, t):
            seen.append((circuit, code))
            if code == 1:
                ex.abcd(circuit, 13)  # acknowledge a seize at once

    with Exchange() as ex:
        ex.attach(Echo(), circuits=[2])
        ex.connect(fb.path)
        fb.wait_frames(31)
        fb.send(ln.cas(2, 1) + ln.cas(3, 1))
        frames = fb.wait_frames(32)
        assert frames[31][1:] == (ln.CAS, b"\x02\x0d")
        assert seen == [(2, 1)]
        done = threading.Event()
        ex.play(9, [(9, 0.06), (1, 0.04), (9, 0.06)], then=done.set)
        assert done.wait(5)
        frames = fb.wait_frames(35)[32:]
        assert [p for _, _, p in frames] == [b"\x09\x09", b"\x09\x01", b"\x09\x09"]
        # Each code stamped with the time it was meant for: the holds come out
        # exact however late the timer ran.
        sent = [us for _, c, _, us in fb.stamps if c == 9]
        gaps = [((b - a) & 0xFFFFFFFF) / 1e6 for a, b in zip(sent, sent[1:])]
        assert abs(gaps[0] - 0.06) < 0.001 and abs(gaps[1] - 0.04) < 0.001, gaps
    fb.close()


def test_command_line_words():
    fb = FakeBoard()
    with Exchange() as ex:
        ex.connect(fb.path)
        fb.wait_frames(31)
        out = []
        for text in ["abcd 4 13", "all 9", "line 41", "clean", "los", "tone 1 38", "key 1 # 0",
                     "play 3 1:10 9:10", "abcd 40 1", "bogus"]:
            assert command(ex, text, out.append)
        assert not command(ex, "quit", out.append)
        assert out[0].startswith("error: circuit 40") and out[1].startswith("commands")
        frames = fb.wait_frames(31 + 1 + 30 + 3 + 2 + 2)[31:]
        assert frames[0][2] == b"\x04\x0d" and frames[31][1:] == (ln.LINE_STATE, b"\x41\x01")
        assert frames[33][1:] == (ln.LINE_STATE, b"\x40\x00")
        assert frames[35][1:] == (ln.DTMF, b"\x01\x23\x00")
    fb.close()


def test_command_line_process_prints_both_directions():
    fb = FakeBoard()
    env = dict(os.environ, PYTHONDONTWRITEBYTECODE="1", PYTHONUNBUFFERED="1")
    p = subprocess.Popen([sys.executable, "-m", "exchange", "--line", fb.path], cwd=PEERS_DIR, env=env,
                         stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
    try:
        fb.wait_frames(31)
        fb.send(ln.cas(12, 5) + ln.line_state(ln.AIS))
        p.stdin.write("abcd 12 1\n")
        p.stdin.flush()
        # "show" only once the simulator has printed the board's frames.
        seen = []
        while not any(line.endswith("board line alarms=20(AIS) l1=1\n") for line in seen):
            line = p.stdout.readline()
            assert line, "".join(seen)
            seen.append(line)
        p.stdin.write("show\nquit\n")
        p.stdin.close()
        # The rest through the same buffered reader: communicate() would miss what it holds.
        text = "".join(seen) + p.stdout.read()
        p.wait(timeout=10)
    finally:
        if p.poll() is None:
            p.kill()
    lines = text.splitlines()
    assert any(line.endswith(" connected to " + fb.path) for line in lines), text
    assert any(line.endswith("exchange line alarms=00(clean) l1=1") for line in lines), text
    assert any(line.endswith("board cas c=12 abcd=5") for line in lines), text
    assert any(line.endswith("board line alarms=20(AIS) l1=1") for line in lines), text
    assert any(line.endswith("exchange cas c=12 abcd=1") for line in lines), text
    assert any(line.startswith("board abcd -- ") and " 05 " in line for line in lines), text
    assert p.returncode == 0
    fb.close()


def r2_tones(fb, start, n, timeout=5):
    """The exchange's R2 tone frames from frame index start on, until n of them came: (circuit, tone)."""
    deadline = time.monotonic() + timeout
    while True:
        tones = [(p[0], p[1]) for _, t, p in fb.wait_frames(len(fb.frames) + 1, 0.05)[start:] if t == ln.R2_TONE]
        if len(tones) >= n or time.monotonic() > deadline:
            return tones


def test_compelled_outgoing_register():
    """The exchange sends forward signals: each held until the board's backward
    signal, the next one once that has ended."""
    fb = FakeBoard()
    with Exchange() as ex:
        reg = ex.attach(rg.Register(5, rg.OUTGOING, [5, 3, 1], start_on_abcd=13), [5])
        ex.connect(fb.path)
        fb.wait_frames(31)
        mark = 31
        fb.send(ln.cas(5, 13))  # the board's seize acknowledge starts the register
        assert r2_tones(fb, mark, 1) == [(5, 0x58)]
        for answer, nxt in ((0x10, 0x38), (0x30, 0x18), (0x60, None)):
            fb.send(ln.r2_tone(5, answer))
            assert r2_tones(fb, mark, 2)[1:] == [(5, 0)], hex(answer)  # the answer stops the tone
            assert not reg.done or nxt is None
            mark = len(fb.frames)
            fb.send(ln.r2_tone(5, 0))
            if nxt:
                assert r2_tones(fb, mark, 1) == [(5, nxt)]
        assert reg.wait_done(5)
        assert reg.sent == [5, 3, 1] and reg.received == [1, 3, 6]
        assert [w for _, w, _ in reg.history] == ["sent", "board", "stopped", "board-ended"] * 3
        # A tone on another circuit is not its business.
        fb.send(ln.r2_tone(6, 0x10))
        time.sleep(0.1)
        assert reg.received == [1, 3, 6]
    fb.close()


def test_compelled_incoming_register_with_a_pulsed_signal():
    """The exchange answers the board's forward signals: a compelled answer
    held until the forward tone ends, a pulsed one for its time."""
    fb = FakeBoard()
    with Exchange() as ex:
        reg = ex.attach(rg.Register(8, rg.INCOMING, [1, rg.pulsed(3, 0.1), 6]), [8])
        ex.connect(fb.path)
        fb.wait_frames(31)
        mark = 31
        fb.send(ln.r2_tone(8, 0x58))
        assert r2_tones(fb, mark, 1) == [(8, 0x10)]
        fb.send(ln.r2_tone(8, 0))
        assert r2_tones(fb, mark, 2) == [(8, 0x10), (8, 0)]
        mark = len(fb.frames)
        t0 = time.monotonic()
        fb.send(ln.r2_tone(8, 0x38))
        assert r2_tones(fb, mark, 2) == [(8, 0x30), (8, 0)]  # off by itself, the forward tone still on
        assert time.monotonic() - t0 >= 0.09
        # The pulse's ends carry their times: 100 ms apart however late they went.
        (_, _, on, t_on), (_, _, off, t_off) = fb.stamps
        assert (on, off) == (0x30, 0) and abs(((t_off - t_on) & 0xFFFFFFFF) / 1e6 - 0.1) < 0.001
        fb.send(ln.r2_tone(8, 0))
        mark = len(fb.frames)
        fb.send(ln.r2_tone(8, 0x18))
        assert r2_tones(fb, mark, 1) == [(8, 0x60)]
        assert not reg.done
        fb.send(ln.r2_tone(8, 0))
        assert r2_tones(fb, mark, 2) == [(8, 0x60), (8, 0)]
        assert reg.wait_done(5)
        assert reg.received == [5, 3, 1] and reg.sent == [1, 3, 6]
        assert reg.text() == "register c=08 incoming sent=1,3,6 received=5,3,1 done=1"
    fb.close()


def test_register_command_line():
    fb = FakeBoard()
    with Exchange() as ex:
        ex.connect(fb.path)
        fb.wait_frames(31)
        out = []
        for text in ["register 4 out 2,7p50", "register 9 in 1,6p120 start=13", "regstart 4", "regshow",
                     "register 4 sideways 1", "register 4 in 0"]:
            assert command(ex, text, out.append)
        assert r2_tones(fb, 31, 1) == [(4, 0x28)]
        assert out[:2] == ["register c=04 outgoing sent=2 received=- done=0",
                           "register c=09 incoming sent=- received=- done=0"], out
        assert out[2].startswith("error:") and out[3].startswith("error: signal 0"), out
        regs = ex.registers
        assert regs[4].script == [2, rg.Signal(7, True, 0.05)] and regs[9].script == [1, rg.Signal(6, False, 0.12)]
        assert regs[9].start_on_abcd == 13
    fb.close()


if __name__ == "__main__":
    run([test_connect_sends_line_state_then_every_circuit, test_board_frames_recorded_with_times_and_waited_for,
         test_timed_codes_and_far_ends, test_command_line_words, test_command_line_process_prints_both_directions,
         test_compelled_outgoing_register, test_compelled_incoming_register_with_a_pulsed_signal,
         test_register_command_line])
