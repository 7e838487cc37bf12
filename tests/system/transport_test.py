# ctest-timeout: 400
"""The packet transport on loopback: the board side (pt_echo: the real
transport threads and a numbered-message application) and the MP simulator as
separate processes. 1000 reliable messages each way with 20% loss in both
directions, duplicates, reordering, damage and delay: every message arrives
exactly once and in order, and the run ends by itself within a bounded time.

Loss is capped at three failed attempts (dropped or damaged copies of a packet
or of its ACK) per packet, so that the transport's five sends always suffice;
beyond that cap the transport gives a packet up by design."""
import os
import shutil
import subprocess
import sys
import time

from e1sys import BUILD_DIR, SOURCE_DIR, can_unshare_ipc, run, unique_ipc_offset

sys.path.insert(0, os.path.join(SOURCE_DIR, "tools", "mpsim"))
from mpsim import transport as tp  # noqa: E402

COUNT = int(os.environ.get("PT_LOSS_COUNT", "1000"))
BOUND_S = 330


def addresses():
    # A loopback pair of its own, so parallel tests never share a port.
    a, b = 1 + os.getpid() % 250, 1 + (os.getpid() // 250) % 250
    return f"127.{a}.{b}.1", f"127.{a}.{b}.2"


def write_config(path, board, mp):
    # Masks and seeds other than the defaults: both ends must read this file.
    with open(path, "w") as f:
        f.write(f"net.board_addr = {board}\nnet.mp_addr = {mp}\n"
                f"ipc_key_offset = {unique_ipc_offset()}\n"
                "transport.maa_or_f = 0x1002\ntransport.maa_and_f = 0xBFEF\n"
                "transport.maa_or_g = 0x0840\ntransport.maa_and_g = 0x7DFE\n"
                "transport.seed_ack = 0x13572468\ntransport.seed_peer = 99\ntransport.seed_type4 = 7\n")


def number_of(payload):
    return int.from_bytes(payload[11:15], "big") if len(payload) == 15 and payload[6] == 0x40 else None


def numbered(n):
    return bytes([0, 0, 0, 0, 0, 2, 0x40, 0, 6, 0x7E, 4]) + n.to_bytes(4, "big")


def test_thousand_each_way_under_loss():
    import tempfile
    tmp = tempfile.mkdtemp(prefix="e1transport-")
    board, mp = addresses()
    conf = os.path.join(tmp, "e1board.conf")
    write_config(conf, board, mp)
    exe = os.path.join(BUILD_DIR, "tests", "system", "pt_echo")
    cmd = [exe, "--config", conf, "--count", str(COUNT), "--deadline", str(BOUND_S - 20)]
    if can_unshare_ipc():
        cmd = ["unshare", "--ipc"] + cmd
    sim = tp.Transport(local_addr=mp, board=(board, tp.UDP_PORT), keys=tp.Keys.from_file(conf),
                       rng_seed=os.getpid(), max_fail=3)
    for imp in (sim.tx, sim.rx):
        imp.drop, imp.dup, imp.reorder, imp.corrupt, imp.delay_ms = 0.2, 0.05, 0.05, 0.02, 1
    proc = subprocess.Popen(cmd, cwd=tmp, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    try:
        early = []
        while True:
            line = proc.stdout.readline()
            assert line, f"board ended before it was ready: {early}"
            if line.strip() == "READY":
                break
            early.append(line.rstrip())
        # Where the system refuses the threads' priority, one line says so.
        assert len([t for t in early if "scheduling priority" in t]) in (0, 1), early
        start = time.monotonic()
        sim.start()
        for n in range(COUNT):
            sim.send(numbered(n))
        got = []
        while len(got) < COUNT and time.monotonic() - start < BOUND_S:
            m = sim.recv(timeout=1.0)
            if m is None:
                assert proc.poll() is None or len(got) == COUNT, f"board ended early: {proc.stdout.read()}"
                continue
            n = number_of(m.payload)
            assert n is not None, m
            got.append(n)
        bad = next((i for i, v in enumerate(got) if v != i), None)
        assert bad is None, f"board to MP: {len(got)} messages, wrong from {bad}: {got[max(0, bad - 3):bad + 5]}"
        while not sim.idle() and time.monotonic() - start < BOUND_S:
            time.sleep(0.05)
        rc = proc.wait(timeout=max(1, BOUND_S - (time.monotonic() - start)))
        out = proc.stdout.read()
        print(out.strip())
        print(" ".join(f"{k}={v}" for k, v in sorted(sim.stats.items())))
        print(f"elapsed {time.monotonic() - start:.1f} s")
        assert rc == 0, out
        assert f"rx={COUNT} out_of_order=0 repeated=0" in out, out
        assert sim.stats["given-up"] == 0 and sim.stats["acked"] == COUNT, sim.stats
        # The impairments did happen, in both directions.
        for k in ("tx-dropped", "rx-dropped", "tx-duplicated", "rx-duplicated", "tx-reordered",
                  "rx-reordered", "rx-duplicate", "naks-sent", "naks-rx"):
            assert sim.stats[k] > 0, k
    finally:
        sim.close()
        if proc.poll() is None:
            proc.kill()
            proc.wait()
        shutil.rmtree(tmp, ignore_errors=True)


if __name__ == "__main__":
    run([test_thousand_each_way_under_loss])
