"""The MP mode's commands for an R2 board: its settings, the trunk
configuration, every trunk command and the digit messages, the scripted
call control of each port (r2_callctl), the MP's side of the board's
registers (r2_register) and the smaller host's relay control (r2_relay)."""

from . import protocol as pr
from . import r2
from . import r2_callctl
from . import r2_register
from . import r2_relay

HELP = """R2 board:
  r2set KEY VALUE ...   BOARD_SETTINGS_CMD with R2 elements; keys: guard N, gain, did N, timeout T WHICH,
                        pulse N, ready N, clid 0|1, dsp 0|1, variety N (as the MP numbers it), a1base N,
                        a1timeout N, crc4 on|off, clock master|slave, side te|nt
  trunk PORT KEY VALUE ...  TRUNK_PARAM_CMD; keys: type N, signal pulse|dtmf|r2|r2rx|r2tx|N, ani N,
                        category N, collect N, answer N, break N, subtype N
  seize|release|answer|flash|outpulse|ready|makeidle|block|abreq|r2release PORT
  eodidle PORT SIGNAL   EOD_IDLE_SIG_CMD      eodbusy PORT 0|1|2   EOD_BUSY_SIG_CMD
  ani PORT DIGIT COUNT  ANI_DGT_OP_CMD        trunkcmd PORT CODE [HEX]   any trunk command, data as given
  digit PORT D [INDEX]  DGT_MSG_CMD           digit2 PORT D [INDEX]   DGT_MSG2_CMD
  nodigit PORT          DGT_MSG_CMD without a digit
call control (PORTS: all, 5, 0-4, 3,7,9-11):
  cc PORTS [KEY=VALUE ...]  call control on for the ports; keys: ready=mp|none (READY_SIG_CMD on
                        INC_SEIZE_EVT, or the board's timer acknowledges), ready_delay=S, answer=N|off
                        (ANSWER_CMD after N digits), answer_delay=S, release=auto|off (RELEASE_CMD when
                        the exchange clears an answered call), release_delay=S
  cc PORTS off          call control off for the ports
  ccshow [PORTS]        the call state of each port
  ccset KEY=VALUE ...   BOARD_SETTINGS_CMD for the calls: variety=standard|s1240|tdx1b|N (as the
                        board keeps it), clearback=0|1, conges=0|1 (its bits 1 and 2, read by Brazil,
                        Chile and Argentina), ready=N (scans, 255: the MP gives the ready signal), guard=N
  cctrunk PORTS KEY=VALUE ...   TRUNK_PARAM_CMD for the ports: type=N, signal=pulse|dtmf|r2|..., and
                        Brazil, Chile, Argentina: collect=N (1: double answer), answer=SCANS, break=SCANS
                        (answer_time, rx_break_limit: multiples of 4 up to 1020)
  ccseize|ccanswer|ccready|ccrelease|ccflash|ccblock|ccidle PORT   the request through the call control
the board's MFC-R2 registers (larger host):
  mfc PORTS [KEY=VALUE ...]  the MP's side of the registers on for the ports; keys: number=DIGITS (the
                        called number, sent a digit per DGT_REQ_EVT and as DGT_RESEND_EVT names),
                        calling=DIGITS|- (ANI_DGT_OP_CMD on CLID_REQ_EVT and CLID_NA_EVT; -: none, 255),
                        eod=idle:N|busy:N|none (the end-of-dialling command on ADDR_COMP_EVT),
                        answer=finish|off (ANSWER_CMD once R2_FINISH_EVT reports the group B signal)
  mfc PORTS off         off for the ports
  mfccall PORT NUMBER   an outgoing call: the number, then SEIZE_CMD through the call control
  mfcshow [PORTS]       what each port sent and the R2_FINISH_EVTs it got
""" + r2_relay.HELP



def setup_messages(mp, circuits="all", did=4, crc4=True, side="user"):
    """What an R2 board gets after its registration, so that its circuits
    take calls: the settings (the variety standard, the ready signal left to
    the MP, a release guard of 10, did address digits, the category and
    calling number asked for, CRC4, the line side, which starts the framer's
    set-up), then an R2 trunk with MFC-R2 both ways that offers the calling
    number on each circuit (trunk type 2 toward the larger host, 1 toward
    the smaller)."""
    els = r2.settings_elements(guard=10, did=did, ready=255, clid=True,
                               variety=r2_callctl.VARIETIES["standard"] - 1, crc=crc4,
                               side="te" if side == "user" else "nt")
    out = [r2.settings(mp.port_id(0), els)]
    trunk_type = 2 if mp.system_id == pr.SYSTEM_ID_LARGE_HOST else 1
    for c in r2_callctl.ports_of(circuits):
        out.append(r2.trunk_param(mp.port_id(c), trunk_type=trunk_type, signal="r2", restrict_ani=1))
    return out


def attach(mp, **kw):
    """setup_messages(mp, **kw) follow the registration of an R2 board."""
    mp.setup_hooks.append(lambda announce: setup_messages(mp, **kw) if pr.board_kind(announce) == "r2" else [])


_SIMPLE = {
    "seize": r2.seize, "release": r2.release, "answer": r2.answer, "flash": r2.flash, "outpulse": r2.outpulse,
    "ready": r2.ready_signal, "makeidle": r2.make_idle, "block": r2.block, "abreq": r2.ab_request,
    "r2release": r2.r2_release,
}


def _num(v):
    return int(v, 0)


def settings_from_words(words):
    """r2set's KEY VALUE list as elements, in the order given."""
    out, i = b"", 0
    while i < len(words):
        k = words[i]
        if k == "gain":
            out += r2.gain()
            i += 1
            continue
        if k == "timeout":
            out += r2.register_timeout(_num(words[i + 1]), _num(words[i + 2]))
            i += 3
            continue
        v = words[i + 1]
        i += 2
        if k == "guard":
            out += r2.rls_guard_time(_num(v))
        elif k == "did":
            out += r2.did_digits(_num(v))
        elif k == "pulse":
            out += r2.pulse_time(_num(v))
        elif k == "ready":
            out += r2.ready_signal_time(_num(v))
        elif k == "clid":
            out += r2.calling_number_request(_num(v))
        elif k == "dsp":
            out += r2.r2_dsp(_num(v))
        elif k == "variety":
            out += r2.exchange_variety(_num(v))
        elif k == "a1base":
            out += r2.a1_base(_num(v))
        elif k == "a1timeout":
            out += r2.a1_timeout(_num(v))
        elif k == "crc4":
            out += r2.crc4(v == "on")
        elif k == "clock":
            out += r2.clock_role(v == "master")
        elif k == "side":
            out += r2.line_side(v)
        else:
            raise ValueError(f"unknown setting {k}")
    return out


_TRUNK_KEYS = {"type": "trunk_type", "signal": "signal", "ani": "restrict_ani", "category": "category",
               "collect": "collect_call", "answer": "answer_time", "break": "rx_break", "subtype": "sub_type"}


def trunk_from_words(words):
    kw = {}
    for k, v in zip(words[::2], words[1::2]):
        if k not in _TRUNK_KEYS:
            raise ValueError(f"unknown trunk key {k}")
        kw[_TRUNK_KEYS[k]] = v if k == "signal" and v in r2.SIGNAL_TYPES else _num(v)
    return kw


_CC_REQUESTS = {"ccseize": "seize", "ccanswer": "answer", "ccready": "ready", "ccrelease": "release",
                "ccflash": "flash", "ccblock": "block", "ccidle": "make_idle"}
_CC_FLOATS = ("ready_delay", "answer_delay", "release_delay")


def callctl(mp, out):
    """The MP's call control, made on first use; its lines go to out."""
    cc = getattr(mp, "callctl", None)
    if cc is None:
        cc = mp.callctl = r2_callctl.CallControl(mp, log=out)
    return cc


def cc_options(words):
    """KEY=VALUE words of the cc verb as PortOptions keywords."""
    kw = {}
    for item in words:
        k, sep, v = item.partition("=")
        if not sep:
            raise ValueError(f"{item}: KEY=VALUE")
        if k in _CC_FLOATS:
            kw[k] = float(v)
        elif k == "answer":
            kw[k] = None if v == "off" else int(v)
        else:
            kw[k] = v
    return kw


def cc_settings(words):
    kw = {}
    bits = {"clearback": "clear_back", "conges": "conges_discon"}
    for item in words:
        k, sep, v = item.partition("=")
        if k not in ("variety", "ready", "guard", *bits) or not sep:
            raise ValueError(f"unknown call-control setting {item}")
        if k == "variety":
            kw["px_variety"] = v if v in r2_callctl.VARIETIES else _num(v)
        elif k in bits:
            kw[bits[k]] = _num(v) != 0
        else:
            kw[k] = _num(v)
    return kw


def registers(mp, out):
    """The MP's side of the registers, made on first use on the call control."""
    rc = getattr(mp, "registers", None)
    if rc is None:
        rc = mp.registers = r2_register.RegisterControl(callctl(mp, out), log=out)
    return rc


def mfc_options(words):
    kw = {}
    for item in words:
        k, sep, v = item.partition("=")
        if not sep:
            raise ValueError(f"{item}: KEY=VALUE")
        kw[k] = v
    return kw


_CC_TRUNK_KEYS = {"type": "trunk_type", "signal": "signal", "collect": "collect_call_opt",
                  "answer": "answer_time", "break": "rx_break_limit"}


def cc_trunk(words):
    """cctrunk's KEY=VALUE words as CallControl.trunk_b keywords."""
    kw = {}
    for item in words:
        k, sep, v = item.partition("=")
        if k not in _CC_TRUNK_KEYS or not sep:
            raise ValueError(f"unknown call-control trunk setting {item}")
        kw[_CC_TRUNK_KEYS[k]] = v if k == "signal" and v in r2.SIGNAL_TYPES else _num(v)
    return kw


def command(mp, w, out):
    """Carries out one R2 command line; False when the word is not one of ours."""
    c = w[0]
    if r2_relay.command(mp, w, out):
        return True
    if c == "mfc":
        rc = registers(mp, out)
        if w[2:3] == ["off"]:
            rc.off(w[1])
        else:
            rc.configure(w[1], **mfc_options(w[2:]))
    elif c == "mfccall":
        registers(mp, out).call(int(w[1]), w[2])
    elif c == "mfcshow":
        rc = registers(mp, out)
        for p in r2_callctl.ports_of(w[1] if len(w) > 1 else "all"):
            out(rc.show(p))
    elif c == "cc":
        cc = callctl(mp, out)
        if w[2:3] == ["off"]:
            cc.off(w[1])
        else:
            cc.configure(w[1], **cc_options(w[2:]))
    elif c == "ccshow":
        cc = callctl(mp, out)
        for p in r2_callctl.ports_of(w[1] if len(w) > 1 else "all"):
            out(cc.show(p))
    elif c == "ccset":
        callctl(mp, out).settings(**cc_settings(w[1:]))
    elif c == "cctrunk":
        cc, kw = callctl(mp, out), cc_trunk(w[2:])
        for p in r2_callctl.ports_of(w[1]):
            cc.trunk_b(p, **kw)
    elif c in _CC_REQUESTS:
        getattr(callctl(mp, out), _CC_REQUESTS[c])(int(w[1]))
    elif c == "r2set":
        mp.send(r2.settings(mp.port_id(0), settings_from_words(w[1:])))
    elif c == "trunk":
        mp.send(r2.trunk_param(mp.port_id(int(w[1])), **trunk_from_words(w[2:])))
    elif c in _SIMPLE:
        mp.send(_SIMPLE[c](mp.port_id(int(w[1]))))
    elif c == "eodidle":
        mp.send(r2.eod_idle(mp.port_id(int(w[1])), _num(w[2])))
    elif c == "eodbusy":
        mp.send(r2.eod_busy(mp.port_id(int(w[1])), _num(w[2])))
    elif c == "ani":
        mp.send(r2.ani_digit(mp.port_id(int(w[1])), _num(w[2]), _num(w[3])))
    elif c == "trunkcmd":
        mp.send(r2.trunk_command(mp.port_id(int(w[1])), _num(w[2]), bytes.fromhex("".join(w[3:]))))
    elif c in ("digit", "digit2"):
        index = _num(w[3]) if len(w) > 3 else None
        mp.send(r2.digit_message(mp.port_id(int(w[1])), _num(w[2]), index, second=c == "digit2"))
    elif c == "nodigit":
        mp.send(r2.digit_message(mp.port_id(int(w[1]))))
    else:
        return False
    return True
