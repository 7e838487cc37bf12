"""The MP simulator's protocol half on its own (no board): message format,
the board's prefix and suffix elements, the MP's commands."""
import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from e1sys import SOURCE_DIR, run  # noqa: E402

sys.path.insert(0, os.path.join(SOURCE_DIR, "tools", "mpsim"))
from mpsim import pri_alarm  # noqa: E402
from mpsim import protocol as pr  # noqa: E402
from mpsim import protocol_cli as cli  # noqa: E402


def test_keep_alive_event_of_the_worked_example():
    raw = bytes.fromhex("1122334405021D0003AA0101")
    d = pr.decode(raw)
    assert (d.call_id, d.link, d.const, d.code, d.length) == (bytes.fromhex("11223344"), 5, 2, 0x1D, 3)
    assert d.name == "KEEP_ALIVE_EVT" and d.elements == [] and d.rest == b"\xaa\x01\x01"
    assert pr.message(bytes.fromhex("11223344"), 0x1D, b"\xaa\x01\x01", link=5) == raw


def test_prefix_and_suffix_are_stripped_by_what_the_reply_asked():
    cid = bytes.fromhex("10000003")
    body = pr.ie(0x21, b"\x07")
    # Gateway number from the MP and the call-id echo.
    raw = pr.message(cid, 0xA5, pr.ie(0x48, b"\x00\x07") + body + pr.ie(0x60, cid), link=5)
    d = pr.decode(raw, gw_prefix=True, echo=True)
    assert d.prefix == [(0x48, b"\x00\x07")] and d.elements == [(0x21, b"\x07")] and d.suffix == [(0x60, cid)]
    assert pr.decode(raw).elements[0][0] == 0x48  # nothing asked: nothing stripped
    # Networking: the status event carries 48 and 72 first.
    raw = pr.message(cid, 0x00, pr.ie(0x48, b"\x00\x21") + pr.ie(0x72, b"\x00\x03") + pr.ie(0x06, b"\x29\x01"), 1)
    d = pr.decode(raw, networking=True)
    assert [i for i, _ in d.prefix] == [0x48, 0x72] and d.elements == [(0x06, b"\x29\x01")]
    # The announce's own element 0x48 stays; a prefix before it goes.
    own = pr.ie(0x48, b"\x00\x09") + pr.ie(0x01, bytes(6))
    assert pr.decode(pr.message(pr.ANNOUNCE_CALL_ID, 0x1F, own)).prefix == []
    d = pr.decode(pr.message(pr.ANNOUNCE_CALL_ID, 0x1F, pr.ie(0x48, b"\x00\x09") + pr.ie(0x72, b"\x00\x03") + own, 1))
    assert [i for i, _ in d.prefix] == [0x48, 0x72] and d.elements[0] == (0x48, b"\x00\x09")


def test_registration_reply_layout():
    ids = pr.call_ids(0x10000000)
    raw = pr.register_reply(bytes.fromhex("024a7c2963b2"), ids, nation_code=0x55FF, system_id=7, link=5)
    assert raw[:9] == bytes([0, 0, 0, 0, 5, 2, 0x1F]) + len(raw[9:]).to_bytes(2, "big")
    els, rest = pr.parse_elements(raw[9:])
    assert not rest
    assert pr.find(els, 0x01) == bytes.fromhex("024a7c2963b2")
    cid = pr.find(els, 0x03)
    assert len(cid) == 150 and cid[5 * 17 + 1:5 * 17 + 5] == bytes.fromhex("10000011")
    assert pr.find(els, 0x12) == b"\x55\xff" and pr.find(els, 0x70) == b"\x07" and pr.find(els, 0x08) == b"\x1e"


def test_date_restart_and_upgrade_commands():
    t = time.mktime((2010, 5, 17, 14, 30, 0, 0, 0, -1))
    assert pr.date_time_element(t) == bytes.fromhex("1D07" "11050A01" "0E1E00")
    raw = pr.restart(mp_ip="10.1.1.1", soft_busy=[0] * 30)
    els, _ = pr.parse_elements(raw[9:])
    assert pr.find(els, 0x2D) == b"\x02" and pr.find(els, 0x24) == bytes([10, 1, 1, 1]) and len(pr.find(els, 0x77)) == 30
    raw = pr.upgrade_request(bytes(4), "10.1.1.9", "fw.bin")
    els, _ = pr.parse_elements(raw[9:])
    assert pr.find(els, 0x01) == bytes([10, 1, 1, 9]) and pr.find(els, 0x02) == b"fw.bin"


def test_pri_settings_elements_and_their_decoding():
    t = time.mktime((2010, 5, 17, 14, 30, 0, 0, 0, -1))
    els = pr.pri_settings_elements(line_side="network", crc4=False, t=t, clock=True,
                                   trace=pr.pri_trace_octets(["brd", "all", "l1", "l3"]))
    assert els == bytes.fromhex("450100" "570100" "1D07" "11050A01" "0E1E00" "7F07" "1A0101" "1C02010D")
    assert pr.pri_line_side("user") == bytes.fromhex("450101") and pr.pri_line_side(2) == bytes.fromhex("450102")
    assert pr.pri_sub(trace=b"\x00\x02") == bytes.fromhex("7F041C020002")
    raw = pr.pri_settings(bytes.fromhex("10000000"), line_side="user", t=t)
    assert raw[:9] == bytes.fromhex("10000000" "000207") + len(raw[9:]).to_bytes(2, "big")
    text = pr.command_text(raw, "pri")
    assert text == ("BOARD_SETTINGS_CMD(0x07) id=10000000 link=0 len=24 LINE_SIDE=user(TE) CRC4=on "
                    "TIME=17.05.10/w1/14:30:00 SUB_IE[CLOCK=slave;TRACE=Brd:OFF,All:OFF,L1:OFF,L2:OFF,L3:OFF]"), text
    # Unknown elements and sub-elements, a value cut short, the gain.
    odd = bytes.fromhex("3B01AA" "190120" "7F041E01011A" "4503")
    assert pr.pri_settings_text(odd) == "BUTTON_STR=aa GAIN=20 SUB_IE[1E=01;raw=1a] raw=4503"
    # Without the board's kind the elements are shown by their generic names.
    assert "TE_NT_MODE=01" in pr.command_text(raw)


def test_pri_settings_follow_the_registration_of_a_pri_board_only():
    mp = pr.MpSim(local=("127.0.0.1", 0), line_side="network", pri_trace=b"\x00\x01")
    pri = pr.decode(pr.message(pr.ANNOUNCE_CALL_ID, 0x1F, pr.ie(0x06, b"\x29\x01") + pr.ie(0x01, bytes(6))))
    r2 = pr.decode(pr.message(pr.ANNOUNCE_CALL_ID, 0x1F, pr.ie(0x06, b"\x2c\x01") + pr.ie(0x01, bytes(6))))
    assert pr.board_kind(pri) == "pri" and pr.board_kind(r2) == "r2"
    msgs = mp.setup_messages(pri)
    assert [m[6] for m in msgs] == [0x05, 0x06, 0x07]
    els, rest = pr.parse_elements(msgs[2][9:])
    assert not rest and [i for i, _ in els] == [0x45, 0x57, 0x1D, 0x7F]
    assert pr.find(els, 0x45) == b"\x00" and pr.find(els, 0x57) == b"\x01"
    assert pr.find(els, 0x7F) == bytes.fromhex("1A0100" "1C020001")
    assert [m[6] for m in mp.setup_messages(r2)] == [0x05, 0x06]
    quiet = pr.MpSim(local=("127.0.0.1", 0), pri_settings=False)
    assert [m[6] for m in quiet.setup_messages(pri)] == [0x05, 0x06]
    quiet.t.close()
    mp.t.close()


def test_pri_command_line_elements():
    mp = pr.MpSim(local=("127.0.0.1", 0))
    assert cli.pri_elements(mp, ["line=network", "crc4=off"]) == bytes.fromhex("450100570100")
    assert cli.pri_elements(mp, ["clock=master", "trace=l1,l2"]) == bytes.fromhex("7F071A01011C020003")
    assert cli.pri_elements(mp, ["trace=0108"]) == bytes.fromhex("7F041C020108")
    assert cli.pri_elements(mp, ["gain=20", "trace=off"]) == bytes.fromhex("190120" "7F041C020000")
    assert cli.pri_elements(mp, ["gain=20"]) == bytes.fromhex("190120")
    full = cli.pri_elements(mp, ["all"])
    assert [i for i, _ in pr.parse_elements(full)[0]] == [0x45, 0x57, 0x1D, 0x7F]
    for bad in (["line=sideways"], ["crc4=maybe"], ["trace=l4"], ["volume=3"]):
        try:
            cli.pri_elements(mp, bad)
        except (ValueError, KeyError):
            continue
        raise AssertionError(f"{bad} accepted")
    mp.t.close()


def test_pri_line_reports_decoded_and_waited_for():
    cid = bytes.fromhex("10000000")
    cases = [
        (pr.message(cid, 0x20, link=5), "LINE_ALARM_EVT(0x20) id=10000000 link=5 len=0", b""),
        (pr.message(cid, 0x20, b"\x20", link=5), "LINE_ALARM_EVT(0x20) id=10000000 link=5 len=1 alarm=20(link-down)",
         b"\x20"),
        (pr.message(cid, 0x20, b"\x04", link=5), "LINE_ALARM_EVT(0x20) id=10000000 link=5 len=1 alarm=04", b"\x04"),
        (pr.message(cid, 0x21, link=5), "LINE_ALARM_CLR_EVT(0x21) id=10000000 link=5 len=0", b""),
        (pr.message(cid, 0x2E, b"\x00", link=5), "ALARM_BITS_EVT(0x2E) id=10000000 link=5 len=1 bits=00", b"\x00"),
        (pr.message(cid, 0x2E, b"\x20", link=5), "ALARM_BITS_EVT(0x2E) id=10000000 link=5 len=1 bits=20(link-down)",
         b"\x20"),
    ]
    for raw, text, data in cases:
        d = pr.decode(raw, pri=True)
        assert d.text() == text and d.data == data and d.plain is pri_alarm, (d.text(), text)
    # With the gateway number the reply asked for in front.
    d = pr.decode(pr.message(cid, 0x2E, pr.ie(0x48, b"\x00\x07") + b"\x10"), gw_prefix=True, pri=True)
    assert d.prefix == [(0x48, b"\x00\x07")] and d.data == b"\x10"
    # Not a PRI board: no plain reading (the R2 board reads 0x20 and 0x21 its own way).
    assert pr.decode(cases[4][0]).plain is None
    assert pr.decode(cases[1][0], r2=True).text().endswith("alarm=AIS(20)")

    mp = pr.MpSim(local=("127.0.0.1", 0))
    try:
        with mp._cv:
            mp.received += [pr.decode(raw, pri=True) for raw, _, _ in cases]
        assert pri_alarm.wait_line_alarm(mp, None, timeout=0).data == b""
        assert pri_alarm.wait_line_alarm(mp, 0x04, timeout=0).data == b"\x04"
        assert pri_alarm.wait_line_alarm(mp, 0x10, timeout=0) is None
        assert pri_alarm.wait_line_alarm_clear(mp, timeout=0, start=3) is mp.received[3]
        assert pri_alarm.wait_line_alarm_clear(mp, timeout=0, start=4) is None
        assert pri_alarm.wait_alarm_bits(mp, 0, timeout=0) is mp.received[4]
        assert pri_alarm.count(mp, "LINE_ALARM_EVT") == 3 and pri_alarm.count(mp, "ALARM_BITS_EVT", 0x20) == 1
        # One that comes while the test waits.
        late = pr.decode(pr.message(cid, 0x2E, b"\x08"), pri=True)

        def arrive():
            time.sleep(0.2)
            with mp._cv:
                mp.received.append(late)
                mp._cv.notify_all()
        import threading
        threading.Thread(target=arrive).start()
        assert pri_alarm.wait_alarm_bits(mp, 0x08, timeout=5) is late
    finally:
        mp.t.close()


if __name__ == "__main__":
    run([test_keep_alive_event_of_the_worked_example, test_prefix_and_suffix_are_stripped_by_what_the_reply_asked,
         test_registration_reply_layout, test_date_restart_and_upgrade_commands,
         test_pri_settings_elements_and_their_decoding, test_pri_settings_follow_the_registration_of_a_pri_board_only,
         test_pri_command_line_elements, test_pri_line_reports_decoded_and_waited_for])
