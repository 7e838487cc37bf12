"""The MP simulator's R2 half on its own (no board): the R2 settings elements,
the trunk configuration, trunk commands and digit messages it builds, and its
decoding of the R2 board's events."""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from e1sys import SOURCE_DIR, run  # noqa: E402

sys.path.insert(0, os.path.join(SOURCE_DIR, "tools", "mpsim"))
from mpsim import protocol as pr  # noqa: E402
from mpsim import r2  # noqa: E402
from mpsim import r2_cli  # noqa: E402

CID = bytes.fromhex("10000005")


def test_settings_elements():
    cases = [
        (r2.rls_guard_time(50), "030132"),
        (r2.gain(), "190100"),
        (r2.did_digits(4), "380104"),
        (r2.register_timeout(10, 1), "3B020A01"),
        (r2.pulse_time(100), "3C0164"),
        (r2.ready_signal_time(255), "3E01FF"),
        (r2.calling_number_request(True), "3F0101"),
        (r2.r2_dsp(False), "400100"),
        (r2.exchange_variety(1), "430101"),
        (r2.line_side("te"), "450101"),
        (r2.line_side("nt"), "450100"),
        (r2.a1_base(5), "4A0105"),
        (r2.a1_timeout(0), "4B0100"),
        (r2.crc4(True), "570101"),
        (r2.clock_role(True), "7F031A0101"),
    ]
    for got, want in cases:
        assert got.hex().upper() == want.upper(), (got.hex(), want)
    # CRC4 before the line side, so the set-up the line side starts has it.
    els = r2.settings_elements(ready=0, crc=True, side="te", guard=20)
    assert els.hex().upper() == "030114" "3E0100" "570101" "450101", els.hex()
    ids = [i for i, _ in pr.parse_elements(els)[0]]
    assert ids == [0x03, 0x3E, 0x57, 0x45], ids
    assert r2.settings(CID, els)[6] == 0x07


def test_settings_from_the_command_line():
    els = r2_cli.settings_from_words("guard 20 gain timeout 14 0 variety 1 crc4 on side te clock slave".split())
    assert [i for i, _ in pr.parse_elements(els)[0]] == [0x03, 0x19, 0x3B, 0x43, 0x57, 0x45, 0x7F]
    try:
        r2_cli.settings_from_words(["nope", "1"])
        raise AssertionError("unknown key taken")
    except ValueError:
        pass


def test_trunk_configuration():
    raw = r2.trunk_param(CID, trunk_type=2, signal="r2", category=1)
    assert raw.hex().upper() == "10000005" "0002" "46" "0009" "070102" "440102" "460101"
    els = r2.trunk_param_elements(signal="pulse", restrict_ani=0x10, collect_call=2, answer_time=25, rx_break=50,
                                  sub_type=4)
    assert els.hex().upper() == "440100" "450110" "4C0102" "4D0119" "4E0132" "700104"
    assert r2_cli.trunk_from_words("type 2 signal r2rx break 0x10".split()) == {
        "trunk_type": 2, "signal": "r2rx", "rx_break": 16}


def test_trunk_commands_carry_plain_data_bytes():
    cases = [
        (r2.seize(CID), "A00000"), (r2.release(CID), "A10000"), (r2.answer(CID), "A20000"),
        (r2.flash(CID), "A30000"), (r2.outpulse(CID), "A40000"), (r2.ready_signal(CID), "AA0000"),
        (r2.eod_idle(CID, 3), "AB000103"), (r2.eod_busy(CID, 1), "AC000101"),
        (r2.ani_digit(CID, 7, 0x21), "AD00020721"), (r2.make_idle(CID), "AE0000"), (r2.block(CID), "AF0000"),
        (r2.ab_request(CID), "B00000"), (r2.r2_release(CID), "B40000"),
    ]
    for raw, tail in cases:
        assert raw.hex().upper() == "1000000500" "02" + tail, raw.hex()
    assert set(r2.TRUNK_COMMANDS) == {c for c in range(0xA0, 0xB5) if c not in range(0xA5, 0xAA)
                                      and c not in (0xB1, 0xB2, 0xB3)}


def test_digit_messages():
    assert r2.digit_message(CID, 5, index=2).hex().upper() == "10000005" "0002" "4E" "0006" "1C0105" "490102"
    assert r2.digit_message(CID, 0).hex().upper().endswith("1C010A")
    assert r2.digit_message(CID, 3, second=True)[6] == 0x4F
    assert r2.digit_message(CID).hex().upper() == "10000005" "0002" "4E" "0001" "00"


def test_every_event_named_and_decoded_with_and_without_data():
    codes = {0x20, 0x21, 0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7, 0xA8, 0xAA, 0xAB, 0xAE, 0xB0, 0xB1, 0xB2,
             0xB3, 0xB4, 0xB5, 0xB6, 0xB7, 0xB8, 0xBB}
    assert set(r2.EVENTS) == codes
    for code in codes:
        for data in (b"", b"\x02", b"\x22\x01"):
            d = pr.decode(pr.message(CID, code, data, link=5), r2=True)
            assert d.r2_event and d.data == data and d.elements == []
            text = d.text()
            assert text.startswith(f"{r2.EVENTS[code]}(0x{code:02X}) id=10000005 link=5 len={len(data)}"), text
            if not data:
                assert text.endswith("len=0"), text
    cases = [
        (0x20, b"\x40", "alarm=LOS(40)"), (0x20, b"\x05", "alarm=MFA+LFA(05)"),
        (0xA0, b"\x02", "trunk=R2(2)"), (0xA0, b"\x00", "trunk=other(0)"),
        (0xA3, b"\x04", "cause=4(no-ready-signal/long-break)"), (0xA6, b"\x0d", "abcd=13(ack/clear-back/block)"),
        (0xA6, b"\x02\x01", "late-ack mark=2,1"), (0xA4, b"\x00\x04", "digit=0 index=4"),
        (0xB0, b"\x22\x01", "result=22(in-category) signal=1"), (0xB3, b"\x01", "blocked=1"),
        (0xB7, b"\x02", "A=1 B=0"), (0xAA, b"\x07", "digit=7"), (0xB8, b"\x03", "signal=3"),
        (0xB1, b"\x18", "data=18"),
    ]
    for code, data, field in cases:
        text = pr.decode(pr.message(CID, code, data, link=5), r2=True).text()
        assert text.endswith(" " + field), (text, field)
    # A PRI board's call messages in the same code range stay element lists.
    d = pr.decode(pr.message(CID, 0xA5, pr.ie(0x21, b"\x07")))
    assert not d.r2_event and d.elements == [(0x21, b"\x07")]


def test_prefix_and_echo_around_plain_data():
    raw = pr.message(CID, 0xB7, pr.ie(0x48, b"\x00\x07") + b"\x02" + pr.ie(0x60, CID), link=5)
    d = pr.decode(raw, gw_prefix=True, echo=True, r2=True)
    assert d.prefix == [(0x48, b"\x00\x07")] and d.data == b"\x02" and d.suffix == [(0x60, CID)]
    assert "A=1 B=0" in d.text()


def test_command_text_of_trunk_commands():
    assert pr.command_text(r2.eod_idle(CID, 3), board="r2") == "EOD_IDLE_SIG_CMD(0xAB) id=10000005 link=0 len=1 data=03"
    assert pr.command_text(r2.block(CID), board="r2") == "BLOCK_SIG_CMD(0xAF) id=10000005 link=0 len=0"
    assert pr.command_text(r2.trunk_param(CID, trunk_type=2, signal="dtmf"), board="r2") == \
        "TRUNK_PARAM_CMD(0x46) id=10000005 link=0 len=6 TRUNK_TYPE=02 SIGNAL_TYPE=01"
    assert pr.command_text(r2.digit_message(CID, 5, index=2), board="r2") == \
        "DGT_MSG_CMD(0x4E) id=10000005 link=0 len=6 DIGIT=05 INDEX=02"


class FakeMp:
    def __init__(self):
        self.sent = []

    def port_id(self, port):
        return pr.call_ids()[port]

    def send(self, msg):
        self.sent.append(msg)


def test_command_line_verbs():
    mp = FakeMp()
    lines = ["r2set ready 0 side te", "trunk 5 type 2 signal r2", "seize 5", "block 7", "abreq 7", "r2release 3",
             "eodidle 5 3", "eodbusy 5 1", "ani 5 7 33", "digit 5 4 1", "digit2 5 4", "nodigit 5",
             "trunkcmd 5 0xA4 0102"]
    for line in lines:
        assert r2_cli.command(mp, line.split(), print), line
    assert not r2_cli.command(mp, ["status"], print)
    codes = [m[6] for m in mp.sent]
    assert codes == [0x07, 0x46, 0xA0, 0xAF, 0xB0, 0xB4, 0xAB, 0xAC, 0xAD, 0x4E, 0x4F, 0x4E, 0xA4], codes
    assert mp.sent[2][:4] == bytes.fromhex("10000005") and mp.sent[3][:4] == bytes.fromhex("10000007")
    assert mp.sent[-1][9:] == b"\x01\x02"


class Announce:
    """The announce as far as the set-up reads it: its device id."""

    def __init__(self, dev_id):
        self.dev_id = dev_id

    def get(self, ie):
        return self.dev_id if ie == pr.IE["DEV_ID"] else None


def test_set_up_after_registration():
    """What an R2 board gets after its registration: the settings with CRC4
    before the line side, then a trunk configuration per circuit, the trunk
    type by the host system; nothing for a PRI board or without the set-up."""
    r2_announce, pri_announce = Announce(b"\x2c\x01"), Announce(b"\x29\x01")
    assert pr.board_kind(r2_announce) == "r2" and pr.board_kind(pri_announce) == "pri"
    for system, circuits, trunk_type, ports in ((9, "all", 2, list(range(30))), (7, "3,5-6", 1, [3, 5, 6])):
        mp = pr.MpSim(local=("127.0.0.1", 0), system_id=system)
        try:
            r2_cli.attach(mp, circuits=circuits, did=5, crc4=False, side="network")
            msgs = mp.setup_messages(r2_announce)
            assert [m[6] for m in msgs] == [0x05, 0x06, 0x07] + [0x46] * len(ports)
            settings = msgs[2][pr.HDR_LEN:]
            assert settings.hex().upper().endswith("380105" "3E01FF" "3F0101" "430102" "570100" "450100"), \
                settings.hex()
            assert [pr.call_ids().index(m[:4]) for m in msgs[3:]] == ports
            assert msgs[3][pr.HDR_LEN:] == r2.trunk_param_elements(trunk_type=trunk_type, signal="r2",
                                                                   restrict_ani=1)
            assert [m[6] for m in mp.setup_messages(pri_announce)] == [0x05, 0x06, 0x07]
        finally:
            mp.close()
    mp = pr.MpSim(local=("127.0.0.1", 0))
    try:
        assert [m[6] for m in mp.setup_messages(r2_announce)] == [0x05, 0x06]
    finally:
        mp.close()


if __name__ == "__main__":
    run([test_settings_elements, test_settings_from_the_command_line, test_trunk_configuration,
         test_trunk_commands_carry_plain_data_bytes, test_digit_messages,
         test_every_event_named_and_decoded_with_and_without_data, test_prefix_and_echo_around_plain_data,
         test_command_text_of_trunk_commands, test_command_line_verbs, test_set_up_after_registration])
