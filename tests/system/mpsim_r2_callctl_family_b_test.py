"""The MP simulator's call control with the settings of Brazil, Chile and
Argentina: the exchange variety's bits 1 and 2, and the collect-call option,
answer_time and rx_break_limit through the trunk configuration; no board."""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from e1sys import run  # noqa: E402
from mpsim_r2_callctl_test import FakeMp  # noqa: E402

from mpsim import r2_callctl as rc  # noqa: E402  (mpsim_r2_callctl_test put tools/mpsim on the path)
from mpsim import r2_cli  # noqa: E402


def variety_element(msg):
    """The MP's value of element 0x43 in a settings message (the board keeps it + 1)."""
    body = msg[9:]
    i = body.index(0x43)
    return body[i + 2]


def test_variety_bits():
    rows = [
        (dict(px_variety="standard"), 3),
        (dict(clear_back=False), 1),                           # forced release of an incoming call
        (dict(conges_discon=True), 7),                         # standard + CONGES_DISCON
        (dict(px_variety="s1240", clear_back=True), 3),
        (dict(px_variety=7, conges_discon=False), 3),
        (dict(px_variety=1, conges_discon=True), 5),
    ]
    for kw, kept in rows:
        mp = FakeMp()
        rc.CallControl(mp).settings(**kw)
        assert variety_element(mp.sent[0]) == kept - 1, (kw, mp.sent[0].hex())


def test_family_b_trunk_settings():
    mp = FakeMp()
    cc = rc.CallControl(mp)
    cc.trunk_b(5, collect_call_opt=1, answer_time=100, rx_break_limit=1020, trunk_type=2, signal="dtmf")
    cc.trunk_b(6, rx_break_limit=0)
    m5, m6 = mp.sent
    assert m5[:4] == mp.ids[5] and m5[6] == 0x46
    assert m5[9:].hex() == "070102" "440101" "4c0101" "4d0119" "4e01ff", m5.hex()
    assert m6[9:].hex() == "4e0100", m6.hex()
    for bad in (dict(answer_time=50), dict(rx_break_limit=1024), dict(answer_time=-4)):
        try:
            cc.trunk_b(7, **bad)
            raise AssertionError(bad)
        except ValueError:
            pass
    assert len(mp.sent) == 2


def test_command_line_verbs():
    mp = FakeMp()
    lines = []
    for line in ("ccset variety=standard conges=1 clearback=0", "cctrunk 3-4 collect=1 answer=48 break=200",
                 "cctrunk 9 type=2 signal=pulse"):
        assert r2_cli.command(mp, line.split(), lines.append), line
    settings, t3, t4, t9 = mp.sent
    assert variety_element(settings) == 4  # 1 | 4, as the MP numbers it
    assert t3[:4] == mp.ids[3] and t4[:4] == mp.ids[4]
    assert t3[9:].hex() == t4[9:].hex() == "4c0101" "4d010c" "4e0132"
    assert t9[9:].hex() == "070102" "440100"
    for bad in ("cctrunk 3 answer=5", "cctrunk 3 colour=1", "ccset conges"):
        try:
            r2_cli.command(mp, bad.split(), lines.append)
            raise AssertionError(bad)
        except ValueError:
            pass


if __name__ == "__main__":
    run([test_variety_bits, test_family_b_trunk_settings, test_command_line_verbs])
