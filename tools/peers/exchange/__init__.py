"""An R2 exchange on the simulated board's line port: the far end of the
board's E1 line (sim/LINE_PORT.md). It sends the line state and an ABCD code
per circuit, and records what the board sends: its ABCD per circuit and its
own line indications, each with the time it arrived.

Written from the line-signal rules of the trunk and sim/LINE_PORT.md; the
board's own code is not consulted.
"""
from .core import Exchange, FarEnd  # noqa: F401
from .register import INCOMING, OUTGOING, Register, bck, fwd, pulsed  # noqa: F401
