"""The MP simulator's scripted R2 call control on its own (no board): board
events fed in as the transport delivers them, the commands it answers with,
the call state of each port, the settings it sends, its command-line verbs."""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from e1sys import SOURCE_DIR, run  # noqa: E402

sys.path.insert(0, os.path.join(SOURCE_DIR, "tools", "mpsim"))
from mpsim import protocol as pr  # noqa: E402
from mpsim import r2  # noqa: E402
from mpsim import r2_callctl as rc  # noqa: E402
from mpsim import r2_cli  # noqa: E402


class FakeMp:
    """What the call control needs of an MpSim: call ids, send, listeners."""

    def __init__(self):
        self.ids = pr.call_ids()
        self.sent = []
        self.listeners = []

    def port_id(self, port):
        return self.ids[port]

    def send(self, msg):
        self.sent.append(msg)

    def board(self, port, name, data=b""):
        d = pr.decode(pr.message(self.ids[port], r2.EVT[name], bytes(data), link=5), r2=True)
        for fn in self.listeners:
            fn(d)

    def commands(self):
        """(port, command name, data) sent since the last call."""
        out = [(self.ids.index(m[:4]), r2.TRUNK_COMMANDS.get(m[6], f"{m[6]:02X}"), m[9:]) for m in self.sent]
        self.sent = []
        return out


def fresh(**options):
    mp = FakeMp()
    cc = rc.CallControl(mp)
    if options is not None:
        cc.configure("all", **options)
    return mp, cc


def test_incoming_call_ready_digits_answer_and_clearing():
    rows = [
        # (options, events (port 5) with the commands and state each one gives)
        ("MP gives the ready signal, answers after 2 digits, releases on clear-forward",
         dict(ready="mp", answer=2),
         [("INC_SEIZE_EVT", b"\x00", ["READY_SIG_CMD"], rc.READY),
          ("DGT_EVT", b"\x04", [], rc.READY),
          ("DGT_EVT", b"\x0a", ["ANSWER_CMD"], rc.ANSWERING),
          ("CMD_ACK_EVT", b"", [], rc.TALK_IN),
          ("PX_DISC_EVT", b"\x01", ["RELEASE_CMD"], rc.RELEASING),
          ("RELEASE_COMP_EVT", b"", [], rc.IDLE)]),
        ("the board's timer acknowledges, answer at once",
         dict(ready="none", answer=0),
         [("INC_SEIZE_EVT", b"\x02", ["ANSWER_CMD"], rc.ANSWERING),
          ("CMD_ACK_EVT", b"", [], rc.TALK_IN),
          ("PX_DISC_EVT", b"", ["RELEASE_CMD"], rc.RELEASING),  # no cause byte (Mexico, default)
          ("RELEASE_COMP_EVT", b"", [], rc.IDLE)]),
        ("no automatic release",
         dict(ready="mp", answer=1, release="off"),
         [("INC_SEIZE_EVT", b"\x00", ["READY_SIG_CMD"], rc.READY),
          ("DGT_EVT", b"\x07", ["ANSWER_CMD"], rc.ANSWERING),
          ("CMD_ACK_EVT", b"", [], rc.TALK_IN),
          ("PX_DISC_EVT", b"\x01", [], rc.CLEARED)]),
        ("cleared forward during dialling: the board ends the call",
         dict(ready="mp", answer=3),
         [("INC_SEIZE_EVT", b"\x02", ["READY_SIG_CMD"], rc.READY),
          ("DGT_EVT", b"\x01", [], rc.READY),
          ("RELEASE_EVT", b"", [], rc.RELEASING),
          ("RELEASE_COMP_EVT", b"", [], rc.IDLE)]),
        ("held answer cleared forward",
         dict(ready="mp", answer=1),
         [("INC_SEIZE_EVT", b"\x00", ["READY_SIG_CMD"], rc.READY),
          ("DGT_EVT", b"\x02", ["ANSWER_CMD"], rc.ANSWERING),
          ("CMD_ACK_EVT", b"", [], rc.TALK_IN),
          ("PX_DISC_EVT", b"\x03", ["RELEASE_CMD"], rc.RELEASING)]),
    ]
    for name, options, steps in rows:
        mp, cc = fresh(**options)
        for evt, data, cmds, state in steps:
            mp.board(5, evt, data)
            assert [c for _, c, _ in mp.commands()] == cmds, (name, evt)
            assert cc.ports[5].state == state, (name, evt, cc.ports[5].state)
    # The finished call is kept with its digits.
    mp, cc = fresh(ready="mp", answer=2)
    for evt, data in (("INC_SEIZE_EVT", b"\x00"), ("DGT_EVT", b"\x04"), ("DGT_EVT", b"\x0a"), ("CMD_ACK_EVT", b""),
                      ("PX_DISC_EVT", b"\x01"), ("RELEASE_COMP_EVT", b"")):
        mp.board(5, evt, data)
    assert cc.ports[5].calls == [("in", [4, 10], "RELEASE_COMP_EVT")]
    assert "digits=40" in cc.show(5), cc.show(5)
    assert [e for _, e, _ in cc.ports[5].events][:2] == ["INC_SEIZE_EVT", "DGT_EVT"]


def test_outgoing_call_and_its_clearing():
    mp, cc = fresh()
    cc.seize(7)
    assert mp.commands() == [(7, "SEIZE_CMD", b"")] and cc.ports[7].state == rc.SEIZING
    mp.board(7, "CMD_ACK_EVT")
    assert cc.ports[7].state == rc.DIALLING
    mp.board(7, "PX_ANSWER_EVT")
    assert cc.ports[7].state == rc.TALK_OUT
    mp.board(7, "PX_DISC_EVT", b"\x00")  # clear-back
    assert mp.commands() == [(7, "RELEASE_CMD", b"")] and cc.ports[7].state == rc.RELEASING
    mp.board(7, "RELEASE_COMP_EVT")
    assert cc.ports[7].state == rc.IDLE and cc.ports[7].calls == [("out", [], "RELEASE_COMP_EVT")]
    # Released by the MP in talk.
    cc.seize(7)
    mp.board(7, "CMD_ACK_EVT")
    mp.board(7, "PX_ANSWER_EVT")
    cc.release(7)
    assert mp.commands() == [(7, "SEIZE_CMD", b""), (7, "RELEASE_CMD", b"")]
    assert cc.ports[7].state == rc.RELEASING
    # No acknowledge: the board gives up (cause 4) and ends the call itself.
    mp.board(7, "RELEASE_COMP_EVT")
    cc.seize(7)
    mp.board(7, "PX_DISC_EVT", b"\x04")
    assert mp.commands() == [(7, "SEIZE_CMD", b"")] and cc.ports[7].state == rc.RELEASING
    mp.board(7, "RELEASE_COMP_EVT")
    # Refused.
    cc.seize(8)
    mp.board(8, "SEIZE_NAK_EVT", b"\x0d")
    assert cc.ports[8].state == rc.IDLE and cc.ports[8].calls[-1] == ("out", [], "SEIZE_NAK_EVT abcd=13")


def test_blocking_flash_and_ports_left_alone():
    mp, cc = fresh()
    mp.board(3, "PX_BLOCK_EVT", b"\x01")
    assert cc.ports[3].state == rc.PX_BLOCKED
    mp.board(3, "PX_BLOCK_EVT", b"\x00")
    assert cc.ports[3].state == rc.IDLE
    mp.board(3, "PX_BLOCK_EVT", b"\x01")
    mp.board(3, "PX_BLOCK_EVT", b"")  # relay mode: no payload on the unblock
    assert cc.ports[3].state == rc.IDLE
    cc.block(4)
    cc.make_idle(4)
    cc.flash(4)
    assert [c for _, c, _ in mp.commands()] == ["BLOCK_SIG_CMD", "MAKE_IDLE_SIG_CMD", "FLASH_CMD"]
    assert [h[2] for h in cc.ports[4].history] == [rc.MP_BLOCKED, rc.IDLE]
    # A port without call control only records.
    cc.off(9)
    mp.board(9, "INC_SEIZE_EVT", b"\x00")
    assert mp.commands() == [] and cc.ports[9].state == rc.IDLE and len(cc.ports[9].events) == 1
    # Events of other call ids (the announce, port 0's own) are not the port's.
    before = [len(p.events) for p in cc.ports]
    d = pr.decode(pr.message(b"\xfe\xfe\xfe\xfe", r2.EVT["INC_SEIZE_EVT"], b"\x00", link=5), r2=True)
    cc.on_message(d)
    assert [len(p.events) for p in cc.ports] == before


def test_settings_and_trunk_configuration():
    mp, cc = fresh()
    cc.settings(px_variety="tdx1b", ready=255, guard=20)
    cc.settings(px_variety=3)
    cc.trunk(5, trunk_type=2, signal="pulse")
    tdx1b, standard, trunk = mp.sent
    assert tdx1b[6] == 0x07 and tdx1b[9:].hex().upper() == "030114" "3E01FF" "430101", tdx1b.hex()
    assert standard[9:].hex().upper() == "430102", standard.hex()
    assert trunk[:4] == mp.ids[5] and trunk[6] == 0x46 and trunk[9:].hex() == "070102" "440100"


def test_ports_and_options():
    assert rc.ports_of("all") == list(range(30))
    assert rc.ports_of("3,7,9-11") == [3, 7, 9, 10, 11]
    assert rc.ports_of(range(2)) == [0, 1]
    for bad in ("30", "0-30"):
        try:
            rc.ports_of(bad)
            raise AssertionError(bad)
        except ValueError:
            pass
    for key, value in (("ready", "soon"), ("release", "never"), ("colour", 1)):
        try:
            rc.PortOptions().set(key, value)
            raise AssertionError(key)
        except ValueError:
            pass


def test_command_line_verbs():
    mp = FakeMp()
    lines = []
    for line in ("cc 0-9 ready=none answer=2 release_delay=0", "cc 9 off", "ccset variety=tdx1b ready=255 guard=20",
                 "ccseize 4", "ccrelease 4", "ccblock 6", "ccidle 6", "ccflash 6", "ccready 2", "ccanswer 2",
                 "ccshow 4"):
        assert r2_cli.command(mp, line.split(), lines.append), line
    cc = mp.callctl
    assert cc.ports[0].on and not cc.ports[9].on and cc.ports[3].options.answer == 2
    assert cc.ports[3].options.ready == "none" and not cc.ports[12].on
    codes = [m[6] for m in mp.sent]
    assert codes == [0x07, 0xA0, 0xA1, 0xAF, 0xAE, 0xA3, 0xAA, 0xA2], [hex(c) for c in codes]
    assert lines[-1].startswith("cc 04 on state=releasing digits=- calls=0 ready=none ready_delay=0.0 answer=2"), lines[-1]
    assert any(t.startswith("cc 04 idle -> seizing (SEIZE_CMD)") for t in lines), lines
    for bad in ("cc 1 answer", "ccset colour=1"):
        try:
            r2_cli.command(mp, bad.split(), lines.append)
            raise AssertionError(bad)
        except ValueError:
            pass


if __name__ == "__main__":
    run([test_incoming_call_ready_digits_answer_and_clearing, test_outgoing_call_and_its_clearing,
         test_blocking_flash_and_ports_left_alone, test_settings_and_trunk_configuration, test_ports_and_options,
         test_command_line_verbs])
