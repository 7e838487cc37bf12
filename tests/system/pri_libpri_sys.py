"""The data link between the board and libpri, one role per test file (they
run side by side): the link comes up, stays up over several of the peer's
T203 periods, carries thirty SETUPs from the peer across the window of seven
in order, and comes back after the peer drops every frame for a while. The
peer's capture reads in tshark with no malformed packet."""
import os
import tempfile
import time

from pri_peer_sys import PriBoard, PriPeer, check_capture, frames

PEER_T203_MS = 2000


def setups_in(frame_list):
    """(N(S), channel time slot) of every SETUP among I frames."""
    out = []
    for f in frame_list:
        if len(f) < 9 or f[2] & 1:
            continue
        info = f[4:]
        if info[0] != 0x08 or info[1] != 2 or info[4] != 0x05:
            continue
        ts = None
        i = 5
        while i + 1 < len(info):
            ie, n = info[i], info[i + 1]
            if ie == 0x18 and n >= 3:
                ts = info[i + 1 + n] & 0x7F
            i += 2 + n
        out.append((f[2] >> 1, ts))
    return out


def run_role(peer_role):
    board_side = "user" if peer_role == "network" else "network"
    tmp = tempfile.mkdtemp(prefix="pri-libpri-")
    pcap = os.path.join(tmp, "peer.pcap")
    with PriBoard(board_side) as b:
        peer = PriPeer(b.settings["sim.line_socket"], peer_role, pcap=pcap,
                       extra=["--t203", str(PEER_T203_MS)])
        try:
            # The link comes up.
            peer.expect(r"^EV DCHAN_UP$", timeout=15)
            b.expect(r"L2\] \[TEI_ASS\] -> \[MULT-FRAME-EST\]\r\n", timeout=10)
            # Idle over several of the peer's T203 periods: each poll answered.
            mark = len(b.output)
            pmark = peer.mark()
            time.sleep(4.5 * PEER_T203_MS / 1000)
            b._read(0.2)
            polls = b.output.count("L2# evt. RR_f", mark)
            assert polls >= 3, b.output[mark:]
            assert peer.count(r"DCHAN_DOWN", pmark) == 0, peer.text()
            assert "error code" not in b.output[mark:], b.output[mark:]

            # Thirty SETUPs across the window of seven, in order, each acknowledged.
            mark = len(b.output)
            for ch in range(1, 31):
                peer.cmd(f"call {ch}")
            peer.expect(r"^OK call ch=30 ", timeout=10)
            deadline = time.monotonic() + 20
            while time.monotonic() < deadline:
                b._read(0.2)
                got = setups_in(frames(b.output, mark))
                if len({ts for _, ts in got}) >= 30:
                    break
            got = setups_in(frames(b.output, mark))
            first = []
            for ns, ts in got:  # the first time each channel's SETUP arrives
                if ts not in [t for _, t in first]:
                    first.append((ns, ts))
            want_ts = [c if c <= 15 else c + 1 for c in range(1, 31)]
            assert [ts for _, ts in first] == want_ts, got
            assert [ns for ns, _ in first] == list(range(30)), first
            sent = frames(b.output, mark, rx=False)
            rej = [f for f in sent if len(f) == 4 and f[2] == 0x09]
            assert not rej, "the board rejected in-sequence frames: %r" % rej
            assert peer.count(r"DCHAN_DOWN", pmark) == 0, peer.text()

            # The peer drops every frame for a while: both ends come back.
            time.sleep(5)  # libpri's own call timers settle
            pmark = peer.mark()
            mark = len(b.output)
            peer.cmd("drop 7")
            peer.expect(r"^DROP end", timeout=15, start=pmark)
            i, _ = peer.expect(r"^EV DCHAN_UP$", timeout=20, start=pmark)
            b.expect(r"-> \[MULT-FRAME-EST\]\r\n|L2\] error code F\r\n", timeout=20, start=mark)
            # Up again: the next poll is answered and nothing drops.
            pmark = peer.mark()
            time.sleep(2.5 * PEER_T203_MS / 1000)
            assert peer.count(r"DCHAN_DOWN", pmark) == 0, peer.text()
            b._read(0.2)
            assert b.proc.poll() is None
        finally:
            peer.close()
    lines = check_capture(pcap)
    assert any("SABME" in l for l in lines) and any("SETUP" in l for l in lines), lines[:20]
