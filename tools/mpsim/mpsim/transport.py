"""The MP's end of the board's reliable datagram transport.

Wire format: a 14-byte header (version, sender kind, type, flags, then the
big-endian u16 fields length, sequence, acknowledged sequence, header checksum,
integrity code) followed by the payload. Reliable packets are answered with an
ACK (a NAK when damaged), de-duplicated by the receiver and resent by the
sender after waits of 200, 160, 170, 180 ms, then given up 190 ms after the
last resend. Reliable packets to one destination leave one at a time.

Everything here is written from the protocol description; the board's own
code is not consulted.
"""

import collections
import heapq
import random
import select
import socket
import struct
import threading
import time

from . import settings as settings_mod

HDR_LEN = 14
MAX_DATAGRAM = 1020
VERSION = 0x12
UDP_PORT = 5588
MCAST_GROUP = "239.20.19.50"
MCAST_PORT = 6254

KIND_MP = 0x21
KIND_BOARD = 0x26

FLAG_ACK = 0x01
FLAG_NAK = 0x02
FLAG_RELIABLE = 0x04
FLAG_GROUP = 0x08
FLAG_RELAY = 0x10
FLAG_REPORT = 0x20
FLAG_MGMT = 0x40
FLAG_ALT_SEED = 0x80

TYPE_ACK = 0x12
TYPE_MP_DATA = 0x21
TYPE_BOARD_DATA = 0x22

NO_SEQ = 0xFFFF
DUP_HOLD_S = 3.0
# Waits before each resend and, last, before giving up.
RESEND_WAITS_MS = (200, 160, 170, 180, 190)

FLAG_NAMES = ((FLAG_ACK, "ACK"), (FLAG_NAK, "NAK"), (FLAG_RELIABLE, "REL"), (FLAG_GROUP, "GRP"),
              (FLAG_RELAY, "RELAY"), (FLAG_REPORT, "REPORT"), (FLAG_MGMT, "MGMT"), (FLAG_ALT_SEED, "ALT"))


# ---------------------------------------------------------------- checks

class Keys:
    """Mask constants and fixed seeds, shared with the board through its settings file."""

    def __init__(self, values=None):
        v = values or settings_mod.DEFAULTS
        self.or_f = v["transport.maa_or_f"]
        self.and_f = v["transport.maa_and_f"]
        self.or_g = v["transport.maa_or_g"]
        self.and_g = v["transport.maa_and_g"]
        self.seed_ack = v["transport.seed_ack"]
        self.seed_peer = v["transport.seed_peer"]
        self.seed_type4 = v["transport.seed_type4"]

    @classmethod
    def from_file(cls, path):
        return cls(settings_mod.load(path))


def word(pkt, i):
    return (pkt[2 * i] << 8) | pkt[2 * i + 1]


def payload_len(pkt):
    return (pkt[4] << 8) | pkt[5]


def hdr_checksum(pkt):
    """Ones-complement sum over header and payload without bytes 10-13. An odd
    last byte counts as the low byte of a word."""
    n = min(HDR_LEN + payload_len(pkt), len(pkt))
    total = 0
    if n & 1:
        total += pkt[n - 1]
    for i in range(n // 2 - 1, -1, -1):
        if i in (5, 6):
            continue
        total += word(pkt, i)
    total = (total >> 16) + (total & 0xFFFF)
    total += total >> 16
    return ~total & 0xFFFF


def _mul1(a, b):
    p = a * b
    u, lo = p >> 16, p & 0xFFFF
    s = u + lo
    return ((s & 0xFFFF) + (s >> 16)) & 0xFFFF


def _mul2(a, b):
    p = a * b
    u, lo = p >> 16, p & 0xFFFF
    d = (2 * u) & 0xFFFF
    e = u >> 15
    f = (d + 2 * e) & 0xFFFF
    s = f + lo
    carry = s >> 16
    return ((s & 0xFFFF) + 2 * carry) & 0xFFFF


def byt(a, b):
    """Byte conditioning: zero and 0xFF bytes are replaced, the pattern records where."""
    out = []
    p = 0
    for x in ((a >> 8) & 0xFF, a & 0xFF, (b >> 8) & 0xFF, b & 0xFF):
        p = 2 * p
        if x == 0:
            x = p + 1
            p += 1
        elif x == 0xFF:
            x = 0xFF - (p + 1)
            p += 1
        out.append(x & 0xFF)
    return (out[0] << 8) | out[1], (out[2] << 8) | out[3], p & 0xF


def check_code(pkt, seed, full, keys):
    """Integrity code (16-bit message authenticator) over the packet: all of it
    with full set, else the header and at most 9 payload bytes."""
    m = payload_len(pkt)
    if not full:
        m = min(m, 9)
    n = min(HDR_LEN + m, len(pkt))
    c = word(pkt, 5)
    s = [(seed >> (8 * i)) & 0xFF for i in range(4)]
    j = ((((s[0] ^ s[3]) << 8) | (pkt[0] | pkt[2])) ^ (word(pkt, 2) & word(pkt, 3)) ^ c) & 0xFFFF
    k = ((((s[1] ^ s[2]) << 8) | (pkt[1] | pkt[3])) ^ (word(pkt, 2) & word(pkt, 4)) ^ c) & 0xFFFF

    j1, k1, pat = byt(j, k)
    q = ((1 + pat) * (1 + pat)) & 0xFFFF
    j12, j22 = _mul1(j1, j1), _mul2(j1, j1)
    j14, j24 = _mul1(j12, j12), _mul2(j22, j22)
    j16, j26 = _mul1(j12, j14), _mul2(j22, j24)
    j18, j28 = _mul1(j12, j16), _mul2(j22, j26)
    k12, k22 = _mul1(k1, k1), _mul2(k1, k1)
    k14, k24 = _mul1(k12, k12), _mul2(k22, k22)
    k15, k25 = _mul1(k1, k14), _mul2(k1, k24)
    k17, k27 = _mul1(k12, k15), _mul2(k22, k25)
    k19, k29 = _mul1(k12, k17), _mul2(k22, k27)
    h4, h6, h8 = j14 ^ j24, j16 ^ j26, j18 ^ j28
    h0 = k15 ^ k25
    h5 = _mul2(h0, q)
    h7, h9 = k17 ^ k27, k19 ^ k29
    x, y, _ = byt(h4, h5)
    v, w, _ = byt(h6, h7)
    s_, t, _ = byt(h8, h9)

    words = []
    if n & 1:
        words.append(pkt[n - 1])
    words.extend(word(pkt, i) for i in range(n // 2 - 1, 6, -1))
    words.extend(word(pkt, i) for i in range(5, -1, -1))
    words.append(s_)
    words.append(t)
    for mw in words:
        v = ((v << 1) | (v >> 15)) & 0xFFFF
        e = v ^ w
        x ^= mw
        y ^= mw
        f = (((e + y) & 0xFFFF) | keys.or_f) & keys.and_f
        g = (((e + x) & 0xFFFF) | keys.or_g) & keys.and_g
        x = _mul1(x, f)
        y = _mul2(y, g)
    return x ^ y


def addr_seed(addr):
    """Default seed: the node's IPv4 address as the word whose lowest byte is
    the first octet of the dotted form."""
    b = socket.inet_aton(addr)
    return b[0] | (b[1] << 8) | (b[2] << 16) | (b[3] << 24)


def _conn_elem1_seed(pkt):
    """Seed of a connection-detection packet: the address in its element 1."""
    n = min(HDR_LEN + payload_len(pkt), len(pkt))
    off = HDR_LEN + 2
    while off + 2 <= n:
        eid, elen = pkt[off], pkt[off + 1]
        if off + 2 + elen > n:
            return None
        if eid == 1 and elen == 8:
            a = pkt[off + 6:off + 10]
            return a[0] | (a[1] << 8) | (a[2] << 16) | (a[3] << 24)
        off += 2 + elen
    return None


def seed_and_mode(pkt, node_addr, keys, receiving=False):
    """(seed, full) for a packet whose sending node has address node_addr."""
    typ, flags = pkt[2] >> 4, pkt[3]
    full = not (flags & FLAG_ALT_SEED)
    seed = addr_seed(node_addr)
    if typ == 1 and flags & (FLAG_ACK | FLAG_NAK) and flags & FLAG_ALT_SEED:
        seed = keys.seed_ack
    elif typ == 3:
        seed = keys.seed_peer
    elif typ == 4:
        seed = keys.seed_type4
    elif (receiving and typ == 5 and flags & FLAG_MGMT and len(pkt) > HDR_LEN
          and pkt[HDR_LEN] == 1):
        alt = _conn_elem1_seed(pkt)
        if alt is not None:
            seed = alt
    return seed, full


class Header:
    __slots__ = ("version", "kind", "type", "flags", "length", "seq", "ack_seq", "checksum", "code")
    FMT = ">BBBBHHHHH"

    def __init__(self, version=VERSION, kind=KIND_MP, type=TYPE_MP_DATA, flags=0, length=0,
                 seq=0, ack_seq=NO_SEQ, checksum=0, code=0):
        self.version, self.kind, self.type, self.flags = version, kind, type, flags
        self.length, self.seq, self.ack_seq = length, seq, ack_seq
        self.checksum, self.code = checksum, code

    def pack(self):
        return struct.pack(self.FMT, self.version, self.kind, self.type, self.flags, self.length,
                           self.seq, self.ack_seq, self.checksum, self.code)

    @classmethod
    def parse(cls, data):
        if len(data) < HDR_LEN:
            raise ValueError("short header")
        return cls(*struct.unpack(cls.FMT, bytes(data[:HDR_LEN])))

    def flag_text(self):
        return "|".join(n for b, n in FLAG_NAMES if self.flags & b) or "-"

    def __repr__(self):
        return (f"Header(v={self.version:#04x} kind={self.kind:#04x} type={self.type:#04x} "
                f"flags={self.flag_text()} len={self.length} seq={self.seq} ack={self.ack_seq:#06x} "
                f"sum={self.checksum:#06x} code={self.code:#06x})")


def build_packet(hdr, payload, node_addr, keys):
    """Header with length set, then payload; checksum first, then the integrity code."""
    hdr.length = len(payload)
    pkt = bytearray(Header(hdr.version, hdr.kind, hdr.type, hdr.flags, len(payload), hdr.seq,
                           hdr.ack_seq, 0, 0).pack() + bytes(payload))
    cs = hdr_checksum(pkt)
    pkt[10], pkt[11] = cs >> 8, cs & 0xFF
    seed, full = seed_and_mode(pkt, node_addr, keys)
    code = check_code(pkt, seed, full, keys)
    pkt[12], pkt[13] = code >> 8, code & 0xFF
    return bytes(pkt)


def validate(pkt, src_addr, keys):
    """Length, header checksum and integrity code, as the receiver checks them."""
    if len(pkt) < HDR_LEN or len(pkt) != HDR_LEN + payload_len(pkt):
        return False
    if hdr_checksum(pkt) != word(pkt, 5):
        return False
    seed, full = seed_and_mode(pkt, src_addr, keys, receiving=True)
    return check_code(pkt, seed, full, keys) == word(pkt, 6)


def is_from_mp(kind):
    return (kind >> 4) & 7 == 2 and kind & 0xF == 1


class SeqCounter:
    """One counter for every packet a node sends: 1, 2, ... 0xFFFE, 0, 1 ...; never 0xFFFF."""

    def __init__(self, start=0):
        self.value = start

    def next(self):
        self.value = (self.value + 1) & 0xFFFF
        if self.value == 0xFFFF:
            self.value = 0
        return self.value


class DupCache:
    """Last reliable packet per sender address and port, held 3000 ms."""

    def __init__(self, clock=time.monotonic):
        self.clock = clock
        self.records = {}

    def check(self, addr, port, seq, fingerprint):
        now = self.clock()
        rec = self.records.get((addr, port))
        dup = rec is not None and now - rec[2] < DUP_HOLD_S and rec[0] == seq and rec[1] == fingerprint
        self.records[(addr, port)] = (seq, fingerprint, now)
        return dup


# ---------------------------------------------------------------- impairments

class Impairment:
    """What the simulator does to packets in one direction ("tx": what it sends,
    "rx": what it receives). Probabilities 0..1; delay_ms is a constant latency
    that keeps the order; reorder holds a packet back until the next one of the
    same direction has passed (or hold_ms ran out). max_fail caps the failed
    attempts (drops and corruptions, of the packet or of its ACK) per reliable
    sequence number, so a test can inject heavy loss without the sender giving
    up a packet; None means no cap."""

    def __init__(self, drop=0.0, dup=0.0, reorder=0.0, corrupt=0.0, delay_ms=0, hold_ms=50):
        self.drop, self.dup, self.reorder, self.corrupt = drop, dup, reorder, corrupt
        self.delay_ms, self.hold_ms = delay_ms, hold_ms
        self.drop_next = 0  # drop this many packets unconditionally
        self.corrupt_next = 0

    def __repr__(self):
        return (f"Impairment(drop={self.drop} dup={self.dup} reorder={self.reorder} "
                f"corrupt={self.corrupt} delay_ms={self.delay_ms})")


class Stats(collections.Counter):
    pass


class _Flight:
    __slots__ = ("pkt", "seq", "dest", "sends", "deadline", "on_done")

    def __init__(self, pkt, seq, dest, on_done):
        self.pkt, self.seq, self.dest, self.on_done = pkt, seq, dest, on_done
        self.sends = 0
        self.deadline = 0.0


class Message:
    """A packet delivered to the simulator's user."""
    __slots__ = ("hdr", "payload", "src", "time")

    def __init__(self, hdr, payload, src, t):
        self.hdr, self.payload, self.src, self.time = hdr, payload, src, t

    def __repr__(self):
        return f"Message({self.hdr!r} from {self.src[0]}:{self.src[1]} {self.payload.hex()})"


class Transport:
    """The MP's transport endpoint on one UDP socket, with its own thread.

    send() queues a payload for the board (reliable by default, one packet in
    flight per destination, in order); received data is delivered through
    recv() or an on_message callback. tx and rx are the Impairments of the two
    directions. log, when given, is called with one text line per event."""

    def __init__(self, local_addr="127.0.0.2", local_port=UDP_PORT, board=("127.0.0.1", UDP_PORT),
                 keys=None, kind=KIND_MP, version=VERSION, rng_seed=None, on_message=None,
                 log=None, max_fail=None):
        self.local = (local_addr, local_port)
        self.board = board
        self.keys = keys or Keys()
        self.kind, self.version = kind, version
        self.rng = random.Random(rng_seed)
        self.on_message = on_message
        self.log = log
        self.max_fail = max_fail
        self.tx = Impairment()
        self.rx = Impairment()
        self.withhold_acks = 0  # answer nothing to this many reliable packets; -1: all
        self.nak_next = 0       # answer this many valid reliable packets with a NAK
        self.alt_seed = "auto"  # data packets in the short mode: True, False, or "auto"
        self.peer_version = 0
        self.stats = Stats()
        self.seqs = SeqCounter()
        self.dups = DupCache()
        self._fails = collections.Counter()
        self._queues = collections.defaultdict(collections.deque)  # dest -> pending (pkt-maker)
        self._flight = {}  # dest -> _Flight
        self._delay = {"tx": [], "rx": []}  # heaps of (due, n, action)
        self._held = {"tx": None, "rx": None}  # (deadline, action)
        self._last_due = {"tx": 0.0, "rx": 0.0}
        self._n = 0
        self._inbox = collections.deque()
        self._inbox_cv = threading.Condition()
        self._lock = threading.RLock()
        self._wake_r, self._wake_w = socket.socketpair()
        self._wake_r.setblocking(False)
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.sock.bind(self.local)
        self.sock.setblocking(False)
        self.local = self.sock.getsockname()
        self._running = False
        self._thread = None

    # ------------------------------------------------------------ user side

    def start(self):
        self._running = True
        self._thread = threading.Thread(target=self._run, name="mpsim-transport", daemon=True)
        self._thread.start()
        return self

    def close(self):
        self._running = False
        self._wake()
        if self._thread:
            self._thread.join(2)
        self.sock.close()
        self._wake_r.close()
        self._wake_w.close()

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.close()

    def send(self, payload, reliable=True, type_byte=TYPE_MP_DATA, flags=0, dest=None, on_done=None):
        """Queue one payload. on_done(result) is called with "acked" or
        "given-up" for a reliable packet. Returns nothing: the sequence number is
        taken when the packet is built (when it reaches the head of its queue)."""
        dest = dest or self.board
        with self._lock:
            if reliable:
                self._queues[dest].append((bytes(payload), type_byte, flags | FLAG_RELIABLE, on_done))
                self._pump(dest)
            else:
                pkt = self._build(type_byte, flags & ~FLAG_RELIABLE, NO_SEQ, payload)
                self._emit(pkt, dest)
        self._wake()

    def send_raw(self, pkt, dest=None):
        """A datagram as given (through the tx impairments)."""
        with self._lock:
            self._emit(bytes(pkt), dest or self.board)
        self._wake()

    def send_ack(self, seq, nak=False, alt=False, dest=None):
        flags = (FLAG_NAK if nak else FLAG_ACK) | (FLAG_ALT_SEED if alt else 0)
        with self._lock:
            self._emit(self._build(TYPE_ACK, flags, seq, b""), dest or self.board)
        self._wake()

    def recv(self, timeout=None):
        """Next delivered Message, or None after timeout seconds."""
        end = None if timeout is None else time.monotonic() + timeout
        with self._inbox_cv:
            while not self._inbox:
                left = None if end is None else end - time.monotonic()
                if left is not None and left <= 0:
                    return None
                self._inbox_cv.wait(left)
            return self._inbox.popleft()

    def idle(self):
        """True when no reliable packet waits or is in flight and no impaired packet is pending."""
        with self._lock:
            return (not self._flight and not any(self._queues.values())
                    and not any(self._delay.values()) and not any(self._held.values()))

    # ------------------------------------------------------------ internals

    def _log(self, text):
        if self.log:
            self.log(text)

    def _wake(self):
        try:
            self._wake_w.send(b"x")
        except OSError:
            pass

    def _alt_for(self, type_byte, payload):
        if type_byte >> 4 == 3:
            return True
        if type_byte >> 4 != 2:
            return False
        if self.alt_seed == "auto":
            return len(payload) > 5 and payload[5] == 2 and self.peer_version > 0x11
        return bool(self.alt_seed)

    def _build(self, type_byte, flags, ack_seq, payload, seq=None):
        if self._alt_for(type_byte, payload):
            flags |= FLAG_ALT_SEED
        hdr = Header(self.version, self.kind, type_byte, flags, len(payload),
                     self.seqs.next() if seq is None else seq, ack_seq)
        return build_packet(hdr, payload, self.local[0], self.keys)

    def _pump(self, dest):
        if dest in self._flight or not self._queues[dest]:
            return
        payload, type_byte, flags, on_done = self._queues[dest].popleft()
        pkt = self._build(type_byte, flags, NO_SEQ, payload)
        fl = _Flight(pkt, word(pkt, 3), dest, on_done)
        self._flight[dest] = fl
        self._transmit(fl)

    def _transmit(self, fl):
        if fl.sends:
            self.stats["resent"] += 1
        fl.deadline = time.monotonic() + RESEND_WAITS_MS[fl.sends] / 1000.0
        fl.sends += 1
        self.stats["sent"] += 1
        self._emit(fl.pkt, fl.dest)

    def _finish(self, fl, result):
        del self._flight[fl.dest]
        self.stats[result] += 1
        self._log(f"seq {fl.seq} {result} after {fl.sends} send(s)")
        if fl.on_done:
            fl.on_done(result)
        self._pump(fl.dest)

    def _expire(self, fl):
        if fl.sends >= len(RESEND_WAITS_MS):
            self._finish(fl, "given-up")
        else:
            self._transmit(fl)

    # Failed attempts are counted against the reliable packet they delay:
    # a data packet by its own sequence, an ACK or NAK by the one it answers.
    def _fail_key(self, direction, pkt):
        if len(pkt) < HDR_LEN:
            return None
        flags = pkt[3]
        if flags & FLAG_RELIABLE:
            return (direction, word(pkt, 3))
        if pkt[2] == TYPE_ACK and flags & (FLAG_ACK | FLAG_NAK):
            return ("rx" if direction == "tx" else "tx", word(pkt, 4))
        return None

    def _may_fail(self, direction, pkt):
        if self.max_fail is None:
            return True
        key = self._fail_key(direction, pkt)
        return key is None or self._fails[key] < self.max_fail

    def _count_fail(self, direction, pkt):
        key = self._fail_key(direction, pkt)
        if key is not None:
            self._fails[key] += 1

    def _impair(self, direction, pkt, deliver):
        """Pass pkt through one direction's impairments; deliver(pkt) does the rest."""
        imp = self.tx if direction == "tx" else self.rx
        r = self.rng
        if imp.drop_next > 0:
            imp.drop_next -= 1
            self.stats[direction + "-dropped"] += 1
            self._log(f"{direction} drop (commanded)")
            return
        if imp.drop and r.random() < imp.drop and self._may_fail(direction, pkt):
            self._count_fail(direction, pkt)
            self.stats[direction + "-dropped"] += 1
            self._log(f"{direction} drop")
            return
        if (imp.corrupt_next > 0 or (imp.corrupt and r.random() < imp.corrupt)) \
                and self._may_fail(direction, pkt):
            if imp.corrupt_next > 0:
                imp.corrupt_next -= 1
            self._count_fail(direction, pkt)
            b = bytearray(pkt)
            # Damage the payload or the check fields, never the flags byte, so a
            # damaged reliable packet is still recognisable as reliable.
            choices = [i for i in range(len(b)) if i not in (0, 1, 2, 3)]
            i = r.choice(choices)
            b[i] ^= 1 << r.randrange(8)
            pkt = bytes(b)
            self.stats[direction + "-corrupted"] += 1
            self._log(f"{direction} corrupt byte {i}")
        # Copies travel back to back: a copy that arrived after a newer packet
        # from the same sender would no longer be recognised as a duplicate.
        copies = 2 if imp.dup and r.random() < imp.dup else 1
        if copies == 2:
            self.stats[direction + "-duplicated"] += 1
        self._n += 1
        if imp.delay_ms > 0 or self._delay[direction]:
            due = max(time.monotonic() + imp.delay_ms / 1000.0, self._last_due[direction])
            self._last_due[direction] = due
            heapq.heappush(self._delay[direction], (due, self._n, pkt, copies, deliver))
            return
        self._reorder_or_pass(direction, pkt, copies, deliver, imp)

    @staticmethod
    def _reliable_data(pkt):
        if len(pkt) < HDR_LEN:
            return False
        flags = Header.parse(pkt).flags
        return bool(flags & FLAG_RELIABLE) and not flags & (FLAG_ACK | FLAG_NAK)

    def _reorder_or_pass(self, direction, pkt, copies, deliver, imp):
        held = self._held[direction]
        # A held reliable packet goes out before the next reliable packet of its
        # sender: the duplicate rule keeps one packet per sender, so a stale copy
        # arriving behind a newer packet would be taken as new. The protocol does
        # not cover that reordering; every other one still happens.
        if held is not None and self._reliable_data(held[1]) and self._reliable_data(pkt):
            self._release(direction)
            held = None
        if held is None and imp.reorder and self.rng.random() < imp.reorder:
            self._held[direction] = (time.monotonic() + imp.hold_ms / 1000.0, pkt, copies, deliver)
            self.stats[direction + "-reordered"] += 1
            return
        for _ in range(copies):
            deliver(pkt)
        if held is not None:
            self._release(direction)

    def _release(self, direction):
        _, pkt, copies, deliver = self._held[direction]
        self._held[direction] = None
        for _ in range(copies):
            deliver(pkt)

    def _emit(self, pkt, dest):
        def out(p):
            try:
                self.sock.sendto(p, dest)
            except OSError as e:
                self._log(f"sendto {dest}: {e}")
            self._log(f"tx {dest[0]}:{dest[1]} {Header.parse(p)!r}" if len(p) >= HDR_LEN else "tx short")
        self._impair("tx", pkt, out)

    def _on_datagram(self, data, src):
        self._impair("rx", data, lambda p: self._process(p, src))

    def _process(self, pkt, src):
        self.stats["rx"] += 1
        if len(pkt) < HDR_LEN:
            self.stats["rx-short"] += 1
            return
        hdr = Header.parse(pkt)
        ok = validate(pkt, src[0], self.keys)
        self._log(f"rx {src[0]}:{src[1]} {hdr!r}{'' if ok else ' INVALID'}")
        reliable = hdr.flags & FLAG_RELIABLE
        if not ok:
            self.stats["rx-invalid"] += 1
            if reliable:
                self._answer(hdr, src, nak=True)
            return
        if hdr.type == TYPE_BOARD_DATA and not hdr.flags & FLAG_GROUP:
            self.peer_version = hdr.version
        if reliable:
            nak = self.nak_next > 0
            if nak:
                self.nak_next -= 1
            self._answer(hdr, src, nak=nak)
            if nak:
                return
            if self.dups.check(src[0], src[1], hdr.seq, hdr.checksum):
                self.stats["rx-duplicate"] += 1
                self._log(f"rx duplicate seq {hdr.seq}")
                return
        if hdr.type == TYPE_ACK:
            self._on_ack(hdr, src)
            return
        self.stats["delivered"] += 1
        msg = Message(hdr, bytes(pkt[HDR_LEN:]), src, time.monotonic())
        if self.on_message:
            self.on_message(msg)
        with self._inbox_cv:
            self._inbox.append(msg)
            self._inbox_cv.notify_all()

    def _answer(self, hdr, src, nak):
        if self.withhold_acks:
            if self.withhold_acks > 0:
                self.withhold_acks -= 1
            self.stats["acks-withheld"] += 1
            return
        flags = (FLAG_NAK if nak else FLAG_ACK) | (hdr.flags & FLAG_ALT_SEED)
        self.stats["naks-sent" if nak else "acks-sent"] += 1
        self._emit(self._build(TYPE_ACK, flags, hdr.seq, b""), src)

    def _on_ack(self, hdr, src):
        # Only the node the packet went to may end or hasten its retransmission.
        fl = self._flight.get((src[0], src[1])) or next(
            (f for f in self._flight.values() if f.dest[0] == src[0]), None)
        if fl is None or fl.dest[0] != src[0] or fl.seq != hdr.ack_seq:
            self.stats["acks-stray"] += 1
            return
        if hdr.flags & FLAG_ACK:
            self.stats["acks-rx"] += 1
            self._finish(fl, "acked")
        elif hdr.flags & FLAG_NAK:
            self.stats["naks-rx"] += 1
            self._expire(fl)

    def _next_deadline(self):
        times = [f.deadline for f in self._flight.values()]
        for d in ("tx", "rx"):
            if self._delay[d]:
                times.append(self._delay[d][0][0])
            if self._held[d]:
                times.append(self._held[d][0])
        return min(times) if times else None

    def _run_due(self):
        now = time.monotonic()
        for fl in list(self._flight.values()):
            if fl.deadline <= now:
                self._expire(fl)
        for d in ("tx", "rx"):
            imp = self.tx if d == "tx" else self.rx
            heap = self._delay[d]
            while heap and heap[0][0] <= now:
                _, _, pkt, copies, deliver = heapq.heappop(heap)
                self._reorder_or_pass(d, pkt, copies, deliver, imp)
            held = self._held[d]
            if held and held[0] <= now:
                self._release(d)

    def _run(self):
        while self._running:
            with self._lock:
                dl = self._next_deadline()
            timeout = 0.05 if dl is None else max(0.0, min(0.05, dl - time.monotonic()))
            try:
                ready, _, _ = select.select([self.sock, self._wake_r], [], [], timeout)
            except (OSError, ValueError):
                break
            with self._lock:
                if self._wake_r in ready:
                    try:
                        while self._wake_r.recv(256):
                            pass
                    except BlockingIOError:
                        pass
                    except OSError:
                        break
                if self.sock in ready:
                    for _ in range(64):
                        try:
                            data, src = self.sock.recvfrom(2048)
                        except (BlockingIOError, InterruptedError):
                            break
                        except OSError:
                            break
                        self._on_datagram(data[:MAX_DATAGRAM], src)
                self._run_due()
