"""PRI, the board on the user side with the MP simulator and libpri as the
network: calls both ways at a high rate, then a loss of
signal: no call message after the alarm. See pri_calls_sys.py."""
# ctest-timeout: 400
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from e1sys import run  # noqa: E402
from pri_calls_sys import loss_under_load  # noqa: E402


def test_loss_under_load_with_the_board_on_the_user_side():
    loss_under_load("user")


if __name__ == "__main__":
    run([test_loss_under_load_with_the_board_on_the_user_side])
