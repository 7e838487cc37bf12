"""Layer 3 of the board over its data link, with the board, the MP simulator
and libpri (tools/peers/pri_peer) as separate processes; one role per test
file (they run side by side):

- the link comes up after the MP's settings, also when the peer was on the
  line before them, and the MP hears the recovery (LINE_ALARM_CLR_EVT and
  ALARM_BITS_EVT 0) once; the link indicator goes off;
- the peer's line down for longer than T1: PH-DI, the MP hears
  LINE_ALARM_EVT (and ALARM_BITS_EVT where the host takes it); the link
  indicator comes on; back up, the link and the recovery reports return;
- a channel the peer restarts is acknowledged;
- a SETUP from the peer reaches the call-control stand-in (layer-3 traces).
"""
import os
import re
import time

from e1sys import Board
from mplink_sys import MpProc
from pri_peer_sys import PriPeer

STAMP = r"\[-?\d{8,}\]"
CLEAR = r"board -> LINE_ALARM_CLR_EVT\(0x21\) id=10000000 link=5 len=0$"
BITS0 = r"board -> ALARM_BITS_EVT\(0x2E\) id=10000000 link=5 len=1 bits=00$"
ALARM = r"board -> LINE_ALARM_EVT\(0x20\) id=10000000 link=5 len=0$"
LINK_OFF = re.escape("sim: indicator 1 (data link down) off\n")
LINK_ON = re.escape("sim: indicator 1 (data link down) on\n")


def wait_socket(path, timeout=10.0):
    deadline = time.monotonic() + timeout
    while not os.path.exists(path):
        assert time.monotonic() < deadline, f"no line socket {path}"
        time.sleep(0.05)


def recovered_once(mp, mark, settle=1.5):
    """The recovery reports from mark on, and no second pair after them."""
    i, _ = mp.expect(CLEAR, timeout=20, start=mark)
    mp.expect(BITS0, timeout=5, start=i)
    time.sleep(settle)
    assert mp.count(CLEAR, start=mark) == 1, mp.text()
    assert mp.count(BITS0, start=mark) == 1, mp.text()


def run_role(board_side, peer_first, system_id, down_bits):
    """board_side "user" or "network"; peer_first: the peer is on the line
    before the MP's settings; system_id 7 (the host takes the alarm bits) or
    9; down_bits: the line's alarm bits (hex) while it is down."""
    peer_role = "network" if board_side == "user" else "user"
    with Board(settings={"sim.board_id": 1}) as b:
        peer = None
        mp = None
        try:
            if peer_first:
                b.expect(r"=> Start KARN", timeout=20)
                wait_socket(b.settings["sim.line_socket"])
                peer = PriPeer(b.settings["sim.line_socket"], peer_role)
            mp = MpProc(b.settings["net.mp_addr"], b.settings["net.board_addr"], config=b.config,
                        extra=["--line-side", board_side, "--pri-trace", "l2,l3", "--system", str(system_id)])
            b.expect(r"MP cmd (TE|NT)_MODE \r\n", timeout=30)
            if not peer_first:
                peer = PriPeer(b.settings["sim.line_socket"], peer_role)
            peer.expect(r"^EV DCHAN_UP$", timeout=20)
            recovered_once(mp, 0)
            b.expect(r"L2\] \[\w+\] -> \[MULT-FRAME-EST\]\r\n", timeout=20)
            b.expect(STAMP + r"L3# (EST_IND|EST_CONF)\r\n", timeout=10)
            b.expect(LINK_OFF, timeout=10)

            # The line goes down for longer than T1, then comes back.
            mark = mp.mark()
            out = len(b.output)
            peer.cmd(f"line down {down_bits}")
            b.expect(STAMP + r"L3# PH-DI => LUMO FAULT DETECTED#\r\n", timeout=10, start=out)
            mp.expect(ALARM, timeout=10, start=mark)
            bits = (int(down_bits, 16) >> 1) & 0x1F
            if system_id == 7 and bits:
                mp.expect(rf"board -> ALARM_BITS_EVT\(0x2E\) id=10000000 link=5 len=1 bits={bits:02x}$",
                          timeout=10, start=mark)
            b.expect(STAMP + r"L3# REL_IND\r\n", timeout=10, start=out)
            b.expect(LINK_ON, timeout=10, start=out)
            time.sleep(0.5)
            mark = mp.mark()
            out = len(b.output)
            peer.cmd("line up")
            b.expect(STAMP + r"L3# PH-AI => LUMO FAULT RECOVERED#\r\n", timeout=10, start=out)
            b.expect(STAMP + r"L3# (EST_IND|EST_CONF)\r\n", timeout=20, start=out)
            recovered_once(mp, mark)
            b.expect(LINK_OFF, timeout=10, start=out)
            assert mp.count(r"board -> LINE_ALARM_EVT", start=mark) == 0, mp.text()

            # A channel restarted by the peer is acknowledged.
            pmark = peer.mark()
            peer.cmd("restart 5")
            peer.expect(r"^EV RESTART_ACK ch=5$", timeout=15, start=pmark)

            # A SETUP from the peer reaches call control on its channel.
            out = len(b.output)
            peer.cmd("call 7 1000 2000")
            b.expect(STAMP + r"L3#07 DL_DATA_IND_A msg:05\r\n", timeout=15, start=out)
            b.expect(STAMP + r"DataInd id:7 MSG\[5\]\r\n", timeout=5, start=out)
            assert b.proc.poll() is None
        finally:
            if peer:
                peer.close()
            if mp:
                mp.close()
