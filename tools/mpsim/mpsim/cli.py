"""Command line of the MP simulator: python3 -m mpsim COMMAND ...

Each module of the package may add commands: it defines
register_cli(subparsers), called here in the order of COMMAND_MODULES."""

import argparse
import importlib
import sys

COMMAND_MODULES = ["mpsim.transport_cli", "mpsim.protocol_cli"]


def build_parser():
    parser = argparse.ArgumentParser(prog="mpsim", description="MP simulator for the E1 board")
    sub = parser.add_subparsers(dest="command", required=True)
    for name in COMMAND_MODULES:
        importlib.import_module(name).register_cli(sub)
    return parser


def main(argv=None):
    args = build_parser().parse_args(argv)
    return args.func(args) or 0


if __name__ == "__main__":
    sys.exit(main())
