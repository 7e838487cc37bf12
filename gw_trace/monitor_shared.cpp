// The monitor commands both personalities share, and the table dispatch both
// monitors use.
#include "gw_trace/monitor_shared.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cfloat>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <new>
#include <string>
#include <vector>

#include "gw_trace/monitor.h"
#include "gw_trace/term_internal.h"
#include "mplink/mplink.h"
#include "netutil/netutil.h"
#include "platform/host.h"
#include "platform/program.h"
#include "runtime/board.h"
#include "runtime/bootenv.h"
#include "runtime/fault_log.h"
#include "runtime/task_registry.h"

namespace {

// ---- texts -------------------------------------------------------------------

constexpr const char* kFaultFile = "fault_log.txt";
constexpr const char* kFaultNoFileToShow = "No file to show : Fault not generated\r\n";
constexpr const char* kFaultReadError = "File read size error\r\n";
constexpr const char* kFaultDeleted = "Fault log deleted\r\n";
constexpr const char* kFaultNoFileToDelete = "No file to delete : Fault not generated\r\n";

constexpr const char* kWdgOn = "watchdog enabled. cpu should generate the pulse\n";
constexpr const char* kWdgOff = "watchdog disabled. board will not be reset by watchdog\r\n";

constexpr const char* kResetText = "\r\nthe adjunct gateway is reset\r\n\r\n";
constexpr const char* kResetAutoboot = "RB_AUTOBOOT\r\n";

constexpr std::array kPingUsage = {
    " usage : ping |options| ip-address\n\r",
    " option(-n) : no proxy arp\n\r",
    " option(-cCount) : try count\n\r",
    " option(-iInterval-in-second) : wait interval seconds between sending each packet\n\r",
    " option(-wWait-in-second) : wait seconds for reply\n\r",
};
constexpr const char* kPingBadAddress = " no or invalid ip-address!\n\r";
constexpr const char* kPingReply = " ping, reply from %s\n\r";
constexpr const char* kPingFailure = " ping, failure(%d)\n\r";

constexpr const char* kSysUsage = " usage : sys shell-command\n\r";
constexpr const char* kSysNoRemoteShell = " you can't run the shell command in remote maintenance!\n\r";
constexpr const char* kSysNoBuffer = " Fail malloc for shell-command\n\r";
constexpr const char* kSysPingPrefix = "ping -c 3 ";

constexpr const char* kInneripTitle = "innerip : inner IP selection command \r\n";
constexpr const char* kInneripCurrent =
    "Current IP selection value is ==> %x (0xbbbb is type B(172.31.1.x), else type A(10.1.1.x)) \r\n\r\n";
constexpr std::array kInneripUsage = {
    "usage : innerip    ==> show currunt IP selection \r\n",
    "        innerip a  ==> set IP to type A (10.1.1.x) \r\n",
    "        innerip b  ==> set IP to type B (172.31.1.x) \r\n",
};
constexpr const char* kInneripTypeA = "IP selection changed to type A (10.1.1.x) \r\n";
constexpr const char* kInneripTypeB = "IP selection changed to type B (172.31.1.x) \r\n";
constexpr const char* kInneripSaved =
    "This IP is saved to FLASH area, and it will work after board reset \r\n";
constexpr const char* kInneripWrong = "\r\n wrong parameter! \r\n";

constexpr const char* kNo1dChanged = "no1d changed to %s";

// ---- waits ---------------------------------------------------------------------

constexpr uint32_t kShellSettleUs = 50000;  // lets the last output leave before the shell takes the line
constexpr uint32_t kResetPauseUs = 100;
constexpr int kResetPauses = 14;
constexpr uint32_t kPingSliceUs = 100000;  // how soon a lost port ends a ping's pause
constexpr size_t kViewPiece = 4096;        // one term_write of the fault log
constexpr uint8_t KEY_CTRL_C = 3;

// Splits the time because tv_nsec must stay below one second: 1500000 us becomes 1 s and 500000000
// ns.
void real_sleep(uint32_t usec) {
    struct timespec ts {
        static_cast<time_t>(usec / 1000000), static_cast<long>(usec % 1000000) * 1000
    };
    // nanosleep writes the unslept time back into ts, so after a signal the loop sleeps only the
    // remainder, and the wait is neither cut short nor started over.
    while (::nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
}

// Atomic so that mon_set_sleep can swap the function while the monitor thread runs. It never holds
// null, because mon_set_sleep turns null into real_sleep, so mon_sleep calls it without a test.
std::atomic<mon_sleep_fn> g_sleep{real_sleep};

void mon_sleep(uint32_t usec) {
    g_sleep.load()(usec);
}

// Bounds i by the size of the word array, not by argc, so it relies on the header's rule that a
// missing word reads as empty. A null or out-of-range word simply compares unequal.
bool word_is(const mon_cmdline* line, size_t i, const char* word) {
    return i < MON_MAX_ARGS && line->argv[i] && std::strcmp(line->argv[i], word) == 0;
}

// The shell command of a "sys" line: its words after "sys", with any text
// the editor left unsplit after the tenth word.
std::string sys_command(const mon_cmdline* line) {
    // Unsplit text can exist only when every word slot is filled, so with fewer words rest is
    // ignored.
    std::string rest = line->argc == MON_MAX_ARGS && line->rest ? line->rest : "";
    // Trims both ends. On blank text the first search gives npos and everything goes; the second
    // search then gives npos too, and npos + 1 wraps to 0, so erasing an empty string stays valid.
    rest.erase(0, rest.find_first_not_of(" \t\n\v\f\r"));
    rest.erase(rest.find_last_not_of(" \t\n\v\f\r") + 1);
    // A ping is rebuilt with a fixed count so that it ends by itself. Only its last word is kept:
    // "sys ping -c 9 host1" becomes "ping -c 3 host1".
    if (word_is(line, 1, "ping")) {
        std::string last = line->argv[line->argc - 1];
        // When the line had more words than slots, its last word is at the end of rest and not in
        // argv.
        if (!rest.empty()) {
            const size_t at = rest.find_last_of(" \t\n\v\f\r");
            last = at == std::string::npos ? rest : rest.substr(at + 1);
        }
        return kSysPingPrefix + last;
    }
    std::string cmd;
    // The words are joined with single blanks, so the spacing the operator typed between them is
    // not kept.
    for (uint16_t i = 1; i < line->argc; ++i) {
        if (i > 1) cmd += ' ';
        cmd += line->argv[i];
    }
    if (!rest.empty()) cmd += ' ' + rest;
    return cmd;
}

// The ping's port is no longer the operator's: lost, out of monitor mode, or
// given to a new connection.
bool port_gone(uint32_t port, uint32_t connection) {
    // The connection count catches a port that was lost and taken again between two looks: it is
    // connected and may be in monitor mode once more, but its count differs.
    return !term_is_connected(port) || term_ports[port].mode != TERM_MODE_MONITOR ||
           term_connection_count(port) != connection;
}

// After a try: one waiting key, never a wait for one. True when the ping ends.
bool ping_stopped(uint32_t port, uint32_t connection) {
    // Input is read only while the port is still the operator's; otherwise this would swallow keys
    // typed by a new connection.
    if (!port_gone(port, connection)) {
        if (term_take_telnet_interrupt(port)) return true;
        term_skip_telnet_cmd(port);
        // term_kbhit comes first so that term_getc is called only with a key waiting. A key other
        // than Ctrl-C is consumed and ignored.
        if (term_kbhit(port) && term_getc(port) == KEY_CTRL_C) return true;
    }
    // Looks again, because the port may have gone while its input was being read.
    return port_gone(port, connection);
}

// The pause between tries, in slices; false when the port went meanwhile.
bool ping_pause(uint32_t port, uint32_t connection, uint32_t usec) {
    // 250000 us is slept as 100000, 100000 and 50000, with a look at the port after each. Zero
    // returns true at once without a look.
    while (usec > 0) {
        const uint32_t slice = usec < kPingSliceUs ? usec : kPingSliceUs;
        mon_sleep(slice);
        usec -= slice;
        if (port_gone(port, connection)) return false;
    }
    return true;
}

int ping_once(const struct sockaddr_in* target, uint32_t wait_ms, int no_proxy) {
    // A function supplied by the platform layer takes the place of the real ping and gets the same
    // arguments, so both must agree on the result: 0 for a reply, anything else a failure code
    // that mon_ping prints.
    if (const platform::PingFn fn = platform::pinger()) return fn(NET_IF_ETH0, target, wait_ms, no_proxy);
    return net_ping(NET_IF_ETH0, target, wait_ms, no_proxy);
}

}  // namespace

void mon_set_sleep(mon_sleep_fn fn) {
    g_sleep.store(fn ? fn : real_sleep);
}

// ---- table dispatch --------------------------------------------------------------

const mon_cmd* mon_find_cmd(uint8_t first, const mon_cmdline* line, std::span<const mon_cmd> table) {
    if (first == 13 || first == 0) return nullptr;
    // The first matching row wins, so a row without a word must stand after the worded rows that
    // share its first character, or it would hide them.
    for (const mon_cmd& c : table)
        if (c.first == first && (c.word == nullptr || word_is(line, 0, c.word))) return &c;
    return nullptr;
}

void mon_dispatch_table(uint32_t port, uint8_t first, const mon_cmdline* line,
                        std::span<const mon_cmd> table) {
    if (first == 13) return;
    if (const mon_cmd* c = mon_find_cmd(first, line, table))
        c->fn(port, line);
    else
        term_printf(port, "%s", cmd_error_msg);
}

// ---- fault -----------------------------------------------------------------------

void mon_fault(uint32_t port, const mon_cmdline* line) {
    if (word_is(line, 1, "view"))
        mon_fault_view(port);
    else if (word_is(line, 1, "del"))
        mon_fault_del(port);
    else if (word_is(line, 1, "kgen"))
        CPLD_KernelFault();
    else if (word_is(line, 1, "file"))
        fault_log_add_reset();
    else  // "ugen" included: no fault test of the program is built
        term_printf(port, "%s", cmd_error_msg);
}

void mon_fault_view(uint32_t port) {
    // Opened in binary so that the size from ftell and the number of bytes fread delivers can be
    // compared exactly.
    std::FILE* f = std::fopen(kFaultFile, "rb");
    if (!f) {
        term_printf(port, "%s", kFaultNoFileToShow);
        return;
    }
    // -1 stands for a failed seek, a failed tell or no memory; all three end in the same error
    // text, after the file has been closed.
    long size = -1;
    if (std::fseek(f, 0, SEEK_END) == 0) size = std::ftell(f);
    std::rewind(f);
    std::vector<char> buf;
    size_t got = 0;
    if (size >= 0) {
        try {
            // The extra byte keeps the buffer non-empty for an empty file. Such a file reads 0
            // bytes, matches its size and shows only the closing newline.
            buf.resize(static_cast<size_t>(size) + 1);
            got = std::fread(buf.data(), 1, static_cast<size_t>(size), f);
        } catch (const std::bad_alloc&) {
            size = -1;
        }
    }
    std::fclose(f);
    // A short read counts as an error, so a log is shown whole or not at all.
    if (size < 0 || got != static_cast<size_t>(size)) {
        term_printf(port, "%s", kFaultReadError);
        return;
    }
    // The whole file as it is, in pieces one write takes; never as a format.
    for (size_t off = 0; off < got;) {
        // The limit also keeps the length within the uint16_t that term_write takes. A 10000-byte
        // log goes out as 4096, 4096 and 1808 when each write is taken in full.
        const size_t piece = got - off < kViewPiece ? got - off : kViewPiece;
        const int32_t n = term_write(port, buf.data() + off, static_cast<uint16_t>(piece));
        if (n <= 0) return;  // the port is gone
        // Advances by what was accepted, so after a partial write the next piece starts at the
        // first unsent byte.
        off += static_cast<size_t>(n);
    }
    term_printf(port, "\n");
}

void mon_fault_del(uint32_t port) {
    term_printf(port, "\r\n");
    // Opened only to learn whether the file is there; nothing is read from it, and the removal is
    // left to rm.
    std::FILE* f = std::fopen(kFaultFile, "r");
    if (!f) {
        term_printf(port, "%s", kFaultNoFileToDelete);
        return;
    }
    std::fclose(f);
    mon_sleep(kShellSettleUs);
    // The two serial_set_termios calls bracket the external program, as they do in mon_sys;
    // without the second, the port would stay in the program's setting.
    serial_set_termios(port, 1);
    platform::prog_run({"rm", kFaultFile});
    serial_set_termios(port, 0);
    term_printf(port, "%s", kFaultDeleted);
}

// ---- watchdog and reset -------------------------------------------------------------

void mon_wdg(uint32_t port, const mon_cmdline* line) {
    if (word_is(line, 1, "on")) {
        wdt_kick_enable = 1;
        term_printf(port, "%s", kWdgOn);
    } else if (word_is(line, 1, "off")) {
        // Clearing the flag alone is how mon_reset brings on a watchdog reset, so "off" must also
        // disable the watchdog to keep the board running.
        wdt_kick_enable = 0;
        WDT_Disable();
        term_printf(port, "%s", kWdgOff);
    }
}

void mon_reset(uint32_t port, const mon_cmdline*) {
    term_printf(port, "%s", kResetText);
    // Fourteen pauses of 100 us, at least 1.4 ms in all, between the notice and the log entry.
    for (int i = 0; i < kResetPauses; ++i) mon_sleep(kResetPauseUs);
    // Logged before the pulses stop, so the entry does not have to race the watchdog's time-out.
    fault_log_add_reset();
    term_printf(port, "%s", kResetAutoboot);
    // The pulses stop; the watchdog resets the board after its time-out.
    wdt_kick_enable = 0;
}

// ---- ping ------------------------------------------------------------------------

const char* mon_find_option(const mon_cmdline* line, const char* text) {
    // Starts at 1 to leave out the command word. The result points at the option's dash inside the
    // word, so a caller must step over the option itself: for "-c5", mon_ping reads from v + 2 and
    // gets "5".
    for (uint16_t i = 1; i < line->argc && i < MON_MAX_ARGS; ++i)
        if (const char* at = std::strstr(line->argv[i], text)) return at;
    return nullptr;
}

int32_t mon_parse_count(const char* text) {
    // Text without digits converts to 0, so a bare "-c" makes mon_ping send nothing.
    const long long v = std::strtoll(text, nullptr, 10);  // saturates instead of overflowing
    if (v > INT32_MAX) return INT32_MAX;
    if (v < INT32_MIN) return INT32_MIN;
    return static_cast<int32_t>(v);
}

uint32_t mon_parse_seconds(const char* text, float scale) {
    const double seconds = std::strtod(text, nullptr);
    // Written as a negated test because comparisons with NaN are false; seconds <= 0 would let NaN
    // through.
    if (!(seconds > 0)) return 0;  // negative, zero, not a number
    // Tested before the cast to float, since a double beyond the float range has no defined
    // conversion.
    if (seconds >= FLT_MAX) return UINT32_MAX;
    // Single precision, as the board holds these values.
    const float value = static_cast<float>(seconds) * scale;
    // Converting a float of 2^32 or more to uint32_t is undefined, so it is capped first. With
    // scale 1000000, "0.5" gives 500000, while "5000" would give 5000000000 and becomes
    // UINT32_MAX.
    if (!(value < 4294967296.0f)) return UINT32_MAX;
    return static_cast<uint32_t>(value);
}

void mon_ping(uint32_t port, const mon_cmdline* line) {
    term_printf(port, "\r\n");
    if (line->argc < 2) {
        for (const char* t : kPingUsage) term_printf(port, "%s", t);
        return;
    }
    // Without options: three tries, 500 ms to wait for each reply and one second between tries.
    int32_t count = 3;
    uint32_t wait_ms = 500;
    uint32_t interval_us = 1000000;
    int no_proxy = 0;
    const char* address = nullptr;
    // The first word without a leading dash is the address, so options may stand on either side of
    // it. Their values must be joined to them: in "ping -c 5 host", the 5 would be taken as the
    // address.
    for (uint16_t i = 1; i < line->argc && i < MON_MAX_ARGS; ++i) {
        if (line->argv[i][0] != '-') {
            address = line->argv[i];
            break;
        }
    }
    struct sockaddr_in target {};
    target.sin_family = AF_INET;
    if (!address || ::inet_aton(address, &target.sin_addr) == 0) {
        term_printf(port, "%s", kPingBadAddress);
        return;
    }
    if (mon_find_option(line, "-n")) no_proxy = 1;
    if (const char* v = mon_find_option(line, "-c")) count = mon_parse_count(v + 2);
    if (const char* v = mon_find_option(line, "-i")) interval_us = mon_parse_seconds(v + 2, 1000000.0f);
    if (const char* v = mon_find_option(line, "-w")) wait_ms = mon_parse_seconds(v + 2, 1000.0f);

    // Taken before the first try; the later checks compare against it to notice that the port has
    // changed hands.
    const uint32_t connection = term_connection_count(port);
    // A negative count runs until a key, a telnet interrupt or a lost port ends it, and left is
    // then unused. A count of 0 skips the loop altogether.
    const bool until_stopped = count < 0;
    auto left = static_cast<uint32_t>(until_stopped ? 0 : count);
    while (until_stopped || left > 0) {
        if (!until_stopped) --left;
        const int r = ping_once(&target, wait_ms, no_proxy);
        if (r == 0)
            term_printf(port, kPingReply, address);
        else
            term_printf(port, kPingFailure, r);
        if (ping_stopped(port, connection)) return;
        if (!ping_pause(port, connection, interval_us)) return;
    }
}

// ---- sys ---------------------------------------------------------------------------

void mon_sys(uint32_t port, const mon_cmdline* line) {
    term_printf(port, "\r\n");
    if (line->argc < 2) {
        term_printf(port, "%s", kSysUsage);
        return;
    }
    if (word_is(line, 1, "sh") && port != 0) {
        term_printf(port, "%s", kSysNoRemoteShell);
        return;
    }
    std::string command;
    // Building the string can run out of memory. Caught here, that costs only this command; an
    // exception leaving the thread would end the program.
    try {
        command = sys_command(line);
    } catch (const std::bad_alloc&) {
        term_printf(port, "%s", kSysNoBuffer);
        return;
    }
    term_printf(port, "\n\r");
    mon_sleep(kShellSettleUs);
    serial_set_termios(port, 1);
    // The operator's own command line: running it is this command's job.
    platform::prog_shell(command);
    serial_set_termios(port, 0);
}

// ---- innerip, no1d, pid, ddr, x ---------------------------------------------------------

void mon_innerip(uint32_t, const mon_cmdline* line) {
    // Shown on the trace port, wherever the command was typed.
    if (line->argc < 2) {
        trace_print("%s", kInneripTitle);
        trace_print(kInneripCurrent, get_dualip());
        for (const char* t : kInneripUsage) trace_print("%s", t);
    } else if (word_is(line, 1, "a")) {
        trace_print("%s", kInneripTypeA);
        trace_print("%s", kInneripSaved);
        // The title text counts every value but the type B one as type A, so 0 is enough to select
        // A.
        set_dualip(0);
    } else if (word_is(line, 1, "b")) {
        trace_print("%s", kInneripTypeB);
        trace_print("%s", kInneripSaved);
        set_dualip(DUALIP_TYPE_B);
    } else {
        trace_print("%s", kInneripWrong);
    }
}

void mon_no1d(uint32_t port, const mon_cmdline*) {
    // Read once, so that the text and the stored value agree. The text names the new state: a
    // nonzero flag prints FALSE and becomes 0.
    const uint8_t was = no1d.load();
    term_printf(port, kNo1dChanged, was ? "FALSE" : "TRUE");
    no1d = was ? 0 : 1;
}

void mon_pid(uint32_t port, const mon_cmdline*) {
    show_task_pid_name(static_cast<int>(port));
}

void mon_ddr(uint32_t port, const mon_cmdline*) {
    show_ddr_training(static_cast<int>(port));
}

void mon_exit_msg(uint32_t port) {
    term_printf(port, "%s", mon_exit_text);
}
