"""The board's LAPD against the raw scripted peer (tools/peers/lapd_peer.py):
the frames libpri never sends, one table of (frames sent, frames expected,
traces expected). Each case starts from a link set up afresh after a loss
of layer 1 (the board asks, the peer accepts), so every case meets the
established state afresh."""
# ctest-timeout: 240
import os
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from e1sys import SOURCE_DIR, run  # noqa: E402
from pri_peer_sys import PriBoard  # noqa: E402

PEERS = os.path.join(SOURCE_DIR, "tools", "peers")
sys.path.insert(0, PEERS)
from lapd_peer import RawPeer  # noqa: E402

Q931 = bytes([0x08, 0x02, 0x00, 0x01, 0x75])  # STATUS ENQUIRY
NONE = ("none", 0.6)


def I(**f):
    return ("I", dict({"info": Q931}, **f))


# (name, frames the peer sends, frames the board must answer with, board traces)
CASES = [
    ("I frame too short for its header", [bytes([0x02, 0x01, 0x00])], [NONE],
     [r"L2\] frame of 3 octets too short for its header, dropped"]),
    ("SABME with an information field", [("SABME", {"pf": 1, "info": b"\x00"})],
     [("SABME", {"pf": 1, "command": True})], [r"L2\] error code M"]),
    ("frame of 265 octets", [I(ns=0, info=bytes(261))], [("SABME", {"pf": 1})], [r"L2\] error code O"]),
    ("frame of 264 octets", [I(ns=0, pf=1, info=bytes(260))], [("RR", {"nr": 1, "pf": 1, "command": False})], []),
    ("out of sequence: one REJ, then only polls answered",
     [I(ns=1), I(ns=2), I(ns=2, pf=1)],
     [("REJ", {"nr": 0, "pf": 0, "command": False}), ("RR", {"nr": 0, "pf": 1, "command": False})], []),
    ("I frame with a wrong C/R bit", [I(ns=0, command=False)], [("SABME", {"pf": 1})], [r"L2\] error code L"]),
    ("SABME with a wrong C/R bit", [("SABME", {"pf": 1, "command": False})], [("SABME", {"pf": 1})],
     [r"L2\] error code L"]),
    ("DISC with a wrong C/R bit", [("DISC", {"pf": 1, "command": False})], [("SABME", {"pf": 1})],
     [r"L2\] error code L"]),
    ("RR of five octets", [bytes([0x00, 0x01, 0x01, 0x01, 0x00])], [("SABME", {"pf": 1})],
     [r"L2\] error code N"]),
    ("FRMR", [("FRMR", {"info": b"\x01\x00\x00"})], [("SABME", {"pf": 1})], [r"L2\] error code K"]),
    ("DM F=0", [("DM", {"pf": 0})], [("SABME", {"pf": 1})], [r"L2\] error code E"]),
    ("DM F=1", [("DM", {"pf": 1})], [NONE], [r"L2\] error code B"]),
    ("UA F=1 nobody asked for", [("UA", {"pf": 1})], [NONE], [r"L2\] error code C"]),
    ("XID", [("XID", {"pf": 1, "info": b"\x82\x80\x00"})], [NONE], [r"L2# evt\. XID_f"]),
    ("N(R) outside the window", [("RR", {"nr": 5, "command": False})], [("SABME", {"pf": 1})],
     [r"L2\] #0 ,VS = 0 VA = 0 NR = 5", r"L2\] error code J"]),
    ("SAPI 16 ends the pass; the next frame is still taken",
     [I(ns=0, sapi=16), I(ns=0, pf=1)], [("RR", {"nr": 1, "pf": 1})], []),
    ("UI on SAPI 63 to TEI 127", [("UI", {"sapi": 63, "tei": 127, "info": b"\x0f\x00"})], [NONE],
     [r"L2# evt\. UI_f"]),
    ("UI on SAPI 0 to TEI 127 reaches layer 3", [("UI", {"tei": 127, "info": Q931})], [NONE],
     [r"L2\] #0, dl-udata-ind to L3"]),
    ("I frame to TEI 127 is dropped", [I(ns=0, tei=127), I(ns=0, pf=1)], [("RR", {"nr": 1, "pf": 1})], []),
    ("SABME to TEI 5 is dropped", [("SABME", {"pf": 1, "tei": 5})], [NONE], []),
    ("poll", [("RR", {"pf": 1})], [("RR", {"nr": 0, "pf": 1, "command": False})], []),
    ("DISC releases", [("DISC", {"pf": 1})], [("UA", {"pf": 1, "command": False})],
     [r"L2\] DL_REL_IND to L3"]),
]


def fresh_link(b, peer):
    """Loss of layer 1 takes the board to state 4 whatever it was in; then
    layer 3, configured by the MP, asks for the link and the peer accepts."""
    mark = len(b.output)
    peer.line(up=False)
    b.expect(r"L2\] evt\. PH-DI\r\n", start=mark, timeout=5)
    peer.drain(0.1)
    mark = len(b.output)
    peer.line(up=True)
    b.expect(r"L2\] evt\. PH-AI\r\n", start=mark, timeout=5)
    peer.expect("SABME", timeout=3.0, pf=1, command=True)
    peer.send("UA", pf=1)
    b.expect(r"-> \[MULT-FRAME-EST\]\r\n", start=mark, timeout=5)


def test_script_file_from_the_command_line():
    with PriBoard("user") as b:
        with tempfile.NamedTemporaryFile("w", suffix=".lapd", delete=False) as f:
            f.write("line up\nexpect SABME p=1 cmd=1 timeout=3\nsend UA f=1\nsend RR p=1\nexpect RR f=1 nr=0\n"
                    "send DISC p=1   # release\nexpect UA f=1\nexpect none 0.3\n")
        try:
            r = subprocess.run([sys.executable, os.path.join(PEERS, "lapd_peer.py"), "--socket",
                                b.settings["sim.line_socket"], f.name], capture_output=True, text=True, timeout=30)
        finally:
            os.unlink(f.name)
        assert r.returncode == 0 and r.stdout.rstrip().endswith("OK"), r.stdout + r.stderr
        assert "RX UA R" in r.stdout, r.stdout


def test_malformed_and_out_of_sequence_frames():
    with PriBoard("user") as b:
        peer = RawPeer(b.settings["sim.line_socket"], side="network")
        peer.line(up=True)
        try:
            for name, sends, expects, traces in CASES:
                fresh_link(b, peer)
                mark = len(b.output)
                for s in sends:
                    if isinstance(s, bytes):
                        peer.send_raw(s)
                    else:
                        peer.send(s[0], **s[1])
                try:
                    for e in expects:
                        if e[0] == "none":
                            peer.expect_none(e[1])
                        else:
                            peer.expect(e[0], timeout=2.0, **e[1])
                    for t in traces:
                        b.expect(t, start=mark, timeout=3)
                except AssertionError as err:
                    raise AssertionError(f"case {name!r}: {err}\n{b.output[mark:]}") from None
            assert b.proc.poll() is None
        finally:
            peer.close()


if __name__ == "__main__":
    run([test_script_file_from_the_command_line, test_malformed_and_out_of_sequence_frames])
