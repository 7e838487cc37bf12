// The PRI monitor: its command table and loop, and its commands.
#include "gw_trace/pri_monitor.h"

#include <sys/times.h>

#include <array>
#include <atomic>
#include <cstring>

#include "gw_trace/monitor.h"
#include "mplink/mplink.h"
#include "pri/pri.h"
#include "runtime/board.h"
#include "runtime/dtmf.h"
#include "runtime/trace_mask.h"

// Build date, time and builder, generated at configure time.
#include "e1_build_stamp.h"

// Serves the PRI board's monitor commands. pri_monitor_task enters the shared monitor loop, which
// hands each line to pri_mon_dispatch; that looks the first word up in kCmds and runs the matching
// handler on the monitor thread. The handlers read their arguments through word(), which gives ""
// for an absent one, and then show or change state such as trace masks, framer registers,
// loop-backs, LAPD settings and clock flags. Most answers go to the port that typed the command.
// The clock and the tick source sit in atomics, so they can be replaced while the monitor runs.
const char* const pri_mon_version = "KARN-20Ru";
// The macros must expand to string literals, because the date, the blank and the time are joined
// into one literal at compile time.
const char* const pri_mon_build_time = E1_BUILD_DATE " " E1_BUILD_TIME;
const char* const pri_mon_build_user = E1_BUILD_USER;

namespace {

// ---- texts -------------------------------------------------------------------

namespace pritxt {
constexpr const char* kStartText = "monitor_task\n";
constexpr const char* kTaskName = "pri_monitor_task";

// Printed up to the empty entry.
constexpr std::array<const char*, 13> kHelp = {
    "\r\n Monitor Command List:\r\n",
    " tr[ace] cmd|t1|t2|t3|off      - Set Trace Options\r\n",
    " ts                            - Display Assigned TimeSlots\r\n",
    " reset                         - Reset Gateway\r\n",
    " st[ate] l2|l3                 - Display Layer 2/3 State\r\n",
    " line mode|clk                 - Display Line Mode or Clock Type\r\n",
    " ver [dsp]                     - Display S/W version\r\n",
    " pid                           - Display Thread Pid\r\n",
    " fault view|del            \t   - View|delete fault reset log\r\n",
    "\r\n",
    " ? or help                     - Display Help on Menu\r\n",
    " x                             - Exit Monitor Mode\r\n\r\n",
    "",
};

constexpr const char* kTraceAllOn = "enable all trace!\n";
constexpr const char* kTraceAllOff = "disable all trace!\r\n";
constexpr const char* kTraceCleared = "clear all trace!\r\n";

constexpr const char* kTsLineStart = "\r\n";
constexpr const char* kTsItem = " %02X";
constexpr const char* kTsDashes =
    "\r\n------------------------------------------------------------------------";
constexpr const char* kTsEnd = "\r\n";

constexpr const char* kTmr = "[%08d] current time : %d, %X\r\n";
constexpr const char* kTime = "%s\r\n";

constexpr const char* kPefRead = "\r\n reg : %02x, data : %02x\r\n";
constexpr const char* kPefRdUsage = "Ex) maint> pef rd 30 (Register 0x30) \r\n";
constexpr const char* kPefWrUsage = "Ex) pef wr 30 20 (Register 0x30, data 0x20) \r\n";

constexpr const char* kPlbTitle = "\r\nSet Payload Loop-back Option\n\r";
constexpr const char* kPlbUsage = "usage : plb on|off  - En/Disable Payload Loop-back\n\r";
constexpr const char* kRlbTitle = "\r\nSet Remote Loop-back Option\n\r";
constexpr const char* kRlbUsage = "usage : rlb on|off   - En/Disable Remote Loop-back\n\r";
constexpr const char* kLoopNewLine = "\r\n";
constexpr const char* kWrongUsage = "Wrong Usage!!!\r\n";
constexpr const char* kPlbOn = "Payload Loop-back Enabled.........\r\n";
constexpr const char* kPlbOff = "Payload Loop-back Disabled.........\r\n";
constexpr const char* kPlbIon = "Payload iLoop-back Enabled.........\r\n";
constexpr const char* kRlbOn = "Remote Loop-back Enabled.........\r\n";
constexpr const char* kRlbOff = "Remote Loop-back Disabled.........\r\n";

constexpr const char* kStateUsage = " usage : st[ate] l2|l3\n\r";

constexpr const char* kLineMode = "\r\nPRI Line Interface Mode : %s\r\n";
constexpr const char* kLineTe = "TE(Ext)";
constexpr const char* kLineNt = "NT(Int)";
constexpr const char* kLineClock = "\r\nCurrent Clock Mode : %s\r\n";
constexpr const char* kClockMaster = "Master(External Mode)";
constexpr const char* kClockSlave = "Slave(Internal Mode)";
constexpr const char* kLineEst = "\r\nLine Est. State : %s\r\n";
constexpr const char* kEstablished = "Established";
constexpr const char* kReleased = "Released";

constexpr const char* kAliveTimer = "Check Alive Timer(%s)\r\n";
constexpr const char* kAliveL2 = "Check Alive L2(%s)\r\n";
constexpr const char* kAliveL3 = "Check Alive L3(%s)\r\n";

constexpr const char* kVerTitle = "\r\n  SW Revision Info.";
constexpr const char* kVerRule = "\r\n  ==============================================";
constexpr const char* kVerVersion = "\r\n  Version : %s";
constexpr const char* kVerDsp = "\r\n  Dsp Ver : %X.%X(%02X/%02d/%02d)";
constexpr const char* kVerDspNoAnswer = "\r\n  Dsp Ver : no answer";
constexpr const char* kVerCompile = "\r\n  Compile : %s by %s\n";

constexpr const char* kN200Changed = "n200 changed\r\n";
constexpr const char* kSabmeChanged = "sabme changed\r\n";

constexpr const char* kClkOn = "KARN always uses HQB PLL\n";
constexpr const char* kClkOff = "Clock default\n";
}  // namespace pritxt

constexpr size_t kTsChannels = N_PORTS;  // mp_slot's entries
constexpr size_t kTsPerLine = 24;

// Null selects pri_real_clock(). Only the pointer is kept, so a clock set here must stay alive for
// as long as it can be used.
std::atomic<const PriClock*> g_clock{nullptr};

// times() insists on a buffer for the process times, but only its return value, the elapsed clock
// ticks, is used here.
uint64_t real_times() {
    struct tms t {};
    return static_cast<uint64_t>(::times(&t));
}
// Called without a null test by pri_mon_tmr, which holds because pri_mon_set_times stores
// real_times in place of null.
std::atomic<pri_mon_times_fn> g_times{real_times};

// Word i of the line; "" past the last word.
const char* word(const mon_cmdline* line, uint16_t i) {
    // Bounded by argc as well as by the array size, so a slot beyond the current line is not read.
    // Handlers can therefore compare any word without checking the count first: "" matches none of
    // their options.
    return i < line->argc && i < MON_MAX_ARGS && line->argv[i] ? line->argv[i] : "";
}

bool is(const char* text, const char* w) {
    return std::strcmp(text, w) == 0;
}

const char* on_off(uint8_t v) {
    return v ? "ON" : "OFF";
}

// A framer register or value word: its first two characters as one byte.
// A word without two hex digits there names nothing.
bool hex_byte(const char* text, uint8_t* out) {
    // The 2 is the number of characters to convert and out has room for exactly one byte, so any
    // result other than 1 is refused.
    return HexTextToBytes(text, out, 2) == 1;
}

// Counts 241-248 are the framer driver's operations, whose records would
// pass through the one byte of a register access.
bool driver_operation(uint8_t reg) {
    // Both bounds are included. pri_mon_pef asks this for reads and writes alike, after the
    // register text has been converted.
    return reg >= PEB_OP_DCH_FRAME && reg <= PEB_OP_CRC4_ALARM;
}

// A "tr" option that switches one category, or off with the word "off".
void switch_category(uint32_t port, const mon_cmdline* line, int category) {
    // Anything but "off" switches the category on, a missing word included: "tr t1" enables it for
    // this port and "tr t1 off" disables it.
    if (is(word(line, 2), "off"))
        trace_disable(category, static_cast<int>(port));
    else
        trace_enable(category, static_cast<int>(port));
}

struct TraceOption {
    const char* word;
    int category;
};
// Words are compared in full, so "t" selects nothing. A new category needs only a row here, as
// pri_mon_trace walks the table; the words for the whole mask are tested before it and would hide
// a row of the same name.
constexpr std::array kTraceOptions = {
    TraceOption{"cmd", TRACE_CAT_SUDEX1}, TraceOption{"proto", TRACE_CAT_IE},
    TraceOption{"t1", TRACE_CAT_L1},      TraceOption{"t2", TRACE_CAT_L2},
    TraceOption{"t3", TRACE_CAT_L3},      TraceOption{"bch", TRACE_CAT_BCH},
    TraceOption{"dev", TRACE_CAT_DRIVER}, TraceOption{"dtmf", TRACE_CAT_DTMF},
    TraceOption{"tmr", TRACE_CAT_TIMER},
};

// One loop-back option of "plb" or "rlb": the switch and its confirmation.
struct LoopOption {
    const char* word;
    // Takes no arguments so that the L1 functions fit directly; one that needs a parameter gets a
    // small wrapper such as payload_iloop_on.
    void (*run)();
    const char* done;
};

// Looks the clock up on each call, so a change through pri_mon_set_clock counts from the next "plb
// ion" without touching the option table.
void payload_iloop_on() {
    const PriClock* clock = g_clock.load();
    L1_IPayloadLoopOn(clock ? *clock : pri_real_clock());
}

constexpr std::array kPlbOptions = {
    LoopOption{"on", L1_PayloadLoopOn, pritxt::kPlbOn},
    LoopOption{"off", L1_PayloadLoopOff, pritxt::kPlbOff},
    LoopOption{"ion", payload_iloop_on, pritxt::kPlbIon},
};
constexpr std::array kRlbOptions = {
    LoopOption{"on", L1_RemoteLoopOn, pritxt::kRlbOn},
    LoopOption{"off", L1_RemoteLoopOff, pritxt::kRlbOff},
};

// Serves "plb" and "rlb" alike, differing only in table and texts. Without an option it shows the
// title and usage; an option no row has gets just the new line.
void loop_back(uint32_t port, const mon_cmdline* line, std::span<const LoopOption> options, const char* title,
               const char* usage) {
    if (line->argc < 2) {
        term_printf(port, "%s", title);
        term_printf(port, "%s", usage);
        return;
    }
    term_printf(port, "%s", pritxt::kLoopNewLine);
    for (const LoopOption& o : options) {
        if (!is(word(line, 1), o.word)) continue;
        // The option must be the last word, so "plb on x" is refused before the switch is touched.
        if (line->argc != 2) {
            term_printf(port, "%s", pritxt::kWrongUsage);
            return;
        }
        // The confirmation is printed only after the switch function has returned.
        o.run();
        term_printf(port, "%s", o.done);
        return;
    }
}

// Prints n values in rows of 24, with a line start before items 0, 24, 48 and so on; n of 0 prints
// nothing. The value source is a plain function pointer, so a lambda passed here cannot capture
// anything.
void ts_walk(uint32_t port, size_t n, uint8_t (*value)(size_t)) {
    for (size_t i = 0; i < n; ++i) {
        if (i % kTsPerLine == 0) term_printf(port, "%s", pritxt::kTsLineStart);
        term_printf(port, pritxt::kTsItem, value(i));
    }
}

// clang-format off
constexpr std::array kCmds = {
    mon_any('?', mon_port_cmd<pri_mon_help>),
    mon_word("alive_layer", pri_mon_alive_layer),
    mon_word("ch", pri_mon_ch),
    mon_word("clk", pri_mon_clk),
    mon_word("dev", pri_mon_dev),
    mon_word("ddr", mon_ddr),
    mon_word("fault", mon_fault),
    mon_word("help", mon_port_cmd<pri_mon_help>),
    mon_word("innerip", mon_innerip),
    mon_word("line", pri_mon_line),
    mon_word("no1d", mon_no1d),
    mon_word("pid", mon_pid),
    mon_word("ping", mon_ping),
    mon_word("plb", pri_mon_plb),
    mon_word("pef", pri_mon_pef),
    mon_word("reset", mon_reset),
    mon_word("rlb", pri_mon_rlb),
    mon_word("sys", mon_sys),
    mon_word("st", pri_mon_state),
    mon_word("state", pri_mon_state),
    mon_word("tr", pri_mon_trace),
    mon_word("trace", pri_mon_trace),
    mon_word("ts", mon_port_cmd<pri_mon_ts>),
    mon_word("tmr", mon_port_cmd<pri_mon_tmr>),
    mon_word("time", mon_port_cmd<pri_mon_time>),
    mon_word("ver", pri_mon_ver),
    mon_word("wdg", mon_wdg),
};
// clang-format on

}  // namespace

// The table has static storage, so the returned span stays valid for the life of the program.
std::span<const mon_cmd> pri_mon_cmds() {
    return kCmds;
}

// "x" never reaches the table: the loop leaves monitor mode on it.
void pri_mon_dispatch(uint32_t port, uint8_t first, mon_cmdline* line) {
    mon_dispatch_table(port, first, line, kCmds);
}

void* pri_monitor_task(void*) {
    // mon_task_loop is declared [[noreturn]], which is why this non-void function needs no return
    // statement.
    mon_task_loop(pritxt::kStartText, pritxt::kTaskName, pri_mon_dispatch);
}

// Passing null goes back to the real clock.
void pri_mon_set_clock(const PriClock* clock) {
    g_clock.store(clock);
}

void pri_mon_set_times(pri_mon_times_fn fn) {
    g_times.store(fn ? fn : real_times);
}

// ---- help, trace ---------------------------------------------------------------

void pri_mon_help(uint32_t port) {
    for (const char* text : pritxt::kHelp) {
        if (*text == '\0') break;
        term_printf(port, "%s", text);
    }
}

void pri_mon_trace(uint32_t port, const mon_cmdline* line) {
    // The words for the whole mask are tested first, then the category table. A word found in
    // neither does nothing and prints nothing.
    const char* option = word(line, 1);
    if (is(option, "all")) {
        trace_all_on();
        term_printf(port, "%s", pritxt::kTraceAllOn);
    } else if (is(option, "-all")) {
        trace_all_off();
        term_printf(port, "%s", pritxt::kTraceAllOff);
    } else if (is(option, "off") || is(option, "d")) {
        // "off" as the first option clears everything; as the second, after a category, it reaches
        // switch_category and drops only that one.
        trace_clear_all();
        term_printf(port, "%s", pritxt::kTraceCleared);
    } else if (is(option, "show") || line->argc < 2) {
        // A bare "tr" arrives with an empty option, so the word count is tested too and it shows
        // the mask.
        trace_show_mask(static_cast<int>(port));
    } else if (is(option, "help") || is(option, "?")) {
        pri_mon_help(port);
    } else {
        for (const TraceOption& o : kTraceOptions) {
            if (is(option, o.word)) {
                switch_category(port, line, o.category);
                return;
            }
        }
    }
}

// ---- time slots, timers, time ---------------------------------------------------------

void pri_mon_ts(uint32_t port) {
    // The channel count comes from the MP's registration reply, unbounded;
    // the map has one entry per channel.
    const size_t n = n_ckt.load() < kTsChannels ? n_ckt.load() : kTsChannels;
    // Both walks use the same n and row length, so an item's position above the dashes is its
    // channel number and the item at the same position below them is that channel's slot.
    ts_walk(port, n, [](size_t i) { return static_cast<uint8_t>(i); });
    term_printf(port, "%s", pritxt::kTsDashes);
    // Each entry is loaded on its own as it is printed, so the rows are not one snapshot if the
    // map changes meanwhile.
    ts_walk(port, n, [](size_t i) { return mp_slot[i].load(); });
    term_printf(port, "%s", pritxt::kTsEnd);
}

void pri_mon_tmr(uint32_t port) {
    // The 32-bit board's view of both counts.
    const auto ticks = static_cast<uint32_t>(g_times.load()());
    term_printf(port, pritxt::kTmr, static_cast<int32_t>(sys_tick.load()), static_cast<int32_t>(ticks),
                ticks);
}

void pri_mon_time(uint32_t port) {
    char text[64];
    BRD_FormatDate(main_now_tv, text, sizeof text);
    term_printf(port, pritxt::kTime, text);
}

// ---- framer registers and loop-backs ----------------------------------------------------

void pri_mon_pef(uint32_t port, const mon_cmdline* line) {
    const char* op = word(line, 1);
    uint8_t reg = 0;
    uint8_t data = 0;
    if (is(op, "rd")) {
        // The count includes "pef" itself, so a read has exactly three words. The tests run left
        // to right: reg is filled by hex_byte before driver_operation looks at it.
        if (line->argc != 3 || !hex_byte(word(line, 2), &reg) || driver_operation(reg)) {
            term_printf(port, "%s", pritxt::kPefRdUsage);
            return;
        }
        term_printf(port, pritxt::kPefRead, reg, PEB_ReadReg(reg));
    } else if (is(op, "wr")) {
        // Four words here, and the data is converted last. Nothing is written unless the count,
        // the register and the data all pass.
        if (line->argc != 4 || !hex_byte(word(line, 2), &reg) || driver_operation(reg) ||
            !hex_byte(word(line, 3), &data)) {
            term_printf(port, "%s", pritxt::kPefWrUsage);
            return;
        }
        // A write gives no answer on the port; "pef rd" with the same register shows what it now
        // reads.
        PEB_WriteReg(reg, data);
    }
}

void pri_mon_plb(uint32_t port, const mon_cmdline* line) {
    loop_back(port, line, kPlbOptions, pritxt::kPlbTitle, pritxt::kPlbUsage);
}

void pri_mon_rlb(uint32_t port, const mon_cmdline* line) {
    loop_back(port, line, kRlbOptions, pritxt::kRlbTitle, pritxt::kRlbUsage);
}

// ---- displays ----------------------------------------------------------------------------

void pri_mon_state(uint32_t port, const mon_cmdline* line) {
    if (is(word(line, 1), "l2"))
        LAPD_ShowState(port);
    else if (is(word(line, 1), "l3"))
        LAYER3_ShowState(port);
    else
        term_printf(port, "%s", pritxt::kStateUsage);
}

void pri_mon_line(uint32_t port, const mon_cmdline* line) {
    if (is(word(line, 1), "mode")) {
        term_printf(port, pritxt::kLineMode, PRI_IsUserSide() ? pritxt::kLineTe : pritxt::kLineNt);
    } else if (is(word(line, 1), "clk")) {
        // "line clk" answers with two lines, the clock mode and whether the line is established,
        // each from its own flag.
        term_printf(port, pritxt::kLineClock,
                    G_clock_mode.load() ? pritxt::kClockMaster : pritxt::kClockSlave);
        term_printf(port, pritxt::kLineEst,
                    G_line_est_state.load() ? pritxt::kEstablished : pritxt::kReleased);
    }
}

// Only the exact words "on" and "off" make a request; neither they nor any other word get an
// answer on the port.
void pri_mon_dev(uint32_t, const mon_cmdline* line) {
    if (is(word(line, 1), "on"))
        GPIO_Request(GPIO_REQ_DEV_ON, 0);
    else if (is(word(line, 1), "off"))
        GPIO_Request(GPIO_REQ_DEV_OFF, 0);
}

void pri_mon_alive_layer(uint32_t, const mon_cmdline* line) {
    struct Layer {
        const char* word;
        // A pointer, because the row must change the shared flag itself and an atomic cannot be
        // copied into the table.
        std::atomic<uint8_t>* flag;
        const char* text;
    };
    const Layer layers[] = {
        {"l1", &G_alive_trace_timer, pritxt::kAliveTimer},
        {"l2", &G_alive_trace_l2, pritxt::kAliveL2},
        {"l3", &G_alive_trace_l3, pritxt::kAliveL3},
    };
    for (const Layer& l : layers) {
        if (!is(word(line, 1), l.word)) continue;
        // The text reports the state after the toggle: a flag of 0 becomes 1 and prints ON.
        const uint8_t now = l.flag->load() ? 0 : 1;
        l.flag->store(now);
        // The serial console's, wherever the command was typed.
        std::printf(l.text, on_off(now));
        // stdout may hold text back when it is not a terminal, so the line is pushed out now.
        std::fflush(stdout);
        return;
    }
}

void pri_mon_ver(uint32_t port, const mon_cmdline* line) {
    term_printf(port, "%s", pritxt::kVerTitle);
    term_printf(port, "%s", pritxt::kVerRule);
    term_printf(port, pritxt::kVerVersion, pri_mon_version);
    // The DSP is queried only for "ver dsp"; the other version lines appear either way.
    if (is(word(line, 1), "dsp")) {
        uint16_t ver = 0;
        uint16_t date = 0;
        // The version's low four bits are the minor number and the rest the major; the date packs
        // its fields as 4, 4 and 8 bits. A ver of 0x0123 with a date of 0x4A0F prints as
        // 12.3(04/10/15). A nonzero result prints the no-answer text instead, and the two zeros
        // are never shown.
        if (ACT2DSP_ReadDspVersion(&ver, &date) == 0)
            term_printf(port, pritxt::kVerDsp, ver >> 4, ver & 0xF, date >> 12, (date >> 8) & 0xF,
                        date & 0xFF);
        else
            term_printf(port, "%s", pritxt::kVerDspNoAnswer);
    }
    term_printf(port, pritxt::kVerCompile, pri_mon_build_time, pri_mon_build_user);
}

// ---- LAPD settings, MP clock report --------------------------------------------------------

void pri_mon_ch(uint32_t port, const mon_cmdline* line) {
    const char* what = word(line, 1);
    const char* value = word(line, 2);
    if (is(what, "n200")) {
        // The steps are single atomic operations, so a change made elsewhere at the same moment is
        // not lost. Going up wraps as well: 255 becomes 0. "off" puts the default back.
        if (is(value, "up"))
            G_lapd_n200.fetch_add(1);
        else if (is(value, "dn"))
            G_lapd_n200.fetch_sub(1);  // 8 bits: 0 becomes 255
        else if (is(value, "off"))
            G_lapd_n200 = lapd_n200_default;
        term_printf(port, "%s", pritxt::kN200Changed);
    } else if (is(what, "sabme")) {
        if (is(value, "on"))
            G_auto_sabme = 1;
        else if (is(value, "off"))
            G_auto_sabme = 0;
        term_printf(port, "%s", pritxt::kSabmeChanged);
    }
}

void pri_mon_clk(uint32_t port, const mon_cmdline* line) {
    if (is(word(line, 1), "on")) {
        term_printf(port, "%s", pritxt::kClkOn);
        // The flag is set before the two reports go out, so it already holds the new value when
        // they are sent.
        G_mp_pll_clock = 1;
        // The reports layer 3 sends when the data link comes up.
        const uint8_t no_alarm = 0;
        // The alarm-clear event carries no data, hence length 0 and a null pointer; the alarm-bits
        // event carries one byte, 0 for no alarm. "clk off" only clears the flag and sends
        // neither.
        nSendPortPri_SUDEX_Msg(0, LINE_ALARM_CLR_EVT, 0, nullptr);
        nSendPortPri_SUDEX_Msg(0, ALARM_BITS_EVT, 1, &no_alarm);
    } else if (is(word(line, 1), "off")) {
        term_printf(port, "%s", pritxt::kClkOff);
        G_mp_pll_clock = 0;
    }
}
