"""The PRI monitor end to end: the board on the simulated PRI board (user
side), the MP simulator with its call control answering incoming calls,
libpri as the network on the line, all separate processes, and Debian's
telnet in tmux logged into the monitor.

"st l2" shows the data link in multiple-frame operation and "line clk" shows
it established; "ver dsp" reads the detector DSP's version while its scan
runs; "clk on" sends the MP the link-up reports; a call from libpri that the MP simulator answers is "U10
Active" in "st l3" and gone after libpri hangs up; "alive_layer l2" is
confirmed on the serial console (the board's standard output), not on the
telnet connection; "fault file" then "fault view" show
the reset record; "reset" (short simulated watchdog) ends the board with the
reset status.
"""
# ctest-timeout: 240
import os
import re
import shutil
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from e1sys import RESET_EXIT_STATUS, Board, run  # noqa: E402
from monitor_shared_test import RESET_RECORD, Telnet, settings  # noqa: E402
from mplink_sys import MpProc  # noqa: E402
from pri_peer_sys import PriPeer  # noqa: E402

CHANNEL = 7


def l3_states(t, count):
    """The screen once "st l3" has been answered count times."""
    t.keys("st l3")
    return t.expect(r"(\[-?\d{8,}\]chn:30 State:\S+ [^\n]*\n(.|\n)*){%d}" % count, timeout=10)


def last_l3_display(screen):
    return screen[screen.rindex("Display Layer 3 State Information"):]


def wait_l3_state(t, shown_so_far, state, timeout=10.0):
    """Repeats "st l3" until the channel shows state; the count of displays
    and the last one."""
    deadline = time.monotonic() + timeout
    n = shown_so_far
    while True:
        n += 1
        shown = last_l3_display(l3_states(t, n))
        if re.search(rf"chn:{CHANNEL:02d} State:{re.escape(state)}\s*$", shown, re.M):
            return n, shown
        assert time.monotonic() < deadline, shown
        time.sleep(0.3)


def test_pri_monitor_against_libpri_and_the_mp_simulator():
    with Board(settings=settings(**{"sim.watchdog_ms": 1500})) as b:
        mp = peer = t = None
        try:
            b.expect(r"[\r\n]monitor_task")
            mp = MpProc(b.settings["net.mp_addr"], b.settings["net.board_addr"], config=b.config,
                        extra=["--line-side", "user", "--pri-answer", "answer"])
            b.expect(r"MP cmd TE_MODE \r\n", timeout=30)
            peer = PriPeer(b.settings["sim.line_socket"], "network")
            peer.expect(r"^EV DCHAN_UP$", timeout=20)

            t = Telnet(b, b.settings["console.listen_addr"], b.settings["console.tcp_port"])
            t.login_monitor()
            t.keys("st l2")
            t.expect(r"Display LAPD State Information\s*\n\[-?\d{8,}\]LAPD State:LAPD_MULT_FRAME_EST")
            t.keys("line mode")
            t.expect(r"PRI Line Interface Mode : TE\(Ext\)")
            # The link's establishment reaches layer 3 a moment after LAPD's.
            deadline = time.monotonic() + 10
            while True:
                t.keys("line clk")
                s = t.expect(r"Line Est\. State : \w+[^\n]*\n(.|\n)*mon>", timeout=10)
                if s.rstrip().endswith("mon>") and "Established" in s[s.rindex("Current Clock Mode"):]:
                    break
                assert time.monotonic() < deadline, s
                time.sleep(0.5)
            assert "Current Clock Mode : Slave(Internal Mode)" in s, s

            # The detector DSP's version beside the board's own detection scan.
            t.keys("ver dsp")
            t.expect(r"Dsp Ver : 2\.1\(06/10/21\)")

            # The MP hears the link-up reports again.
            mark = mp.mark()
            t.keys("clk on")
            t.expect(r"KARN always uses HQB PLL")
            i, _ = mp.expect(r"board -> LINE_ALARM_CLR_EVT\(0x21\) id=10000000 link=5 len=0$", timeout=10,
                             start=mark)
            mp.expect(r"board -> ALARM_BITS_EVT\(0x2E\) id=10000000 link=5 len=1 bits=00$", timeout=10, start=i)
            t.keys("clk off")
            t.expect(r"Clock default")

            # A call from libpri, answered by the MP simulator.
            pmark = peer.mark()
            peer.cmd(f"call {CHANNEL} 1000 2000")
            peer.expect(rf"^EV ANSWER ch={CHANNEL}$", timeout=15, start=pmark)
            n, shown = wait_l3_state(t, 0, "U10 Active")
            assert len(re.findall(r"State:U10 Active", shown)) == 1, shown

            # libpri hangs up: the channel goes back to the null state.
            pmark = peer.mark()
            peer.cmd(f"hangup {CHANNEL}")
            peer.expect(rf"^EV HANGUP(_ACK)? ", timeout=15, start=pmark)
            n, shown = wait_l3_state(t, n, "U0 Null")
            assert "U10 Active" not in shown, shown

            # Typed over telnet, confirmed on the serial console.
            out = len(b.output)
            t.keys("alive_layer l2")
            b.expect(r"Check Alive L2\(ON\)\r\n", timeout=10, start=out)
            assert "Check Alive L2" not in t.screen(), t.screen()
            t.keys("alive_layer l2")
            b.expect(r"Check Alive L2\(OFF\)\r\n", timeout=10, start=out)

            t.keys("fault file")
            t.keys("fault view")
            t.expect(RESET_RECORD)

            t.keys("reset")
            t.expect(r"RB_AUTOBOOT")
            assert b.wait_exit(timeout=15) == RESET_EXIT_STATUS, b.output
            assert "simulated board reset: watchdog not pulsed" in b.output, b.output
            with open(os.path.join(b.dir, "fault_log.txt"), "rb") as f:
                assert len(re.findall(b"\n" + RESET_RECORD.encode() + b" \r\n", f.read())) == 2
        finally:
            if t:
                t.close()
            if peer:
                peer.close()
            if mp:
                mp.close()


if __name__ == "__main__":
    if not shutil.which("telnet") or not shutil.which("tmux"):
        print("telnet or tmux missing: run scripts/setup-deps.sh")
        sys.exit(1)
    run([test_pri_monitor_against_libpri_and_the_mp_simulator])
