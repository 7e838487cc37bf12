"""What the MP does for the board's MFC-R2 registers (larger host), per port,
beside the call control of r2_callctl:

- outgoing call: the called number's first digit once the exchange has
  acknowledged the seizure (CMD_ACK_EVT), each next digit on DGT_REQ_EVT
  [0, index] (the digit after that index), the digit a DGT_RESEND_EVT [0,
  index] names (0xFF: the first), each with its index element (1 for the
  first digit); the calling number's digits through ANI_DGT_OP_CMD on
  CLID_REQ_EVT and on each CLID_NA_EVT that asks for the next one (digit,
  then its position and the count as two nibbles; 255 when there is no
  calling number);
- incoming call: the end-of-dialling command of the port's choice
  (EOD_IDLE_SIG_CMD with a signal, EOD_BUSY_SIG_CMD 0, 1 or 2) on each
  ADDR_COMP_EVT, and, with answer=finish, the answer once R2_FINISH_EVT
  reports the register's end with the group B signal sent.

Written from the trunk command and event descriptions; the board's code is
not consulted.

    rc = RegisterControl(cc)                  # on top of r2_callctl.CallControl
    rc.configure(5, number="1234", calling="5678")
    cc.seize(5)                               # digits go out as the board asks
    rc.configure(7, eod="busy:0")             # incoming calls on 7 are refused as busy
"""

from . import r2
from . import r2_callctl

_EOD_KINDS = ("idle", "busy")


def eod_of(text):
    """"idle:N" or "busy:N" as (kind, byte)."""
    kind, _, v = text.partition(":")
    if kind not in _EOD_KINDS:
        raise ValueError(f"eod={text}: idle:N or busy:0|1|2")
    return kind, int(v or "0", 0)


def signal_of_digit(ch):
    d = int(ch)
    return 10 if d == 0 else d


class RegisterOptions:
    """number   the called number an outgoing call sends ("" none)
    calling     the calling number for CLID requests (None: none, 255 is sent)
    eod         (kind, byte) of the end-of-dialling command on ADDR_COMP_EVT,
                None: none (the test sends it itself)
    answer      "finish": ANSWER_CMD on an incoming call's R2_FINISH_EVT with
                result 0x22 (the group B signal went out), None: no answer here"""

    KEYS = ("number", "calling", "eod", "answer")

    def __init__(self):
        self.number = ""
        self.calling = None
        self.eod = ("idle", 0)
        self.answer = None

    def set(self, key, value):
        if key not in self.KEYS:
            raise ValueError(f"unknown register option {key}")
        if key == "eod":
            value = None if value in (None, "none") else eod_of(value) if isinstance(value, str) else value
        elif key == "answer" and value not in (None, "finish", "off"):
            raise ValueError(f"answer={value}: finish or off")
        elif key == "answer" and value == "off":
            value = None
        elif key in ("number", "calling") and value is not None and value != "-" and not str(value).isdigit():
            raise ValueError(f"{key}={value}: digits")
        elif key == "calling" and value == "-":
            value = None
        setattr(self, key, value)

    def text(self):
        eod = "none" if self.eod is None else f"{self.eod[0]}:{self.eod[1]}"
        return f"number={self.number or '-'} calling={self.calling or '-'} eod={eod} answer={self.answer or 'off'}"


class PortRegister:
    def __init__(self, port):
        self.port = port
        self.on = False
        self.options = RegisterOptions()
        self.sent_digits = []     # (index, signal) of the digit messages sent
        self.sent_clid = []       # (digit, count byte) of the ANI_DGT_OP_CMDs sent
        self.clid_next = 0        # next calling-number position (0-based)
        self.finish = []          # R2_FINISH_EVT payloads (bytes)
        self.categories = []      # ADDR_COMP_EVT payloads
        self.clid_digits = []     # CLID_DGT_EVT digits of incoming calls
        self.r2_digits = []       # R2_DGT_EVT digits of incoming calls


class RegisterControl:
    """The MP's side of the registers, on a CallControl (its MP simulator and
    log); listens to every decoded board message."""

    def __init__(self, cc, log=None):
        self.cc = cc
        self.mp = cc.mp
        self.log = log or cc.log
        self.ports = [PortRegister(p) for p in range(len(cc.ports))]
        self.mp.listeners.append(self.on_message)

    def configure(self, ports, **options):
        for p in r2_callctl.ports_of(ports):
            st = self.ports[p]
            for k, v in options.items():
                st.options.set(k, v)
            st.on = True

    def off(self, ports):
        for p in r2_callctl.ports_of(ports):
            self.ports[p].on = False

    def call(self, port, number):
        """An outgoing call: the number, then SEIZE_CMD through the call control."""
        self.configure(port, number=number)
        st = self.ports[port]
        st.sent_digits, st.sent_clid, st.clid_next = [], [], 0
        self.cc.seize(port)

    def show(self, port):
        st = self.ports[port]
        digits = "".join(str(s % 10) for _, s in st.sent_digits) or "-"
        fin = ",".join(b.hex() for b in st.finish) or "-"
        return f"mfc {port:02d} {'on' if st.on else 'off'} {st.options.text()} sent={digits} finish={fin}"

    # ------------------------------------------------------------ events

    def on_message(self, d):
        if not d.r2_event or d.call_id not in self.mp.ids:
            return
        port = self.mp.ids.index(d.call_id)
        st = self.ports[port]
        if not st.on:
            return
        handler = getattr(self, "_on_" + d.name.lower(), None)
        if handler:
            handler(st, bytes(d.data))

    def _on_cmd_ack_evt(self, st, data):
        cs = self.cc.ports[st.port]
        if cs.direction == "out" and not st.sent_digits and st.options.number:
            self._digit(st, 1)

    def _on_dgt_req_evt(self, st, data):
        # [0, index]: the digit after the one with that index.
        if len(data) >= 2 and data[0] == 0:
            self._digit(st, data[1] + 1)

    def _on_dgt_resend_evt(self, st, data):
        if len(data) >= 2:
            self._digit(st, 1 if data[1] == 0xFF else data[1])

    def _on_clid_req_evt(self, st, data):
        st.clid_next = 0
        self._clid(st)

    def _on_clid_na_evt(self, st, data):
        # After a digit has gone out the board asks for the next one; after
        # an I-12 (no number) it only reports it.
        if st.options.calling and st.clid_next:
            self._clid(st)

    def _on_addr_comp_evt(self, st, data):
        st.categories.append(data)
        eod = st.options.eod
        if eod is None:
            return
        kind, b = eod
        build = r2.eod_idle if kind == "idle" else r2.eod_busy
        self.mp.send(build(self.mp.port_id(st.port), b))
        self._note(st, f"ADDR_COMP_EVT {data.hex()}: EOD_{kind.upper()}_SIG_CMD {b}")

    def _on_r2_finish_evt(self, st, data):
        st.finish.append(data)
        if st.options.answer == "finish" and data[:1] == b"\x22":
            cs = self.cc.ports[st.port]
            if cs.state == r2_callctl.READY:
                self.cc.answer(st.port)

    def _on_clid_dgt_evt(self, st, data):
        st.clid_digits.append(data[0] if data else None)

    def _on_r2_dgt_evt(self, st, data):
        st.r2_digits.append(data[0] if data else None)

    # ------------------------------------------------------------ sending

    def _digit(self, st, index):
        number = st.options.number
        if not 1 <= index <= len(number) or index > 15:
            self._note(st, f"no digit {index} of {number or '-'}")
            return
        sig = signal_of_digit(number[index - 1])
        st.sent_digits.append((index, sig))
        self.mp.send(r2.digit_message(self.mp.port_id(st.port), sig, index))
        self._note(st, f"digit {index}: {sig}")

    def _clid(self, st):
        calling = st.options.calling
        if not calling:
            st.sent_clid.append((255, 0))
            self.mp.send(r2.ani_digit(self.mp.port_id(st.port), 255, 0))
            self._note(st, "calling number: none (255)")
            return
        if st.clid_next >= len(calling):
            return
        pos, n = st.clid_next + 1, min(len(calling), 15)
        digit = signal_of_digit(calling[st.clid_next])
        count = (min(pos, 15) << 4) | n
        st.clid_next += 1
        st.sent_clid.append((digit, count))
        self.mp.send(r2.ani_digit(self.mp.port_id(st.port), digit, count))
        self._note(st, f"calling digit {pos}/{n}: {digit}")

    def _note(self, st, text):
        if self.log:
            self.log(f"mfc {st.port:02d} {text}")
