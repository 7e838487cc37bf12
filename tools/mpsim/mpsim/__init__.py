"""MP simulator: the MP's end of the board's packet transport and, later, of the
MP message protocol. Standard library only.

Modules:
  settings   -- reads the board's settings file (the shared transport keys)
  transport  -- packet header, checks, ACK/NAK, duplicate rule, retransmission,
                impairments (drop, delay, duplicate, reorder, corrupt)
  cli        -- command-line entry (python3 -m mpsim ...)
"""
