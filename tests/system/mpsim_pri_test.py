"""The MP simulator's PRI call messages and call control on their own (no
board): the messages it builds (Q.931 type and IEs after the MP header), how
it decodes the board's call messages, short events, digits and B-channel
data, and what its call control answers to each board message by policy and
line side, with the load mode counting its calls."""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from e1sys import SOURCE_DIR, run  # noqa: E402

sys.path.insert(0, os.path.join(SOURCE_DIR, "tools", "mpsim"))
from mpsim import pri  # noqa: E402
from mpsim import pri_callctl as pc  # noqa: E402
from mpsim import pri_cli  # noqa: E402
from mpsim import protocol as pr  # noqa: E402


class FakeMp:
    """What the call control needs of an MpSim: call ids, send, listeners."""

    def __init__(self):
        self.ids = pr.call_ids()
        self.sent = []
        self.listeners = []
        self.board_kind = "pri"

    def port_id(self, port):
        return self.ids[port]

    def send(self, msg):
        self.sent.append(bytes(msg))

    def board(self, port, code, payload_hex=""):
        raw = pr.message(self.ids[port], code, bytes.fromhex(payload_hex), link=5)
        d = pr.decode(raw, pri=True)
        for fn in self.listeners:
            fn(d)
        return d

    def taken(self):
        """(port, code, payload hex) sent since the last call."""
        out = [(self.ids.index(m[:4]), m[6], m[9:].hex()) for m in self.sent]
        self.sent = []
        return out


def test_messages_the_mp_builds():
    ids = pr.call_ids()
    rows = [
        (pri.setup(ids[4], 4, called="1000", calling="2000"),
         "100000040002a5001a" "05" "04038090a3" "1803a98385" "70058131303030" "6c06018032303030"),
        (pri.setup(ids[15], 15, called="", calling=""), "1000000f0002a5000b" "05" "04038090a3" "1803a98391"),
        (pri.alerting(ids[29], 29), "1000001d0002a00006" "01" "1803a9839f"),
        (pri.connect(ids[0], 0), "100000000002a20006" "07" "1803a98381"),
        (pri.connect_ack(ids[0]), "100000000002a30001" "0f"),
        (pri.disconnect(ids[2]), "100000020002ae0005" "45" "08028090"),
        (pri.release(ids[2], 31), "100000020002af0005" "4d" "0802809f"),
        (pri.release_complete(ids[2]), "100000020002b00001" "5a"),
        (pri.release_complete(ids[2], 21), "100000020002b00005" "5a" "08028095"),
        (pri.preseize(ids[7]), "100000070002bb0000"),
        (pri.bch_on(ids[7]), "100000070002be0000"),
        (pri.bch_data(ids[7], b"\xde\xad"), "100000070002c00003" "00dead"),
        (pri.bch_data(ids[7], b"\x7e", header=True), "100000070002c00002" "017e"),
    ]
    for msg, want in rows:
        assert msg.hex() == want, (msg.hex(), want)
    assert [pri.time_slot(p) for p in (0, 14, 15, 29)] == [1, 15, 17, 31]


def test_board_messages_decoded():
    rows = [
        (0xA5, "0504038090a31803a983857003813132", "SETUP(0xA5) id=10000004 link=5 len=16 "
         "SETUP(05) BEARER=8090a3 CHANNEL=ts5(a98385) CALLED_NO=81:12"),
        (0xBA, "ff04", "ABNORMAL(0xBA) id=10000004 link=5 len=2 reason=4(no-answer)"),
        (0xBA, "ffff", "ABNORMAL(0xBA) id=10000004 link=5 len=2 reason=255(link-down)"),
        (0xB1, "ffb1", "RESTART(0xB1) id=10000004 link=5 len=2 restart"),
        (0xA2, "0500", "CONNECT(0xA2) id=10000004 link=5 len=2 charge=05"),
        (0xA2, "071a02c205", "CONNECT(0xA2) id=10000004 link=5 len=5 CONNECT(07) AOC=c205"),
        (0xB0, "5a08028090", "RELEASE_COMPLETE(0xB0) id=10000004 link=5 len=5 RELEASE_COMPLETE(5A) "
         "CAUSE=16(8090)"),
        (0xBB, "35", "DIGIT_RECV(0xBB) id=10000004 link=5 len=1 digit=35('5')"),
        (0xBD, "", "PRESEIZE_NAK(0xBD) id=10000004 link=5 len=0"),
        (0xC0, "01aabbcc", "BCH_DATA_EVT(0xC0) id=10000004 link=5 len=4 more=1 len=3 data=aabbcc"),
    ]
    mp = FakeMp()
    for code, payload, text in rows:
        d = mp.board(4, code, payload)
        assert d.pri_event and d.text() == text, (d.text(), text)
    d = mp.board(4, 0xA5, "0504038090a31803a98385")
    assert pri.is_message(d) and d.q931_type == 0x05 and pri.channel_of(d.ies) == 5
    assert not pri.is_message(mp.board(4, 0xBA, "ff08"))
    # An MP command as the MP's log prints it.
    assert pr.command_text(pri.disconnect(pr.call_ids()[3]), "pri") == \
        "DISCONNECT(0xAE) id=10000003 link=0 len=5 DISCONNECT(45) CAUSE=16(8090)"
    assert pr.command_text(pri.preseize(pr.call_ids()[3]), "pri") == "PRESEIZE_CMD(0xBB) id=10000003 link=0 len=0"


def test_answers_by_policy_and_line_side():
    # (policy, side, board messages on port 4 with the MP's answers and the state after each)
    setup = (0xA5, "0504038090a31803a98385")
    rows = [
        ("answer", "user", [(setup, [(0xA0, "011803a98385"), (0xA2, "071803a98385")], pc.ANSWERING),
                            ((0xA3, "0f"), [], pc.ACTIVE),
                            ((0xAE, "4508028090"), [(0xAF, "4d08028090")], pc.RELEASING),
                            ((0xB0, "5a"), [], pc.IDLE)]),
        ("answer", "network", [(setup, [(0xA0, "011803a98385"), (0xA2, "071803a98385")], pc.ACTIVE),
                               ((0xAF, "4d08028090"), [(0xB0, "5a08028090")], pc.IDLE)]),
        ("ring", "user", [(setup, [(0xA0, "011803a98385")], pc.RINGING),
                          ((0xAE, "45080280 90".replace(" ", "")), [(0xAF, "4d08028090")], pc.RELEASING),
                          ((0xB0, "5a"), [], pc.IDLE)]),
        ("reject", "user", [(setup, [(0xB0, "5a08028095")], pc.IDLE)]),
        ("ignore", "user", [(setup, [], pc.OFFERED), ((0xB1, "ffb1"), [], pc.IDLE)]),
    ]
    for policy, side, steps in rows:
        mp = FakeMp()
        cc = pc.PriCallControl(mp, side=side)
        cc.policy("all", policy)
        for (code, payload), answers, state in steps:
            mp.board(4, code, payload)
            assert mp.taken() == [(4, c, p) for c, p in answers], (policy, side, code, mp.sent)
            assert cc.ports[4].state == state, (policy, side, code, cc.ports[4].state)
    assert cc.ports[4].calls and not cc.ports[4].calls[-1][1]


def test_calls_from_the_mp():
    for side, connect_ack in (("user", []), ("network", [(7, 0xA3, "0f")])):
        mp = FakeMp()
        cc = pc.PriCallControl(mp, side=side)
        cc.call(7, called="55", calling="66")
        (port, code, payload), = mp.taken()
        assert (port, code) == (7, 0xA5) and payload.startswith("0504038090a31803a98388"), payload
        mp.board(7, 0xA1, "021803a98388")
        assert cc.ports[7].state == pc.PROCEEDING
        mp.board(7, 0xA2, "0500")  # charge: not the answer
        assert cc.ports[7].state == pc.PROCEEDING
        mp.board(7, 0xA2, "07")
        assert mp.taken() == connect_ack and cc.ports[7].state == pc.ACTIVE
        cc.hangup(7)
        assert mp.taken() == [(7, 0xAE, "4508028090")] and cc.ports[7].state == pc.CLEARING
        mp.board(7, 0xAF, "4d")
        assert mp.taken() == [(7, 0xB0, "5a08028090")] and cc.ports[7].state == pc.IDLE
        assert cc.ports[7].calls[-1][:2] == ("out", True)
    # Refused by the board: a busy channel.
    cc.call(8)
    mp.taken()
    mp.board(8, 0xBA, "ff08")
    assert cc.ports[8].state == pc.IDLE and cc.ports[8].calls[-1][2].startswith("ABNORMAL 8")


def test_calls_end_when_the_board_loses_layer_one():
    mp = FakeMp()
    cc = pc.PriCallControl(mp, side="network")
    for port in (4, 9):
        mp.board(port, 0xA5, f"0504038090a31803a983{0x81 + port:02x}")
    assert [cc.ports[p].state for p in (4, 9)] == [pc.ACTIVE, pc.ACTIVE]
    mp.board(0, 0x20, "20")  # the data link down: T309 keeps the calls
    assert [cc.ports[p].state for p in (4, 9)] == [pc.ACTIVE, pc.ACTIVE]
    mp.board(0, 0x20, "")  # layer 1 down: the board has reset every channel
    assert [cc.ports[p].state for p in (4, 9)] == [pc.IDLE, pc.IDLE]
    assert cc.ports[4].calls[-1][2] == "line alarm"


def test_load_counts_completed_and_failed_calls():
    mp = FakeMp()
    cc = pc.PriCallControl(mp, side="network")
    cc.load("0-1", hold=0, total=5)
    for _ in range(10):
        for port, code, _payload in mp.taken():
            if code == 0xA5:
                if port == 1 and cc._load["placed"] == 2:
                    mp.board(port, 0xBA, "ff04")  # no answer: failed
                else:
                    mp.board(port, 0xA2, "07")
            elif code == 0xAE:
                mp.board(port, 0xAF, "4d")
    done, failed, _ = cc.wait_load(1)
    assert (done, failed) == (4, 1), cc.load_text()
    assert all(st.state == pc.IDLE for st in cc.ports)


def test_command_line_verbs():
    mp = FakeMp()
    cc = pri_cli.attach(mp, side="user")
    lines = []
    for text in ("call 3 1234", "answer 3", "hangup 3 17", "preseize 9", "bdata 9 on", "bdata 9 dead",
                 "bdata 9 header 7e", "bdata 9 off", "callmsg 9 B6 7b2c0131", "policy 0-4 reject cause=17",
                 "pcshow 3", "loadshow"):
        assert pri_cli.command(mp, text.split(), lines.append), text
    assert [c for _, c, _ in mp.taken()] == [0xA5, 0xA2, 0xAE, 0xBB, 0xBE, 0xC0, 0xC0, 0xBF, 0xB6]
    assert cc.ports[4].policy == "reject" and cc.ports[4].reject_cause == 17 and cc.ports[5].policy == "answer"
    assert lines[0].startswith("pcc 03 state=clearing") and lines[1] == "load none", lines
    assert not pri_cli.command(mp, ["seize", "3"], lines.append)


if __name__ == "__main__":
    run([test_messages_the_mp_builds, test_board_messages_decoded, test_answers_by_policy_and_line_side,
         test_calls_from_the_mp, test_calls_end_when_the_board_loses_layer_one, test_load_counts_completed_and_failed_calls, test_command_line_verbs])
