"""Layer 3 of the board as the network side against libpri as the user, the
peer on the line before the MP's settings, the larger host (system 9) and
the line down with loss of signal: see pri_layer3_sys.py."""
# ctest-timeout: 240
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from e1sys import run  # noqa: E402
from pri_layer3_sys import run_role  # noqa: E402


def test_layer3_as_network_side_with_libpri():
    run_role("network", peer_first=True, system_id=9, down_bits="40")


if __name__ == "__main__":
    run([test_layer3_as_network_side_with_libpri])
