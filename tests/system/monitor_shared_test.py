"""The monitor commands both personalities share, end to end: the board on the
simulated board, Debian's telnet in tmux logged into its monitor.

On loopback: "fault file" then "fault view" shows the reset record; "ping" on
the simulated board is recorded and finds no ARP answer; "sys" goes to the
program stand-ins; "reset" stops the watchdog pulses and the simulated board
resets with its reset status.

In network namespaces made here (the board's end of a veth pair named eth0,
the Linux kernel behind the other end at 10.1.1.1): "ping" gets the kernel's
replies, and "ping -c-1" runs until Ctrl-C is typed in telnet, after which
the monitor answers again.
"""
import os
import re
import shutil
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from e1sys import RESET_EXIT_STATUS, Board, NetnsBoard, netns_available, run  # noqa: E402

REMOTE_PW = "tel7net"
MONITOR_PW = "monqz"
PEER_IP = "10.1.1.1"
RESET_RECORD = r"=== Reset by application \(upgrade, reset cmd or watchdog\) : \d{8} \d{1,2}:\d{1,2}:\d{1,2}"


def sh(*cmd, check=True):
    return subprocess.run(cmd, check=check, capture_output=True, text=True)


class Telnet:
    """Debian's telnet in a tmux session of its own; prefix runs it elsewhere
    (inside a network namespace)."""

    def __init__(self, board, addr, port, prefix=()):
        self.board = board
        self.sock = os.path.join(board.dir, "tmux.sock")
        cmd = " ".join(list(prefix) + ["telnet", addr, str(port)])
        # The listener opens once its thread runs: a refused connection ends
        # telnet and its session, and is tried again.
        for _ in range(50):
            r = self.tmux("new-session", "-d", "-x", "160", "-y", "50", cmd)
            assert r.returncode == 0, r.stderr
            end = time.monotonic() + 5
            while time.monotonic() < end and "Welcome to KARN" not in self.screen():
                if self.tmux("has-session").returncode != 0:
                    break
                board._read(0.1)
            if "Welcome to KARN" in self.screen():
                return
            self.tmux("kill-server")
            board._read(0.2)
        raise AssertionError(f"telnet never connected; board output:\n{board.output}")

    def tmux(self, *args):
        return subprocess.run(["tmux", "-S", self.sock] + list(args), capture_output=True, text=True)

    def screen(self):
        return self.tmux("capture-pane", "-p", "-S", "-2000").stdout

    def expect(self, pattern, timeout=10.0, count=1):
        """Waits until the screen holds pattern count times; returns the screen."""
        end = time.monotonic() + timeout
        while True:
            s = self.screen()
            if len(re.findall(pattern, s)) >= count:
                return s
            if time.monotonic() > end:
                raise AssertionError(f"telnet never showed {pattern!r} x{count}; screen:\n{s}\n"
                                     f"board output:\n{self.board.output}")
            if self.board.proc.poll() is not None:
                raise AssertionError(f"board ended ({self.board.proc.returncode}); screen:\n{s}")
            self.board._read(0.1)  # keeps the board's output flowing

    def keys(self, text, enter=True):
        self.tmux("send-keys", "-t", "0", "-l", text)
        if enter:
            self.tmux("send-keys", "-t", "0", "Enter")

    def ctrl_c(self):
        self.tmux("send-keys", "-t", "0", "C-c")

    def login_monitor(self):
        self.keys("")
        self.expect(r"ENTER PASSWORD:")
        self.keys(REMOTE_PW)
        self.expect(r"You are accepted!")
        self.keys("")
        self.expect(r"You are on PORT01\s*\n\s*ENTER PASSWORD:")
        self.keys(MONITOR_PW)
        self.expect(r"mon>")

    def close(self):
        self.tmux("kill-server")


def settings(**extra):
    s = {"sim.board_id": 1, "remote_password_1": REMOTE_PW, "monitor_password": MONITOR_PW}
    s.update(extra)
    return s


def test_fault_log_ping_sys_and_reset_on_the_simulated_board():
    with Board(settings=settings(**{"sim.watchdog_ms": 1500})) as b:
        b.expect(r"[\r\n]monitor_task")
        t = Telnet(b, b.settings["console.listen_addr"], b.settings["console.tcp_port"])
        try:
            t.login_monitor()
            t.keys("fault view")
            t.expect(r"No file to show : Fault not generated")
            t.keys("fault file")
            t.keys("fault file")
            t.keys("fault view")
            t.expect(RESET_RECORD, count=2)
            log = os.path.join(b.dir, "fault_log.txt")
            with open(log, "rb") as f:
                assert len(re.findall(b"\n" + RESET_RECORD.encode() + b" \r\n", f.read())) == 2

            t.keys("ping 10.1.1.1")
            t.expect(r" ping, failure\(-4\)", count=3)
            assert b.command_log().count("net_ping eth0 10.1.1.1 500 0") == 3, b.command_log()
            t.keys("sys ping -c 9 10.1.1.1")
            t.expect(r"mon> sys ping -c 9 10\.1\.1\.1\s*\n(.*\n)*.*mon>")
            assert "ping -c 3 10.1.1.1" in b.command_log(), b.command_log()
            t.keys("sys sh")
            t.expect(r"you can't run the shell command in remote maintenance!")
            # Ctrl-C at the prompt: the command error, and telnet shows what follows.
            t.ctrl_c()
            t.expect(r"<-- command error")
            t.keys("no1d")
            t.expect(r"no1d changed to TRUE")

            # The watchdog pulses stop; the simulated board resets after its time-out.
            t.keys("reset")
            t.expect(r"RB_AUTOBOOT")
            assert b.wait_exit(timeout=15) == RESET_EXIT_STATUS, b.output
            assert "simulated board reset: watchdog not pulsed" in b.output, b.output
            with open(log, "rb") as f:
                assert len(re.findall(b"\n" + RESET_RECORD.encode() + b" \r\n", f.read())) == 3
        finally:
            t.close()


def test_ping_gets_the_kernel_peers_replies_and_ctrl_c_in_telnet_ends_it():
    if not netns_available():
        print("skip: no network namespaces here")
        return
    board_ns, peer_ns = f"e1pb{os.getpid()}", f"e1pp{os.getpid()}"
    try:
        for ns in (board_ns, peer_ns):
            sh("ip", "netns", "add", ns)
            sh("ip", "-n", ns, "link", "set", "lo", "up")
        # Made inside the board's namespace: the veth never touches the host's.
        sh("ip", "-n", board_ns, "link", "add", "eth0", "type", "veth", "peer", "name", "peer0", "netns", peer_ns)
        sh("ip", "-n", peer_ns, "addr", "add", PEER_IP + "/24", "dev", "peer0")
        sh("ip", "-n", peer_ns, "link", "set", "peer0", "up")
        # Slot 2: the board sets itself up as 10.1.1.3 (ifconfig, route, for real).
        s = settings(**{"sim.run_net_commands": 1, "sim.slot": 2, "console.listen_addr": "127.0.0.1",
                        "sim.watchdog_ms": 3000})
        with NetnsBoard(board_ns, settings=s) as b:
            b.expect(r"[\r\n]monitor_task")
            t = Telnet(b, "127.0.0.1", b.settings["console.tcp_port"], prefix=("ip", "netns", "exec", board_ns))
            try:
                t.login_monitor()
                t.keys("ping 10.1.1.1")
                t.expect(r" ping, reply from 10\.1\.1\.1", count=3)
                assert not any(line.startswith("net_ping") for line in b.command_log()), b.command_log()

                t.keys("ping -c-1 10.1.1.1")
                t.expect(r" ping, reply from 10\.1\.1\.1", count=6, timeout=15)
                t.ctrl_c()
                # The monitor prompts again and answers: telnet shows output
                # again once its timing mark has been answered.
                t.keys("no1d")
                s = t.expect(r"no1d changed to TRUE", timeout=15)
                replies = len(re.findall(r"reply from", s))
                time.sleep(2.5)
                assert len(re.findall(r"reply from", t.screen())) == replies, t.screen()
                assert b.proc.poll() is None, b.output
            finally:
                t.close()
    finally:
        for ns in (board_ns, peer_ns):
            sh("ip", "netns", "del", ns, check=False)


if __name__ == "__main__":
    if not shutil.which("telnet") or not shutil.which("tmux"):
        print("telnet or tmux missing: run scripts/setup-deps.sh")
        sys.exit(1)
    run([test_fault_log_ping_sys_and_reset_on_the_simulated_board,
         test_ping_gets_the_kernel_peers_replies_and_ctrl_c_in_telnet_ends_it])
