"""The R2 board boots its C5402 at start-up through the loader; a DSP that
never answers is reported and start-up goes on; the PRI board leaves it alone."""
import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from e1sys import Board, run  # noqa: E402


def test_r2_board_boots_its_dsp():
    with Board(settings={"sim.board_id": 0, "sim.dsp_answer_polls": 5}) as b:
        m = b.expect(r"Brd id Type\. = 00, E1R2\r\n")
        ok = b.expect(r"C5402 DSP Init OK!!!\n", start=m.end())
        b.expect(r"\r-> Start R2LUMO \n", start=ok.end())
        assert "Init Error" not in b.output and "no answer" not in b.output, b.output


def test_silent_dsp_is_reported_and_start_up_goes_on():
    # The wait serves the watchdog: a 300 ms watchdog survives the 500 ms wait.
    with Board(settings={"sim.board_id": 0, "sim.dsp_silent": 1, "sim.watchdog_ms": 300}) as b:
        m = b.expect(r"C5402 DSP no answer \(rd_data=55aa\)\r\n")
        b.expect(r"\r-> Start R2LUMO \n", start=m.end())
        time.sleep(0.5)
        assert b.proc.poll() is None, b.output
        assert "C5402 DSP Init OK" not in b.output


def test_pri_board_does_not_boot_the_dsp():
    with Board(settings={"sim.board_id": 1}) as b:
        b.expect(r"\r=> Start KARN \n")
        assert "C5402" not in b.output, b.output


if __name__ == "__main__":
    run([test_r2_board_boots_its_dsp, test_silent_dsp_is_reported_and_start_up_goes_on,
         test_pri_board_does_not_boot_the_dsp])
