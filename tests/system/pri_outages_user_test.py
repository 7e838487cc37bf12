"""PRI layer 1 lost and the data link released under calls through the board on the user side, with the MP
simulator and libpri as separate processes: see pri_calls_sys.py."""
# ctest-timeout: 400
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from e1sys import run  # noqa: E402
from pri_calls_sys import outages  # noqa: E402


def test_outages_with_the_board_on_the_user_side():
    outages("user")


if __name__ == "__main__":
    run([test_outages_with_the_board_on_the_user_side])
