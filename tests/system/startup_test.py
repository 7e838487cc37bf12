"""Start-up and main loop of the real program on the simulated board."""
import os
import re
import signal
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from e1sys import CAS, DTMF, E1BOARD, RESET_EXIT_STATUS, Board, LinePeer, run  # noqa: E402

DATE = r"\d{8} \d{1,2}:\d{1,2}:\d{1,2}\r\n"


def test_pri_board_starts_runs_and_resets_when_pulses_stop():
    with Board(settings={"sim.board_id": 1, "sim.rack": 1, "sim.slot": 2, "sim.watchdog_ms": 1000}) as b:
        b.expect(r"Start Main !!!!  Compiled date : \w{3} +\d+ \d{4},  Time: \d\d:\d\d:\d\d \n")
        for dev in ("CPLD", "GPIO", "PEB", "ACT", "NOR", "DSP"):
            b.expect(dev + " device ok \n")
        b.expect(r"CPLD ver = 0x10\r\nBrd System Type\. = 0x10\(Halvoran\)\r\nBrd id Type\. = 01, PRI\r\n")
        m = b.expect(r"\r=> Start KARN \n")
        b.expect(DATE, start=m.end())
        assert "R2LUMO" not in b.output
        # Over two watchdog times of passes: the loop keeps the board alive.
        time.sleep(2.5)
        assert b.proc.poll() is None, b.output
        b.signal(signal.SIGUSR1)  # the pulses stop reaching the watchdog
        status = b.wait_exit(timeout=10)
        assert status == RESET_EXIT_STATUS, (status, b.output)
        assert re.search(r"simulated board reset: watchdog not pulsed for 1000 ms", b.output), b.output


def test_r2_board_personality():
    with Board(settings={"sim.board_id": 0}) as b:
        b.expect(r"Brd id Type\. = 00, E1R2\r\n")
        m = b.expect(r"\r-> Start R2LUMO \n")
        b.expect(DATE, start=m.end())
        assert "KARN" not in b.output


def test_mp_link_stays_on_loopback_without_addresses():
    # Without addresses the board's plan would send to the MP's built-in 10.1.1.1
    # through the host's routes; the simulated board keeps it on loopback.
    with Board(settings={"net.board_addr": "", "net.mp_addr": ""}) as b:
        b.expect(r"simulated board: MP link on loopback, board 127\.0\.0\.1, MP 127\.0\.0\.2\n")
        b.expect(r"=> Start KARN")


def test_missing_device_is_reported_and_start_up_goes_on():
    with Board(settings={"sim.missing_devices": "/dev/devnor"}) as b:
        b.expect(r"ACT device ok \n")
        b.expect(r"NOR device fail \n")
        b.expect(r"open: No such file or directory")
        b.expect(r"DSP device ok \n")
        b.expect(r"=> Start KARN")


def test_bad_settings_stop_with_file_line_and_key():
    b = Board()
    try:
        b.start(extra_text="sim.board_id = 7\nsim.no_such_key = 1\n")
        status = b.wait_exit(timeout=10)
        assert status == 2, (status, b.output)
        line = len(b.settings) + 2  # after the helper's own keys and sim.board_id
        assert f"{b.config}:{line}: key 'sim.no_such_key': unknown key" in b.output, b.output
        assert "Start Main" not in b.output
    finally:
        b.__exit__(None, None, None)  # stops it and removes its directory


def test_line_port_takes_one_far_end():
    with Board() as b:
        b.expect(r"=> Start KARN")
        path = b.settings["sim.line_socket"]
        peer = LinePeer(path)
        peer.send(DTMF, [0, ord("5"), 1])
        peer.send(DTMF, [0, ord("5"), 0])
        second = LinePeer(path)
        assert second.closed_by_board(), "a second far end was accepted"
        second.close()
        peer.send_raw(b"\x00\x00")  # a zero length: the stream cannot go on
        assert peer.closed_by_board(), "a broken stream was kept"
        peer.close()
        again = LinePeer(path)  # the line is free for the next far end
        again.send(CAS, [3, 0x09])
        time.sleep(0.2)
        assert b.proc.poll() is None, b.output
        again.close()


def test_help():
    out = subprocess.run([E1BOARD, "--help"], capture_output=True, text=True, timeout=10)
    assert out.returncode == 0
    assert "--sim" in out.stdout and "--config" in out.stdout


if __name__ == "__main__":
    run([test_pri_board_starts_runs_and_resets_when_pulses_stop, test_r2_board_personality,
         test_mp_link_stays_on_loopback_without_addresses,
         test_missing_device_is_reported_and_start_up_goes_on, test_bad_settings_stop_with_file_line_and_key,
         test_line_port_takes_one_far_end, test_help])
