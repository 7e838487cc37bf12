// The main loop's link jobs and the command dispatch of both personalities.
#include <cstdio>
#include <cstring>
#include <mutex>

#include "mplink/mplink.h"
#include "mplink/mplink_internal.h"
#include "mplink/personality.h"
#include "mplink/texts.h"
#include "platform/byte_order.h"
#include "runtime/board.h"
#include "runtime/ptmsg.h"
#include "runtime/trace.h"
#include "runtime/trace_mask.h"
#include "upgrade/upgrade.h"

// Takes at most one queued MP message per main-loop pass, checks its queue envelope and link
// header, finds the port its id names and hands it to the handler for the code byte at offset 6.
// brd_pri_flag picks the R2 or the PRI table, and a code without a row goes to that table's
// fallback. Handlers reach the signalling code through the hooks of mp_personality(); the R2 ones
// that touch trunk state hold trunk_lock meanwhile. The flags below let settings messages run
// their set-up work once. After the message, the same pass runs the announce and keep-alive
// timers.
uint8_t g_bLineParamSet = 0;
// Latched to 1 by the settings message that runs the first-time actions; the handlers below never
// clear it, so later settings messages skip them.
uint8_t g_bBoardSetDone = 0;
std::atomic<uint8_t> G_mp_ready{0};
std::atomic<uint8_t> alarm_report_on{0};
std::atomic<uint8_t> G_line_if_mode{1};
std::atomic<uint8_t> G_clock_mode{0};

namespace {

constexpr uint8_t kPtClsRxData = 4;  // queue code of data received from the MP
constexpr uint8_t kSrcProtRx = PT_MSGQ_OBJ_PROT_RX;
// Shown in the trace in place of a port when the id matches none. Such a message is dropped after
// the trace, so this value reaches no handler.
constexpr uint8_t kUnknownPort = 30;
// A message that starts with these four bytes goes to port 0 without a search of g_adwCallID.
constexpr uint8_t kAnyPortId[4] = {0xAA, 0xBB, 0xCC, 0xDD};

// One MP message being dispatched: m is the whole message (header first),
// n its payload length, already bounded by what was received.
struct RxMsg {
    const uint8_t* m;
    uint16_t n;
    uint8_t port;
    const uint8_t* payload() const { return m + SUDEX_HDR_SIZE; }
    // Starts at the code byte: the code is at [0] and the big-endian length at [1] and [2]. A hook
    // that gets this pointer together with n must remember that n counts the payload only, not
    // these three bytes.
    const uint8_t* from_code() const { return m + 6; }
};

using Handler = void (*)(const RxMsg&);
struct DispatchRow {
    uint8_t code;
    Handler handler;  // nullptr: ignored after the trace
};

void h_status(const RxMsg&) {
    Status_SUDEX_Msg();
}
void h_restart(const RxMsg& r) {
    Cmd_Restart(r.port, r.payload(), r.n);
}
void h_board_state(const RxMsg& r) {
    // The state is the second payload byte, and a payload too short to hold it counts as 0.
    // Payload 00 05 gives 1; 00 00 or a single byte gives 0.
    SetBoardState(r.n >= 2 && r.payload()[1] != 0 ? 1 : 0);
}
void h_cadence(const RxMsg& r) {
    Cmd_Cadence(r.n, r.from_code());
}
void h_frequency(const RxMsg& r) {
    Cmd_Frequency(r.n, r.from_code());
}
void h_upgrade(const RxMsg& r) {
    Cmd_Upgrade(r.payload(), r.n);
}
void h_net_info(const RxMsg& r) {
    Cmd_MpNetInfo(r.port, r.n, r.payload());
}
void h_keep_alive(const RxMsg& r) {
    Cmd_KeepAlive(r.port, r.payload(), r.n);
}
void h_mp_restart(const RxMsg& r) {
    TEVP_Restart(r.port, r.payload(), r.n);
}
void h_hwy_ts(const RxMsg& r) {
    Cmd_HwyTimeSlot(r.port, r.n, r.payload());
}

void print_rx(const RxMsg& r, bool to_stdout, int cat);

// ---- R2

// The settings, the framer set-ups they start and the first-time actions
// write what the poll thread reads: all under the trunk lock.
void h_settings_r2(const RxMsg& r) {
    const MpR2Hooks& h = mp_personality().r2;
    std::lock_guard<std::mutex> lock(*h.trunk_lock);
    // Runs before the two tests below, so that cas_init and the first-time actions find the board
    // already set from this message.
    h.settings(r.n, r.from_code());
    // The flag is used up only when cas_init runs; with another target_system it stays set.
    // Clearing it keeps the next settings message from starting the framers again.
    if (target_system.load() == 1 && g_bLineParamSet == 1) {
        h.cas_init();
        g_bLineParamSet = 0;
    }
    // Unlike the PRI handler, this does not wait for g_bLineParamSet: the first settings message
    // is enough.
    if (g_bBoardSetDone == 0) {
        g_bSoftRestart = 0;
        h.alarm_supervision_on();
        g_bBoardSetDone = 1;
    }
}

void h_register_r2(const RxMsg& r) {
    // Printed to stdout whatever the trace mask says; with to_stdout true the category is not
    // looked at.
    print_rx(r, true, 0);
    // The port is 0 here, because find_port does not look up the id of a register message. Header
    // byte 4 is passed on separately.
    Cmd_Register(r.port, r.m[4], r.payload(), r.n);
}

void h_trunk_param(const RxMsg& r) {
    const MpR2Hooks& h = mp_personality().r2;
    std::lock_guard<std::mutex> lock(*h.trunk_lock);
    h.trunk_param(r.port, r.n, r.from_code());
    // Raised only after the parameters are in place, and left on from then on by this handler.
    alarm_report_on = 1;
}

// Only 0x66FF depends on the form: the first form goes to digit_thailand, the second to the
// general handler. The other listed nations use their own handler for both, and a nation not
// listed gets h.digit.
MpDigitFn digit_handler(const MpR2Hooks& h, uint16_t nation, bool second_form) {
    switch (nation) {
        case 0x82FF:
            return h.digit_korea;
        case 0x55FF:
            return h.digit_brazil;
        case 0x52FF:
            return h.digit_mexico;
        case 0x54FF:
            return h.digit_argentina;
        case 0x56FF:
            return h.digit_chile;
        case 0x66FF:
            return second_form ? h.digit : h.digit_thailand;
        default:
            return h.digit;
    }
}

void digit_command(const RxMsg& r, bool second_form) {
    const MpR2Hooks& h = mp_personality().r2;
    std::lock_guard<std::mutex> lock(*h.trunk_lock);
    const uint8_t c = r.port;
    const unsigned long nation = nation_code.load();
    // Taken before the handler runs, so the trace shows the state in which the digits found the
    // circuit.
    const MpTrunkState t = h.trunk_state(c);
    if (second_form)
        trace_cmd_evt(mptxt::kDgtMsg2, c, r.m[6], nation, t.trk_state, t.r2_state, t.send_wait);
    else
        trace_cmd_evt(mptxt::kDgtMsg, c, nation, t.trk_state, t.r2_state, t.send_wait);
    // The digit handlers get only a length and bytes, so the circuit must be selected first. The
    // lock is held over both calls; otherwise another holder could select a different circuit in
    // between.
    h.set_current(c);
    // The handlers take an 8-bit length. A longer one is capped at 255, since a plain cast would
    // turn 300 into 44.
    digit_handler(h, nation_code.load(), second_form)(static_cast<uint8_t>(r.n > 0xFF ? 0xFF : r.n),
                                                      r.from_code());
}

void h_digit(const RxMsg& r) {
    digit_command(r, false);
}
void h_digit2(const RxMsg& r) {
    // With another target_system the message is dropped here; its row has matched, so it does not
    // go on to r2_default.
    if (target_system.load() == 0) digit_command(r, true);
}

// The time-slot map writes the circuit's MP side, part of the trunk record.
void h_hwy_ts_r2(const RxMsg& r) {
    std::lock_guard<std::mutex> lock(*mp_personality().r2.trunk_lock);
    Cmd_HwyTimeSlot(r.port, r.n, r.payload());
}

void r2_default(const RxMsg& r) {
    const MpR2Hooks& h = mp_personality().r2;
    std::lock_guard<std::mutex> lock(*h.trunk_lock);
    // The hook gets no separate length; the message's own length bytes follow the code it is
    // given.
    h.circuit_command(r.port, r.from_code());
}

// Searched from the top, and the first row with the code wins, so a second row for the same code
// would never run. A nullptr row is not the same as no row: without the one for 0x02, that code
// would go to circuit_command.
constexpr DispatchRow kR2Table[] = {
    {STATUS_CMD, h_status},
    {RESTART_CMD, h_restart},
    {0x02, nullptr},
    {0x03, nullptr},
    {BOARD_STATE_CMD, h_board_state},
    {SYS_CADENCE_CMD, h_cadence},
    {SYS_FREQUENCY_CMD, h_frequency},
    {BOARD_SETTINGS_CMD, h_settings_r2},
    {UPGRADE_CMD, h_upgrade},
    {0x09, nullptr},
    {MP_NET_INFO_CMD, h_net_info},
    {KEEP_ALIVE_CMD, h_keep_alive},
    {MP_RESTART_CMD, h_mp_restart},
    {REGISTER_CMD, h_register_r2},
    {0x40, nullptr},
    {0x41, nullptr},
    {0x42, nullptr},
    {0x43, nullptr},
    {0x44, nullptr},
    {0x45, nullptr},
    {TRUNK_PARAM_CMD, h_trunk_param},
    {0x47, nullptr},
    {0x48, nullptr},
    {DGT_MSG_CMD, h_digit},
    {DGT_MSG2_CMD, h_digit2},
    {0x56, nullptr},
    {HWY_TS_CMD, h_hwy_ts_r2},
};

// ---- PRI

void h_settings_pri(const RxMsg& r) {
    const MpPriHooks& h = mp_personality().pri;
    h.settings(r.n, r.from_code());
    // Without line parameters the link still counts as ready, but the report and the framer set-up
    // are left for a later settings message that finds the flag set.
    if (g_bLineParamSet != 1) {
        G_mp_ready = 1;
        return;
    }
    if (g_bBoardSetDone == 0) {
        // The report runs while g_bSoftRestart still holds its earlier value; the flag is cleared
        // before the framer set-up.
        h.first_settings_report();
        g_bSoftRestart = 0;
        h.init_framer();
        g_bBoardSetDone = 1;
    }
    g_bLineParamSet = 0;
    G_mp_ready = 1;
}

void h_register_pri(const RxMsg& r) {
    Cmd_Register(r.port, r.m[4], r.payload(), r.n);
}
void h_trunk_param_pri(const RxMsg& r) {
    mp_personality().pri.trunk_param(r.port, r.n, r.from_code());
}

void h_preseize(const RxMsg& r) {
    // Exactly one answer goes out, with no payload: the acknowledgement when link_up returns 1,
    // the refusal for any other value.
    nSendPortPri_SUDEX_Msg(
        r.port, mp_personality().pri.link_up(r.port) == 1 ? PRESEIZE_ACK_EVT : PRESEIZE_NAK_EVT, 0, nullptr);
}

uint8_t port_time_slot(uint8_t port) {
    // Skips E1 slot 0, used for framing, and slot 16, used for signalling: ports 0 to 14 give
    // slots 1 to 15, and ports 15 to 29 give slots 17 to 31.
    return static_cast<uint8_t>(port < 15 ? port + 1 : port + 2);
}

void h_bch_on(const RxMsg& r) {
    mp_personality().pri.bch_data_on(r.port, port_time_slot(r.port));
}

void h_bch_off(const RxMsg&) {
    mp_personality().pri.bch_data_off();
}

void h_bch_data(const RxMsg& r) {
    // L counts the type octet [9] and the data from [10]; both lie inside the payload.
    const uint16_t len = r.n;
    // With an empty payload, the type octet read below would lie beyond the message.
    if (len < 1) {
        trace_cat(TRACE_CAT_BCH, mptxt::kIeShort, BCH_DATA_CMD, 0u, 1u);
        return;
    }
    // Type 1 carries a header for later sends, any other type a message to send. The latter gets
    // the length as its two raw bytes, high one first, and in both cases the length still counts
    // the type octet: length 5 means 4 bytes at m + 10.
    if (r.m[9] == 1)
        mp_personality().pri.bch_set_tx_header(len, r.m + 10);
    else
        mp_personality().pri.bch_tx_message(r.port, r.m[7], r.m[8], r.m + 10);
}

void pri_default(const RxMsg& r) {
    mp_personality().pri.call_command(r.port, r.n, r.from_code());
}

// No handler in this table takes trunk_lock; the time-slot map, for one, is written directly,
// where the R2 table wraps the same call in the lock.
constexpr DispatchRow kPriTable[] = {
    {STATUS_CMD, h_status},
    {RESTART_CMD, h_restart},
    {0x02, nullptr},
    {0x03, nullptr},
    {BOARD_STATE_CMD, h_board_state},
    {SYS_CADENCE_CMD, h_cadence},
    {SYS_FREQUENCY_CMD, h_frequency},
    {BOARD_SETTINGS_CMD, h_settings_pri},
    {UPGRADE_CMD, h_upgrade},
    {0x09, nullptr},
    {MP_NET_INFO_CMD, h_net_info},
    {KEEP_ALIVE_CMD, h_keep_alive},
    {MP_RESTART_CMD, h_mp_restart},
    {REGISTER_CMD, h_register_pri},
    {0x40, nullptr},
    {0x41, nullptr},
    {0x42, nullptr},
    {0x43, nullptr},
    {0x44, nullptr},
    {0x45, nullptr},
    {TRUNK_PARAM_CMD, h_trunk_param_pri},
    {0x47, nullptr},
    {0x48, nullptr},
    {0x49, nullptr},
    {0x4D, nullptr},
    {0x56, nullptr},
    {0x60, nullptr},
    {HWY_TS_CMD, h_hwy_ts},
    {PRESEIZE_CMD, h_preseize},
    {BCH_DATA_ON_CMD, h_bch_on},
    {BCH_DATA_OFF_CMD, h_bch_off},
    {BCH_DATA_CMD, h_bch_data},
};

template <size_t N>
void dispatch(const DispatchRow (&table)[N], Handler fallback, const RxMsg& r) {
    const uint8_t code = r.m[6];
    for (const DispatchRow& row : table) {
        if (row.code != code) continue;
        // A matching row ends the search even without a handler, which is what keeps ignored codes
        // away from the fallback.
        if (row.handler) row.handler(r);
        return;
    }
    fallback(r);
}

void print_rx(const RxMsg& r, bool to_stdout, int cat) {
    // Covers the header and the declared payload; bytes received beyond them are not printed.
    const size_t size = SUDEX_HDR_SIZE + r.n;
    const uint8_t code = r.m[6];
    // Tested before the conversion, so a switched-off category costs no hex formatting.
    if (!to_stdout && !trace_enabled(cat)) return;
    // Two characters per byte and the terminator. A caller's message may be no longer than
    // SUDEX_MSG_MAX, which is also the size of the receive buffer.
    char hex[2 * SUDEX_MSG_MAX + 1];
    COM_HexToStr(r.m, size, hex, sizeof hex);
    if (to_stdout) {
        std::printf(mptxt::kRxTrace, static_cast<int>(sys_tick.load()), r.port, code, r.n);
        std::printf(mptxt::kHexLine, hex);
    } else {
        trace_cat(cat, mptxt::kRxTrace, static_cast<int>(sys_tick.load()), r.port, code, r.n);
        trace_cat(cat, mptxt::kHexLine, hex);
    }
}

void trace_rx(const RxMsg& r, size_t size) {
    const uint8_t code = r.m[6];
    if (code == MP_RESTART_CMD) return;
    if (brd_pri_flag == 1) {
        print_rx(r, false, code == BCH_DATA_CMD ? TRACE_CAT_BCH : TRACE_CAT_SUDEX1);
        // Both ends of the range are included. The length passed runs from the code byte to the
        // end of what was received: 6 for a 12-byte message.
        if (code >= 0xA0 && code <= 0xB9)
            mp_personality().pri.trace_call_msg(r.from_code(), static_cast<int>(size - 6), 1);
    } else {
        print_rx(r, false, TRACE_CAT_SUDEX1);
    }
}

bool find_port(const uint8_t* m, uint8_t* port) {
    const uint8_t code = m[6];
    // These three are accepted whatever id they carry and are handled as port 0.
    if (code == RESTART_CMD || code == MP_RESTART_CMD || code == REGISTER_CMD) {
        *port = 0;
        return true;
    }
    if (std::memcmp(m, kAnyPortId, 4) == 0) {
        *port = 0;
        return true;
    }
    uint32_t id;
    // Copied rather than cast, because m need not be aligned. The id is compared in the byte order
    // in which it arrived, so g_adwCallID must hold it that way; if two ports hold the same id,
    // the lower one wins.
    std::memcpy(&id, m, 4);
    for (uint8_t i = 0; i < N_PORTS; ++i) {
        if (g_adwCallID[i].load() == id) {
            *port = i;
            return true;
        }
    }
    return false;
}

void link_pass(bool pri) {
    // The queue is opened non-blocking, so an empty one does not hold up the timers below.
    const int got = ptMsgQRecv(g_atAppMainMsgQIDs[PT_MSGQ_OBJ_APP_MAIN],
                               reinterpret_cast<PT_MSG*>(g_abMpRxBuf), sizeof g_abMpRxBuf);
    // During an upgrade messages are still taken off the queue, but dropped.
    if (got > 0 && !upgrade_in_progress) {
        nProcess_SUDEX_Msg(g_abMpRxBuf, static_cast<size_t>(got));
        std::memset(g_abMpRxBuf, 0, sizeof g_abMpRxBuf);
    }
    // Tested again because the message just handled may have started an upgrade; the timers then
    // stay still until it ends.
    if (upgrade_in_progress) return;
    // Announcing goes on until the board is registered and the MP set-up is done; either one alone
    // is not enough.
    if (!g_bRegistered || !g_bMpSetupDone) CheckAnnounceTimer();
    if (pri) {
        mp_personality().pri.send_call_record();
        CheckKeepAlive();
    } else {
        ProcessE1QD();
    }
}

}  // namespace

void nProcess_SUDEX_Msg(const uint8_t* queue_msg, size_t size) {
    const PT_MSG* q = reinterpret_cast<const PT_MSG*>(queue_msg);
    // The header fields may be read only once a whole header is known to be there.
    if (size < PT_MSG_HDR_SIZE) return;
    // Only what arrived is read: the header's length must match it.
    uint16_t len = 0;
    ptMsgGetLen(q, &len);
    if (PT_MSG_HDR_SIZE + len != size) {
        trace_cat(TRACE_CAT_SUDEX1, "%s", mptxt::kRxBadPacket);
        return;
    }
    uint32_t word = 0;
    const uint8_t *p1 = nullptr, *p2 = nullptr;
    uint16_t l1 = 0, l2 = 0;
    if (q->src != kSrcProtRx || q->code != kPtClsRxData) {
        // A body under four bytes has no first word; the trace then shows 0.
        if (len >= sizeof word) ptMsgGetWord(q, &word);
        trace_cat(TRACE_CAT_SUDEX1, mptxt::kRxNotData, q->code, word, q->src);
        return;
    }
    // Only the second part carries the link message. The first is not used, and a packet without a
    // second part is dropped.
    if (ptMsgParsePacket(q, &word, &p1, &l1, &p2, &l2) != 0 || !p2) {
        trace_cat(TRACE_CAT_SUDEX1, "%s", mptxt::kRxBadPacket);
        return;
    }
    nProcess_SUDEX_Data(p2, l2);
}

void nProcess_SUDEX_Data(const uint8_t* m, size_t size) {
    if (size < SUDEX_HDR_SIZE) {
        trace_cat(TRACE_CAT_SUDEX1, mptxt::kRxShort, static_cast<unsigned>(size),
                  static_cast<unsigned>(SUDEX_HDR_SIZE), 0u);
        return;
    }
    const uint16_t n = be16(m + 7);
    // A message shorter than its length field claims is dropped; one with extra bytes is accepted
    // and the extra ignored. Length bytes 01 2C mean 300 payload bytes.
    if (SUDEX_HDR_SIZE + n > size) {
        trace_cat(TRACE_CAT_SUDEX1, mptxt::kRxShort, static_cast<unsigned>(size),
                  static_cast<unsigned>(SUDEX_HDR_SIZE), static_cast<unsigned>(n));
        return;
    }
    RxMsg r{m, n, 0};
    if (!find_port(m, &r.port)) {
        const uint32_t id_le = le32(m);
        if (brd_pri_flag == 1)
            trace_cat(TRACE_CAT_SUDEX1, mptxt::kRxUnknownIdPri, static_cast<int>(sys_tick.load()), id_le);
        else
            trace_cat(TRACE_CAT_SUDEX1, mptxt::kRxUnknownIdR2, id_le);
        r.port = kUnknownPort;
        trace_rx(r, size);
        return;
    }
    // Traced before dispatch, so the message appears ahead of anything its handler prints.
    trace_rx(r, size);
    if (brd_pri_flag == 1)
        dispatch(kPriTable, pri_default, r);
    else
        dispatch(kR2Table, r2_default, r);
}

void ProcessE1QD() {
    mp_personality().r2.relay_reports();
    CheckKeepAliveR2();
}

void ProcessMpLinkR2() {
    link_pass(false);
}
void ProcessMpLinkPri() {
    link_pass(true);
}
