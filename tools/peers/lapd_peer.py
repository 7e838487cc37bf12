#!/usr/bin/env python3
"""A raw, scripted LAPD far end on the simulated board's line port.

It speaks Q.921 frames one by one, with its own small codec written from
Q.921, so that it can send what a real stack never does: malformed, short,
over-long and out-of-sequence frames, wrong C/R bits, FRMR, DM with F=0 and
F=1, XID, SAPI 16 and 63, TEI 127. It expects the board's frames with
time-outs.

Line-port framing (sim/LINE_PORT.md): u16 length (big-endian, type +
payload), u8 type, payload; type 0x01 carries one LAPD frame without flags
and FCS, type 0x03 the line state (alarm bits, layer 1).

As a library:

    p = RawPeer(path, side="network")
    p.line(up=True)
    p.send("SABME", p=1)
    p.expect("UA", f=1)

From a shell, a script file of one command a line ('#' starts a comment):

    python3 tools/peers/lapd_peer.py --socket PATH [--side network|user] SCRIPT

    line up | line down
    send KIND [p=0|1] [f=0|1] [nr=N] [ns=N] [sapi=N] [tei=N] [cmd=0|1] [cr=0|1] [info=HEX]
    raw HEX                          a D-channel frame exactly as given
    expect KIND [field=value ...] [timeout=S]
    expect none [S]                  nothing from the board for S seconds (0.5)
    sleep S

KIND is I, RR, RNR, REJ, SABME, DM, UI, DISC, UA, FRMR or XID; DM, UA and
FRMR go as responses, the others as commands, unless cmd= says; cr=
overrides the C/R bit the side would set (a wrong C/R bit). Each received frame is
printed as "RX KIND field=value ...", each sent one as "TX ...".
"""
import argparse
import select
import socket
import struct
import sys
import time

DCHANNEL, LINE_STATE = 0x01, 0x03

# Control fields (P/F clear) from Q.921: I frames have bit 0 clear, S frames
# end in 01, U frames in 11 with the P/F bit at 0x10.
S_CTL = {"RR": 0x01, "RNR": 0x05, "REJ": 0x09}
U_CTL = {"SABME": 0x6F, "DM": 0x0F, "UI": 0x03, "DISC": 0x43, "UA": 0x63, "FRMR": 0x87, "XID": 0xAF}
RESPONSES = {"DM", "UA", "FRMR"}  # sent as responses unless told; the others as commands


class Frame:
    def __init__(self, kind, sapi=0, tei=0, command=True, pf=0, nr=None, ns=None, info=b"", raw=b""):
        self.kind, self.sapi, self.tei, self.command = kind, sapi, tei, command
        self.pf, self.nr, self.ns, self.info, self.raw = pf, nr, ns, info, raw

    def __repr__(self):
        parts = [self.kind, "C" if self.command else "R", f"sapi={self.sapi}", f"tei={self.tei}",
                 f"pf={self.pf}"]
        if self.nr is not None:
            parts.append(f"nr={self.nr}")
        if self.ns is not None:
            parts.append(f"ns={self.ns}")
        if self.info:
            parts.append("info=" + self.info.hex().upper())
        return " ".join(parts)


class Codec:
    """Frames of one side: the network side sends commands with C/R = 1, the
    user side with C/R = 0 (responses the other way round)."""

    def __init__(self, side):
        assert side in ("network", "user")
        self.network = side == "network"

    def cr_bit(self, command):
        return 1 if command == self.network else 0

    def encode(self, kind, pf=0, nr=0, ns=0, sapi=0, tei=0, info=b"", command=None, cr=None):
        kind = kind.upper()
        if command is None:
            command = kind not in RESPONSES
        if cr is None:
            cr = self.cr_bit(command)
        a1 = (sapi << 2) | (cr << 1)
        a2 = (tei << 1) | 1
        if kind == "I":
            ctl = bytes([(ns << 1) & 0xFE, ((nr << 1) | pf) & 0xFF])
        elif kind in S_CTL:
            ctl = bytes([S_CTL[kind], ((nr << 1) | pf) & 0xFF])
        elif kind in U_CTL:
            ctl = bytes([U_CTL[kind] | (0x10 if pf else 0)])
        else:
            raise ValueError(f"unknown frame kind {kind}")
        return bytes([a1, a2]) + ctl + bytes(info)

    def decode(self, b):
        """A frame from the other side (its C/R as that side sets it)."""
        if len(b) < 3:
            return Frame("SHORT", raw=b)
        sapi, cr, tei = b[0] >> 2, (b[0] >> 1) & 1, b[1] >> 1
        # The other side's commands carry the C/R value ours do not.
        command = cr == (0 if self.network else 1)
        c1 = b[2]
        if c1 & 1 == 0:
            if len(b) < 4:
                return Frame("SHORT", raw=b)
            return Frame("I", sapi, tei, command, b[3] & 1, b[3] >> 1, c1 >> 1, b[4:], b)
        if c1 & 3 == 1:
            kind = {v: k for k, v in S_CTL.items()}.get(c1, "S?")
            pf, nr = (b[3] & 1, b[3] >> 1) if len(b) >= 4 else (0, None)
            return Frame(kind, sapi, tei, command, pf, nr, None, b[4:], b)
        kind = {v: k for k, v in U_CTL.items()}.get(c1 & ~0x10, "U?")
        return Frame(kind, sapi, tei, command, (c1 >> 4) & 1, None, None, b[3:], b)


class RawPeer:
    def __init__(self, path, side="network", timeout=5.0, echo=False):
        self.codec = Codec(side)
        self.echo = echo
        deadline = time.monotonic() + timeout
        while True:
            self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
            try:
                self.sock.connect(path)
                break
            except (FileNotFoundError, ConnectionRefusedError):
                self.sock.close()
                if time.monotonic() > deadline:
                    raise
                time.sleep(0.05)
        self.buf = b""
        self.received = []

    # ---------------------------------------------------------------- line port
    def _send_line(self, ftype, payload):
        payload = bytes(payload)
        self.sock.sendall(struct.pack(">HB", 1 + len(payload), ftype) + payload)

    def line(self, up=True):
        self._send_line(LINE_STATE, b"\x00\x01" if up else b"\x40\x00")

    def send_raw(self, frame):
        if self.echo:
            print("TX", frame.hex().upper(), flush=True)
        self._send_line(DCHANNEL, frame)

    def send(self, kind, **fields):
        frame = self.codec.encode(kind, **fields)
        if self.echo:
            print("TX", kind, fields, flush=True)
        self._send_line(DCHANNEL, frame)
        return frame

    def _next_line_frame(self, timeout):
        deadline = time.monotonic() + timeout
        while True:
            if len(self.buf) >= 2:
                (n,) = struct.unpack(">H", self.buf[:2])
                if len(self.buf) >= 2 + n:
                    fr, self.buf = self.buf[2:2 + n], self.buf[2 + n:]
                    return fr[0], fr[1:]
            left = deadline - time.monotonic()
            if left <= 0:
                return None
            r, _, _ = select.select([self.sock], [], [], left)
            if not r:
                return None
            data = self.sock.recv(4096)
            if not data:
                raise EOFError("the board closed the line port")
            self.buf += data

    def recv(self, timeout=2.0):
        """The board's next LAPD frame (Frame), or None."""
        deadline = time.monotonic() + timeout
        while True:
            got = self._next_line_frame(max(0.0, deadline - time.monotonic()))
            if got is None:
                return None
            ftype, payload = got
            if ftype == DCHANNEL:
                f = self.codec.decode(payload)
                self.received.append(f)
                if self.echo:
                    print("RX", f, flush=True)
                return f

    def expect(self, kind, timeout=2.0, skip=(), **fields):
        """The next frame of the board must be of this kind with these fields
        (pf, nr, ns, command, sapi, tei); frames of the kinds in skip are
        passed over."""
        deadline = time.monotonic() + timeout
        while True:
            f = self.recv(max(0.0, deadline - time.monotonic()))
            if f is None:
                raise AssertionError(f"no {kind} {fields} from the board within {timeout} s")
            if f.kind in skip:
                continue
            if f.kind != kind:
                raise AssertionError(f"expected {kind} {fields}, got {f}")
            for k, v in fields.items():
                if getattr(f, k) != v:
                    raise AssertionError(f"expected {kind} {fields}, got {f}")
            return f

    def expect_none(self, duration=0.5):
        f = self.recv(duration)
        if f is not None:
            raise AssertionError(f"expected nothing, got {f}")

    def drain(self, duration=0.2):
        while self.recv(duration) is not None:
            pass

    def close(self):
        self.sock.close()


# ---------------------------------------------------------------- scripts

def _fields(words):
    out = {}
    for w in words:
        k, _, v = w.partition("=")
        if k == "info":
            out[k] = bytes.fromhex(v)
        elif k == "timeout":
            out[k] = float(v)
        elif k == "cmd":
            out["command"] = v == "1"
        else:
            out[k] = int(v, 0)
    return out


def run_script(peer, lines):
    """Runs script lines; raises AssertionError on the first failed expect."""
    for n, line in enumerate(lines, 1):
        line = line.split("#", 1)[0].strip()
        if not line:
            continue
        word, *rest = line.split()
        word = word.lower()
        try:
            if word == "line":
                peer.line(up=rest[0] == "up")
            elif word == "send":
                f = _fields(rest[1:])
                if "f" in f:
                    f["pf"] = f.pop("f")
                if "p" in f:
                    f["pf"] = f.pop("p")
                peer.send(rest[0], **f)
            elif word == "raw":
                peer.send_raw(bytes.fromhex(rest[0]))
            elif word == "expect":
                if rest[0].lower() == "none":
                    peer.expect_none(float(rest[1]) if len(rest) > 1 else 0.5)
                else:
                    f = _fields(rest[1:])
                    timeout = f.pop("timeout", 2.0)
                    for a, b in (("p", "pf"), ("f", "pf")):
                        if a in f:
                            f[b] = f.pop(a)
                    peer.expect(rest[0].upper(), timeout=timeout, **f)
            elif word == "sleep":
                time.sleep(float(rest[0]))
            else:
                raise ValueError(f"unknown command {word}")
        except AssertionError as e:
            raise AssertionError(f"line {n} ({line}): {e}") from None


def main(argv=None):
    ap = argparse.ArgumentParser(description="raw scripted LAPD peer on the board's line port")
    ap.add_argument("--socket", required=True, help="the board's line socket (sim.line_socket)")
    ap.add_argument("--side", default="network", choices=("network", "user"), help="this peer's side")
    ap.add_argument("script", help="script file")
    a = ap.parse_args(argv)
    peer = RawPeer(a.socket, a.side, echo=True)
    with open(a.script) as f:
        lines = f.read().splitlines()
    try:
        run_script(peer, lines)
    except AssertionError as e:
        print("FAIL", e, flush=True)
        return 1
    print("OK", flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
