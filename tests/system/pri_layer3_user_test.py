"""Layer 3 of the board as the user side against libpri as the network, the
peer on the line after the MP's settings, the host taking the alarm bits
(system 7) and the line down with AIS: see pri_layer3_sys.py."""
# ctest-timeout: 240
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from e1sys import run  # noqa: E402
from pri_layer3_sys import run_role  # noqa: E402


def test_layer3_as_user_side_with_libpri():
    run_role("user", peer_first=False, system_id=7, down_bits="20")


if __name__ == "__main__":
    run([test_layer3_as_user_side_with_libpri])
