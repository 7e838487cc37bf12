"""MP link in network namespaces made here: per board a pair of namespaces
joined by a veth pair, the board's end named eth0, the MP simulator at the
board's built-in MP address (10.1.1.1) in the other. The board sets its inner
address up for real (ifconfig, route), announces, registers, answers status
and keeps alive; when the MP falls silent the board goes through the
keep-alive watch (real timings: 17500 passes) to its watchdog reset, the
fault-log reset record written first. PRI and R2 run side by side. Nothing
leaves the namespaces: the veth pair is their only link."""
import os
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from e1sys import NetnsBoard, netns_available, run  # noqa: E402
from mplink_sys import PULSE_LOG, MpProc, register_and_keep_alive, run_parallel, silent_until_reset  # noqa: E402

# ctest-timeout: 1800

MP_IP = "10.1.1.1"


def sh(*cmd, check=True):
    return subprocess.run(cmd, check=check, capture_output=True, text=True)


class NetnsPair:
    """Board namespace (eth0) and MP namespace (mp0 at 10.1.1.1/24), joined by a veth pair."""

    def __init__(self, tag):
        self.board_ns = f"e1b{tag}{os.getpid()}"
        self.mp_ns = f"e1m{tag}{os.getpid()}"

    def __enter__(self):
        for ns in (self.board_ns, self.mp_ns):
            sh("ip", "netns", "add", ns)
            sh("ip", "-n", ns, "link", "set", "lo", "up")
        # Created inside the board's namespace: the veth never touches the host's.
        sh("ip", "-n", self.board_ns, "link", "add", "eth0", "type", "veth", "peer", "name", "mp0",
           "netns", self.mp_ns)
        sh("ip", "-n", self.mp_ns, "addr", "add", MP_IP + "/24", "dev", "mp0")
        sh("ip", "-n", self.mp_ns, "link", "set", "mp0", "up")
        return self

    def __exit__(self, *exc):
        for ns in (self.board_ns, self.mp_ns):
            sh("ip", "netns", "del", ns, check=False)
        return False

    def in_board(self, *cmd):
        return sh("ip", "netns", "exec", self.board_ns, *cmd, check=False).stdout


def scenario(tag, board_id, rack, slot, dev_id):
    board_ip = f"10.1.1.{6 * rack + slot + 1}"

    def body():
        with NetnsPair(tag) as pair:
            settings = {"sim.board_id": board_id, "sim.rack": rack, "sim.slot": slot,
                        "sim.run_net_commands": 1, "sim.watchdog_ms": 1000,
                        "sim.pulse_log": PULSE_LOG,
                        "console.listen_addr": "127.0.0.1"}
            with NetnsBoard(pair.board_ns, settings=settings) as b:
                mp = MpProc(MP_IP, board_ip, config=b.config, prefix=("ip", "netns", "exec", pair.mp_ns))
                try:
                    register_and_keep_alive(mp, dev_id, board_ip)
                    addr = pair.in_board("ip", "-4", "addr", "show", "dev", "eth0")
                    assert f"inet {board_ip}/24" in addr, addr
                    routes = pair.in_board("ip", "-4", "route")
                    assert "default via 10.1.1.254 dev eth0" in routes, routes
                    silent_until_reset(mp, b, os.path.join(b.dir, "fault_log.txt"))
                finally:
                    mp.close()
    return body


def test_both_boards_in_namespaces_register_keep_alive_and_reset_when_the_mp_falls_silent():
    if not netns_available():
        print("skip: no network namespaces here (the loopback test runs the whole scenario)")
        return
    run_parallel(scenario("p", 1, 0, 2, "2901"), scenario("r", 0, 1, 2, "2c01"))


if __name__ == "__main__":
    run([test_both_boards_in_namespaces_register_keep_alive_and_reset_when_the_mp_falls_silent])
