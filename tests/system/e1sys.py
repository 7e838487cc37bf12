"""Helpers for whole-board system tests: a private settings file in a
temporary directory, the board started on the simulated board, its output
watched with time-outs.

    with Board(settings={"sim.board_id": 0}) as b:
        b.expect(r"-> Start R2LUMO")
"""
import os
import re
import select
import shutil
import signal
import socket
import struct
import subprocess
import tempfile
import time

E1BOARD = os.environ.get("E1BOARD", "build/e1board")
SOURCE_DIR = os.environ.get("E1_SOURCE_DIR", ".")
BUILD_DIR = os.environ.get("E1_BUILD_DIR", "build")

RESET_EXIT_STATUS = 86


def unique_ipc_offset():
    # Spread tests over the key space; each test also gets its own IPC
    # namespace where it can.
    return 0x100000 + (os.getpid() % 0x4000) * 0x400


def free_tcp_port(addr="127.0.0.1"):
    """A loopback TCP port nobody holds right now."""
    s = socket.socket()
    s.bind((addr, 0))
    port = s.getsockname()[1]
    s.close()
    return port


def can_unshare_ipc():
    return os.geteuid() == 0 and shutil.which("unshare") is not None


_boards_made = 0


def own_loopback_pair():
    """Loopback addresses of a board of this test's own: its own and the MP's."""
    global _boards_made
    _boards_made += 1
    net = 2 + os.getpid() % 200
    return f"127.{net}.{_boards_made % 250}.1", f"127.{net}.{_boards_made % 250}.2"


def isolate():
    """Runs the calling test file again in network and IPC namespaces of its
    own, loopback up, where the system allows it (root): nothing the board
    does reaches the host's network or meets a test running beside it."""
    if os.environ.get("E1_SYSTEM_TEST_NS") == "1" or os.geteuid() != 0 or not shutil.which("unshare"):
        return
    if subprocess.run(["unshare", "--net", "--ipc", "ip", "link", "set", "lo", "up"],
                      capture_output=True).returncode != 0:
        return
    env = dict(os.environ, E1_SYSTEM_TEST_NS="1")
    import sys
    script = os.path.abspath(sys.argv[0])
    os.execvpe("unshare", ["unshare", "--net", "--ipc", "sh", "-c", 'ip link set lo up && exec "$0" "$@"',
                           sys.executable, script] + sys.argv[1:], env)


class Board:
    def __init__(self, settings=None, args=None, own_ipc_namespace=True, console_pty=False):
        self.dir = tempfile.mkdtemp(prefix="e1sys-")
        # Never the host's own /dev/console: no serial console, or a pty of our own.
        self.pty_master = None
        console = ""
        if console_pty:
            self.pty_master, slave = os.openpty()
            console = os.ttyname(slave)
            os.close(slave)
            os.set_blocking(self.pty_master, False)
        own_addr, mp_addr = own_loopback_pair()
        self.settings = {
            "console.device": console,
            "console.listen_addr": own_addr,
            "net.board_addr": own_addr,
            "net.mp_addr": mp_addr,
            "console.tcp_port": free_tcp_port(own_addr),
            "fs_root": self.dir,
            "ipc_key_offset": unique_ipc_offset(),
            "sim.line_socket": os.path.join(self.dir, "line.sock"),
            "sim.command_log": os.path.join(self.dir, "commands.log"),
            "sim.bootenv_file": os.path.join(self.dir, "bootenv"),
            "sim.watchdog_ms": 3000,
        }
        if (settings or {}).get("sim.run_net_commands") == 1:
            # Its real inner addresses, inside a namespace the test made.
            del self.settings["net.board_addr"], self.settings["net.mp_addr"]
        self.settings.update(settings or {})
        self.config = os.path.join(self.dir, "e1board.conf")
        self.args = args
        self.own_ipc = own_ipc_namespace and can_unshare_ipc()
        self.proc = None
        self.output = ""

    def write_config(self, extra_text=""):
        with open(self.config, "w") as f:
            for k, v in self.settings.items():
                f.write(f"{k} = {v}\n" if v != "" else f"{k} =\n")
            f.write(extra_text)
        os.chmod(self.config, 0o600)

    def start(self, extra_text=""):
        self.write_config(extra_text)
        cmd = [E1BOARD, "--sim", "--config", self.config] if self.args is None else [E1BOARD] + self.args
        if self.own_ipc:
            cmd = ["unshare", "--ipc"] + cmd
        self.proc = subprocess.Popen(cmd, cwd=self.dir, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                     stderr=subprocess.STDOUT)
        os.set_blocking(self.proc.stdout.fileno(), False)
        return self

    def _read(self, timeout):
        r, _, _ = select.select([self.proc.stdout], [], [], timeout)
        if not r:
            return False
        data = self.proc.stdout.read()
        if not data:
            return None  # end of output
        self.output += data.decode("latin-1")
        return True

    def expect(self, pattern, timeout=10.0, start=0):
        """Waits until the output (from offset start) matches; returns the match."""
        rx = re.compile(pattern)
        deadline = time.monotonic() + timeout
        while True:
            m = rx.search(self.output, start)
            if m:
                return m
            left = deadline - time.monotonic()
            if left <= 0:
                raise AssertionError(f"timed out waiting for {pattern!r}; output so far:\n{self.output}")
            if self._read(min(left, 0.2)) is None:
                m = rx.search(self.output, start)
                if m:
                    return m
                raise AssertionError(f"board ended before {pattern!r}; output:\n{self.output}")

    def wait_exit(self, timeout=10.0):
        deadline = time.monotonic() + timeout
        while self.proc.poll() is None and time.monotonic() < deadline:
            self._read(0.1)
        while self._read(0) is True:
            pass
        if self.proc.poll() is None:
            raise AssertionError(f"board still running after {timeout} s; output:\n{self.output}")
        return self.proc.returncode

    def signal(self, sig):
        # With unshare the board is exec'ed in place, so this is the board itself.
        self.proc.send_signal(sig)

    def stop(self):
        if self.proc and self.proc.poll() is None:
            self.proc.send_signal(signal.SIGKILL)
            self.proc.wait()
        if self.proc:
            self.proc.stdout.close()
        if self.pty_master is not None:
            os.close(self.pty_master)
            self.pty_master = None

    def command_log(self):
        try:
            with open(self.settings["sim.command_log"]) as f:
                return f.read().splitlines()
        except FileNotFoundError:
            return []

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.stop()
        shutil.rmtree(self.dir, ignore_errors=True)
        return False



def netns_available():
    """Named network namespaces can be made here (root, ip, ifconfig, route)."""
    if os.geteuid() != 0 or not shutil.which("ip") or not shutil.which("ifconfig") or not shutil.which("route"):
        return False
    name = f"e1probe{os.getpid()}"
    ok = subprocess.run(["ip", "netns", "add", name], capture_output=True).returncode == 0
    if ok:
        subprocess.run(["ip", "netns", "del", name], capture_output=True)
    return ok


class NetnsBoard(Board):
    """The board process inside a network namespace (and an IPC namespace of its own)."""

    def __init__(self, ns, **kw):
        super().__init__(**kw)
        self.ns = ns

    def start(self, extra_text=""):
        self.write_config(extra_text)
        cmd = ["ip", "netns", "exec", self.ns, "unshare", "--ipc", E1BOARD, "--sim", "--config", self.config]
        self.proc = subprocess.Popen(cmd, cwd=self.dir, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                     stderr=subprocess.STDOUT)
        os.set_blocking(self.proc.stdout.fileno(), False)
        return self

# ---------------------------------------------------------------- line port
# The framing of sim/LINE_PORT.md, written from the description: u16 length
# (big-endian, type + payload), u8 type, payload.
DCHANNEL, CAS, LINE_STATE, R2_TONE, DTMF, BDATA = 0x01, 0x02, 0x03, 0x04, 0x05, 0x06
MAX_LENGTH = 2049


def line_frame(ftype, payload=b""):
    payload = bytes(payload)
    return struct.pack(">HB", 1 + len(payload), ftype) + payload


class LinePeer:
    """The far end on the board's line port."""

    def __init__(self, path, timeout=5.0):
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

    def send(self, ftype, payload=b""):
        self.sock.sendall(line_frame(ftype, payload))

    def send_raw(self, data):
        self.sock.sendall(data)

    def recv(self, timeout=5.0):
        """The next (type, payload), or None on time-out; raises EOFError when the board closed."""
        deadline = time.monotonic() + timeout
        while True:
            if len(self.buf) >= 2:
                (length,) = struct.unpack(">H", self.buf[:2])
                if len(self.buf) >= 2 + length:
                    frame, self.buf = self.buf[2:2 + length], self.buf[2 + length:]
                    return frame[0], frame[1:]
            left = deadline - time.monotonic()
            if left <= 0:
                return None
            r, _, _ = select.select([self.sock], [], [], left)
            if not r:
                return None
            data = self.sock.recv(4096)
            if not data:
                raise EOFError("board closed the line port")
            self.buf += data

    def closed_by_board(self, timeout=5.0):
        r, _, _ = select.select([self.sock], [], [], timeout)
        return bool(r) and self.sock.recv(1) == b""

    def close(self):
        self.sock.close()


def run(tests):
    """Runs the test functions in order; exits non-zero on the first failure."""
    import sys
    import traceback
    isolate()
    failed = 0
    for t in tests:
        try:
            t()
            print(f"ok   {t.__name__}")
        except Exception:
            failed += 1
            print(f"FAIL {t.__name__}")
            traceback.print_exc()
    sys.exit(1 if failed else 0)
