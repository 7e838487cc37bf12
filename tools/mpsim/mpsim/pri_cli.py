"""The MP mode's commands for a PRI board: calls through the MP's call
control of each port (pri_callctl), the preseize query, B-channel data, any
call message as given, and the load mode."""

from . import pri
from . import pri_callctl

HELP = """PRI board (PORTS: all, 5, 0-4, 3,7,9-11):
  call PORT [CALLED [CALLING]]   SETUP on the port's B-channel (port + 1)
  answer PORT           CONNECT            hangup PORT [CAUSE]   DISCONNECT (cause 16 unless given)
  preseize PORT         PRESEIZE_CMD: the board answers PRESEIZE_ACK (data link up) or PRESEIZE_NAK
  bdata PORT on|off     B-channel data mode on / off on the port
  bdata PORT HEX        a data block       bdata PORT header HEX   a header for the next block
  callmsg PORT CODE HEX a call message as given: code, then the Q.931 type and IEs in hex
  policy PORTS answer|ring|reject|ignore [cause=N] [hold=S]   what an incoming SETUP gets: ALERTING and
                        CONNECT, ALERTING only, RELEASE COMPLETE with the cause (21), nothing; hold: the MP
                        clears an answered call after S seconds
  load PORTS HOLD TOTAL calls from the MP on the ports, each held HOLD seconds, TOTAL calls in all
  loadshow              the load's counts   pcshow [PORTS]   the call state of each port"""


def attach(mp, side="user", policy="answer", hold=None, log=None):
    """The call control of an MP simulator's PRI board, kept on it."""
    cc = pri_callctl.PriCallControl(mp, side=side, log=log)
    cc.policy("all", policy, hold=hold)
    mp.pri_callctl = cc
    return cc


def _options(words):
    opts = {}
    for w in words:
        k, _, v = w.partition("=")
        if k == "cause":
            opts["cause"] = int(v)
        elif k == "hold":
            opts["hold"] = float(v)
        else:
            raise ValueError(f"unknown policy option {w!r}")
    return opts


def command(mp, w, out):
    """One command line (split); False when it is not one of these."""
    cc = getattr(mp, "pri_callctl", None)
    if cc is None:
        return False
    c = w[0]
    if c == "call":
        cc.call(int(w[1]), *(w[2:4]))
    elif c == "answer":
        cc.answer(int(w[1]))
    elif c == "hangup":
        cc.hangup(int(w[1]), int(w[2]) if len(w) > 2 else pri.NORMAL_CLEARING)
    elif c == "preseize":
        cc.preseize(int(w[1]))
    elif c == "bdata":
        port, what = int(w[1]), w[2]
        if what == "on":
            cc.bch_on(port)
        elif what == "off":
            cc.bch_off(port)
        elif what == "header":
            cc.bch_send(port, bytes.fromhex("".join(w[3:])), header=True)
        else:
            cc.bch_send(port, bytes.fromhex("".join(w[2:])))
    elif c == "callmsg":
        body = bytes.fromhex("".join(w[3:]))
        mp.send(pri.pr.message(mp.port_id(int(w[1])), int(w[2], 16), body))
    elif c == "policy":
        cc.policy(w[1], w[2], **_options(w[3:]))
    elif c == "load":
        cc.load(w[1], float(w[2]), int(w[3]))
    elif c == "loadshow":
        out(cc.load_text())
    elif c == "pcshow":
        for p in pri_callctl.ports_of(w[1] if len(w) > 1 else "all"):
            out(cc.show(p))
    else:
        return False
    return True
