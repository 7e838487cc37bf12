"""Maintenance consoles end to end: the board on the simulated board with a
pseudo-terminal as its serial console, and Debian's telnet client driven in
tmux on 127.0.0.1:5003 inside a network namespace of the test's own (a
loopback address of its own on hosts where that cannot be made).

Greeting, both prompts, passwords never visible on the operator's screen,
trace text on the logged-in connection, monitor mode on TCP and on the
serial console.
"""
import ctypes
import os
import re
import select
import shutil
import subprocess
import sys
import tempfile
import time

E1BOARD = os.path.abspath(os.environ.get("E1BOARD", "build/e1board"))
REMOTE_PW = "tel7net"
MONITOR_PW = "monqz"
CONSOLE_OUT_QKEY = 12290
IPC_OFFSET = 0x310000
IPC_NOWAIT = 0o4000


def in_own_namespaces():
    return os.environ.get("E1_CONSOLE_TEST_NS") == "1"


def reexec_in_namespaces():
    """Runs this file again in new network and IPC namespaces when possible."""
    if in_own_namespaces() or os.geteuid() != 0 or not shutil.which("unshare"):
        return
    if subprocess.run(["unshare", "--net", "--ipc", "true"], capture_output=True).returncode != 0:
        return
    env = dict(os.environ, E1_CONSOLE_TEST_NS="1")
    os.execvpe("unshare", ["unshare", "--net", "--ipc", sys.executable, os.path.abspath(__file__)], env)


class Console:
    def __init__(self, board_id=1):
        self.dir = tempfile.mkdtemp(prefix="e1console-")
        if in_own_namespaces():
            subprocess.run(["ip", "link", "set", "lo", "up"], check=True)
            self.addr = "127.0.0.1"
        else:
            self.addr = "127.0.0.61"
        self.master, slave = os.openpty()
        self.slave_path = os.ttyname(slave)
        conf = os.path.join(self.dir, "e1board.conf")
        settings = {
            "fs_root": self.dir,
            "ipc_key_offset": IPC_OFFSET,
            "sim.board_id": board_id,
            "sim.line_socket": os.path.join(self.dir, "line.sock"),
            "sim.command_log": os.path.join(self.dir, "commands.log"),
            "sim.bootenv_file": os.path.join(self.dir, "bootenv"),
            "console.device": self.slave_path,
            "console.listen_addr": "" if in_own_namespaces() else self.addr,
            # The board and the MP on loopback too, even outside a namespace.
            "net.board_addr": self.addr,
            "net.mp_addr": "127.0.0.62",
            "remote_password_1": REMOTE_PW,
            "monitor_password": MONITOR_PW,
        }
        with open(conf, "w") as f:
            for k, v in settings.items():
                f.write(f"{k} = {v}\n")
        os.chmod(conf, 0o600)
        # The console is the board's standard input and output, as on the board.
        self.proc = subprocess.Popen([E1BOARD, "--sim", "--config", conf], cwd=self.dir, stdin=slave,
                                     stdout=slave, stderr=open(os.path.join(self.dir, "stderr.log"), "w"))
        os.close(slave)
        self.serial = ""
        self.tmux_sock = os.path.join(self.dir, "tmux.sock")
        self.tmux_started = False

    # ---- serial console (pty master) ----
    def read_serial(self, timeout):
        end = time.monotonic() + timeout
        while True:
            left = end - time.monotonic()
            if left <= 0:
                return
            r, _, _ = select.select([self.master], [], [], min(left, 0.1))
            if r:
                try:
                    data = os.read(self.master, 65536)
                except OSError:
                    return
                self.serial += data.decode("latin-1")

    def expect_serial(self, text, start=0, timeout=10.0):
        end = time.monotonic() + timeout
        while text not in self.serial[start:]:
            if time.monotonic() > end:
                raise AssertionError(f"serial console never showed {text!r}; it showed:\n{self.serial}")
            if self.proc.poll() is not None:
                raise AssertionError(f"board ended ({self.proc.returncode}); serial:\n{self.serial}")
            self.read_serial(0.1)
        return self.serial.index(text, start) + len(text)

    def type_serial(self, keys):
        os.write(self.master, keys.encode())

    # ---- telnet in tmux ----
    def tmux(self, *args):
        return subprocess.run(["tmux", "-S", self.tmux_sock] + list(args), capture_output=True, text=True)

    def start_telnet(self):
        r = self.tmux("new-session", "-d", "-x", "120", "-y", "50", f"telnet {self.addr} 5003")
        assert r.returncode == 0, r.stderr
        self.tmux_started = True

    def screen(self):
        return self.tmux("capture-pane", "-p", "-S", "-200").stdout

    def expect_screen(self, pattern, timeout=10.0):
        end = time.monotonic() + timeout
        while True:
            s = self.screen()
            m = re.search(pattern, s)
            if m:
                return s
            if time.monotonic() > end:
                raise AssertionError(f"telnet never showed {pattern!r}; screen:\n{s}")
            self.read_serial(0.1)

    def keys(self, text, enter=True):
        self.tmux("send-keys", "-t", "0", "-l", text)
        if enter:
            self.tmux("send-keys", "-t", "0", "Enter")

    # ---- a trace line posted like any thread posts it ----
    def post_trace(self, text):
        libc = ctypes.CDLL(None, use_errno=True)
        qid = libc.msgget(CONSOLE_OUT_QKEY + IPC_OFFSET, 0)
        assert qid >= 0, f"console output queue not found (errno {ctypes.get_errno()})"

        class Msg(ctypes.Structure):
            _fields_ = [("mtype", ctypes.c_long), ("text", ctypes.c_char * 4096)]

        data = text.encode()
        m = Msg(1, data)
        assert libc.msgsnd(qid, ctypes.byref(m), len(data), IPC_NOWAIT) == 0

    def close(self):
        if self.tmux_started:
            self.tmux("kill-server")
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()
        os.close(self.master)
        shutil.rmtree(self.dir, ignore_errors=True)


def pri_board_with_telnet(c):
    # Start-up lines reach the serial console; the listener is up.
    c.expect_serial("term_rd_task")
    c.expect_serial("net_tcp_task")
    # The three threads start in any order: wait for the monitor's line too.
    c.expect_serial("\nmonitor_task")
    assert "E1 monitor_task" not in c.serial, c.serial
    # The PRI threads announce themselves as they start: let them, so that no
    # such line lands between the password prompt and its stars.
    for line in ("start layer3", "start dtmf detect", "start timer"):
        c.expect_serial(line)

    # Serial console: the first Enter opens the monitor prompt naming STDIN.
    mark = len(c.serial)
    c.type_serial("\r")
    c.expect_serial("Kervo-VX nKARN Maintenance Utility", mark)
    c.expect_serial("You are on STDIN", mark)
    c.expect_serial("ENTER PASSWORD: ", mark)
    c.type_serial("wrong\r")
    c.expect_serial("ENTER PASSWORD: *****", mark)
    c.expect_serial("Access Canceled!", mark)

    # Telnet: greeting, remote prompt, password as stars only.
    c.start_telnet()
    c.expect_screen(r"Welcome to KARN\. Press enter\.\(\d+\)")
    c.expect_screen(r"Your TCP port number is 1\.")
    c.keys("")
    c.expect_screen(r"Kervo-VX KARN, Remote Maintenance Access\s*\n\s*ENTER PASSWORD:")
    c.keys(REMOTE_PW, enter=False)
    time.sleep(0.5)
    assert REMOTE_PW not in c.screen(), "remote password visible while typed:\n" + c.screen()
    mark = len(c.serial)
    c.tmux("send-keys", "-t", "0", "Enter")
    s = c.expect_screen(r"You are accepted!\s*\n\s*Now, follows normal process!")
    assert "*" * len(REMOTE_PW) in s, s
    assert REMOTE_PW not in s, "remote password visible:\n" + s
    c.expect_serial("The maintenance console was changed to remote tcp mode!", mark)

    # Trace text now goes to the telnet connection, not to the serial console.
    mark = len(c.serial)
    c.post_trace("[00004242] console system test trace\n")
    c.expect_screen(r"\[00004242\] console system test trace")
    c.read_serial(0.3)
    assert "console system test trace" not in c.serial[mark:], c.serial[mark:]

    # Monitor password over telnet, then monitor mode.
    c.keys("")
    c.expect_screen(r"You are on PORT01\s*\n\s*ENTER PASSWORD:")
    c.keys(MONITOR_PW, enter=False)
    time.sleep(0.5)
    assert MONITOR_PW not in c.screen(), "monitor password visible while typed:\n" + c.screen()
    c.tmux("send-keys", "-t", "0", "Enter")
    s = c.expect_screen(r"mon>")
    assert MONITOR_PW not in s, "monitor password visible:\n" + s
    c.keys("ver")
    c.expect_screen(r"Version : KARN-20Ru")
    c.keys("vers")
    c.expect_screen(r"vers\s*\n\s*<-- command error")
    c.keys("x")
    c.expect_screen(r"Exiting monitor utility\.\.\.")

    # The serial console reaches monitor mode too.
    mark = len(c.serial)
    c.type_serial("\r")
    c.expect_serial("ENTER PASSWORD: ", mark)
    c.type_serial(MONITOR_PW + "\r")
    c.expect_serial("mon> ", mark)
    c.type_serial("help\r")
    c.expect_serial(" Monitor Command List:", mark)
    c.type_serial("helpme\r")
    c.expect_serial(" <-- command error", mark)
    c.type_serial("x\r")
    c.expect_serial("Exiting monitor utility...", mark)
    assert MONITOR_PW not in c.serial, "monitor password shown on the serial console"
    assert c.proc.poll() is None, "board ended"


def r2_board_serial_monitor(c):
    # The R2 board starts the R2 monitor.
    c.expect_serial("E1 monitor_task")
    mark = len(c.serial)
    c.type_serial(MONITOR_PW + "\r")
    c.expect_serial("mon> ", mark)
    c.type_serial("alarm\r")
    c.expect_serial("alarm_status = 77", mark)
    c.type_serial("alarms\r")
    c.expect_serial(" <-- command error", mark)
    c.type_serial("x\r")
    c.expect_serial("Exiting monitor utility...", mark)


def main():
    reexec_in_namespaces()
    if not shutil.which("telnet") or not shutil.which("tmux"):
        print("telnet or tmux missing: run scripts/setup-deps.sh")
        sys.exit(1)
    failed = 0
    for board_id, scenario in ((1, pri_board_with_telnet), (0, r2_board_serial_monitor)):
        c = Console(board_id)
        try:
            scenario(c)
            print(f"ok   {scenario.__name__}")
        except Exception:
            import traceback
            traceback.print_exc()
            print(f"FAIL {scenario.__name__}")
            failed += 1
        finally:
            c.close()
    sys.exit(1 if failed else 0)


if __name__ == "__main__":
    main()
