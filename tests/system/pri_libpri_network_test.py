"""LAPD between the board and libpri as the network side (the board on the
other side), separate processes: see pri_libpri_sys.py."""
# ctest-timeout: 240
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from e1sys import run  # noqa: E402
from pri_libpri_sys import run_role  # noqa: E402


def test_link_with_libpri_as_network_side():
    run_role("network")


if __name__ == "__main__":
    run([test_link_with_libpri_as_network_side])
