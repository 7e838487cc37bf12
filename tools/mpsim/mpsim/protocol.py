"""The MP's end of the MP message protocol, on top of the transport.

An MP message is a 9-byte header -- the 4 call-id bytes, a link byte, the
constant 2, the command (MP to board) or event (board to MP) code and the
big-endian payload length -- followed by a list of elements, each one id
byte, one length byte and the value. Element 0x7F holds a nested list.

The board may put elements of its own around every payload: element 0x48
(gateway number) first, in networking mode also 0x72 (table index) for the
announce and the status event, and element 0x60 with the call id last when
the registration reply asked for it. decode() strips them and reports them
apart, so a test looks at the payload the board meant.

Written from the protocol description; the board's own code is not consulted.

Script use:

    with MpSim(board=("127.0.0.1", 5588), local=("127.0.0.2", 5588)) as mp:
        mp.wait_registered(timeout=10)
        st = mp.request_status()
        mp.keepalive_every(5)
"""

import struct
import threading
import time

from . import transport as tp

HDR_LEN = 9
ANNOUNCE_CALL_ID = b"\xfe\xfe\xfe\xfe"
ANY_PORT_CALL_ID = b"\xaa\xbb\xcc\xdd"
N_PORTS = 30

# ---------------------------------------------------------------- codes

COMMANDS = {
    0x00: "STATUS_CMD", 0x01: "RESTART_CMD", 0x04: "BOARD_STATE_CMD", 0x05: "SYS_CADENCE_CMD",
    0x06: "SYS_FREQUENCY_CMD", 0x07: "BOARD_SETTINGS_CMD", 0x08: "UPGRADE_CMD", 0x0A: "MP_NET_INFO_CMD",
    0x1C: "BUNDLE_CMD", 0x1D: "KEEP_ALIVE_CMD", 0x1E: "MP_RESTART_CMD", 0x1F: "REGISTER_CMD",
    0x46: "TRUNK_PARAM_CMD", 0x4E: "DGT_MSG_CMD", 0x4F: "DGT_MSG2_CMD", 0x61: "HWY_TS_CMD",
    0xBB: "PRESEIZE_CMD", 0xBE: "BCH_DATA_ON_CMD", 0xBF: "BCH_DATA_OFF_CMD", 0xC0: "BCH_DATA_CMD",
}
EVENTS = {
    0x00: "STATUS_EVT", 0x1D: "KEEP_ALIVE_EVT", 0x1F: "REGISTER_EVT", 0x20: "LINE_ALARM_EVT",
    0x21: "LINE_ALARM_CLR_EVT", 0x2E: "ALARM_BITS_EVT", 0xA4: "DGT_REQ_EVT", 0xB0: "R2_FINISH_EVT",
    0xB8: "R2_DGT_EVT", 0xBC: "PRESEIZE_ACK_EVT", 0xBD: "PRESEIZE_NAK_EVT", 0xC0: "BCH_DATA_EVT",
}
CMD = {v: k for k, v in COMMANDS.items()}
EVT = {v: k for k, v in EVENTS.items()}

# Element ids 0x01..0x7F.
IE_NAMES = dict(enumerate("""
MAC_ADDR IP_ADDR CALL_ID PRIVATE_NET_MASK PRIVATE_NET_ADDR DEV_ID SUDEX_PORT NO_OF_PORT FIREWALL_DETECT
DETECT_DTMF OPTION FW_VERSION ISSUE IP_MODE STACK_VER TG_FWROUTE_ONOFF VOIP_MODE_OPT NATION_CODE
SYS_CANDENCE CPT_FREQUENCY CPT_CANDENCE SYS_FREQUENCY RTP_PORT RTCP_PORT GAIN RTP_PORT_IDX RTP_CODEC_TYPE
TONE_RING_TYPE SET_TIME SETUP_MODE CALLED_EXT CALLING_EXT CHANNEL_NO VOIP_DISC_CAUSE TEVP_MAC_ADDR
TEVP_IP_ADDR TEVP_SUDEX_PORT TEVP_NET_MASK TEVP_NET_ADDR DTMF_PATH TCP_KEEP_ALIVE MUSIC_TYPE
MULTICAST_RESET_CNT PACKETIZATION IDENTIFICATION TEVP_VERSION DTMF_GAIN CONFIG_PARA MUTE_RING_GAIN
GW_RESET_CAUSE CHANGE_IP_TO_DEFAULT BUTTON_PGM MULTICAST_LED IGNORE_MULTICAST RELEASE_DATE
DEV_ROUTER_IP_ADDR DEV_SERVICE_SW TUNNELING BUTTON_STR ASC_MAC_ADDR TEI_TYPE DEV_NET_MASK SUB_DEV_ID
RSGM_SEQ T1_SET_MODE T1_SET_LINE_CODE CPU_TYPE LINE_CODEC_TYPE TE_NT_MODE MAX_BTN_NO CAPABILITY GW_NO
EVEN_RESTART DEVICE_NUMBER NET_PARA NAPT_SIGNAL_IP NAPT_SIGNAL_PORT NAPT_RTP_IP NAPT_RTP_PORT NAPT_RTCP_IP
NAPT_RTCP_PORT SSRC SPI ENCRYPTION_MODE SHARED_KEY IPSEC_PARA ORBL_EN VLAN DIFF_SERV_PRETAG PRIORITY
VIDEO_RTP_PORT VIDEO_RTCP_PORT TCP_PORT ASC_CALL_ID DATA_CHAT_DATb LINKEDSTN_START LINKEDSTN_STOP
FIREWALL_IP SUB_IP_ADDR SUB_IP_NETMASK SPKR_IMM_RX_MODE LOGIN_AUTH_RESULT LOGIN_AUTH_REASON
LOGIN_AUTH_PASSNO LOGIN_REGIST_NEW LOGIN_USER_AUTHID LOGIN_USER_AUTHPWD LOGIN_USER_EXTNUM DKT_BOARD_ID
RUDM_ROOM_NUM LINK_PAIR_MARK TARGET_SYSTEM_ID ORBL_ID ORBL_TBL_IDX ORBL_ADDR_INFO ORBL_CM_GW_NO
UMS_SENDER_MAIL_ADDR EXPAND_76 ORBL_SOFT_RESTART EXPAND_78 EXPAND_79 EXPAND_7A EXPAND_7B EXPAND_7C
EXPAND_7D EXPAND_7E SUB_IE""".split(), start=1))
IE = {v: k for k, v in IE_NAMES.items()}

SYSTEM_ID_SMALL_HOST = 7  # relay mode on the R2 board
SYSTEM_ID_LARGE_HOST = 9


# ---------------------------------------------------------------- format

def ie(id_, value=b""):
    """One element: id, length, value (bytes, an int list, or text)."""
    if isinstance(value, str):
        value = value.encode("latin-1")
    value = bytes(value)
    if len(value) > 255:
        raise ValueError(f"element {id_:#04x} value of {len(value)} bytes")
    return bytes([id_, len(value)]) + value


def elements(items):
    """Elements from (id, value) pairs."""
    return b"".join(ie(i, v) for i, v in items)


def parse_elements(data):
    """(id, value) pairs, stepping id, length, value; a value cut short by the
    end ends the list (the rest is returned as the third item)."""
    out, off = [], 0
    while off + 2 <= len(data):
        i, n = data[off], data[off + 1]
        if off + 2 + n > len(data):
            return out, data[off:]
        out.append((i, bytes(data[off + 2:off + 2 + n])))
        off += 2 + n
    return out, bytes(data[off:])


def find(els, id_):
    for i, v in els:
        if i == id_:
            return v
    return None


def header(call_id, code, payload_len, link=0):
    return bytes(call_id) + bytes([link, 2, code]) + struct.pack(">H", payload_len)


def message(call_id, code, payload=b"", link=0):
    payload = bytes(payload)
    return header(call_id, code, len(payload), link) + payload


# Modules that read a PRI board's events of plain data bytes (no elements),
# in order; each has EVENTS (code -> name), is_event(code) and
# event_fields(code, data).
PRI_EVENT_MODULES = ["mpsim.pri_alarm", "mpsim.pri"]


def pri_event_module(code):
    """The module that reads this event of a PRI board, or None."""
    import importlib
    for name in PRI_EVENT_MODULES:
        mod = importlib.import_module(name)
        if mod.is_event(code):
            return mod
    return None


class Decoded:
    """One board message: header fields, the elements the board meant, and
    the prefix and suffix elements it put around them. Some events carry
    plain bytes instead of elements (an R2 board's trunk and line events, a
    PRI board's line reports): data, read by the module `plain`."""

    def __init__(self, raw, call_id, link, const, code, length, payload, els, rest, prefix, suffix, r2_event=False,
                 plain=None):
        self.raw, self.call_id, self.link, self.const, self.code = raw, call_id, link, const, code
        self.length, self.payload, self.elements, self.rest = length, payload, els, rest
        self.prefix, self.suffix = prefix, suffix
        self.r2_event = r2_event
        if r2_event and plain is None:
            from . import r2
            plain = r2
        self.plain = plain
        self.data = rest if plain else b""
        # A PRI call message: its Q.931 type and IEs, or the octets of a short event.
        self.pri_event = plain is not None and hasattr(plain, "split_event")
        self.q931_type, self.ies, self.short = None, [], None
        if self.pri_event:
            self.q931_type, self.ies, self.short = plain.split_event(code, self.data)

    @property
    def name(self):
        if self.plain:
            return self.plain.EVENTS[self.code]
        return EVENTS.get(self.code, f"EVT_{self.code:02X}")

    def get(self, id_):
        return find(self.elements, id_)

    def text(self):
        parts = [f"{self.name}(0x{self.code:02X}) id={self.call_id.hex().upper()} link={self.link} len={self.length}"]
        if self.plain:
            parts += [f"prefix:{ie_text(i, v)}" for i, v in self.prefix]
            fields = self.plain.event_fields(self.code, self.data)
            if fields:
                parts.append(fields)
            parts += [f"suffix:{ie_text(i, v)}" for i, v in self.suffix]
            return " ".join(parts)
        for tag, els in (("prefix", self.prefix), ("", self.elements), ("suffix", self.suffix)):
            for i, v in els:
                parts.append(f"{tag + ':' if tag else ''}{ie_text(i, v)}")
        if self.rest:
            parts.append(f"raw={self.rest.hex()}")
        return " ".join(parts)


def ie_text(i, v):
    name = IE_NAMES.get(i, f"IE_{i:02X}")
    if i == IE["SUB_IE"]:
        subs, rest = parse_elements(v)
        inner = ",".join(f"{s:02X}={sv.hex()}" for s, sv in subs) + (f",raw={rest.hex()}" if rest else "")
        return f"{name}[{inner}]"
    if len(v) == 4 and name.endswith(("IP_ADDR", "ROUTER_IP_ADDR")):
        return f"{name}={'.'.join(str(b) for b in v)}"
    if i in (IE["FW_VERSION"], IE["RELEASE_DATE"]):
        return f"{name}='{v.decode('latin-1')}'"
    return f"{name}={v.hex()}"


def _plain_body(payload, call_id, gw_prefix, networking, echo):
    """The data bytes of a plain event, and the prefix and suffix elements
    around them."""
    body, prefix, suffix = payload, [], []
    if (gw_prefix or networking) and len(body) >= 2 and body[0] == IE["GW_NO"] and 2 + body[1] <= len(body):
        prefix.append((body[0], bytes(body[2:2 + body[1]])))
        body = body[2 + body[1]:]
    tail = bytes([IE["LINKEDSTN_START"], len(call_id)]) + call_id
    if echo and body.endswith(tail):
        suffix.append((IE["LINKEDSTN_START"], call_id))
        body = body[:-len(tail)]
    return bytes(body), prefix, suffix


def decode(raw, gw_prefix=False, networking=False, echo=False, r2=False, pri=False):
    """Splits a board message. What the board adds depends on what the MP's
    registration reply asked for: gw_prefix (element 0x48 given), networking
    (any of 0x71, 0x72, 0x74 given), echo (0x60 given). The announce carries
    element 0x48 in its own payload as well: there a leading 0x48 is a prefix
    only when the payload's 0x48 follows it. With r2 (the board is an R2
    board) its trunk and line events are read as plain data bytes; with pri
    (a PRI board) the events of PRI_EVENT_MODULES."""
    raw = bytes(raw)
    if len(raw) < HDR_LEN:
        raise ValueError(f"message of {len(raw)} bytes")
    call_id, link, const, code = raw[:4], raw[4], raw[5], raw[6]
    length = struct.unpack(">H", raw[7:9])[0]
    payload = raw[HDR_LEN:HDR_LEN + length]
    from . import r2 as r2mod
    plain = r2mod if r2 and r2mod.is_event(code) else pri_event_module(code) if pri else None
    if plain:
        body, prefix, suffix = _plain_body(payload, call_id, gw_prefix, networking, echo)
        return Decoded(raw, call_id, link, const, code, length, payload, [], body, prefix, suffix,
                       r2_event=plain is r2mod, plain=plain)
    # Element ids are 0x01..0x7F: a payload starting otherwise (the keep-alive
    # probe AA 01 01) is no element list.
    els, rest = parse_elements(payload) if payload[:1] < b"\x80" else ([], payload)
    prefix, suffix = [], []
    gw, tbl = IE["GW_NO"], IE["ORBL_TBL_IDX"]
    if code == EVT["REGISTER_EVT"]:
        ids = [i for i, _ in els[:3]]
        if ids[:3] == [gw, tbl, gw]:
            prefix, els = els[:2], els[2:]
        elif ids[:2] == [gw, gw]:
            prefix, els = els[:1], els[1:]
    elif (gw_prefix or networking) and els and els[0][0] == gw:
        prefix.append(els.pop(0))
        if networking and code == EVT["STATUS_EVT"] and els and els[0][0] == tbl:
            prefix.append(els.pop(0))
    if echo and not rest and els and els[-1][0] == IE["LINKEDSTN_START"] and els[-1][1] == call_id:
        suffix.append(els.pop())
    return Decoded(raw, call_id, link, const, code, length, payload, els, rest, prefix, suffix)


def command_text(raw, board=None):
    """One MP command as text. board ("pri", ...) names the board's kind: the
    board settings' elements mean what that personality makes of them."""
    raw = bytes(raw)
    code = raw[6]
    payload = raw[HDR_LEN:]
    if board in ("r2", "pri"):
        from . import pri, r2
        text = (r2 if board == "r2" else pri).command_text(raw)
        if text:
            return text
    name = COMMANDS.get(code, f"CMD_{code:02X}")
    if code == CMD["BOARD_SETTINGS_CMD"] and board in SETTINGS_TEXT:
        body = SETTINGS_TEXT[board](payload)
    elif code in (0x4E, 0x4F, 0x61):
        body = payload.hex()
    else:
        els, rest = parse_elements(payload)
        body = " ".join(ie_text(i, v) for i, v in els)
    return f"{name}(0x{code:02X}) id={raw[:4].hex().upper()} link={raw[4]} len={len(raw) - HDR_LEN} {body}".rstrip()


# ---------------------------------------------------------------- PRI board settings
# Elements of BOARD_SETTINGS_CMD as the PRI board reads them: 0x45 line side
# (0 network side NT, any other value user side TE), 0x57 CRC4 (0 off), 0x1D
# time of day, 0x19 gain (no effect), 0x7F a nested list with 0x1A the clock
# role toward the MP (0 slave, else master; the board applies it only once it
# has been set up) and 0x1C the trace switches (octet 1 bit 0 the MP link;
# octet 2 bit 3 all, bit 0 layer 1, bit 1 layer 2, bit 2 layer 3).

PRI_DEVICE_ID = 0x29
R2_DEVICE_ID = 0x2C
PRI_IE_LINE_SIDE, PRI_IE_CRC4, PRI_IE_GAIN = 0x45, 0x57, 0x19
PRI_SUB_CLOCK, PRI_SUB_TRACE = 0x1A, 0x1C
LINE_SIDES = {"user": 1, "network": 0}
TRACE_FLAGS = ("brd", "all", "l1", "l2", "l3")


def pri_line_side(side="user"):
    """Element 0x45: "user" (TE), "network" (NT) or the octet itself."""
    return ie(PRI_IE_LINE_SIDE, [LINE_SIDES[side] if isinstance(side, str) else side])


def pri_crc4(on=True):
    return ie(PRI_IE_CRC4, [1 if on else 0])


def pri_trace_octets(flags=()):
    """The two octets of sub-element 0x1C for a set of names of TRACE_FLAGS."""
    flags = set(flags)
    unknown = flags - set(TRACE_FLAGS)
    if unknown:
        raise ValueError(f"unknown trace flags {sorted(unknown)}")
    o2 = (8 if "all" in flags else 0) | (1 if "l1" in flags else 0) | (2 if "l2" in flags else 0) | \
        (4 if "l3" in flags else 0)
    return bytes([1 if "brd" in flags else 0, o2])


def pri_sub(clock=None, trace=None):
    """Element 0x7F: the clock role (True master, False slave) and the trace
    switches (two octets), each left out when None."""
    subs = b""
    if clock is not None:
        subs += ie(PRI_SUB_CLOCK, [1 if clock else 0])
    if trace is not None:
        subs += ie(PRI_SUB_TRACE, bytes(trace))
    return ie(IE["SUB_IE"], subs)


def pri_settings_elements(line_side="user", crc4=True, t=None, clock=False, trace=b"\x00\x00"):
    """The full set the MP sends a PRI board: line side, CRC4, time of day,
    clock role and trace switches."""
    return pri_line_side(line_side) + pri_crc4(crc4) + date_time_element(t) + pri_sub(clock, trace)


def pri_settings(call_id, **kw):
    return board_settings(call_id, pri_settings_elements(**kw))


def _on_off(flag):
    return "ON" if flag else "OFF"


def pri_trace_text(v):
    o1, o2 = (v + b"\x00\x00")[:2]
    return (f"Brd:{_on_off(o1 & 1)},All:{_on_off(o2 & 8)},L1:{_on_off(o2 & 1)},L2:{_on_off(o2 & 2)},"
            f"L3:{_on_off(o2 & 4)}")


def pri_settings_text(payload):
    """The elements of a PRI board settings command, decoded."""
    els, rest = parse_elements(payload)
    parts = []
    for i, v in els:
        if i == PRI_IE_LINE_SIDE and len(v) >= 1:
            parts.append(f"LINE_SIDE={'network(NT)' if v[0] == 0 else 'user(TE)'}")
        elif i == PRI_IE_CRC4 and len(v) >= 1:
            parts.append(f"CRC4={'off' if v[0] == 0 else 'on'}")
        elif i == IE["SET_TIME"] and len(v) >= 7:
            d, mo, y, w, h, mi, sec = v[:7]
            parts.append(f"TIME={d:02d}.{mo:02d}.{y:02d}/w{w}/{h:02d}:{mi:02d}:{sec:02d}")
        elif i == PRI_IE_GAIN:
            parts.append(f"GAIN={v.hex()}")
        elif i == IE["SUB_IE"]:
            subs, srest = parse_elements(v)
            inner = []
            for si, sv in subs:
                if si == PRI_SUB_CLOCK and len(sv) >= 1:
                    inner.append(f"CLOCK={'slave' if sv[0] == 0 else 'master'}")
                elif si == PRI_SUB_TRACE:
                    inner.append(f"TRACE={pri_trace_text(sv)}")
                else:
                    inner.append(f"{si:02X}={sv.hex()}")
            if srest:
                inner.append(f"raw={srest.hex()}")
            parts.append(f"SUB_IE[{';'.join(inner)}]")
        else:
            parts.append(ie_text(i, v))
    if rest:
        parts.append(f"raw={rest.hex()}")
    return " ".join(parts)


# How each kind of board reads the board settings command.
SETTINGS_TEXT = {"pri": pri_settings_text}


def board_kind(announce):
    """"pri" or "r2" for an announce whose device id names the PRI or the R2
    board, else None."""
    dev = announce.get(IE["DEV_ID"])
    if dev and dev[0] == PRI_DEVICE_ID:
        return "pri"
    if dev and dev[0] == R2_DEVICE_ID:
        return "r2"
    return None


# ---------------------------------------------------------------- MP commands

def call_ids(base=0x10000000, count=N_PORTS):
    """Call ids the MP gives the ports: base + port, big-endian."""
    return [struct.pack(">I", base + p) for p in range(count)]


def register_reply(board_mac, ids, nation_code=0x82FF, system_id=SYSTEM_ID_LARGE_HOST, link=5,
                   mp_ip=None, mp_mac=None, gw_no=None, version=b"\x01\x00\x00\x00\x00", n_ports=N_PORTS,
                   mcast_reset_cnt=None, networking=None, t38_attribute=False, echo_call_id=False, extra=b""):
    """REGISTER_CMD for the board with this MAC. networking: (gw_no bytes,
    table index bytes) to switch the board's networking mode on."""
    items = [(IE["MAC_ADDR"], board_mac)]
    if networking:
        items += [(IE["ORBL_CM_GW_NO"], networking[0]), (IE["ORBL_TBL_IDX"], networking[1])]
    if gw_no is not None:
        items.append((IE["GW_NO"], struct.pack(">H", gw_no)))
    items.append((IE["TEVP_VERSION"], version))
    if mp_ip:
        items.append((IE["TEVP_IP_ADDR"], bytes(int(x) for x in mp_ip.split("."))))
    if mp_mac:
        items.append((IE["TEVP_MAC_ADDR"], mp_mac))
    items.append((IE["CALL_ID"], b"".join(bytes([p]) + cid for p, cid in enumerate(ids))))
    items.append((IE["NO_OF_PORT"], bytes([n_ports])))
    items.append((IE["NATION_CODE"], struct.pack(">H", nation_code)))
    if mcast_reset_cnt is not None:
        items.append((IE["MULTICAST_RESET_CNT"], struct.pack(">H", mcast_reset_cnt)))
    items.append((IE["TARGET_SYSTEM_ID"], bytes([system_id])))
    if t38_attribute:
        items.append((IE["SUB_IE"], ie(0x01, b"\x00")))
    if echo_call_id:
        items.append((IE["LINKEDSTN_START"], b""))
    return message(b"\x00\x00\x00\x00", CMD["REGISTER_CMD"], elements(items) + bytes(extra), link)


def status_request(call_id):
    return message(call_id, CMD["STATUS_CMD"])


def keep_alive(call_id, probe_answer=False):
    """A poll; with probe_answer the MP's answer to the board's own probe (AA 01 01)."""
    return message(call_id, CMD["KEEP_ALIVE_CMD"], b"\xaa\x01\x01" if probe_answer else b"")


def board_settings(call_id, raw_elements=b""):
    """BOARD_SETTINGS_CMD with the elements as given (their meaning is the personality's)."""
    return message(call_id, CMD["BOARD_SETTINGS_CMD"], raw_elements)


def date_time_element(t=None):
    """Element 0x1D: day, month, two-digit year, weekday, hour, minute, second."""
    tm = time.localtime(t)
    return ie(IE["SET_TIME"], bytes([tm.tm_mday, tm.tm_mon, tm.tm_year % 100, (tm.tm_wday + 1) % 7,
                                     tm.tm_hour, tm.tm_min, tm.tm_sec]))


def date_time(call_id, t=None):
    """The time of day travels in the board settings."""
    return board_settings(call_id, date_time_element(t))


def restart(mp_ip=None, mp_mac=None, board_mac=None, soft_busy=None, router=None, new_ip=None, inner_net=None):
    """RESTART_CMD. Identified by address when mp_ip is given, else by MAC."""
    items = []
    if board_mac:
        items.append((IE["MAC_ADDR"], board_mac))
    if mp_ip:
        items += [(IE["IDENTIFICATION"], b"\x02"), (IE["TEVP_IP_ADDR"], bytes(int(x) for x in mp_ip.split(".")))]
    elif mp_mac:
        items += [(IE["IDENTIFICATION"], b"\x01"), (IE["TEVP_MAC_ADDR"], mp_mac)]
    if soft_busy is not None:
        items.append((IE["ORBL_SOFT_RESTART"], bytes(soft_busy)))
    if router:
        items.append((IE["DEV_ROUTER_IP_ADDR"], bytes(int(x) for x in router.split("."))))
    if new_ip:
        items.append((IE["IP_ADDR"], bytes(int(x) for x in new_ip.split("."))))
    if inner_net is not None:
        items.append((IE["SUB_IE"], ie(0x4E, bytes([inner_net]))))
    return message(b"\x00\x00\x00\x00", CMD["RESTART_CMD"], elements(items))


def mp_restart(mp_mac, reset_cnt, mac_range=None, to_default=False):
    items = []
    if mac_range:
        items.append((IE["EVEN_RESTART"], bytes(mac_range)))
    items += [(IE["IDENTIFICATION"], b"\x01"), (IE["TEVP_MAC_ADDR"], mp_mac),
              (IE["MULTICAST_RESET_CNT"], struct.pack(">H", reset_cnt))]
    if to_default:
        items.append((IE["CHANGE_IP_TO_DEFAULT"], b"\x01"))
    return message(b"\x00\x00\x00\x00", CMD["MP_RESTART_CMD"], elements(items))


def net_info(call_id, mp_ip, mp_mac=None):
    items = [(IE["TEVP_IP_ADDR"], bytes(int(x) for x in mp_ip.split(".")))]
    if mp_mac:
        items.append((IE["TEVP_MAC_ADDR"], mp_mac))
    return message(call_id, CMD["MP_NET_INFO_CMD"], elements(items))


def cadence_table(call_id, flag=0x81, entries=b""):
    return message(call_id, CMD["SYS_CADENCE_CMD"], ie(IE["SYS_CANDENCE"], bytes([flag]) + bytes(entries)))


def frequency_table(call_id, entries=b"\x00\x00\x00\x00"):
    return message(call_id, CMD["SYS_FREQUENCY_CMD"], ie(IE["SYS_FREQUENCY"], entries))


def upgrade_request(call_id, server_ip, file_name, method=0, passive=0):
    items = [(0x01, bytes(int(x) for x in server_ip.split("."))), (0x02, file_name.encode()),
             (0x04, bytes([method])), (0x03, bytes([passive]))]
    return message(call_id, CMD["UPGRADE_CMD"], elements(items))


def time_slot_map(call_id, highway, slot, operation=1):
    return message(call_id, CMD["HWY_TS_CMD"], bytes([operation, 0, highway, slot]))


# ---------------------------------------------------------------- the MP

class MpSim:
    """An MP on the transport: answers the announce with a registration reply
    and the two set-up tables, polls with keep-alives, answers the board's
    probe, and keeps every board message it receives (decoded).

    log(text) gets one line per message in either direction when given."""

    def __init__(self, local=("127.0.0.2", tp.UDP_PORT), board=("127.0.0.1", tp.UDP_PORT), keys=None,
                 nation_code=0x82FF, system_id=SYSTEM_ID_LARGE_HOST, link=5, id_base=0x10000000,
                 auto_register=True, auto_setup=True, answer_probe=True, log=None, mp_mac=None,
                 pri_settings=True, line_side="user", pri_trace=b"\x00\x00", crc4=True):
        self.t = tp.Transport(local_addr=local[0], local_port=local[1], board=board, keys=keys,
                              on_message=self._on_message)
        self.board = board
        self.nation_code, self.system_id, self.link = nation_code, system_id, link
        self.ids = call_ids(id_base)
        self.auto_register, self.auto_setup, self.answer_probe = auto_register, auto_setup, answer_probe
        self.mp_mac = mp_mac
        # The settings a PRI board gets after its registration.
        self.pri_settings, self.line_side, self.pri_trace, self.crc4 = pri_settings, line_side, pri_trace, crc4
        self.board_kind = None       # "pri" or "r2" once the board announced itself
        # Called with the announce after the registration reply; each gives
        # the further messages of its board kind (e.g. the R2 board's settings).
        self.setup_hooks = []
        self.log = log
        self.silent = False          # True: the MP answers and polls nothing
        self.received = []           # Decoded, in arrival order
        self.listeners = []          # called with each Decoded after it is recorded (e.g. r2_callctl)
        self.registered = 0          # registration replies sent
        self.board_mac = None
        # What the last registration reply asked the board to add to its messages.
        self.gw_no = None
        self.networking = None
        self.echo = False
        self._cv = threading.Condition()
        self._ka_period = None
        self._ka_thread = None
        self._stop = threading.Event()

    # ------------------------------------------------------------ life

    def start(self):
        self.t.start()
        return self

    def close(self):
        self._stop.set()
        if self._ka_thread:
            self._ka_thread.join(2)
        self.t.close()

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.close()

    # ------------------------------------------------------------ sending

    def send(self, msg):
        if self.log:
            self.log(f"MP -> {command_text(msg, self.board_kind)}")
        self.t.send(msg, dest=self.board)

    def setup_messages(self, announce):
        """What follows the registration reply for this announce: the two
        set-up tables and, for a PRI board, its board settings; then what the
        setup hooks add."""
        out = []
        if self.auto_setup:
            out += [cadence_table(self.ids[0]), frequency_table(self.ids[0])]
            if board_kind(announce) == "pri" and self.pri_settings:
                out.append(pri_settings(self.ids[0], line_side=self.line_side, crc4=self.crc4,
                                        trace=self.pri_trace))
            for hook in self.setup_hooks:
                out += hook(announce)
        return out

    def port_id(self, port=0):
        return self.ids[port]

    def request_status(self, port=0, timeout=5.0):
        start = len(self.received)
        self.send(status_request(self.port_id(port)))
        return self.wait_for(EVT["STATUS_EVT"], timeout, start)

    def poll(self, port=0):
        self.send(keep_alive(self.port_id(port)))

    def keepalive_every(self, seconds):
        """Polls port 0 every `seconds` (None stops) while not silent."""
        self._ka_period = seconds
        if seconds and not self._ka_thread:
            self._ka_thread = threading.Thread(target=self._ka_loop, name="mpsim-keepalive", daemon=True)
            self._ka_thread.start()

    def _ka_loop(self):
        while not self._stop.wait(self._ka_period or 1.0):
            if self._ka_period and not self.silent and self.registered:
                self.poll()

    # ------------------------------------------------------------ receiving

    def _on_message(self, m):
        if m.hdr.type >> 4 != 2:
            return
        # Answers go back to where the board speaks from.
        self.board = m.src
        try:
            d = decode(m.payload, gw_prefix=self.gw_no is not None, networking=bool(self.networking),
                       echo=self.echo, r2=self.board_kind == "r2", pri=self.board_kind == "pri")
        except ValueError:
            return
        if self.log:
            self.log(f"board -> {d.text()}")
        with self._cv:
            self.received.append(d)
            self._cv.notify_all()
        if d.code == EVT["REGISTER_EVT"] and d.call_id == ANNOUNCE_CALL_ID:
            self.board_kind = board_kind(d) or self.board_kind
        if not self.silent:
            for fn in list(self.listeners):
                fn(d)
        if self.silent:
            return
        if d.code == EVT["REGISTER_EVT"] and d.call_id == ANNOUNCE_CALL_ID and self.auto_register:
            self.board_mac = d.get(IE["MAC_ADDR"])
            if self.board_mac:
                self.send(register_reply(self.board_mac, self.ids, self.nation_code, self.system_id, self.link,
                                         mp_mac=self.mp_mac, gw_no=self.gw_no, networking=self.networking,
                                         echo_call_id=self.echo))
                self.registered += 1
                for m in self.setup_messages(d):
                    self.send(m)
        elif d.code == EVT["KEEP_ALIVE_EVT"] and d.payload[:1] == b"\xaa" and self.answer_probe:
            self.send(keep_alive(d.call_id, probe_answer=True))

    def wait_for(self, code, timeout=5.0, start=0, pred=None):
        """The first board message of this event code from index start on."""
        end = time.monotonic() + timeout
        with self._cv:
            while True:
                for d in self.received[start:]:
                    if d.code == code and (pred is None or pred(d)):
                        return d
                left = end - time.monotonic()
                if left <= 0:
                    return None
                self._cv.wait(left)

    def wait_registered(self, timeout=10.0):
        """Waits for the announce and the status answer to the reply."""
        end = time.monotonic() + timeout
        ann = self.wait_for(EVT["REGISTER_EVT"], timeout)
        if ann is None:
            return None
        idx = self.received.index(ann)
        return self.wait_for(EVT["STATUS_EVT"], max(0.0, end - time.monotonic()), idx)

    def count(self, code, start=0):
        with self._cv:
            return sum(1 for d in self.received[start:] if d.code == code)
