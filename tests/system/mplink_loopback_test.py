"""MP link on loopback: the board (PRI and R2 identity) and the MP simulator
as separate processes on addresses of their own (net.board_addr,
net.mp_addr). The board announces, registers, answers status and keeps alive.
When the machine has no network namespaces this test also lets the MP fall
silent and follows the keep-alive watch to the watchdog reset (otherwise the
namespace test does that, with the same real timings; E1_MPLINK_LOOPBACK_FULL=1
runs it here too)."""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from e1sys import Board, run  # noqa: E402
from mplink_sys import PULSE_LOG, MpProc, register_and_keep_alive, run_parallel, silent_until_reset  # noqa: E402
from mplink_netns_test import netns_available  # noqa: E402

# ctest-timeout: 1800


def loopback_pair(n):
    base = 1 + (os.getpid() % 120) * 2 + n
    return f"127.77.{base}.1", f"127.77.{base}.2"


def scenario(board_id, rack, slot, dev_id, n, full):
    board_ip, mp_ip = loopback_pair(n)

    def body():
        settings = {"sim.board_id": board_id, "sim.rack": rack, "sim.slot": slot,
                    "net.board_addr": board_ip, "net.mp_addr": mp_ip, "sim.watchdog_ms": 1000,
                    "sim.pulse_log": PULSE_LOG}
        with Board(settings=settings) as b:
            mp = MpProc(mp_ip, board_ip, config=b.config)
            try:
                plan_ip = f"10.1.1.{6 * rack + slot + 1}"
                register_and_keep_alive(mp, dev_id, plan_ip)
                assert f"ifconfig eth0 {plan_ip} netmask 255.255.255.0" in b.command_log()
                assert "route add default gw 10.1.1.254" in b.command_log()
                assert b.proc.poll() is None
                if full:
                    silent_until_reset(mp, b, os.path.join(b.dir, "fault_log.txt"))
            finally:
                mp.close()
    return body


def test_both_boards_register_and_keep_alive_on_loopback():
    full = not netns_available() or os.environ.get("E1_MPLINK_LOOPBACK_FULL") == "1"
    run_parallel(scenario(1, 0, 2, "2901", 0, full), scenario(0, 1, 2, "2c01", 1, full))


if __name__ == "__main__":
    run([test_both_boards_register_and_keep_alive_on_loopback])
