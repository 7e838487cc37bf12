"""The PRI board's call messages in the MP message protocol.

Between the MP and a PRI board a call message (codes 0xA0-0xBD) carries a
Q.931 message without protocol discriminator and call reference: the message
type octet, then the IEs in Q.931 coding -- not MP elements. The board sends
them as it received them from the line, or as a two-octet short event
(ABNORMAL {FF, reason}, RESTART {FF, B1}, the advice of charge as code 0xA2
{charge, 0}); the MP sends the message to put on the line, and the board
writes the B-channel into the channel identification IE. The board also
sends a DTMF digit as code 0xBB with one octet, answers the preseize query
0xBB with 0xBC (data link up) or 0xBD (down), and carries B-channel data as
0xC0 (board: a flag octet, 1 = more of the block follows, then at most 800
octets; MP: octet 1 for a header, any other for a block, then its octets).

Written from the call message descriptions and ITU-T Q.931; the board's own
code is not consulted.

    mp.send(pri.setup(mp.port_id(4), 4, called="1000", calling="2000"))
    d = mp.wait_for(0xA2, pred=pri.is_message)          # the far end answered
    mp.send(pri.disconnect(mp.port_id(4)))
"""

from . import protocol as pr

# ---------------------------------------------------------------- codes

CALL_CODES = {
    0xA0: "ALERTING", 0xA1: "CALL_PROCEEDING", 0xA2: "CONNECT", 0xA3: "CONNECT_ACK", 0xA4: "PROGRESS",
    0xA5: "SETUP", 0xA6: "SETUP_ACK", 0xA7: "RESUME", 0xA8: "RESUME_ACK", 0xA9: "RESUME_REJECT",
    0xAA: "SUSPEND", 0xAB: "SUSPEND_ACK", 0xAC: "SUSPEND_REJECT", 0xAD: "USER_INFO", 0xAE: "DISCONNECT",
    0xAF: "RELEASE", 0xB0: "RELEASE_COMPLETE", 0xB1: "RESTART", 0xB2: "RESTART_ACK", 0xB3: "SEGMENT",
    0xB4: "CONGESTION_CTRL", 0xB5: "FACILITY", 0xB6: "INFORMATION", 0xB7: "NOTIFY", 0xB8: "STATUS",
    0xB9: "STATUS_REQ", 0xBA: "ABNORMAL", 0xBB: "DIGIT_RECV", 0xBC: "PRESEIZE_ACK", 0xBD: "PRESEIZE_NAK",
}
CODE = {v: k for k, v in CALL_CODES.items()}
BCH_DATA_ON, BCH_DATA_OFF, BCH_DATA = 0xBE, 0xBF, 0xC0
PRESEIZE = 0xBB
# The board's events of this module, by code.
EVENTS = {**CALL_CODES, BCH_DATA: "BCH_DATA_EVT"}

# Q.931 message types.
TYPES = {
    0x01: "ALERTING", 0x02: "CALL PROCEEDING", 0x03: "PROGRESS", 0x05: "SETUP", 0x07: "CONNECT",
    0x0D: "SETUP ACKNOWLEDGE", 0x0F: "CONNECT ACKNOWLEDGE", 0x20: "USER INFORMATION", 0x45: "DISCONNECT",
    0x46: "RESTART", 0x4D: "RELEASE", 0x4E: "RESTART ACKNOWLEDGE", 0x5A: "RELEASE COMPLETE", 0x62: "FACILITY",
    0x6E: "NOTIFY", 0x75: "STATUS ENQUIRY", 0x7B: "INFORMATION", 0x7D: "STATUS",
}
# The Q.931 message an MP call code carries.
TYPE_OF = {
    0xA0: 0x01, 0xA1: 0x02, 0xA2: 0x07, 0xA3: 0x0F, 0xA4: 0x03, 0xA5: 0x05, 0xA6: 0x0D, 0xAD: 0x20,
    0xAE: 0x45, 0xAF: 0x4D, 0xB0: 0x5A, 0xB5: 0x62, 0xB6: 0x7B, 0xB7: 0x6E,
}

IE_BEARER, IE_CAUSE, IE_CALL_STATE, IE_CHANNEL, IE_AOC = 0x04, 0x08, 0x14, 0x18, 0x1A
IE_PROGRESS, IE_DISPLAY, IE_KEYPAD, IE_CALLING, IE_CALLED = 0x1E, 0x28, 0x2C, 0x6C, 0x70
IE_NAMES = {
    0x04: "BEARER", 0x08: "CAUSE", 0x10: "CALL_IDENTITY", 0x14: "CALL_STATE", 0x18: "CHANNEL", 0x1A: "AOC",
    0x1C: "FACILITY", 0x1E: "PROGRESS", 0x20: "NET_FACILITY", 0x27: "NOTIFY", 0x28: "DISPLAY", 0x29: "DATE_TIME",
    0x2C: "KEYPAD", 0x34: "SIGNAL", 0x4C: "CONNECTED_NO", 0x6C: "CALLING_NO", 0x6D: "CALLING_SUB",
    0x70: "CALLED_NO", 0x71: "CALLED_SUB", 0x78: "TRANSIT_NET", 0x79: "RESTART_IND", 0x7C: "LLC", 0x7D: "HLC",
    0x7E: "USER_USER", 0xA0: "MORE_DATA", 0xA1: "SENDING_COMPLETE",
}

ABNORMAL_REASONS = {
    1: "link-up", 2: "t302-overlap", 3: "t302", 4: "no-answer", 5: "rejected", 6: "link-released",
    7: "status-error", 8: "channel-busy", 255: "link-down",
}
RESTART_EVENT = b"\xff\xb1"

NORMAL_CLEARING, USER_BUSY, CALL_REJECTED = 16, 17, 21


def is_event(code):
    """True for the codes whose payload is not MP elements on the PRI board."""
    return 0xA0 <= code <= 0xBD or code == BCH_DATA


# ---------------------------------------------------------------- IEs

def time_slot(port):
    """The E1 time slot of a port's B-channel (channel port + 1)."""
    return port + 1 if port < 15 else port + 2


def q_ie(id_, content=b""):
    content = bytes(content)
    if len(content) > 255:
        raise ValueError(f"IE {id_:#04x} of {len(content)} octets")
    return bytes([id_, len(content)]) + content


def bearer_speech():
    """Speech, circuit mode, 64 kbit/s, G.711 A-law."""
    return q_ie(IE_BEARER, b"\x80\x90\xa3")


def channel_id(port, exclusive=True):
    """Primary rate interface, B-channel units, the port's time slot."""
    return q_ie(IE_CHANNEL, bytes([0xA9 if exclusive else 0xA1, 0x83, 0x80 | time_slot(port)]))


def cause(value, location=0):
    return q_ie(IE_CAUSE, bytes([0x80 | location, 0x80 | value]))


def called_number(digits):
    return q_ie(IE_CALLED, b"\x81" + digits.encode("ascii"))


def calling_number(digits):
    """Unknown type, ISDN plan, presentation allowed, not screened."""
    return q_ie(IE_CALLING, b"\x01\x80" + digits.encode("ascii"))


def parse_ies(data):
    """(id, contents) of each IE; a single-octet IE has empty contents; an IE
    cut short by the end keeps what there is."""
    out, off, data = [], 0, bytes(data)
    while off < len(data):
        i = data[off]
        if i & 0x80:
            out.append((i, b""))
            off += 1
            continue
        n = data[off + 1] if off + 1 < len(data) else 0
        out.append((i, data[off + 2:off + 2 + n]))
        off += 2 + n
    return out


def find_ie(ies, id_):
    for i, v in ies:
        if i == id_:
            return v
    return None


def cause_of(ies):
    """The cause value of the first cause IE, or None."""
    v = find_ie(ies, IE_CAUSE)
    if not v or len(v) < 2:
        return None
    return v[2 if not v[0] & 0x80 and len(v) > 2 else 1] & 0x7F


def channel_of(ies):
    """The time slot in the channel identification IE, or None."""
    v = find_ie(ies, IE_CHANNEL)
    return v[-1] & 0x7F if v and len(v) >= 3 else None


# ---------------------------------------------------------------- MP to board

def call_message(call_id, code, ies=b"", q931_type=None):
    """A call message: the Q.931 type (the code's own unless given) and the IEs."""
    t = TYPE_OF[code] if q931_type is None else q931_type
    return pr.message(call_id, code, bytes([t]) + bytes(ies))


def setup(call_id, port, called="1000", calling="2000"):
    ies = bearer_speech() + channel_id(port)
    if called:
        ies += called_number(called)
    if calling:
        ies += calling_number(calling)
    return call_message(call_id, CODE["SETUP"], ies)


def proceeding(call_id, port):
    return call_message(call_id, CODE["CALL_PROCEEDING"], channel_id(port))


def alerting(call_id, port):
    return call_message(call_id, CODE["ALERTING"], channel_id(port))


def connect(call_id, port):
    return call_message(call_id, CODE["CONNECT"], channel_id(port))


def connect_ack(call_id):
    return call_message(call_id, CODE["CONNECT_ACK"])


def disconnect(call_id, value=NORMAL_CLEARING):
    return call_message(call_id, CODE["DISCONNECT"], cause(value))


def release(call_id, value=NORMAL_CLEARING):
    return call_message(call_id, CODE["RELEASE"], cause(value))


def release_complete(call_id, value=None):
    return call_message(call_id, CODE["RELEASE_COMPLETE"], cause(value) if value is not None else b"")


def preseize(call_id):
    return pr.message(call_id, PRESEIZE)


def bch_on(call_id):
    return pr.message(call_id, BCH_DATA_ON)


def bch_off(call_id):
    return pr.message(call_id, BCH_DATA_OFF)


def bch_data(call_id, data, header=False):
    """A block for the line, or (header) the octets to put in front of the next one."""
    return pr.message(call_id, BCH_DATA, bytes([1 if header else 0]) + bytes(data))


# ---------------------------------------------------------------- board to MP

def is_message(d):
    """True when a decoded call event is a full message (type and IEs)."""
    return getattr(d, "q931_type", None) is not None


def split_event(code, data):
    """(q931 type or None, IEs, short event octets or None) of a board event."""
    data = bytes(data)
    if code in (CODE["ABNORMAL"], CODE["RESTART"]) and len(data) == 2:
        return None, [], data
    if code == CODE["CONNECT"] and len(data) == 2:  # the advice of charge
        return None, [], data
    if code in (CODE["DIGIT_RECV"], CODE["PRESEIZE_ACK"], CODE["PRESEIZE_NAK"], BCH_DATA) or not data:
        return None, [], data
    return data[0], parse_ies(data[1:]), None


def event_name(code):
    return EVENTS.get(code, f"CALL_{code:02X}")


def ie_text(i, v):
    name = IE_NAMES.get(i, f"IE_{i:02X}")
    if i & 0x80:
        return name
    if i == IE_CAUSE and len(v) >= 2:
        return f"{name}={cause_of([(i, v)])}({v.hex()})"
    if i == IE_CHANNEL and len(v) >= 3:
        return f"{name}=ts{v[-1] & 0x7F}({v.hex()})"
    head = None
    if i == IE_CALLED and v:
        head = 1
    elif i == IE_CALLING and v:
        head = 1 if v[0] & 0x80 else 2
    elif i in (IE_KEYPAD, IE_DISPLAY):
        head = 0
    if head is not None and all(0x20 <= c < 0x7F for c in v[head:]):
        digits = v[head:].decode("ascii")
        return f"{name}={v[:head].hex()}:{digits}" if head else f"{name}={digits}"
    return f"{name}={v.hex()}"


def body_text(q931_type, ies):
    t = TYPES.get(q931_type, "?")
    return " ".join([f"{t.replace(' ', '_')}({q931_type:02X})"] + [ie_text(i, v) for i, v in ies])


def event_fields(code, data):
    """A board event's payload as text."""
    t, ies, short = split_event(code, data)
    data = bytes(data)
    if code == BCH_DATA:
        if not data:
            return "empty"
        shown = data[1:33].hex() + ("..." if len(data) > 33 else "")
        return f"more={data[0]} len={len(data) - 1} data={shown}"
    if code in (CODE["PRESEIZE_ACK"], CODE["PRESEIZE_NAK"]):
        return f"data={data.hex()}" if data else ""
    if code == CODE["DIGIT_RECV"]:
        return f"digit={data.hex()}" + (f"('{chr(data[0])}')" if data and 0x20 < data[0] < 0x7F else "")
    if short is not None:
        if code == CODE["ABNORMAL"]:
            return f"reason={short[1]}({ABNORMAL_REASONS.get(short[1], '?')})"
        if code == CODE["RESTART"]:
            return "restart"
        if code == CODE["CONNECT"]:
            return f"charge={short[0]:02x}"
        return f"data={short.hex()}"
    if t is None:
        return ""
    return body_text(t, ies)


def command_text(raw):
    """An MP command to a PRI board as text for the codes whose payload is
    not elements; None for the others."""
    raw = bytes(raw)
    code, payload = raw[6], raw[pr.HDR_LEN:]
    head = f"id={raw[:4].hex().upper()} link={raw[4]} len={len(payload)}"
    if code == PRESEIZE:
        return f"PRESEIZE_CMD(0x{code:02X}) {head}"
    if code in (BCH_DATA_ON, BCH_DATA_OFF):
        return f"{pr.COMMANDS[code]}(0x{code:02X}) {head}"
    if code == BCH_DATA:
        kind = "header" if payload[:1] == b"\x01" else "block"
        return f"BCH_DATA_CMD(0x{code:02X}) {head} {kind} len={max(0, len(payload) - 1)}"
    if 0xA0 <= code <= 0xBD:
        body = body_text(payload[0], parse_ies(payload[1:])) if payload else ""
        return f"{event_name(code)}(0x{code:02X}) {head} {body}".rstrip()
    return None
