"""The MP simulator's relay control of the smaller host on its own (no
board): board events fed in as the transport delivers them, the commands it
answers with, its end of a relay, its command-line verbs."""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from e1sys import SOURCE_DIR, run  # noqa: E402
from mpsim_r2_callctl_test import FakeMp  # noqa: E402

sys.path.insert(0, os.path.join(SOURCE_DIR, "tools", "mpsim"))
from mpsim import r2_cli  # noqa: E402
from mpsim import r2_relay as rl  # noqa: E402


def digit2(n):
    """DGT_MSG2_CMD's element: the signal number."""
    return ("4F", bytes([0x1C, 1, n]))


def commands(mp):
    return [(c, d) for _, c, d in mp.commands()]


def test_incoming_relay():
    rows = [
        # (name, script, reported forward signals, commands after each, last state)
        ("digits answered A-1, A-1, A-3, the category B-6: the board ends it", [1, 1, 3, 6],
         [(4, [digit2(1)]), (10, [digit2(1)]), (7, [digit2(3)]), (1, [digit2(6)])], rl.ENDING),
        ("A-6 at the end: R2_RELEASE_CMD", [1, 6],
         [(2, [digit2(1)]), (5, [digit2(6), ("R2_RELEASE_CMD", b"")])], rl.RELEASED),
        ("A-3 at the end: the category comes, then R2_RELEASE_CMD", [1, 3],
         [(2, [digit2(1)]), (5, [digit2(3)]), (1, [("R2_RELEASE_CMD", b"")])], rl.RELEASED),
    ]
    for name, script, steps, last in rows:
        mp = FakeMp()
        rc = rl.RelayControl(mp)
        rc.incoming(5, script, release_delay=0)
        assert mp.commands() == [] and rc.ports[5].state == rl.WAITING, name
        mp.board(5, "INC_SEIZE_EVT", b"\x02")
        assert commands(mp) == [("READY_SIG_CMD", b"")], name
        for s, cmds in steps:
            mp.board(5, "R2_DGT_EVT", bytes([s]))
            assert commands(mp) == cmds, (name, s)
        assert rc.ports[5].state == last, (name, rc.ports[5].state)
        assert rc.ports[5].reports == [("R2_DGT_EVT", s) for s, _ in steps], name
    # The end and the answer after it; a second finish is counted, not acted on.
    mp = FakeMp()
    rc = rl.RelayControl(mp)
    rc.incoming(8, [1, 3, 6], answer=True)
    mp.board(8, "INC_SEIZE_EVT", b"\x02")
    for s in (3, 2, 1):
        mp.board(8, "R2_DGT_EVT", bytes([s]))
    mp.commands()
    mp.board(8, "R2_FINISH_EVT")
    assert commands(mp) == [("ANSWER_CMD", b"")]
    assert rc.ports[8].state == rl.FINISHED and rc.wait_finished(8, timeout=0)
    assert "relay 08 in state=finished reported=B3,B2,B1 sent=1,3,6 finished=1" == rc.show(8), rc.show(8)
    # Other ports and other events leave it alone.
    mp.board(9, "R2_DGT_EVT", b"\x04")
    mp.board(8, "DGT_REQ_EVT", b"\x04")
    assert mp.commands() == []


def test_outgoing_relay():
    mp = FakeMp()
    rc = rl.RelayControl(mp)
    rc.outgoing(7, [5, 3, 1], release_delay=0)
    assert commands(mp) == [("SEIZE_CMD", b"")] and rc.ports[7].state == rl.SEIZING
    mp.board(7, "CMD_ACK_EVT")
    assert commands(mp) == [("READY_SIG_CMD", b""), digit2(5)]
    mp.board(7, "DGT_REQ_EVT", b"\x01")
    assert commands(mp) == [digit2(3)]
    mp.board(7, "DGT_REQ_EVT", b"\x03")  # the category next
    assert commands(mp) == [digit2(1)]
    mp.board(7, "DGT_REQ_EVT", b"\x06")  # B-6: the board ends the relay
    assert commands(mp) == [] and rc.ports[7].state == rl.ENDING
    mp.board(7, "R2_FINISH_EVT")
    assert rc.ports[7].state == rl.FINISHED and rc.ports[7].finishes == 1
    assert [s for _, s in rc.ports[7].reports] == [1, 3, 6]
    # A far register that ends with A-6: the answer to the last signal, then R2_RELEASE_CMD.
    rc.outgoing(7, [4, 2], release_delay=0)
    mp.board(7, "CMD_ACK_EVT")
    mp.board(7, "DGT_REQ_EVT", b"\x01")
    assert commands(mp) == [("SEIZE_CMD", b""), ("READY_SIG_CMD", b""), digit2(4), digit2(2)]
    mp.board(7, "DGT_REQ_EVT", b"\x06")
    assert commands(mp) == [("R2_RELEASE_CMD", b"")] and rc.ports[7].state == rl.RELEASED
    # Refused: back to idle.
    rc.outgoing(3, [1])
    mp.board(3, "SEIZE_NAK_EVT", b"\x0d")
    assert rc.ports[3].state == rl.IDLE
    mp.commands()
    # A script as a function of what was reported.
    answers = {None: 9, 1: 8}
    rc.outgoing(4, lambda reported, index: answers.get(reported), release="off")
    mp.board(4, "CMD_ACK_EVT")
    mp.board(4, "DGT_REQ_EVT", b"\x01")
    mp.board(4, "DGT_REQ_EVT", b"\x05")
    assert commands(mp) == [("SEIZE_CMD", b""), ("READY_SIG_CMD", b""), digit2(9), digit2(8)]
    assert rc.ports[4].state == rl.RELAYING


def test_command_line_verbs():
    mp = FakeMp()
    out = []
    lines = ["relayin 2-3 1,1,3,6 delay=0 answer=yes", "relayout 9 5,3,1", "relayready 4", "relaysig 4 12",
             "relayend 4", "relayoff 3", "relayshow 2,9"]
    for line in lines:
        assert r2_cli.command(mp, line.split(), out.append), line
    assert [(p, c) for p, c, _ in mp.commands()] == [(9, "SEIZE_CMD"), (4, "READY_SIG_CMD"), (4, "4F"),
                                                     (4, "R2_RELEASE_CMD")]
    assert out[-2:] == ["relay 02 in state=waiting reported=- sent=- finished=0",
                        "relay 09 out state=seizing reported=- sent=- finished=0"], out
    assert mp.relayctl.ports[3].state == rl.IDLE and mp.relayctl.ports[2].answer
    for bad in ("relayin 2 0", "relayin 31 1", "relayout 9 1 answer=yes", "relayin 2 1 release=maybe"):
        try:
            r2_cli.command(mp, bad.split(), out.append)
        except ValueError:
            continue
        raise AssertionError(bad)
    assert "relayin PORTS SIGNALS" in r2_cli.HELP


if __name__ == "__main__":
    run([test_incoming_relay, test_outgoing_relay, test_command_line_verbs])
