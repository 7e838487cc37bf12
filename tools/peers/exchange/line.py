"""The line port's framing (sim/LINE_PORT.md), written from that page:

    u16 length (big-endian: type + payload, 1..2049) | u8 type | payload
"""

import struct

DCHANNEL, CAS, LINE_STATE, R2_TONE, DTMF, BDATA, TIMED_CAS, TIMED_TONE, TIMING, TIMED_DTMF = (
    0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A)
TYPE_NAMES = {DCHANNEL: "dchannel", CAS: "cas", LINE_STATE: "line", R2_TONE: "tone", DTMF: "dtmf", BDATA: "bdata",
              TIMED_CAS: "timed-cas", TIMED_TONE: "timed-tone", TIMING: "timing", TIMED_DTMF: "timed-dtmf"}
MAX_LENGTH = 2049
CIRCUITS = 30

# Line-state alarm bits.
MFA, RMFA, LFA, TS16_AIS, RA, AIS, LOS = 0x01, 0x02, 0x04, 0x08, 0x10, 0x20, 0x40
ALARM_NAMES = {MFA: "MFA", RMFA: "RMFA", LFA: "LFA", TS16_AIS: "TS16AIS", RA: "RA", AIS: "AIS", LOS: "LOS"}
ALL_ALARMS = MFA | RMFA | LFA | TS16_AIS | RA | AIS | LOS

# ABCD line signals (C and D 0 1).
SEIZE, ANSWER, IDLE, BLOCK = 1, 5, 9, 13


class FramingError(Exception):
    pass


def frame(ftype, payload=b""):
    payload = bytes(payload)
    if not 1 <= 1 + len(payload) <= MAX_LENGTH:
        raise ValueError(f"payload of {len(payload)} bytes")
    return struct.pack(">HB", 1 + len(payload), ftype) + payload


def cas(circuit, abcd):
    check_circuit(circuit)
    if not 0 <= abcd <= 15:
        raise ValueError(f"ABCD {abcd}")
    return frame(CAS, bytes([circuit, abcd]))


def timed_cas(circuit, abcd, sent):
    """A CAS change with the time it was sent (seconds on the sender's
    clock): the board's framer keeps each code for as many of its scans as
    the sender held it, however late the frame arrives."""
    check_circuit(circuit)
    if not 0 <= abcd <= 15:
        raise ValueError(f"ABCD {abcd}")
    return frame(TIMED_CAS, bytes([circuit, abcd]) + struct.pack(">I", int(sent * 1e6) & 0xFFFFFFFF))


def timed_r2_tone(circuit, tone, sent):
    """An R2 tone with the time it was sent, as timed_cas: for a pulsed
    signal, whose length counts."""
    check_circuit(circuit)
    if tone & 0x07:
        raise ValueError(f"tone {tone:#x}")
    return frame(TIMED_TONE, bytes([circuit, tone]) + struct.pack(">I", int(sent * 1e6) & 0xFFFFFFFF))


def timed_dtmf(circuit, key, pressed, sent):
    """A DTMF key pressed or released with the time it was sent, as
    timed_cas: the board's detector hears the key for as many of its polls
    as the sender held it."""
    check_circuit(circuit)
    if len(key) != 1 or key not in "0123456789*#ABCD":
        raise ValueError(f"key {key!r}")
    return frame(TIMED_DTMF, bytes([circuit, ord(key), 1 if pressed else 0]) +
                 struct.pack(">I", int(sent * 1e6) & 0xFFFFFFFF))


def timed_cas_time(payload):
    """The send time of a timed CAS, tone or DTMF payload (its last four
    bytes), in microseconds (wrapping at 2^32)."""
    return struct.unpack(">I", payload[-4:])[0]


def timing(on=True):
    """Asks the board to send its CAS as timed CAS stamped with its own scan
    count (on) or plain (off), for the rest of the connection."""
    return frame(TIMING, bytes([1 if on else 0]))


def line_state(alarm_bits, l1=1):
    if alarm_bits & ~ALL_ALARMS or l1 not in (0, 1):
        raise ValueError(f"line state {alarm_bits:#x} {l1}")
    return frame(LINE_STATE, bytes([alarm_bits, l1]))


def r2_tone(circuit, tone):
    check_circuit(circuit)
    if tone & 0x07:
        raise ValueError(f"tone {tone:#x}")
    return frame(R2_TONE, bytes([circuit, tone]))


def dtmf(circuit, key, pressed):
    check_circuit(circuit)
    if len(key) != 1 or key not in "0123456789*#ABCD":
        raise ValueError(f"key {key!r}")
    return frame(DTMF, bytes([circuit, ord(key), 1 if pressed else 0]))


def check_circuit(c):
    if not 0 <= c < CIRCUITS:
        raise ValueError(f"circuit {c}")


def alarm_text(bits):
    return "+".join(n for b, n in ALARM_NAMES.items() if bits & b) or "clean"


class Decoder:
    """Splits a byte stream into (type, payload); a bad length fails the stream."""

    def __init__(self):
        self.buf = b""

    def feed(self, data):
        self.buf += data
        out = []
        while len(self.buf) >= 2:
            (length,) = struct.unpack(">H", self.buf[:2])
            if length == 0 or length > MAX_LENGTH:
                raise FramingError(f"length {length}")
            if len(self.buf) < 2 + length:
                break
            body, self.buf = self.buf[2:2 + length], self.buf[2 + length:]
            out.append((body[0], bytes(body[1:])))
        return out
