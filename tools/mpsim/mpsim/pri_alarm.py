"""The PRI board's reports of its line and data link to the MP: plain data
bytes after the header, no elements.

- LINE_ALARM_EVT (0x20): the line or the data link is down. No data when
  layer 1 went down; one byte when the data link was released: the framer's
  alarm bits, or 0x20 when there were no new ones (the link itself).
- LINE_ALARM_CLR_EVT (0x21), no data: the data link is up again.
- ALARM_BITS_EVT (0x2E), one byte: the framer's alarm bits (0 when the link
  is up again; 0x20 for a link loss without new bits).

The alarm bits are the framer's status octet shifted right by one, five bits.

Written from the protocol description; the board's own code is not consulted.

    d = pri_alarm.wait_line_alarm(mp, None, timeout=10)   # with no data
    d = pri_alarm.wait_alarm_bits(mp, 0, start=mark)
    d = pri_alarm.wait_line_alarm_clear(mp)
"""

from . import protocol as pr

EVENTS = {0x20: "LINE_ALARM_EVT", 0x21: "LINE_ALARM_CLR_EVT", 0x2E: "ALARM_BITS_EVT"}
EVT = {v: k for k, v in EVENTS.items()}
LINK_DOWN = 0x20  # the byte of a link loss without new alarm bits

ANY = object()  # wait for the event whatever its data


def is_event(code):
    return code in EVENTS


def _byte_text(b):
    return f"{b:02x}(link-down)" if b == LINK_DOWN else f"{b:02x}"


def event_fields(code, data):
    """The meaning of the event's data bytes as text ("" for none)."""
    d = bytes(data)
    if not d:
        return ""
    name = EVENTS.get(code)
    if name == "LINE_ALARM_EVT" and len(d) == 1:
        return "alarm=" + _byte_text(d[0])
    if name == "ALARM_BITS_EVT" and len(d) == 1:
        return "bits=" + _byte_text(d[0])
    return "data=" + d.hex()


def _matches(d, value):
    if value is ANY:
        return True
    if value is None:
        return d.data == b""
    return d.data == bytes([value])


def wait(mp, name, value=ANY, timeout=5.0, start=0):
    """The first such event of an MpSim from index start on: value ANY for any
    data, None for no data, or the one data byte. None on time-out."""
    return mp.wait_for(EVT[name], timeout, start, pred=lambda d: d.plain is not None and _matches(d, value))


def wait_line_alarm(mp, value=ANY, timeout=5.0, start=0):
    return wait(mp, "LINE_ALARM_EVT", value, timeout, start)


def wait_line_alarm_clear(mp, timeout=5.0, start=0):
    return wait(mp, "LINE_ALARM_CLR_EVT", None, timeout, start)


def wait_alarm_bits(mp, value=ANY, timeout=5.0, start=0):
    return wait(mp, "ALARM_BITS_EVT", value, timeout, start)


def count(mp, name, value=ANY, start=0):
    """How many such events an MpSim has received from index start on."""
    with mp._cv:
        return sum(1 for d in mp.received[start:]
                   if d.code == EVT[name] and d.plain is not None and _matches(d, value))


def line_alarm(call_id, value=None):
    """The event as the board sends it (tests of the decoding)."""
    return pr.message(call_id, EVT["LINE_ALARM_EVT"], b"" if value is None else bytes([value]))
