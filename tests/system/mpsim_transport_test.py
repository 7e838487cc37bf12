"""The MP simulator's transport on its own and through its command line:
its resend schedule and give-up, its duplicate rule and NAK, and the CLI
against the board side of the transport (pt_echo)."""
import os
import shutil
import socket
import struct
import subprocess
import sys
import tempfile
import time

from e1sys import BUILD_DIR, SOURCE_DIR, can_unshare_ipc, run, unique_ipc_offset

MPSIM_DIR = os.path.join(SOURCE_DIR, "tools", "mpsim")
sys.path.insert(0, MPSIM_DIR)
from mpsim import transport as tp  # noqa: E402


def pair():
    a, b = 1 + os.getpid() % 250, 1 + (os.getpid() // 250) % 250
    return f"127.{b}.{a}.1", f"127.{b}.{a}.2"


# The kernel's receive time of each datagram (CLOCK_REALTIME): the gaps between
# copies as sent, whatever this thread's own scheduling delays.
SO_TIMESTAMPNS = getattr(socket, "SO_TIMESTAMPNS", 35)
TIMESPEC = struct.Struct("@ll")


def recv_stamped(sock):
    data, anc, _, _ = sock.recvmsg(2048, socket.CMSG_SPACE(TIMESPEC.size))
    for level, kind, raw in anc:
        if level == socket.SOL_SOCKET and kind == SO_TIMESTAMPNS:
            sec, nsec = TIMESPEC.unpack(raw[:TIMESPEC.size])
            return data, sec + nsec / 1e9
    raise AssertionError("no receive time on the datagram")


def test_resend_schedule_and_give_up():
    board, mp = pair()
    silent = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    silent.setsockopt(socket.SOL_SOCKET, SO_TIMESTAMPNS, 1)
    silent.bind((board, 0))
    silent.settimeout(0.05)
    done = []
    with tp.Transport(local_addr=mp, local_port=0, board=silent.getsockname()) as sim:
        t0 = time.time()
        sim.send(b"\x00\x00\x00\x00\x00\x02\x40\x00\x00", on_done=lambda r: done.append((r, time.time())))
        times, copies = [], set()
        # Until the give-up (a generous bound: each wait only starts when the
        # copy before it went out), then long enough for a copy too many.
        deadline, after = time.monotonic() + 30, None
        while time.monotonic() < (after or deadline):
            if done and after is None:
                after = time.monotonic() + 0.5
            try:
                data, t = recv_stamped(silent)
            except socket.timeout:
                continue
            times.append(t)
            copies.add(data)
        assert [r for r, _ in done] == ["given-up"], done
        assert len(copies) == 1, "every resend is the same packet"
        assert len(times) == 5, times
        # Each wait in its order, never early; late only by what a loaded
        # machine's scheduler costs.
        gaps = [(times[0] - t0) * 1000] + [(b - a) * 1000 for a, b in zip(times, times[1:])] + \
            [(done[0][1] - times[-1]) * 1000]
        for got, want in zip(gaps, (0, 200, 160, 170, 180, 190)):
            assert want - 5 <= got <= want + 2000, gaps
    silent.close()


def test_duplicates_acked_and_dropped_damage_naked():
    board, mp = pair()
    peer = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    peer.bind((board, 0))
    peer.settimeout(1.0)
    keys = tp.Keys()
    with tp.Transport(local_addr=mp, local_port=0, board=peer.getsockname()) as sim:
        pkt = tp.build_packet(tp.Header(kind=tp.KIND_BOARD, type=tp.TYPE_BOARD_DATA, flags=tp.FLAG_RELIABLE,
                                        seq=77), b"hello", board, keys)
        for _ in range(2):
            peer.sendto(pkt, sim.local)
        answers = [tp.Header.parse(peer.recvfrom(64)[0]) for _ in range(2)]
        assert all(a.type == tp.TYPE_ACK and a.flags == tp.FLAG_ACK and a.ack_seq == 77 for a in answers)
        assert sim.recv(1.0).payload == b"hello"
        assert sim.recv(0.3) is None, "the repeat is not delivered"
        bad = bytearray(pkt)
        bad[-1] ^= 1
        peer.sendto(bytes(bad), sim.local)
        nak = tp.Header.parse(peer.recvfrom(64)[0])
        assert nak.flags == tp.FLAG_NAK and nak.ack_seq == 77, nak
    peer.close()


def test_command_line_against_the_board():
    board, mp = pair()
    tmp = tempfile.mkdtemp(prefix="e1mpsim-")
    conf = os.path.join(tmp, "e1board.conf")
    with open(conf, "w") as f:
        f.write(f"net.board_addr = {board}\nnet.mp_addr = {mp}\nipc_key_offset = {unique_ipc_offset()}\n"
                "transport.maa_or_g = 0x0842\n")
    cmd = [os.path.join(BUILD_DIR, "tests", "system", "pt_echo"), "--config", conf, "--count", "3",
           "--deadline", "30"]
    if can_unshare_ipc():
        cmd = ["unshare", "--ipc"] + cmd
    # Each end listens before the other sends: a loaded machine can take longer
    # to start either than the far end's whole resend schedule.
    cli = subprocess.Popen([sys.executable, "-m", "mpsim", "transport", "--config", conf, "--local", mp,
                            "--board", board, "--rx-drop", "0.3", "--seed", "5", "--max-fail", "2"],
                           cwd=MPSIM_DIR, stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
    echo = None
    try:
        banner = cli.stdout.readline()
        assert banner.startswith("mpsim transport on "), banner
        echo = subprocess.Popen(cmd, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        early = []
        while not early or early[-1] not in ("READY\n", ""):
            early.append(echo.stdout.readline())
        assert early[-1] == "READY\n", "".join(early)
        for n in range(3):
            cli.stdin.write("send " + (bytes([0, 0, 0, 0, 0, 2, 0x40, 0, 6, 0x7E, 4]) + n.to_bytes(4, "big")).hex()
                            + "\n")
        cli.stdin.flush()
        assert echo.wait(timeout=30) == 0, echo.stdout.read()
        out = echo.stdout.read()
        assert "rx=3 out_of_order=0 repeated=0" in out, out
        cli.stdin.write("stats\nquit\n")
        cli.stdin.flush()
        text = banner + cli.communicate(timeout=30)[0]
        msgs = [line for line in text.splitlines() if line.startswith("MSG ")]
        assert [m.split()[-1][-8:] for m in msgs] == ["00000000", "00000001", "00000002"], text
        assert "acked=3" in text, text
    finally:
        for p in (echo, cli):
            if p is not None and p.poll() is None:
                p.kill()
                p.wait()
        shutil.rmtree(tmp, ignore_errors=True)


if __name__ == "__main__":
    run([test_resend_schedule_and_give_up, test_duplicates_acked_and_dropped_damage_naked,
         test_command_line_against_the_board])
