"""The R2 monitor end to end: the board on the simulated board (R2), the MP
simulator on loopback, the exchange simulator on the line port and Debian's
telnet in tmux logged into the monitor.

"rxsig" and "txsig" show 09 on every circuit of the idle line; "alarm" shows
the start-up states, then the loss of signal that the exchange simulator
sends and the clean line after it; the trunk, DSP and framer commands answer.
On a Brazilian board, "meter" on an answered call reaches the exchange as 13
for about 160 ms, then 5, and the call goes on.
"""
import os
import re
import shutil
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from e1sys import Board, run  # noqa: E402
from monitor_shared_test import MONITOR_PW, REMOTE_PW, Telnet  # noqa: E402
from mplink_sys import MpProc, run_parallel  # noqa: E402
from r2_sys import ExProc  # noqa: E402

# ctest-timeout: 240

# Rows as the screen shows them: the blank that ends each is not kept.
NINES = r"(?:09 ){14}09"
NUMBERS = r"(?:\d\d ){14}\d\d"


def signals(title):
    """The layout of "rxsig" and "txsig" on an idle line."""
    return (title + r"\s*\n\s*=+\s*\n\s*" + NUMBERS + r"\s*\n\s*-+\s*\n\s*" + NINES +
            r"\s*\n\s*(?:- )+-\s*\n\s*" + NUMBERS + r"\s*\n\s*-+\s*\n\s*" + NINES + r"\s*\n")


def trunk_states(v):
    """The first table of "trunk" with every circuit in state v."""
    return rf"TRUNK_STATE 1-30\s*\n({v} ){{8}} ({v} ){{7}}{v}\s*\n({v} ){{8}} ({v} ){{5}}{v}\s*\n-{{45}}"


class Monitor:
    """Commands typed in telnet, each answer read up to the prompt after it."""

    def __init__(self, telnet):
        self.t = telnet

    def answer(self, command, timeout=10.0):
        echo = f"mon> {command}\n"
        before = self.t.screen().count(echo)
        self.t.keys(command)
        end = time.monotonic() + timeout
        while True:
            s = self.t.screen()
            at = s.rfind(echo)
            # The screen shows the prompt without its trailing blank.
            nxt = s.find("mon>", at + len(echo))
            if s.count(echo) > before and nxt >= 0:
                return s[at + len(echo):nxt]
            assert time.monotonic() < end, f"no answer to {command}:\n{s}\nboard output:\n{self.t.board.output}"
            self.t.board._read(0.1)

    def ask(self, command, pattern, timeout=10.0):
        out = self.answer(command, timeout)
        assert re.search(pattern, out), f"{command} did not show {pattern!r}:\n{out}"
        return out

    def until(self, command, pattern, timeout=15.0):
        """Types the command again until its answer shows the pattern."""
        end = time.monotonic() + timeout
        while True:
            out = self.answer(command)
            if re.search(pattern, out):
                return out
            assert time.monotonic() < end, f"{command} never showed {pattern!r}:\n{out}"
            time.sleep(0.3)


def settings():
    return {"sim.board_id": 0, "remote_password_1": REMOTE_PW, "monitor_password": MONITOR_PW}


def test_displays_alarm_and_chips_over_telnet():
    with Board(settings=settings()) as b:
        b.expect(r"E1 monitor_task")
        ex = ExProc(b.settings["sim.line_socket"])
        mp = MpProc(b.settings["net.mp_addr"], b.settings["net.board_addr"], config=b.config, keepalive=5)
        t = Telnet(b, b.settings["console.listen_addr"], b.settings["console.tcp_port"])
        try:
            t.login_monitor()
            m = Monitor(t)
            m.ask("?", r"\| tr\[ace\]\| Set Trace Optoins : tr \[options\]")
            # Right after start-up the line counts as alarmed.
            m.ask("alarm", r"ma_fault_status = ff\s*\n(.*\n){7}alarm_status = 77\s*\nled1_status = 00000000")
            m.until("rxsig", signals(r"Received Line Signal \(1-30\)"))
            m.ask("txsig", signals(r"Transmitted Line Signal \(1 -30\)"))
            m.ask("trunk", trunk_states("13"))  # INIT

            # Settings from the MP start the supervision; the line proves clean.
            mp.expect(r"board -> STATUS_EVT\(0x00\)", timeout=20)
            mp.cmd("r2set ready 255 guard 20 crc4 off side te")
            b.expect(r" PEB2256 init completed!!")
            m.until("alarm", r"inc_sig_loss_fault_status = 00\s*\nalarm_status = 00")
            ex.cmd("los")
            s = m.until("alarm", r"inc_sig_loss_fault_status = 01\s*\nalarm_status = [4-7][0-9a-f]")
            assert "alarm_status = 00" not in s, s
            ex.cmd("clean")
            m.until("alarm", r"inc_sig_loss_fault_status = 00\s*\nalarm_status = 00")
            m.until("trunk", trunk_states("00"))  # IDLE

            # The chips.
            m.ask("dspver", r"DSP Version: \d+\.\d+\s*\nReleased on  \d+(st|nd|rd|th) [A-Z]{3} 20\d+")
            m.ask("wd 10 beef", r"DSP writing \.\.\. Done")
            m.ask("rrd 10 13", r"\|  10 = BEEF \|\|  11 =    0 \|\|  12 =    0 \|\|  13 =    0 \|\s*\n=+\s*\n"
                  r"\|              Pelto DSP Memory Dump End")
            m.ask("rd 0x10", r"Invalid address!")
            m.ask("dumps", r"FRS0\(4C\)= [0-9a-f]{2} \| FRS1\(4D\)= [0-9a-f]{2} \|")
            m.ask("dumpc", r"TSS2\(A4\) = [0-9a-f]{2}\| TSS3\(A5\) = [0-9a-f]{2}\| TPC0\(A8\) = [0-9a-f]{2}\|")
            m.ask("ver", r"Nation Code   : 0x[0-9a-f]{4}.*\n(.*\n){2}.*Compile       : .* by ")
            m.ask("meter 30", r"Invalid CO line number!\(30\)\s*\nEnter 0 <= CO line number < 30")
            m.ask("alarms", r"<-- command error")
            t.keys("xit")
            t.expect(r"Exiting monitor utility\.\.\.")
            assert b.proc.poll() is None, b.output[-3000:]
        finally:
            t.close()
            mp.close()
            ex.close()


def test_meter_on_an_answered_brazilian_call():
    with Board(settings=settings()) as b:
        b.expect(r"E1 monitor_task")
        ex = ExProc(b.settings["sim.line_socket"])
        mp = MpProc(b.settings["net.mp_addr"], b.settings["net.board_addr"], config=b.config, keepalive=5,
                    extra=["--nation", hex(0x55FF)])
        t = Telnet(b, b.settings["console.listen_addr"], b.settings["console.tcp_port"])
        try:
            mp.expect(r"board -> STATUS_EVT\(0x00\)", timeout=20)
            mp.cmd("r2set crc4 off side te")
            b.expect(r" PEB2256 init completed!!")
            mp.cmd("ccset variety=3")
            mp.cmd("cctrunk 5 type=2 signal=pulse")
            mp.cmd("cc 5 ready=mp answer=2")
            ex.cmd("fb brazil 5 variety=3")
            t.login_monitor()
            m = Monitor(t)
            # An incoming call, answered by the MP after its two digits.
            mark, xmark = mp.mark(), ex.mark()
            ex.cmd("fbcall 5 23 decadic")
            mp.expect(r"board -> CMD_ACK_EVT\(0xA5\) id=10000005 ", timeout=20, start=mark)
            ex.expect(r"board cas c=05 abcd=5$", timeout=5, start=xmark)
            m.ask("trunk", r"TRUNK_STATE 1-30\s*\n(\S\S ){5}02 ")

            xmark = ex.mark()
            out = m.answer("meter 5")
            assert "Invalid" not in out and "error" not in out, out
            i, _ = ex.expect(r"board cas c=05 abcd=13$", timeout=5, start=xmark)
            ex.expect(r"board cas c=05 abcd=5$", timeout=5, start=i)
            _, check = ex.expect(r"fb c=05 CHECK meter-pulse (.*) (ok|FAIL)$", timeout=5, start=xmark)
            assert check.group(2) == "ok" and "~" not in check.group(1), check.group(0)  # by the scan stamps
            # The call goes on: no clear-back, the circuit back in TALK.
            m.until("trunk", r"TRUNK_STATE 1-30\s*\n(\S\S ){5}02 ")
            time.sleep(1.0)
            assert ex.count(r"board cas c=05 abcd=(9|13)$", start=i + 1) == 0, ex.text()
            assert mp.count(r"board -> PX_DISC_EVT\(0xA3\) id=10000005", start=mark) == 0, mp.text()
            mp.cmd("ccrelease 5")
            mp.expect(r"board -> RELEASE_COMP_EVT\(0xA7\) id=10000005 ", timeout=10, start=mark)
            assert b.proc.poll() is None, b.output[-3000:]
        except AssertionError as e:
            raise AssertionError(f"{e}\nexchange:\n{ex.text()[-4000:]}") from None
        finally:
            t.close()
            mp.close()
            ex.close()


def test_both_boards():
    run_parallel(test_displays_alarm_and_chips_over_telnet, test_meter_on_an_answered_brazilian_call)


if __name__ == "__main__":
    if not shutil.which("telnet") or not shutil.which("tmux"):
        print("telnet or tmux missing: run scripts/setup-deps.sh")
        sys.exit(1)
    run([test_both_boards])
