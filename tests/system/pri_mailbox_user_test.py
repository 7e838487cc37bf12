"""PRI, the board on the user side with the MP simulator and libpri as the
network: the MP's call given up while the data link is down, then the
link back: no stale SETUP. See pri_calls_sys.py."""
# ctest-timeout: 400
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from e1sys import run  # noqa: E402
from pri_calls_sys import stale_mailbox  # noqa: E402


def test_stale_mailbox_with_the_board_on_the_user_side():
    stale_mailbox("user")


if __name__ == "__main__":
    run([test_stale_mailbox_with_the_board_on_the_user_side])
