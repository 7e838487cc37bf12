"""The R2 board's part of the MP message protocol: the R2 board settings
elements, the trunk configuration message 0x46, the trunk commands
0xA0-0xB4 (plain data bytes after the header, no elements), the digit
messages 0x4E and 0x4F (elements), and the names and meaning of every event
an R2 board sends.

Written from the protocol description; the board's own code is not consulted.

    mp.send(r2.settings(mp.port_id(0), r2.settings_elements(ready=0, crc4=False, line_side="te")))
    mp.send(r2.trunk_param(mp.port_id(5), trunk_type=2, signal="r2"))
    mp.send(r2.seize(mp.port_id(5)))
    mp.send(r2.digit_message(mp.port_id(5), 7, index=1))
"""

from . import protocol as pr

# ---------------------------------------------------------------- codes

TRUNK_COMMANDS = {
    0xA0: "SEIZE_CMD", 0xA1: "RELEASE_CMD", 0xA2: "ANSWER_CMD", 0xA3: "FLASH_CMD", 0xA4: "OUTPULSE_DGT_CMD",
    0xAA: "READY_SIG_CMD", 0xAB: "EOD_IDLE_SIG_CMD", 0xAC: "EOD_BUSY_SIG_CMD", 0xAD: "ANI_DGT_OP_CMD",
    0xAE: "MAKE_IDLE_SIG_CMD", 0xAF: "BLOCK_SIG_CMD", 0xB0: "AB_SIG_REQ_PCO_CMD", 0xB4: "R2_RELEASE_CMD",
}
TRUNK_CMD = {v: k for k, v in TRUNK_COMMANDS.items()}

EVENTS = {
    0x20: "LINE_ALARM_EVT", 0x21: "LINE_ALARM_CLR_EVT",
    0xA0: "INC_SEIZE_EVT", 0xA1: "RELEASE_EVT", 0xA2: "METER_EVT", 0xA3: "PX_DISC_EVT", 0xA4: "DGT_REQ_EVT",
    0xA5: "CMD_ACK_EVT", 0xA6: "SEIZE_NAK_EVT", 0xA7: "RELEASE_COMP_EVT", 0xA8: "FLASH_EVT", 0xAA: "DGT_EVT",
    0xAB: "PX_ANSWER_EVT", 0xAE: "CLID_DGT_EVT", 0xB0: "R2_FINISH_EVT", 0xB1: "ADDR_COMP_EVT",
    0xB2: "CLID_REQ_EVT", 0xB3: "PX_BLOCK_EVT", 0xB4: "CONGESTION_EVT", 0xB5: "DGT_RESEND_EVT",
    0xB6: "CLID_NA_EVT", 0xB7: "AB_SIG_EVT", 0xB8: "R2_DGT_EVT", 0xBB: "DTMF_DGT_EVT",
}
EVT = {v: k for k, v in EVENTS.items()}

DIGIT_MESSAGE = 0x4E
DIGIT_MESSAGE_2 = 0x4F  # smaller host only
TRUNK_PARAM = 0x46

ALARMS = {0x01: "MFA", 0x02: "RMFA", 0x04: "LFA", 0x10: "RA", 0x20: "AIS", 0x40: "LOS"}
DISC_CAUSES = {0: "clear-back", 1: "clear-forward", 2: "clear-forward-dialling", 3: "clear-forward-held-answer",
               4: "no-ready-signal/long-break"}
FINISH_RESULTS = {0x10: "timeout", 0x11: "address-complete", 0x12: "line-status", 0x20: "in-timer",
                  0x22: "in-category"}
ABCD_NAMES = {1: "seize", 5: "answer", 9: "idle", 13: "ack/clear-back/block"}
SIGNAL_TYPES = {"pulse": 0, "dtmf": 1, "r2": 2, "r2rx": 3, "r2tx": 4}


TRUNK_PARAM_NAMES = {0x07: "TRUNK_TYPE", 0x44: "SIGNAL_TYPE", 0x45: "RESTRICT_ANI", 0x46: "GRP_II_TYPE",
                     0x4C: "COLLECT_CALL", 0x84: "COLLECT_CALL", 0x4D: "ANSWER_TIME", 0x85: "ANSWER_TIME",
                     0x4E: "RX_BREAK", 0x86: "RX_BREAK", 0x70: "E1_SUB_TYPE"}
DIGIT_NAMES = {0x1C: "DIGIT", 0x49: "INDEX"}


def command_body(code, payload):
    """The elements of a trunk configuration or digit message as text, None for other codes."""
    names = TRUNK_PARAM_NAMES if code == TRUNK_PARAM else DIGIT_NAMES if code in (0x4E, 0x4F) else None
    if names is None:
        return None
    els, rest = pr.parse_elements(payload)
    parts = [f"{names.get(i, f'IE_{i:02X}')}={v.hex()}" for i, v in els]
    if rest:
        parts.append(f"raw={rest.hex()}")
    return " ".join(parts)


def command_text(raw):
    """An MP command to an R2 board as text, for the codes whose meaning is the
    R2 board's own (trunk commands, trunk configuration, digit messages); None
    for the others."""
    raw = bytes(raw)
    code, payload = raw[6], raw[pr.HDR_LEN:]
    head = f"id={raw[:4].hex().upper()} link={raw[4]} len={len(payload)}"
    if code in TRUNK_COMMANDS:
        return f"{TRUNK_COMMANDS[code]}(0x{code:02X}) {head}" + (f" data={payload.hex()}" if payload else "")
    body = command_body(code, payload)
    if body is None:
        return None
    return f"{pr.COMMANDS[code]}(0x{code:02X}) {head} {body}".rstrip()


def is_event(code):
    return code in EVENTS


# ---------------------------------------------------------------- settings elements

def rls_guard_time(v):
    """0x03: release guard time (10..150, else the default)."""
    return pr.ie(0x03, [v])


def gain():
    """0x19: TDM gain two steps above unity (the value is not read)."""
    return pr.ie(0x19, [0])


def did_digits(n):
    """0x38: address digits expected on an incoming call."""
    return pr.ie(0x38, [n])


def register_timeout(t, which):
    """0x3B: time and which time-out (0 incoming, 1 outgoing, 2 tone stop)."""
    return pr.ie(0x3B, [t, which])


def pulse_time(v):
    """0x3C: length of the pulsed backward signal."""
    return pr.ie(0x3C, [v])


def ready_signal_time(v):
    """0x3E: scans before the board gives the ready signal itself (255: the MP gives it)."""
    return pr.ie(0x3E, [v])


def calling_number_request(on):
    """0x3F: the incoming register asks for category and calling number."""
    return pr.ie(0x3F, [1 if on else 0])


def r2_dsp(present):
    """0x40: the board has its R2 DSP."""
    return pr.ie(0x40, [1 if present else 0])


def exchange_variety(v):
    """0x43: the exchange variety as the MP numbers it (the board keeps v + 1)."""
    return pr.ie(0x43, [v & 0xFF])


def line_side(side):
    """0x45: "te" (user side) or "nt"; starts the framer's set-up."""
    return pr.ie(0x45, [0 if side == "nt" else 1])


def a1_base(v):
    return pr.ie(0x4A, [v])


def a1_timeout(v):
    return pr.ie(0x4B, [v])


def crc4(on):
    """0x57: CRC4 multiframe."""
    return pr.ie(0x57, [1 if on else 0])


def clock_role(master):
    """0x7F with the sub-element 0x1A: the board gives the MP its clock."""
    return pr.ie(0x7F, pr.ie(0x1A, [1 if master else 0]))


def settings_elements(guard=None, gain_up=False, did=None, timeouts=(), pulse=None, ready=None, clid=None,
                      dsp=None, variety=None, a1base=None, a1time=None, crc=None, side=None, clock=None):
    """The R2 settings in an order that works: CRC4 before the line side, so
    the framer's set-up that the line side starts already has it."""
    out = b""
    if guard is not None:
        out += rls_guard_time(guard)
    if gain_up:
        out += gain()
    if did is not None:
        out += did_digits(did)
    for t, which in timeouts:
        out += register_timeout(t, which)
    if pulse is not None:
        out += pulse_time(pulse)
    if ready is not None:
        out += ready_signal_time(ready)
    if clid is not None:
        out += calling_number_request(clid)
    if dsp is not None:
        out += r2_dsp(dsp)
    if variety is not None:
        out += exchange_variety(variety)
    if a1base is not None:
        out += a1_base(a1base)
    if a1time is not None:
        out += a1_timeout(a1time)
    if crc is not None:
        out += crc4(crc)
    if clock is not None:
        out += clock_role(clock)
    if side is not None:
        out += line_side(side)
    return out


def settings(call_id, elements):
    return pr.board_settings(call_id, elements)


# ---------------------------------------------------------------- trunk configuration

def trunk_param_elements(trunk_type=None, signal=None, restrict_ani=None, category=None, collect_call=None,
                         answer_time=None, rx_break=None, sub_type=None):
    """Elements of TRUNK_PARAM_CMD. trunk_type as the MP numbers it (2 is an
    R2 trunk toward the larger host, 1 toward the smaller); signal a name of
    SIGNAL_TYPES or its number; answer_time and rx_break in units of 4 scans."""
    out = b""
    if trunk_type is not None:
        out += pr.ie(0x07, [trunk_type])
    if signal is not None:
        out += pr.ie(0x44, [SIGNAL_TYPES.get(signal, signal) if isinstance(signal, str) else signal])
    if restrict_ani is not None:
        out += pr.ie(0x45, [restrict_ani])
    if category is not None:
        out += pr.ie(0x46, [category])
    if collect_call is not None:
        out += pr.ie(0x4C, [collect_call])
    if answer_time is not None:
        out += pr.ie(0x4D, [answer_time])
    if rx_break is not None:
        out += pr.ie(0x4E, [rx_break])
    if sub_type is not None:
        out += pr.ie(0x70, [sub_type])
    return out


def trunk_param(call_id, **kw):
    return pr.message(call_id, TRUNK_PARAM, trunk_param_elements(**kw))


# ---------------------------------------------------------------- trunk commands

def trunk_command(call_id, code, data=b""):
    """A trunk command: its data bytes right after the header."""
    return pr.message(call_id, code, bytes(data))


def seize(call_id):
    return trunk_command(call_id, 0xA0)


def release(call_id):
    return trunk_command(call_id, 0xA1)


def answer(call_id):
    return trunk_command(call_id, 0xA2)


def flash(call_id):
    return trunk_command(call_id, 0xA3)


def outpulse(call_id):
    return trunk_command(call_id, 0xA4)


def ready_signal(call_id):
    return trunk_command(call_id, 0xAA)


def eod_idle(call_id, signal):
    """End of dialling, called party free: the group B signal number (0: the variant's own)."""
    return trunk_command(call_id, 0xAB, [signal])


def eod_busy(call_id, which):
    """End of dialling, called party busy: 0, 1 or 2."""
    return trunk_command(call_id, 0xAC, [which])


def ani_digit(call_id, digit, count):
    return trunk_command(call_id, 0xAD, [digit, count])


def make_idle(call_id):
    return trunk_command(call_id, 0xAE)


def block(call_id):
    return trunk_command(call_id, 0xAF)


def ab_request(call_id):
    return trunk_command(call_id, 0xB0)


def r2_release(call_id):
    return trunk_command(call_id, 0xB4)


# ---------------------------------------------------------------- digit messages

def digit_message(call_id, digit=None, index=None, second=False):
    """DGT_MSG_CMD (DGT_MSG2_CMD with second): element 0x1C the digit (0 goes
    as 10) and 0x49 its index. Without a digit the payload is one 0 byte: the
    board asks again."""
    code = DIGIT_MESSAGE_2 if second else DIGIT_MESSAGE
    if digit is None:
        return pr.message(call_id, code, b"\x00")
    body = pr.ie(0x1C, [digit if digit else 10])
    if index is not None:
        body += pr.ie(0x49, [index])
    return pr.message(call_id, code, body)


# ---------------------------------------------------------------- decoding

def _abcd(v):
    return f"{v}({ABCD_NAMES.get(v, '?')})"


def event_fields(code, data):
    """The meaning of an R2 event's data bytes, as text ("" for none)."""
    d = bytes(data)
    if not d:
        return ""
    n = EVENTS.get(code)
    if n == "LINE_ALARM_EVT":
        return "alarm=" + "+".join(v for k, v in ALARMS.items() if d[0] & k) + f"({d[0]:02x})"
    if n == "INC_SEIZE_EVT":
        return f"trunk={'R2' if d[0] == 2 else 'other'}({d[0]})"
    if n == "PX_DISC_EVT":
        return f"cause={d[0]}({DISC_CAUSES.get(d[0], '?')})"
    if n == "SEIZE_NAK_EVT":
        if len(d) == 1 and d[0] in ABCD_NAMES:
            return f"abcd={_abcd(d[0])}"
        return "late-ack mark=" + ",".join(str(b) for b in d)
    if n == "DGT_REQ_EVT":
        return f"digit={d[0]}" + (f" index={d[1]}" if len(d) > 1 else "")
    if n in ("DGT_EVT", "DTMF_DGT_EVT", "CLID_DGT_EVT"):
        return f"digit={d[0]}"
    if n == "R2_FINISH_EVT":
        return f"result={d[0]:02x}({FINISH_RESULTS.get(d[0], '?')})" + (f" signal={d[1]}" if len(d) > 1 else "")
    if n == "PX_BLOCK_EVT":
        return f"blocked={d[0]}"
    if n == "AB_SIG_EVT":
        return f"A={d[0] >> 1 & 1} B={d[0] & 1}"
    if n == "R2_DGT_EVT":
        return f"signal={d[0]}"
    if n == "FLASH_EVT":
        return f"flash={d[0]}"
    return "data=" + d.hex()
