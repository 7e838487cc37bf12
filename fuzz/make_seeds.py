#!/usr/bin/env python3
"""Writes the fuzz targets' seed corpora (fuzz/corpus/<target>/) from valid
messages. Packets and MP messages are built with the MP simulator's own
codec (tools/mpsim), LAPD frames with the raw LAPD peer's (tools/peers),
not the board's. Run from the repository root; the
files are checked in, so run it again only when a format changes."""
import os
import struct
import sys

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "tools", "mpsim"))
sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "tools", "peers"))
import lapd_peer  # noqa: E402
from mpsim import pri as mppri  # noqa: E402
from mpsim import protocol as mp  # noqa: E402
from mpsim import r2 as mr2  # noqa: E402
from mpsim import transport as pt  # noqa: E402
from exchange import line as ln  # noqa: E402
from exchange import registers as xr  # noqa: E402
from exchange.register import bck, fwd, tone_of  # noqa: E402

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "corpus")
MP_ADDR = "127.0.0.2"
KEYS = pt.Keys()
BOARD_MAC = bytes.fromhex("024a7c2963b2")
PORT0 = mp.call_ids()[0]


def write(target, name, data):
    d = os.path.join(ROOT, target)
    os.makedirs(d, exist_ok=True)
    with open(os.path.join(d, name), "wb") as f:
        f.write(bytes(data))


def packet(type_, flags, seq, payload, ack_seq=pt.NO_SEQ, kind=pt.KIND_MP):
    hdr = pt.Header(kind=kind, type=type_, flags=flags, seq=seq, ack_seq=ack_seq)
    return pt.build_packet(hdr, payload, MP_ADDR, KEYS)


def group_payload(code):
    els = [(49, b"\x00\x01"), (50, b"\x05\x26"), (51, BOARD_MAC), (52, bytes([127, 0, 0, 1])),
           (53, b"\x00\x02"), (54, bytes(6)), (55, bytes(4))]
    return bytes([2, code]) + b"".join(bytes([i, len(v)]) + v for i, v in els)


def conn_payload(code):
    def addr(id_, port, ip):
        return bytes([id_, 8, 0, 1]) + struct.pack(">H", port) + bytes(ip)
    return bytes([1, code]) + addr(1, 5588, [127, 0, 0, 2]) + addr(2, 5588, [127, 0, 0, 1]) + b"\x42\x02\x00\x01"


def pt_datagram():
    reg = mp.register_reply(BOARD_MAC, mp.call_ids(), link=5)
    bundle = mp.message(PORT0, 0x1C, mp.message(PORT0, 0x00) + mp.message(PORT0, 0x1D))
    seeds = {
        "data_reliable": packet(0x21, pt.FLAG_RELIABLE, 5, mp.status_request(PORT0)),
        "data_unreliable": packet(0x21, 0, 6, mp.keep_alive(PORT0)),
        "register_group": packet(0x21, pt.FLAG_RELIABLE | pt.FLAG_GROUP, 7, reg),
        "bundle": packet(0x21, pt.FLAG_RELIABLE, 8, bundle),
        "ack": packet(0x12, pt.FLAG_ACK, 900, b"", ack_seq=3),
        "nak": packet(0x12, pt.FLAG_NAK, 901, b"", ack_seq=3),
        "echo": packet(0x53, pt.FLAG_RELAY, 80, b"\xe1\xe2\xe3"),
        "echo_report": packet(0x54, pt.FLAG_REPORT, 81, b"\x05"),
        "group_claim": packet(0x53, pt.FLAG_MGMT | pt.FLAG_RELIABLE, 90, group_payload(1)),
        "group_answer": packet(0x54, pt.FLAG_MGMT, 91, group_payload(2)),
        "conn_request": packet(0x53, pt.FLAG_MGMT | pt.FLAG_RELIABLE, 92, conn_payload(1)),
        "conn_reply": packet(0x54, pt.FLAG_MGMT, 93, conn_payload(2)),
    }
    for name, pkt in seeds.items():
        write("pt_datagram_fuzz", name, b"\x00" + pkt)  # as the MP sent it
        write("pt_datagram_fuzz", name + "_mended_nat", b"\x09" + pkt)


def mp_dispatch():
    port = mp.call_ids()[3]
    seeds = {
        "register": mp.register_reply(BOARD_MAC, mp.call_ids(), link=5),
        "status": mp.status_request(PORT0),
        "keep_alive": mp.keep_alive(PORT0),
        "settings": mp.board_settings(PORT0, b"\x01\x02\x00\x01"),
        "date": mp.date_time(PORT0, 1700000000),
        "restart": mp.restart(mp_ip="127.0.0.2", mp_mac=bytes(6), board_mac=BOARD_MAC),
        "mp_restart": mp.mp_restart(bytes(6), 1),
        "net_info": mp.net_info(PORT0, "127.0.0.2"),
        "cadence": mp.cadence_table(PORT0),
        "frequency": mp.frequency_table(PORT0),
        "upgrade": mp.upgrade_request(PORT0, "127.0.0.9", "image.bin"),
        "time_slot": mp.time_slot_map(PORT0, 1, 2),
        "trunk_param": mp.message(port, 0x46, b"\x01\x01\x00"),
        "digit": mp.message(port, 0x4E, b"\x01\x03123"),
        "digit2": mp.message(port, 0x4F, b"\x01\x03456"),
        "preseize": mp.message(port, 0xBB),
        "bch_on": mp.message(port, 0xBE),
        "bch_data": mp.message(port, 0xC0, b"\x00\xaa\xbb"),
        "call": mp.message(port, 0xA1, b"\x04\x02\x80\x90"),
    }
    for name, m in seeds.items():
        write("mp_dispatch_fuzz", name + "_r2", b"\x02" + m)
        write("mp_dispatch_fuzz", name + "_pri", b"\x03" + m)


def queue_msg():
    def qmsg(src, code, body):
        return bytes([src, code]) + struct.pack(">H", len(body)) + body

    def packet_part(word, part1, part2):
        return struct.pack("<I", word) + struct.pack(">HH", len(part1), len(part2)) + part1 + part2

    block = bytes([2, 4, 127, 0, 0, 2][:2]) + bytes([2, 0, 0, 127]) + bytes([7, 2, 0xD4, 0x15])
    data = mp.status_request(PORT0)
    write("queue_msg_fuzz", "rx_data", b"\x01" + qmsg(5, 4, packet_part(2, b"", data)))
    write("queue_msg_fuzz", "rx_other", b"\x01" + qmsg(5, 3, struct.pack("<I", 26)))
    write("queue_msg_fuzz", "tx_data", b"\x00" + qmsg(0, 5, packet_part(1, block, data)))
    write("queue_msg_fuzz", "tx_group", b"\x00" + qmsg(0, 5, packet_part(3, block, data)))
    write("queue_msg_fuzz", "tx_words", b"\x00" + qmsg(5, 3, struct.pack("<III", 31, 0, 0)))
    # The upgrade queue: command word, then the request (host order) or the verdict.
    req = struct.pack("<III", 1, 1, 0x7F000009) + b"image.bin".ljust(128, b"\0") + bytes(8)
    write("queue_msg_fuzz", "upgrade_request", b"\x02" + req)
    write("queue_msg_fuzz", "upgrade_result", b"\x02" + struct.pack("<I", 2) + b"upgrade_success\0")
    write("queue_msg_fuzz", "upgrade_failed", b"\x02" + struct.pack("<I", 2) + b"upgrade_failed\0")


def line_port():
    def frame(type_, payload):
        return struct.pack(">H", len(payload) + 1) + bytes([type_]) + bytes(payload)
    stream = (frame(1, b"\x02\x01\x01\x7f") + frame(2, b"\x05\x0d") + frame(3, b"\x00\x07") +
              frame(4, b"\x03\x0a") + frame(5, b"\x02\x35\x01") + frame(6, b"\x01\xaa\xbb") +
              frame(7, b"\x05\x09\x00\x01\x86\xa0") + frame(8, b"\x03\x30\x00\x01\x86\xa0") +
              frame(10, b"\x02\x23\x01\x00\x01\x86\xa0") + frame(10, b"\x02\x23\x00\x00\x02\x72\x10"))
    write("line_port_fuzz", "every_type", b"\x00" + stream)
    write("line_port_fuzz", "every_type_split", b"\x02" + stream)
    write("line_port_fuzz", "dchannel", b"\x00" + frame(1, bytes(range(3, 40))))


def console():
    iac_do_echo = b"\xff\xfd\x01"
    write("console_fuzz", "login_user", b"\x00alpha7x\r")
    write("console_fuzz", "login_monitor", b"\x00alpha7x\rmon5q\r")
    write("console_fuzz", "login_wrong", b"\x00wrong\rwrong\rwrong\r")
    write("console_fuzz", "telnet", b"\x00" + iac_do_echo + b"\xff\xfb\x03\xff\xfa\x18\x01\xff\xf0alpha7x\r")
    write("console_fuzz", "editor", b"\x01show trace\r\x08\x08ab\x03t 1 2 3\rx\r")
    write("console_fuzz", "editor_long", b"\x01" + b"a" * 300 + b"\r")


def q931():
    # Q.931 messages as an exchange sends them (hand-built octets): control
    # byte, the calls of channels 5 and 16, then length-prefixed messages.
    def msgs(*hexes):
        out = b""
        for h in hexes:
            m = bytes.fromhex(h)
            out += bytes([len(m)]) + m
        return out

    idle, active_in, initiated_out, offered_in = 0x00, 0x09, 0x81, 0x05
    setup = "08 02 01 23 05 A1 04 03 80 90 A3 18 03 A9 83 85 6C 02 21 83 70 03 81 31 32"
    seeds = {
        "setup_user": (0x01, idle, idle, [setup]),
        "setup_network_no_channel": (0x00, idle, idle, ["08 02 01 23 05 04 03 80 90 A3 70 02 81 31"]),
        "setup_preferred_busy": (0x01, active_in, idle, ["08 02 01 33 05 04 03 80 90 A3 18 03 A1 83 85"]),
        "setup_offered": (0x01, offered_in, idle, ["08 02 01 33 05 04 03 80 90 A3 18 04 E9 01 83 85"]),
        "setup_lax": (0x03, idle, idle, ["08 02 01 23 05 18 03 A9 83 85 85 55 01 00"]),
        "call_out": (0x01, initiated_out, idle,
                     ["08 02 FF 05 0D 18 03 A9 83 85", "08 02 FF 05 02 18 03 A9 83 85",
                      "08 02 FF 05 01", "08 02 FF 05 07 1E 02 81 82"]),
        "call_in_clearing": (0x00, active_in, idle,
                             ["08 02 01 23 7B 70 02 81 31", "08 02 01 23 45 08 02 80 90",
                              "08 02 01 23 4D 08 02 80 90", "08 02 01 23 5A"]),
        "status": (0x01, active_in, idle,
                   ["08 02 01 23 75", "08 02 01 23 7D 08 02 80 9E 14 01 06", "08 02 01 99 7D 14 01 07"]),
        "bad_ies": (0x05, active_in, idle,
                    ["08 02 01 23 7B 55 01 00", "08 02 01 23 45 55 01 00", "08 02 01 23 4D 70 09 81"]),
        "restart_channels": (0x01, active_in, 0x09,
                             ["08 02 00 00 46 18 03 A9 83 85 18 04 E9 01 83 91 79 01 80"]),
        "restart_all": (0x00, active_in, 0x09, ["08 02 00 00 46 79 01 87", "08 02 00 00 7B 70 02 81 31"]),
    }
    for name, (control, ch5, ch16, hexes) in seeds.items():
        write("q931_fuzz", name, bytes([control, ch5, ch16]) + msgs(*hexes))


# ---------------------------------------------------------------- the R2 line and registers
# The variants in the targets' order (R2Variant), with the exchange's data.
R2_VARIANTS = ["korea", "thailand", "mexico", "brazil", "argentina", "chile", "default"]
STEADY, ENDED = 0x01, 0x01  # the DSP's status bits: a steady tone; no tone, status 1 (ended)
R2_CKT = 5


def from_code(msg):
    """An MP message from its code octet on (the targets add call id and link)."""
    return msg[6:]


class LineOps:
    """The R2 line target's records (fuzz/r2_line_fuzz.cpp)."""

    def __init__(self, variant, larger, ready=True):
        self.out = bytearray([R2_VARIANTS.index(variant) | (8 if larger else 0) | (16 if ready else 0)])
        self.ids = mp.call_ids()

    def mp(self, port, msg):
        m = from_code(msg)
        self.out += bytes([0x00 | port, len(m)]) + m
        return self

    def abcd(self, c, code):
        self.out += bytes([0x20 | c, code])
        return self

    def alarms(self, bits):
        self.out += bytes([0x40, bits])
        return self

    def tone(self, ch, sig, sending=0):
        """The DSP's event word: the far register's steady signal, or None: its tone ended."""
        self.out += bytes([0x60 | ch, sending, ENDED if sig is None else tone_of(sig) | STEADY])
        return self

    def scans(self, n):
        while n > 0:
            k = min(n, 32)
            self.out += bytes([0xA0 | (k - 1)])
            n -= k
        return self

    def long_wait(self, sixteens):
        self.out += bytes([0xC0 | (sixteens - 1)])
        return self

    def main_loop(self, n=1):
        self.out += bytes([0xE0 | (n - 1)])
        return self


def r2_line():
    c = R2_CKT
    for variant in R2_VARIANTS:
        country = xr.country(variant)
        for larger in (True, False):
            host = "larger" if larger else "relay"
            cid = mp.call_ids()[c]
            setup = LineOps(variant, larger)
            setup.mp(0, mr2.settings(mp.call_ids()[0], mr2.settings_elements(
                guard=20, did=4, timeouts=((14, 0), (14, 1), (14, 2)), ready=255, clid=False, dsp=True,
                a1time=5)))
            setup.mp(c, mr2.trunk_param(cid, trunk_type=2 if larger else 1, signal="r2"))
            base = bytes(setup.out)

            # The exchange calls: seizure, the MP's ready signal, the address
            # and the category as compelled forward tones, the end of dialling,
            # the answer, the clear-forward.
            ops = LineOps(variant, larger)
            ops.out = bytearray(base)
            ops.abcd(c, ln.SEIZE).scans(3).mp(c, mr2.ready_signal(cid)).scans(2)
            for d in "1234":
                ops.tone(c, fwd(xr.digit_signal(d))).scans(2).tone(c, None).scans(2)
            ops.tone(c, fwd(1)).scans(2)
            ops.mp(c, mr2.eod_idle(cid, xr.b_signal(country, "free-charge") if larger else 0)).scans(2)
            ops.tone(c, None).scans(3).main_loop(2)
            ops.mp(c, mr2.answer(cid)).scans(4).abcd(c, ln.IDLE).scans(8).main_loop()
            ops.mp(c, mr2.release(cid)).scans(10)
            write("r2_line_fuzz", f"{variant}_{host}_incoming", ops.out)

            # The board calls: seize, the acknowledgement, the MP's digits and
            # the far register's group A, then group B, the answer, the clear.
            ops = LineOps(variant, larger)
            ops.out = bytearray(base)
            ops.mp(c, mr2.seize(cid)).scans(2).abcd(c, ln.BLOCK).scans(3)
            for i, d in enumerate("567"):
                ops.mp(c, mr2.digit_message(cid, int(d), i + 1, second=not larger)).scans(2)
                ops.tone(c, bck(1), 2).scans(2).main_loop().tone(c, None).scans(2)
            ops.tone(c, bck(3), 2).scans(2).main_loop().tone(c, None).scans(2)
            ops.tone(c, bck(xr.b_signal(country, "free-charge")), 2).scans(2).main_loop(8).tone(c, None).scans(3)
            ops.abcd(c, ln.ANSWER).scans(4).mp(c, mr2.release(cid)).scans(4).abcd(c, ln.IDLE).scans(10)
            write("r2_line_fuzz", f"{variant}_{host}_outgoing", ops.out)

        # Decadic dialling in (digit 2, then 7), as the exchange pulses it:
        # breaks of 60 ms (3 scans), a make between, a pause after.
        cid = mp.call_ids()[c]
        ops = LineOps(variant, True)
        ops.mp(c, mr2.trunk_param(cid, trunk_type=2, signal="pulse"))
        ops.abcd(c, ln.SEIZE).scans(3).mp(c, mr2.ready_signal(cid)).scans(2)
        for n in (2, 7):
            for k in range(n):
                ops.abcd(c, ln.IDLE).scans(3).abcd(c, ln.SEIZE).scans(3 if k + 1 < n else 20)
        ops.abcd(c, ln.IDLE).scans(20)
        write("r2_line_fuzz", f"{variant}_decadic", ops.out)

        # The line fails and comes back: a call in progress, loss of signal,
        # then the remote alarm, then a clean line until the circuits are back.
        ops = LineOps(variant, True)
        ops.abcd(c, ln.SEIZE).scans(3).alarms(ln.LOS).scans(32).alarms(ln.RA).scans(32).alarms(0)
        ops.abcd(c, ln.IDLE).scans(32).long_wait(10)
        write("r2_line_fuzz", f"{variant}_alarms", ops.out)
        write("r2_line_fuzz", f"{variant}_power_up", LineOps(variant, True, ready=False).scans(40).long_wait(10).out)
        # An outgoing call on a decadic trunk (the MP's digits and outpulse
        # commands), the answer, a metering pulse (or clear-back), a flash,
        # the clear-back, the clear.
        for larger in (True, False):
            cid = mp.call_ids()[c]
            ops = LineOps(variant, larger)
            ops.mp(0, mr2.settings(mp.call_ids()[0], mr2.settings_elements(guard=20, variety=0x03)))
            ops.mp(c, mr2.trunk_param(cid, trunk_type=2 if larger else 1, signal="pulse", answer_time=5))
            ops.mp(c, mr2.seize(cid)).scans(2).abcd(c, ln.BLOCK).scans(3)
            for i, d in enumerate((3, 1)):
                ops.mp(c, mr2.digit_message(cid, d, i + 1)).mp(c, mr2.outpulse(cid)).scans(40)
            ops.abcd(c, ln.ANSWER).scans(4).abcd(c, ln.BLOCK).scans(2).abcd(c, ln.ANSWER).scans(6)
            ops.mp(c, mr2.flash(cid)).scans(30).abcd(c, ln.BLOCK).scans(40)
            ops.mp(c, mr2.release(cid)).scans(8).abcd(c, ln.IDLE).scans(20)
            write("r2_line_fuzz", f"{variant}_{'larger' if larger else 'relay'}_outgoing_meter_flash", ops.out)
        # An answered incoming call cleared forward by a TDX-1B exchange (the
        # forced release), and a collect call answered twice (Brazil).
        cid = mp.call_ids()[c]
        ops = LineOps(variant, True)
        ops.mp(0, mr2.settings(mp.call_ids()[0], mr2.settings_elements(guard=10, variety=0x01, ready=2)))
        ops.mp(c, mr2.trunk_param(cid, trunk_type=2, signal="dtmf", collect_call=1, answer_time=3))
        ops.abcd(c, ln.SEIZE).scans(6).mp(c, mr2.answer(cid)).scans(20)
        ops.abcd(c, ln.IDLE).scans(40).abcd(c, ln.SEIZE).scans(20).abcd(c, ln.IDLE).long_wait(4)
        ops.mp(c, mr2.release(cid)).scans(20)
        write("r2_line_fuzz", f"{variant}_forced_release", ops.out)
        # The MP blocks a circuit, the exchange blocks another, both free them.
        ops = LineOps(variant, False)
        ops.mp(c, mr2.block(mp.call_ids()[c])).scans(4).abcd(c + 1, ln.BLOCK).scans(4)
        ops.mp(c, mr2.make_idle(mp.call_ids()[c])).abcd(c + 1, ln.IDLE).scans(8)
        write("r2_line_fuzz", f"{variant}_block", ops.out)


class RegOps:
    """The register target's records (fuzz/mfcr2_register_fuzz.cpp)."""

    def __init__(self, variant, larger, kind, did=4, clid=False, ani=False, short=0, first=1, clid_first=False,
                 variety=0):
        self.out = bytearray([R2_VARIANTS.index(variant) | (8 if larger else 0) | kind << 4,
                              did | (16 if clid else 0) | (32 if ani else 0) | short << 6,
                              (first - 1) % 10 | variety << 4 | (0x80 if clid_first else 0)])
        self.larger = larger

    def tone(self, code, sending=0):
        self.out += bytes([0x00]) + (bytes([code]) if self.larger else bytes([sending, code]))
        return self

    def steady(self, signal):
        self.out += bytes([0x20 | signal])
        return self

    def ceased(self, n=1):
        self.out += bytes([0x40 | (n - 1)])
        return self

    def idle(self, n=1):
        self.out += bytes([0x60 | (n - 1)])
        return self

    def mp(self, msg):
        m = from_code(msg)
        self.out += bytes([0x80, len(m)]) + m
        return self

    def digit(self, d):
        self.out += bytes([0xA0 | d])
        return self

    def ani(self, d, count):
        self.out += bytes([0xC0 | d, count])
        return self

    def reports(self, n=1):
        self.out += bytes([0xE0 | (n - 1)])
        return self


def mfcr2_register():
    cid = mp.call_ids()[7]
    for variant in R2_VARIANTS:
        country = xr.country(variant)
        free = xr.b_signal(country, "free-charge")
        # The incoming register: four digits, the category, the MP's group B.
        ops = RegOps(variant, True, 0)
        for d in "9071":
            ops.steady(xr.digit_signal(d)).idle().ceased()
        ops.steady(1).steady(1).mp(mr2.eod_idle(cid, free)).steady(1).ceased(2)
        write("mfcr2_register_fuzz", f"{variant}_incoming", ops.out)
        # ... with the calling number asked for after the address.
        ops = RegOps(variant, True, 0, did=2, clid=True)
        for d in "12":
            ops.steady(xr.digit_signal(d)).ceased()
        ops.steady(1).ceased()
        for d in "5678":
            ops.steady(xr.digit_signal(d)).ceased()
        ops.steady(country.clid_ends[0]).ceased().steady(1).mp(mr2.eod_busy(cid, 0)).steady(1).ceased(2)
        write("mfcr2_register_fuzz", f"{variant}_incoming_clid", ops.out)
        # Straight into the calling-number phase; its end by I-12 too.
        ops = RegOps(variant, True, 2, did=3, clid=True)
        ops.steady(1).ceased()
        for d in "4321":
            ops.steady(xr.digit_signal(d)).ceased()
        ops.steady(country.clid_ends[-1]).ceased().steady(2).ceased()
        write("mfcr2_register_fuzz", f"{variant}_incoming_in_clid", ops.out)
        # The register's time-out, with short timers.
        ops = RegOps(variant, True, 0, did=4, short=1)
        ops.steady(3).ceased().idle(20).ceased(20)
        write("mfcr2_register_fuzz", f"{variant}_incoming_timeout", ops.out)

        # The outgoing register: A1 for each digit, A3, the category, group B.
        ops = RegOps(variant, True, 1, first=3)
        ops.idle(2)
        for d in (4, 5):
            ops.steady(1).ceased().digit(d).idle(2)
        ops.steady(3).ceased().idle().steady(free).ceased(3)
        write("mfcr2_register_fuzz", f"{variant}_outgoing", ops.out)
        # ... a resend request, then A6 (or congestion).
        ops = RegOps(variant, True, 1, first=2)
        ops.idle(2).steady(1).ceased().digit(8).idle(2)
        for sig in country.resend:
            ops.steady(sig).ceased().idle(2)
            break
        ops.steady(6).ceased(2).steady(4).ceased(2)
        write("mfcr2_register_fuzz", f"{variant}_outgoing_resend", ops.out)
        # Congestion (A4) where the exchange disconnects on it: the circuit is given up.
        ops = RegOps(variant, True, 1, first=6, variety=0x04)
        ops.idle(2).steady(1).ceased().digit(2).idle(2).steady(4).ceased(3).idle(2)
        write("mfcr2_register_fuzz", f"{variant}_outgoing_congestion", ops.out)
        # Asked for the category and the calling number: the MP's digits.
        ops = RegOps(variant, True, 3, ani=True, first=1)
        ops.idle(2)
        for k, d in enumerate((5, 6, 7)):
            ops.steady(country.clid_next).ani(d, 0x30 | (k + 1)).ceased().idle(2)
        ops.steady(country.clid_next).ceased().idle(2).steady(1).ceased().digit(9).idle(2)
        ops.steady(3).ceased().idle().steady(free).ceased(2)
        write("mfcr2_register_fuzz", f"{variant}_outgoing_clid", ops.out)
        # ... and the calling number not available.
        ops = RegOps(variant, True, 3, ani=True, first=4)
        ops.idle(2).steady(country.clid_next).ani(31, 0).ceased().idle(2).steady(3).ceased().steady(free).ceased()
        write("mfcr2_register_fuzz", f"{variant}_outgoing_clid_na", ops.out)

        # A backward relay: the exchange's forward signals reported, the MP's
        # answers sent compelled, A3 then the group B pair.
        ops = RegOps(variant, False, 0)
        for d in "123":
            ops.tone(tone_of(fwd(xr.digit_signal(d))) | STEADY).reports().digit(1).idle(2)
            ops.tone(ENDED, 1).idle(2)
        ops.tone(tone_of(fwd(1)) | STEADY).reports().digit(3).idle(2).tone(ENDED, 1).idle(8)
        ops.tone(tone_of(fwd(2)) | STEADY).reports().digit(free).idle(8).tone(ENDED, 1).idle(8).reports(2)
        write("mfcr2_register_fuzz", f"{variant}_relay_backward", ops.out)
        # A forward relay: the MP's signals out, the far register's answers
        # reported, the end after the group B signal.
        ops = RegOps(variant, False, 1, first=5)
        ops.idle(8)
        for d in (6, 7):
            ops.tone(tone_of(bck(1)) | STEADY, 2).idle().reports().digit(d).tone(ENDED, 2).idle(8)
        ops.tone(tone_of(bck(3)) | STEADY, 2).idle().reports().digit(1).tone(ENDED, 2).idle(8)
        ops.tone(tone_of(bck(free)) | STEADY, 2).idle().reports(10).tone(ENDED, 2).idle(4)
        write("mfcr2_register_fuzz", f"{variant}_relay_forward", ops.out)
# Q.931 messages of the far end, from the MP simulator's IE codec.
def q931_msg(cr_high, cr_low, type_, ies=b""):
    return bytes([0x08, 0x02, cr_high, cr_low, type_]) + bytes(ies)


def q931_setup(cr_low, port):
    return q931_msg(0x01, cr_low, 0x05, mppri.bearer_speech() + mppri.channel_id(port) + mppri.called_number("12"))


def lapd():
    # Control byte (bit 0 user side, bits 1-3 the start state - 4, bits 4-5
    # messages before, bit 6 the board establishes), then steps.
    def frames(*fs):
        out = b""
        for f in fs:
            out += bytes([1, len(f)]) + f  # through the simulated framer
        return out

    def record(f, driver=0):
        return bytes([2]) + struct.pack(">H", len(f)) + bytes([driver, len(f)]) + f

    def request(prim, data=b""):
        return bytes([3, prim, len(data)]) + bytes(data)

    status_enq = q931_msg(0x01, 0x23, 0x75)
    status = q931_msg(0x81, 0x23, 0x7D, mppri.cause(30) + bytes([0x14, 0x01, 0x0A]))
    L1_DI, L1_AI, AGE, PASSES = b"\x04\x01", b"\x04\x00", b"\x05", b"\x06\x03"
    for side, peer in (("user", "network"), ("network", "user")):
        c = lapd_peer.Codec(peer)
        user_bit = 1 if side == "user" else 0
        seeds = {
            "tei_ass_sabme": (0, frames(c.encode("SABME", pf=1), c.encode("I", ns=0, nr=0, info=q931_setup(0x23, 4)))
                              + PASSES + frames(c.encode("RR", pf=0, nr=0, command=False))),
            "tei_ass_requests": (0, request(0) + frames(c.encode("UA", pf=1)) + request(2, status_enq) + PASSES
                                 + request(1) + frames(c.encode("UA", pf=1))),
            "wait_est_retries": (1 << 1 | 0x40, AGE + bytes([13]) + AGE + bytes([13]) + AGE + bytes([13])
                                 + AGE + bytes([13]) + frames(c.encode("DM", pf=1))),
            "wait_est_ua": (1 << 1 | 0x40, request(2, status_enq) + frames(c.encode("UA", pf=1)) + PASSES),
            "wait_rel": (2 << 1, frames(c.encode("SABME", pf=1), c.encode("UA", pf=1)) + AGE + bytes([13])
                         + frames(c.encode("DM", pf=1))),
            "established_i": (3 << 1, frames(c.encode("I", ns=0, nr=0, info=status_enq),
                                             c.encode("I", ns=1, nr=0, pf=1, info=status_enq)) + PASSES
                              + frames(c.encode("RR", nr=2, command=False), c.encode("RNR", nr=2, pf=1),
                                       c.encode("REJ", nr=2), c.encode("I", ns=3, nr=2, info=status))),
            "established_records": (3 << 1 | 0x10, record(c.encode("I", ns=1, nr=1, info=status))
                                    + record(c.encode("RR", nr=1, pf=1)) + record(c.encode("UI", tei=127, info=status))),
            "established_window": (3 << 1, b"".join(request(2, status_enq) for _ in range(9)) + PASSES + PASSES
                                   + frames(c.encode("RR", nr=3, command=False)) + PASSES
                                   + frames(c.encode("REJ", nr=3, command=False)) + PASSES),
            "established_errors": (3 << 1 | 0x20, frames(c.encode("FRMR", info=b"\x01\x02\x03"),
                                                         c.encode("SABME", pf=1), c.encode("XID", pf=1, info=b"\x82"),
                                                         c.encode("I", ns=5, nr=9), c.encode("DISC", pf=1))),
            "established_layer1": (3 << 1, L1_DI + L1_AI + frames(c.encode("SABME", pf=1)) + request(3, b"\x08\x00")),
            "timer_recovery": (4 << 1 | 0x10, frames(c.encode("RR", nr=1, pf=1, command=False)) + AGE + bytes([13])
                               + frames(c.encode("RR", nr=1, pf=1)) + AGE + bytes([200]) + AGE + bytes([200])),
            "timer_recovery_t203": (4 << 1, frames(c.encode("RR", pf=1, command=False), c.encode("DM", pf=0))),
        }
        for name, (control, steps) in seeds.items():
            write("lapd_fuzz", f"{name}_{side}", bytes([control | user_bit]) + steps)


def pri_calls():
    # Control byte (bit 0 user side, bits 1-2 calls), the calls (bit 7 from
    # the MP, low five bits channel - 1, bits 5-6 how far), then steps.
    def peer_msg(m):
        return bytes([0, len(m)]) + m

    def on_call(ch, type_, ies=b""):
        return bytes([1, ch - 1, type_, len(ies)]) + bytes(ies)

    def mp_on(port, msg):
        code, payload = msg[6], msg[9:]  # after the call id, link and version
        return bytes([2, port, code - 0xA0, len(payload)]) + payload

    def jump(cs):
        return bytes([3]) + struct.pack(">H", cs)

    ids = mp.call_ids()
    cause16 = mppri.cause(16)
    L1_DOWN, L1_UP, DISC, SABME, DM = (bytes([4, k]) for k in range(5))
    seeds = {
        # Incoming calls to alerting and active, cleared by the far end and the MP.
        "incoming_cleared": (2 << 1, [0x47, 0x68],
                             on_call(8, 0x45, cause16) + mp_on(8, mppri.release(ids[8]))
                             + mp_on(7, mppri.disconnect(ids[7])) + on_call(9, 0x4D, cause16)),
        # Outgoing calls built to proceeding and active; the link goes and comes.
        "outgoing_link": (2 << 1, [0xA3, 0xE9], L1_DOWN + jump(200) + L1_UP + SABME + on_call(4, 0x75)
                          + jump(12000) + on_call(10, 0x5A, cause16)),
        # An MP setup with the far end's progress, alerting and connect.
        "mp_setup": (0, [], mp_on(11, mppri.setup(ids[11], 11)) + b"\x05\x04" + on_call(12, 0x02, mppri.channel_id(11))
                     + on_call(12, 0x01) + on_call(12, 0x07) + mp_on(11, mppri.disconnect(ids[11]))),
        # A far-end setup answered by the MP; status and information between.
        "far_setup": (0, [], peer_msg(q931_setup(0x31, 20)) + mp_on(20, mppri.proceeding(ids[20], 20))
                      + mp_on(20, mppri.alerting(ids[20], 20)) + mp_on(20, mppri.connect(ids[20], 20))
                      + on_call(21, 0x0F) + on_call(21, 0x7B, mppri.called_number("3"))
                      + on_call(21, 0x7D, cause16 + bytes([0x14, 0x01, 0x0A])) + jump(9000) + DISC + DM),
        # Three calls and a RESTART of them all.
        "restart": (3 << 1, [0x61, 0xE2, 0x43], peer_msg(q931_msg(0x00, 0x00, 0x46, bytes([0x79, 0x01, 0x87])))
                    + jump(3000)),
        # Timers: T303 of an unanswered setup, T305/T308 of an unanswered clearing.
        "timers": (1 << 1, [0x85], jump(400) + jump(400) + mp_on(5, mppri.disconnect(ids[5])) + jump(3100)
                   + jump(400) + jump(400)),
    }
    for name, (control, calls, steps) in seeds.items():
        for side, bit in (("user", 1), ("network", 0)):
            write("pri_calls_fuzz", f"{name}_{side}", bytes([control | bit] + calls) + steps)


if __name__ == "__main__":
    pt_datagram()
    mp_dispatch()
    queue_msg()
    line_port()
    console()
    q931()
    r2_line()
    mfcr2_register()
    lapd()
    pri_calls()
