// The R2 monitor: its command table and loop, and the commands that are not
// display tables: help, version, DIP switch, metering pulse, talk paths and
// trace options.
#include "gw_trace/r2_monitor.h"

#include <array>
#include <cstring>
#include <mutex>

#include "gw_trace/monitor.h"
#include "gw_trace/r2_monitor_texts.h"
#include "mplink/mplink.h"
#include "r2/alarm.h"
#include "r2/cas.h"
#include "r2/r2.h"
#include "r2/trunk.h"
#include "runtime/board.h"
#include "runtime/tdm.h"
#include "runtime/trace_mask.h"

// Build date, time and builder, generated at configure time.
#include "e1_build_stamp.h"

uint8_t dip_sw = 0;
uint8_t r2_trace_ch = 0;

namespace {

constexpr uint32_t kMeterScans = 8;   // 160 ms of ABCD 13
constexpr uint8_t kMeterLedWord = 2;  // LED word 1 while a pulse is sent
constexpr const char* kBuildTime = E1_BUILD_DATE " " E1_BUILD_TIME;

// Word i of the line; "" past the last word.
const char* word(const mon_cmdline* line, uint16_t i) {
    return i < line->argc && i < MON_MAX_ARGS && line->argv[i] ? line->argv[i] : "";
}

bool is(const char* text, const char* w) {
    return std::strcmp(text, w) == 0;
}

int32_t parse_word(const char* text) {
    return e1r2_parse_dec(text, static_cast<uint8_t>(std::strlen(text)));
}

bool circuit_ok(int32_t c) {
    return c >= 0 && c < N_CKT;
}

// Both directions of circuit c's talk path, line time slot to MP side and back.
void connect_circuit(uint8_t c) {
    std::lock_guard lock(trunk_lock);
    const uint16_t mp = TDM_MpCh(mp_slot[c].load());
    TDM_Connect(mp, TDM_LineCh(c), tdm_gain_idx, TDM_SILENCE, 0);
    TDM_Connect(TDM_LineCh(c), mp, tdm_gain_idx, TDM_SILENCE, 0);
}

void silence_circuit(uint8_t c) {
    std::lock_guard lock(trunk_lock);
    TDM_Connect(TDM_MpCh(mp_slot[c].load()), TDM_SILENCE, 0, TDM_SILENCE, 0);
    TDM_Connect(TDM_LineCh(c), TDM_SILENCE, 0, TDM_SILENCE, 0);
}

// "conch" and "disconch": every circuit, or the one word 1 names.
struct TalkPathCmd {
    void (*apply)(uint8_t c);
    const char* all_done;
    const char* usage;  // after an invalid number, or nullptr
};

void talk_paths(uint32_t port, const mon_cmdline* line, const TalkPathCmd& cmd) {
    if (line->argc < 2) {
        for (uint8_t c = 0; c < N_CKT; ++c) cmd.apply(c);
        term_printf(port, "%s", cmd.all_done);
        return;
    }
    const int32_t co = parse_word(word(line, 1));
    if (!circuit_ok(co)) {
        term_printf(port, r2mon::kInvalidCo, word(line, 1));
        if (cmd.usage) term_printf(port, "%s", cmd.usage);
        return;
    }
    cmd.apply(static_cast<uint8_t>(co));
    term_printf(port, r2mon::kConchOne, co);
}

// "tr" options that switch categories on, or off with the word "off".
void switch_categories(uint32_t port, const mon_cmdline* line, std::initializer_list<int> categories) {
    const bool off = is(word(line, 2), "off");
    for (int cat : categories) {
        if (off)
            trace_disable(cat, static_cast<int>(port));
        else
            trace_enable(cat, static_cast<int>(port));
    }
}

// clang-format off
constexpr std::array kCmds = {
    mon_any('?', mon_port_cmd<e1r2_mon_help>),
    mon_word("apkill", mon_reset),
    mon_word("alarm", mon_port_cmd<e1r2_mon_alarm>),
    mon_word("conch", e1r2_mon_conch),
    mon_word("dspver", mon_port_cmd<e1r2_mon_dspver>),
    mon_word("dumpc", mon_port_cmd<e1r2_mon_dumpc>),
    mon_word("dumps", mon_port_cmd<e1r2_mon_dumps>),
    mon_word("diprd", e1r2_mon_diprd),
    mon_word("ddr", mon_ddr),
    mon_word("disconch", e1r2_mon_disconch),
    mon_word("fault", mon_fault),
    mon_word("innerip", mon_innerip),
    mon_word("meter", e1r2_mon_meter),
    mon_word("no1d", mon_no1d),
    mon_word("pid", mon_pid),
    mon_word("ping", mon_ping),
    mon_word("rd", e1r2_mon_rd),
    mon_word("rrd", e1r2_mon_rrd),
    mon_word("rxsig", mon_port_cmd<e1r2_mon_rxsig>),
    mon_word("r2test", e1r2_mon_r2test),
    mon_word("reset", mon_reset),
    mon_word("sys", mon_sys),
    mon_word("tr", e1r2_mon_trace),
    mon_word("trace", e1r2_mon_trace),
    mon_word("trunk", mon_port_cmd<e1r2_mon_trunk>),
    mon_word("txsig", mon_port_cmd<e1r2_mon_txsig>),
    mon_word("ver", mon_port_cmd<e1r2_mon_ver>),
    mon_word("wd", e1r2_mon_wd),
    mon_word("wdg", mon_wdg),
};
// clang-format on

}  // namespace

std::span<const mon_cmd> e1r2_mon_cmds() {
    return kCmds;
}

// "x" never reaches the table: the loop leaves monitor mode on it.
void e1r2_mon_dispatch(uint32_t port, uint8_t first, mon_cmdline* line) {
    mon_dispatch_table(port, first, line, kCmds);
}

void* e1r2_monitor_task(void*) {
    mon_task_loop(r2mon::kStartText, r2mon::kTaskName, e1r2_mon_dispatch);
}

int32_t e1r2_parse_dec(const char* text, uint8_t length) {
    int32_t value = 0;
    for (unsigned i = 0; i < length; ++i) {
        const char c = text[i];
        if (c == '\0') break;
        if (c < '0' || c > '9') return -1;
        const int32_t digit = c - '0';
        // A value that would not fit is no number: a wrapped one could name
        // a circuit the operator did not type.
        if (value > (INT32_MAX - digit) / 10) return -1;
        value = value * 10 + digit;
    }
    return value;
}

void e1r2_mon_help(uint32_t port) {
    for (const char* line : r2mon::kHelp) term_printf(port, "%s", line);
}

void e1r2_mon_ver(uint32_t port) {
    const auto nation = static_cast<unsigned long>(nation_code.load());
    term_printf(port, "%s", r2mon::kRule);
    term_printf(port, "%s", r2mon::kVerBlank);
    term_printf(port, "%s", r2mon::kVerWelcome);
    term_printf(port, "%s", r2mon::kRule);
    term_printf(port, r2mon::kVerNation, nation);
    term_printf(port, r2mon::kVerFirmware, r2mon::kFirmwareVersion);
    term_printf(port, r2mon::kVerDip, dip_sw);
    term_printf(port, r2mon::kVerCompile, kBuildTime, E1_BUILD_USER);
    term_printf(port, "%s", r2mon::kVerBlank);
    term_printf(port, "%s", r2mon::kRule);
}

void e1r2_mon_diprd(uint32_t port, const mon_cmdline*) {
    const uint8_t sw = ReadCpldBit(0);
    term_printf(port, r2mon::kDipRead, sw);
    // Switches 1 and 3 are wired crossed.
    dip_sw = static_cast<uint8_t>((sw & 0x02) << 2 | (sw & 0x08) >> 2 | (sw & 0x05));
    term_printf(port, r2mon::kDipStored, dip_sw);
}

void e1r2_mon_meter(uint32_t port, const mon_cmdline* line) {
    if (line->argc != 2) {
        term_printf(port, "%s", cmd_error_msg);
        term_printf(port, "%s", r2mon::kMeterUsage);
        return;
    }
    const int32_t co = parse_word(word(line, 1));
    if (!circuit_ok(co)) {
        term_printf(port, r2mon::kInvalidCo, word(line, 1));
        term_printf(port, "%s", r2mon::kCoRange);
        return;
    }
    const auto c = static_cast<uint8_t>(co);
    std::lock_guard lock(trunk_lock);
    CAS_tx(c, ABCD_BLOCK);
    // A pulse typed again while one is sent starts over and still returns
    // to the state before the first.
    if (trk_state[c] != TRK_TX_METER) prv_trk[c] = trk_state[c];
    trk_state[c] = TRK_TX_METER;
    trk_timer[c] = kMeterScans;
    PEB_WriteReg(PEB_LED1, kMeterLedWord);
}

void e1r2_mon_conch(uint32_t port, const mon_cmdline* line) {
    talk_paths(port, line, {connect_circuit, r2mon::kConchAll, r2mon::kConchUsage});
}

void e1r2_mon_disconch(uint32_t port, const mon_cmdline* line) {
    talk_paths(port, line, {silence_circuit, r2mon::kDisconchAll, nullptr});
}

void e1r2_mon_trace(uint32_t port, const mon_cmdline* line) {
    const char* option = word(line, 1);
    if (is(option, "off") || is(option, "d")) {
        trace_clear_all();
        term_printf(port, "%s", r2mon::kTraceCleared);
    } else if (is(option, "all")) {
        trace_all_on();
        term_printf(port, "%s", r2mon::kTraceAllOn);
    } else if (is(option, "show") || line->argc < 2) {
        trace_show_mask(static_cast<int>(port));
    } else if (is(option, "cmd")) {
        switch_categories(port, line, {TRACE_CAT_CMD_EVT, TRACE_CAT_SUDEX1});
    } else if (is(option, "r2")) {
        switch_categories(port, line, {TRACE_CAT_R2});
    } else if (is(option, "tch")) {
        e1r2_mon_trace_tch(port, line);
    } else if (is(option, "dtmf")) {
        switch_categories(port, line, {TRACE_CAT_DTMF});
    } else if (is(option, "tdm")) {
        switch_categories(port, line, {TRACE_CAT_TDM});
    } else if (is(option, "help") || is(option, "?")) {
        e1r2_mon_help(port);
    }
}

void e1r2_mon_trace_tch(uint32_t port, const mon_cmdline* line) {
    if (line->argc != 3) {
        term_printf(port, "%s", cmd_error_msg);
        term_printf(port, "%s", r2mon::kTchUsage);
        return;
    }
    const int32_t ch = parse_word(word(line, 2));
    if (!circuit_ok(ch)) {
        term_printf(port, "%s", r2mon::kTchInvalid);
        return;
    }
    r2_trace_ch = static_cast<uint8_t>(ch);
    term_printf(port, r2mon::kTchChanged, ch);
}

void e1r2_mon_r2test(uint32_t port, const mon_cmdline*) {
    term_printf(port, "%s", r2mon::kR2Test);
}
