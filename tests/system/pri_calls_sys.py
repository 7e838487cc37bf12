"""Whole PRI calls through the board: the board, the MP simulator (its PRI
call control answering by policy) and libpri (tools/peers/pri_peer) as three
processes, the board on either line side. MP port p is B-channel p + 1 on
the peer.

calls(): a call from the exchange answered by the MP and cleared from either
side; a call from the MP answered by the exchange; a SETUP for a busy channel
from either end; an unanswered call (T303 twice, RELEASE COMPLETE cause 102,
ABNORMAL 4); RESTART during calls; DTMF digits reaching the MP once each;
B-channel data both ways; 30 calls at once; every channel idle at the end;
the capture read by tshark.

outages(): layer 1 lost during calls (channels idle, the alarm report, new
calls once it returns); the data link released under active calls and back
within T309 (the peer's set to the board's 90 s): the calls survive and
clear normally.
"""
import os
import re
import shutil
import subprocess
import tempfile
import threading
import time

from e1sys import Board
from mplink_sys import MpProc
from pri_peer_sys import PriPeer, check_capture

BUSY = re.compile(r"sim: indicator 128 \(B-channel busy\) (on|off)\n")
CLEAR = r"board -> LINE_ALARM_CLR_EVT\(0x21\) id=10000000 link=5 len=0$"
L1_ALARM = r"board -> LINE_ALARM_EVT\(0x20\) id=10000000 link=5 len=0$"
LINK_ALARM = r"board -> LINE_ALARM_EVT\(0x20\) id=10000000 link=5 len=1 "


def pid(port):
    return f"{0x10000000 + port:08X}"


class Rig:
    """The three processes, the data link up, the MP's recovery report seen."""

    def __init__(self, board_side, pcap):
        self.side = board_side
        self.peer_role = "network" if board_side == "user" else "user"
        self.pcap = pcap
        self.board = Board(settings={"sim.board_id": 1})
        self.mp = None
        self.peer = None
        self._done = threading.Event()
        self._drain = None

    def _drain_output(self):
        # The board's output is read all the time (its pipe must not fill);
        # from here on the tests only look at it.
        while not self._done.is_set():
            if self.board._read(0.2) is None:
                return

    def __enter__(self):
        b = self.board.start()
        try:
            self.mp = MpProc(b.settings["net.mp_addr"], b.settings["net.board_addr"], config=b.config,
                             extra=["--line-side", self.side])
            b.expect(r"MP cmd (TE|NT)_MODE \r\n", timeout=30)
            self._drain = threading.Thread(target=self._drain_output, daemon=True)
            self._drain.start()
            self.peer = PriPeer(b.settings["sim.line_socket"], self.peer_role, pcap=self.pcap,
                                extra=["--t309", "90000"])
            self.peer.expect(r"^EV DCHAN_UP$", timeout=20)
            self.mp.expect(CLEAR, timeout=20)
            self.wait_board_idle()  # the lamp starts on: its first refresh puts it out
        except BaseException:
            self.__exit__(None, None, None)
            raise
        return self

    def __exit__(self, *exc):
        for p in (self.peer, self.mp):
            if p:
                p.close()
        self._done.set()
        if self._drain:
            self._drain.join(2)
        return self.board.__exit__(*exc)

    # ---- the MP's call control (its "pcc" lines)
    def mp_state(self, port, state, start=0, timeout=15):
        return self.mp.expect(rf"pcc {port:02d} \S+ -> {state} \(", timeout=timeout, start=start)

    def mp_states(self):
        """Every port's state, from the MP's own display."""
        mark = self.mp.mark()
        self.mp.cmd("pcshow all")
        self.mp.expect(r"pcc 29 state=", timeout=5, start=mark)
        rows = {}
        for line in self.mp.lines[mark:]:
            m = re.search(r"pcc (\d\d) state=(\S+)", line or "")
            if m:
                rows[int(m.group(1))] = m.group(2)
        return rows

    # ---- the peer
    def peer_calls(self):
        mark = self.peer.mark()
        self.peer.cmd("status")
        _, m = self.peer.expect(r"^STATUS dchan=(\w+) calls=(\S*)$", timeout=5, start=mark)
        return m.group(1), [int(c) for c in m.group(2).split(",") if c]

    # ---- the board: its B-channel busy indicator
    def board_busy(self):
        """True or False by the indicator's last change; None before its first."""
        found = BUSY.findall(self.board.output)
        return found[-1] == "on" if found else None

    def wait_board(self, busy, timeout=10):
        """Until the indicator (refreshed every few timer passes) shows busy or idle."""
        deadline = time.monotonic() + timeout
        while self.board_busy() != busy:
            assert time.monotonic() < deadline, f"the board's busy indicator is not {busy}:\n" + \
                self.board.output[-3000:]
            time.sleep(0.1)

    def wait_board_idle(self, timeout=10):
        self.wait_board(False, timeout)

    def all_idle(self, timeout=10):
        self.wait_board_idle(timeout)
        deadline = time.monotonic() + timeout
        while True:
            states = self.mp_states()
            busy = {p: s for p, s in states.items() if s != "idle"}
            if not busy:
                break
            assert time.monotonic() < deadline, f"MP ports not idle: {busy}\n" + self.mp.text()[-4000:]
            time.sleep(0.2)
        dchan, calls = self.peer_calls()
        assert dchan == "up" and not calls, (dchan, calls, self.peer.text()[-3000:])

    # ---- whole calls
    def call_from_exchange(self, ch, called="1000", calling="2000"):
        """The peer's SETUP on ch reaches the MP decoded and is answered."""
        m, pm = self.mp.mark(), self.peer.mark()
        self.peer.cmd(f"call {ch} {called} {calling}")
        self.mp.expect(rf"board -> SETUP\(0xA5\) id={pid(ch - 1)} link=5 len=\d+ SETUP\(05\) BEARER=\w+ "
                       rf"CHANNEL=ts{ch if ch <= 15 else ch + 1}\(\w+\).* CALLED_NO=\w+:{called}", start=m)
        self.mp_state(ch - 1, "active", start=m)
        self.peer.expect(rf"^EV ANSWER ch={ch}$", start=pm)

    def call_from_mp(self, port, called="555", calling="666"):
        """The MP's SETUP on port rings the peer, whose policy answers it."""
        m, pm = self.mp.mark(), self.peer.mark()
        self.mp.cmd(f"call {port} {called} {calling}")
        self.peer.expect(rf"^EV RING ch={port + 1} cref=\d+ called={called} calling={calling}$", start=pm)
        self.mp_state(port, "active", start=m)
        # The board's CONNECT ACKNOWLEDGE to the peer follows the MP's: a
        # clearing from the exchange sent before it arrives crosses it on the
        # line (and a STATUS exchange then ends the call with cause 101).
        time.sleep(0.5)

    def hangup_exchange(self, ch):
        m, pm = self.mp.mark(), self.peer.mark()
        self.peer.cmd(f"hangup {ch}")
        self.mp.expect(rf"board -> DISCONNECT\(0xAE\) id={pid(ch - 1)} .*CAUSE=16\(", start=m)
        self.mp_state(ch - 1, "idle", start=m)
        self.peer.expect(rf"^EV HANGUP(_ACK)? ch={ch} cause=16$", start=pm)

    def hangup_mp(self, port):
        m, pm = self.mp.mark(), self.peer.mark()
        self.mp.cmd(f"hangup {port}")
        self.peer.expect(rf"^EV HANGUP_REQ ch={port + 1} cause=16$", start=pm)
        self.mp_state(port, "idle", start=m)
        self.peer.expect(rf"^EV HANGUP_ACK ch={port + 1} ", start=pm)


def q931_lines(pcap):
    """tshark's verbose text of the capture's Q.931 messages."""
    r = subprocess.run([shutil.which("tshark"), "-r", pcap, "-Y", "q931", "-V"], capture_output=True,
                       text=True, timeout=120)
    assert r.returncode == 0, r.stderr
    return r.stdout


def with_capture(fn):
    """fn(board_side, pcap) with a capture file of its own, removed after."""
    def run(board_side):
        tmp = tempfile.mkdtemp(prefix="e1pri-")
        try:
            fn(board_side, os.path.join(tmp, "line.pcap"))
        finally:
            shutil.rmtree(tmp, ignore_errors=True)
    return run


@with_capture
def calls(board_side, pcap):
    with Rig(board_side, pcap) as r:
        mp, peer = r.mp, r.peer
        peer.cmd("policy answer")
        peer.expect(r"^OK policy answer")

        # From the exchange, answered by the MP, cleared by the exchange, then by the MP.
        r.call_from_exchange(1, "1000", "2000")
        r.wait_board(True)
        r.hangup_exchange(1)
        r.call_from_exchange(17, "4711", "2000")  # a slot of the upper half
        r.hangup_mp(16)
        # From the MP, answered by the exchange; cleared by either side.
        r.call_from_mp(2)
        r.hangup_mp(2)
        r.call_from_mp(29)
        r.hangup_exchange(30)
        r.all_idle()

        # A SETUP for a busy channel, from either end.
        r.call_from_exchange(4)
        m = mp.mark()
        mp.cmd("call 3")
        mp.expect(rf"board -> ABNORMAL\(0xBA\) id={pid(3)} link=5 len=2 reason=8\(", start=m)
        pm = peer.mark()
        peer.cmd("call 4")
        peer.expect(r"^EV HANGUP(_ACK)? ch=4 cause=17$", start=pm)  # user busy, from layer 3
        # The first call is still up and clears normally (from the MP: the
        # peer's table of calls lost it to the refused one).
        r.hangup_mp(3)
        r.all_idle()

        # Unanswered: T303 runs out twice, RELEASE COMPLETE 102 to the line, ABNORMAL 4 to the MP.
        peer.cmd("policy ignore")
        peer.expect(r"^OK policy ignore")
        m, pm = mp.mark(), peer.mark()
        t0 = time.monotonic()
        mp.cmd("call 5")
        peer.expect(r"^EV RING ch=6 ", start=pm)
        mp.expect(rf"board -> ABNORMAL\(0xBA\) id={pid(5)} link=5 len=2 reason=4\(", timeout=20, start=m)
        took = time.monotonic() - t0
        assert 7.5 <= took <= 14, f"ABNORMAL 4 after {took:.1f} s"
        assert mp.count(rf"board -> ABNORMAL\(0xBA\) id={pid(5)} ", start=m) == 1
        peer.cmd("policy answer")
        peer.expect(r"^OK policy answer")
        peer.cmd("restart 6")  # libpri forgets the call it was never told the end of
        peer.expect(r"^EV RESTART_ACK ch=6$")

        # RESTART during calls: the restarted channel ends, the other one stays.
        r.call_from_exchange(7)
        r.call_from_mp(7)  # channel 8
        m, pm = mp.mark(), peer.mark()
        peer.cmd("restart 7")
        peer.expect(r"^EV RESTART_ACK ch=7$", start=pm)
        mp.expect(rf"board -> RESTART\(0xB1\) id={pid(6)} link=5 len=2 restart", start=m)
        r.mp_state(6, "idle", start=m)
        time.sleep(0.5)
        assert r.mp_states()[7] == "active"
        r.hangup_exchange(8)

        # DTMF during a call: each digit reaches the MP once.
        r.call_from_exchange(9)
        m = mp.mark()
        peer.cmd("dtmf 9 1590*#")
        mp.expect(rf"board -> DIGIT_RECV\(0xBB\) id={pid(8)} link=5 len=1 digit=0c", timeout=10, start=m)
        time.sleep(0.5)
        digits = re.findall(rf"board -> DIGIT_RECV\(0xBB\) id={pid(8)} link=5 len=1 digit=(\w+)",
                            "\n".join(mp.lines[m:]))
        assert digits == ["01", "05", "09", "0a", "0b", "0c"], digits

        # B-channel data on that call, both ways; a long block comes in two chunks.
        m, pm = mp.mark(), peer.mark()
        mp.cmd("bdata 8 on")
        time.sleep(0.3)
        peer.cmd("bdata 9 deadbeef")
        mp.expect(rf"board -> BCH_DATA_EVT\(0xC0\) id={pid(8)} link=5 len=5 more=0 len=4 data=deadbeef",
                  start=m)
        block = bytes(range(256)) * 4  # 1024 octets
        peer.cmd("bdata 9 " + block.hex())
        # (the MP's log shows the first 32 octets of each chunk)
        i, _ = mp.expect(rf"BCH_DATA_EVT\(0xC0\) id={pid(8)} link=5 len=801 more=1 len=800 data="
                         + block[:32].hex(), start=m)
        mp.expect(rf"BCH_DATA_EVT\(0xC0\) id={pid(8)} link=5 len=225 more=0 len=224 data="
                  + block[800:832].hex(), start=i)
        mp.cmd("bdata 8 cafe0102")
        peer.expect(r"^EV BDATA ts=9 len=4 sum=\w+ data=CAFE0102$", start=pm)
        # The call's release leaves data mode: the peer's next block is not forwarded.
        r.hangup_exchange(9)
        m = mp.mark()
        peer.cmd("bdata 9 0badf00d")
        peer.expect(r"^OK bdata ts=9 len=4 ")
        time.sleep(1.0)
        assert mp.count(r"BCH_DATA_EVT", start=m) == 0, mp.text()[-2000:]
        r.all_idle()

        # 30 calls at once from the exchange, all answered, then cleared by the MP.
        m = mp.mark()
        for ch in range(1, 31):
            peer.cmd(f"call {ch} 1000 2000")
        for port in range(30):
            r.mp_state(port, "active", start=m, timeout=30)
        r.wait_board(True)
        assert len(r.peer_calls()[1]) == 30
        m = mp.mark()
        for port in range(30):
            mp.cmd(f"hangup {port}")
        for port in range(30):
            r.mp_state(port, "idle", start=m, timeout=30)
        r.all_idle(timeout=20)
        assert r.board.proc.poll() is None
    summary = check_capture(pcap)
    assert sum(" SETUP" in line for line in summary) >= 40, summary[:20]
    verbose = q931_lines(pcap)
    assert "Recovery on timer expiry" in verbose, "no RELEASE COMPLETE with cause 102 on the line"


@with_capture
def outages(board_side, pcap):
    with Rig(board_side, pcap) as r:
        mp, peer, b = r.mp, r.peer, r.board
        peer.cmd("policy answer")
        peer.expect(r"^OK policy answer")

        # Layer 1 lost under two calls: the MP hears the alarm, the channels are idle.
        r.call_from_exchange(1)
        r.call_from_mp(1)  # channel 2
        m, pm = mp.mark(), peer.mark()
        peer.cmd("line down")
        mp.expect(L1_ALARM, timeout=10, start=m)
        r.mp_state(0, "idle", start=m)
        r.mp_state(1, "idle", start=m)
        r.wait_board_idle()
        time.sleep(0.5)
        m = mp.mark()
        peer.cmd("line up")
        mp.expect(CLEAR, timeout=30, start=m)
        # The exchange clears the calls it kept over the loss (the board knows
        # them no more, and nothing reaches the MP), then new calls run.
        m = mp.mark()
        for ch in (1, 2):
            pm = peer.mark()
            peer.cmd(f"hangup {ch}")
            peer.expect(rf"^EV HANGUP(_ACK)? ch={ch} ", start=pm)
        assert r.peer_calls()[1] == []
        assert mp.count(r"board -> \w+\(0x(A\w|B\w)\)", start=m) == 0, mp.text()[-2000:]
        r.call_from_exchange(1)
        r.hangup_mp(0)
        r.call_from_mp(1)
        r.hangup_exchange(2)
        r.all_idle()

        # The data link released under active calls and back within T309.
        r.call_from_exchange(5)
        r.call_from_mp(9)  # channel 10
        m, pm = mp.mark(), peer.mark()
        peer.cmd("drop 20")
        peer.expect(r"^EV DCHAN_DOWN$", timeout=30, start=pm)
        mp.expect(LINK_ALARM, timeout=30, start=m)
        peer.expect(r"^DROP end", timeout=30, start=pm)
        peer.expect(r"^EV DCHAN_UP$", timeout=30, start=pm)
        mp.expect(CLEAR, timeout=30, start=m)
        time.sleep(1.0)
        states = r.mp_states()
        assert states[4] == "active" and states[9] == "active", states
        kept = r.peer_calls()[1]
        assert 5 in kept, peer.text()[-3000:]
        r.hangup_exchange(5)
        if 10 in kept:
            r.hangup_mp(9)
        else:
            # libpri as the user side drops the call it answered when its own
            # link goes (cause 27): the board's clearing meets RELEASE COMPLETE.
            assert board_side == "network", peer.text()[-3000:]
            m = mp.mark()
            mp.cmd("hangup 9")
            r.mp_state(9, "idle", start=m)
        r.all_idle()
        assert b.proc.poll() is None
    check_capture(pcap)


RING = r"^EV RING ch={ch} cref=\d+ called={called} "


@with_capture
def stale_mailbox(board_side, pcap):
    """The data link down while the MP places a call, until the board gives
    it up and tells the MP; then the link returns at the board's request
    (its SETUP of another call, kept for the link, asks for it). The exchange
    sees no SETUP of the given-up call; with a second call placed on that
    channel meanwhile, exactly that one, with its own called number."""
    with Rig(board_side, pcap) as r:
        mp, peer = r.mp, r.peer
        peer.cmd("policy answer")
        peer.expect(r"^OK policy answer")
        for second_on_same in (False, True):
            m, pm = mp.mark(), peer.mark()
            # Every D-channel frame lost until the end of the drop is asked for.
            peer.cmd("drop 600")
            peer.expect(r"^DROP start", start=pm)
            mp.expect(LINK_ALARM, timeout=60, start=m)
            m = mp.mark()
            mp.cmd("call 5 1111 2000")  # channel 6
            mp.expect(rf"board -> ABNORMAL\(0xBA\) id={pid(5)} link=5 len=2 reason=", timeout=60, start=m)
            r.mp_state(5, "idle", start=m, timeout=30)
            # Meanwhile a call whose SETUP waits for the link: on channel 6
            # again, or on channel 10.
            port, called = (5, "2222") if second_on_same else (9, "3333")
            m = mp.mark()
            mp.cmd(f"call {port} {called} 2000")
            mp.expect(rf"MP -> SETUP\(0xA5\) id={pid(port)} ", start=m)
            pm = peer.mark()
            peer.cmd("drop 0.01")
            peer.expect(r"^EV DCHAN_UP$", timeout=60, start=pm)
            peer.expect(RING.format(ch=port + 1, called=called), timeout=30, start=pm)
            r.mp_state(port, "active", start=m, timeout=30)
            time.sleep(1.0)  # a stale SETUP would follow the link at once
            assert peer.count(RING.format(ch=6, called="1111"), start=pm) == 0, peer.text()[-3000:]
            assert peer.count(r"^EV RING ch=6 ", start=pm) == (1 if second_on_same else 0), \
                peer.text()[-3000:]
            assert peer.count(RING.format(ch=port + 1, called=called), start=pm) == 1, peer.text()[-3000:]
            r.hangup_mp(port)
            r.all_idle(timeout=30)
        assert r.board.proc.poll() is None
    check_capture(pcap)


CALL_MSG = re.compile(r"board -> \w+\(0x(A[0-9A-F]|B[0-9A-D])\) id=(\w{8}) ")
MP_CALL_MSG = re.compile(r"MP -> (\w+)\(0x(A[0-9A-F]|B[0-9A-D])\) id=(\w{8}) ")


# The board's first reply to an MP SETUP: the call's progress (never a
# message of an incoming call) or its refusal.
SETUP_REPLIES = {"A0", "A1", "A2", "A4", "A6", "BA"}
# The board's reply to the MP's DISCONNECT or RELEASE (an ABNORMAL answers
# another SETUP on the port, not the clearing).
CLEARING_REPLIES = {"AF", "B0"}
ABNORMAL_REASON = re.compile(r"board -> ABNORMAL\(0xBA\) .* reason=(\d+)\(")
# How the board ends a SETUP it serves with layer 1 gone: on the user side a
# second SETUP for a channel already waiting for the link (8, channel busy),
# the link's release reaching the waiting call (6), T303 running out (4); on
# the network side at once (255).
LINK_DOWN_REASONS = {"4", "6", "8", "255"}


def call_messages_after(lines, alarm):
    """The board's call messages after line index `alarm` that belong to a
    call from before it. Allowed after it: the messages of a call the MP
    placed after it; the RELEASE COMPLETE that answers a clearing the MP
    sent and the board had not answered with a RELEASE or RELEASE COMPLETE
    (the clearing reached layer 3 after the reset: the board knows the call
    no more); and the board's answer to a SETUP the MP sent before it heard
    the alarm but which reached layer 3 only after the loss had reset the
    channels (MP commands wait in the board's queues, one served a pass):
    for the board that SETUP is a new call, which it gives up with an
    ABNORMAL of the link-down reasons. Those are counted per port: no more
    than the port's SETUPs from before the alarm that had no reply by then
    (the MP simulator's load places a further SETUP whenever a call on the
    port ends, a superseded one too, so several can wait)."""
    placed_after, clearing = set(), set()
    unanswered = {}
    wrong = []
    for n, line in enumerate(lines):
        if not line:
            continue
        mp_msg = MP_CALL_MSG.search(line)
        if mp_msg:
            name, _, ident = mp_msg.groups()
            if name == "SETUP":
                if n > alarm:
                    placed_after.add(ident)
                else:
                    unanswered[ident] = unanswered.get(ident, 0) + 1
            if name in ("DISCONNECT", "RELEASE"):
                clearing.add(ident)
            continue
        board_msg = CALL_MSG.search(line)
        if not board_msg:
            continue
        code, ident = board_msg.groups()
        if n <= alarm:
            if code in CLEARING_REPLIES:
                clearing.discard(ident)
            if code in SETUP_REPLIES and unanswered.get(ident, 0) > 0:
                unanswered[ident] -= 1
            continue
        if ident in placed_after:
            continue
        if code == "B0" and ident in clearing:
            clearing.discard(ident)
            continue
        reason = ABNORMAL_REASON.search(line)
        if reason and reason.group(1) in LINK_DOWN_REASONS and unanswered.get(ident, 0) > 0:
            unanswered[ident] -= 1
            continue
        wrong.append(line)
    return wrong


def history_before(lines, wrong, per_call=4):
    """The last lines naming each call of `wrong`, to tell a call the board
    reset from one whose SETUP reached it only after the reset."""
    idents = {CALL_MSG.search(w).group(2) for w in wrong}
    out = []
    for ident in sorted(idents):
        mine = [l for l in lines if l and f" id={ident} " in l and "KEEP_ALIVE" not in l]
        out += mine[-per_call:]
    return "\n".join(out)


@with_capture
def loss_under_load(board_side, pcap):
    """Calls both ways at once at a high rate (libpri on every channel, the
    MP on every port, each call held 50 ms, the two meeting on busy
    channels), then a loss of signal: after the alarm report the MP hears no
    call message of a call from before it, and every channel ends idle."""
    with Rig(board_side, pcap) as r:
        mp, peer = r.mp, r.peer
        peer.cmd("policy answer")
        peer.expect(r"^OK policy answer")
        mp.cmd("policy all answer")
        m0 = mp.mark()
        peer.cmd("load 30 50 100000")
        mp.cmd("load all 0.05 100000")
        # Calls running both ways for a while.
        for _ in range(40):
            peer.expect(r"^LOAD setup ch=", timeout=30, start=peer.mark())
        for _ in range(40):
            mp.expect(r"MP -> SETUP\(0xA5\) ", timeout=30, start=mp.mark())
        m = mp.mark()
        peer.cmd("line down 40")  # loss of signal
        i, _ = mp.expect(L1_ALARM, timeout=60, start=m)
        mp.cmd("load all 0.05 0")  # the MP places no more calls
        # The board ends every call with the alarm; only a call the MP
        # placed after it may still hear of the board (it waits for the link).
        time.sleep(3.0)
        wrong = call_messages_after(mp.lines[m0:], i - m0)
        assert not wrong, "call messages of calls from before the alarm:\n" + "\n".join(wrong[:20]) + \
            "\nthe MP's last lines of those calls before the alarm:\n" + history_before(mp.lines[m0:i], wrong) + \
            "\n" + "\n".join(l for l in mp.lines[i:i + 80] if l)
        # Every channel ends idle: the board's lamp and the MP's ports.
        r.wait_board_idle(timeout=30)
        deadline = time.monotonic() + 60
        while True:
            busy = {p: s for p, s in r.mp_states().items() if s != "idle"}
            if not busy:
                break
            assert time.monotonic() < deadline, f"MP ports not idle: {busy}\n" + mp.text()[-4000:]
            time.sleep(0.5)
        assert r.board.proc.poll() is None
    check_capture(pcap)
