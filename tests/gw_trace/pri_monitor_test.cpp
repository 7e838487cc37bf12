// The PRI monitor's table and commands on real console ports, against the
// simulated board's framer, GPIO and detector DSP; the MP messages of "clk"
// are read back from the transport's queue.
#include "gw_trace/pri_monitor.h"

#include <sys/msg.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "console_fixture.h"
#include "gw_trace/monitor.h"
#include "mplink/mplink.h"
#include "platform/device.h"
#include "pri/pri.h"
#include "runtime/dtmf.h"
#include "runtime/msgq.h"
#include "runtime/ptmsg.h"
#include "runtime/tdm.h"
#include "sim/chip_models.h"
#include "sim/devices.h"
#include "sim/dtmf_model.h"

using namespace ct;

namespace {

// Hour, minute and second are all single digits here, so the answer "9:5:3" expected from the time
// command also shows that they are printed without leading zeros.
constexpr time_t k20251218_090503 = 1766048703;  // UTC

// Compared byte for byte, so the tab in the fault row, the padding and the doubled CR LF at the
// end are part of the expected answer.
const std::string kHelpText =
    "\r\n Monitor Command List:\r\n"
    " tr[ace] cmd|t1|t2|t3|off      - Set Trace Options\r\n"
    " ts                            - Display Assigned TimeSlots\r\n"
    " reset                         - Reset Gateway\r\n"
    " st[ate] l2|l3                 - Display Layer 2/3 State\r\n"
    " line mode|clk                 - Display Line Mode or Clock Type\r\n"
    " ver [dsp]                     - Display S/W version\r\n"
    " pid                           - Display Thread Pid\r\n"
    " fault view|del            \t   - View|delete fault reset log\r\n"
    "\r\n"
    " ? or help                     - Display Help on Menu\r\n"
    " x                             - Exit Monitor Mode\r\n\r\n";

// Fits only while the six flags shown are off, so a case clears the trace mask before comparing
// with it. The ie, bch, driver and timer flags that "tr" can also switch have no row here.
const std::string kPriMask =
    "Show current trace mask\r\n"
    "  Trace       : Status\r\n"
    "------------------------\r\n"
    "- Layer1      : (off)\r\n"
    "- Layer2      : (off)\r\n"
    "- Layer3      : (off)\r\n"
    "- SUDEX       : (off)\r\n"
    "- DTMF        : (off)\r\n"
    "- ALL         : (off)\r\n"
    "done.\r\n";

// One MP message the board posted to PROT_TX: event code and payload.
struct MpMsg {
    // Taken from byte 6 of the packet's second part; the payload starts at byte 9 of the same
    // part.
    uint8_t evt;
    std::vector<uint8_t> payload;
    bool operator==(const MpMsg&) const = default;
};

using Write = std::pair<int, int>;

// The hook given to pri_mon_set_times captures nothing, so the value it returns has to live at
// namespace scope. A case sets it just before it runs "tmr".
std::atomic<uint64_t> g_times{0};
// Filled by a captureless sleep hook, hence global. It has no lock: the case that runs "ver dsp"
// on a second thread installs a hook that only yields and leaves this vector alone.
std::vector<uint32_t> g_dtmf_sleeps;

// Each case gets a TCP connection whose port is already in monitor mode. run() hands a line
// straight to pri_mon_dispatch on the calling thread and returns what the connection received;
// sent() and framer_writes() then show the side effects. Both empty their source as they read, so
// an expectation covers only what happened since the previous call.
class PriMonitorTest : public ConsoleTest {
protected:
    // Shared by the suite's cases because the receiving end of the queue is opened once; -1 means
    // it has not been opened yet.
    static inline PT_MSGQ_ID tx_reader = -1;

    // The key offset has to be in the settings before the queues are initialised and opened. This
    // process then holds both ends of PROT_TX: the send handle goes into the application's queue
    // table, and the receive handle is kept for sent().
    static void SetUpTestSuite() {
        if (tx_reader >= 0) return;
        settings::reset_defaults();
        // Gives concurrent test processes queue keys of their own, 16 apart for neighbouring pids.
        // Pid 1000 gives 0x40000 + 16000 = 0x43E80, and the largest possible offset is 0x40000 +
        // 0x6FFF * 16 = 0xAFFF0.
        settings::set("ipc_key_offset", std::to_string(0x40000 + (::getpid() % 0x7000) * 16));
        ptMsgQInit();
        g_atAppMainMsgQIDs[PT_MSGQ_OBJ_PROT_TX] = ptMsgQOpen(PT_MSGQ_OBJ_PROT_TX, PT_MSGQ_MODE_SEND, 0);
        // Opened non-blocking because sent() reads until the queue is empty; a blocking receive
        // would hang there.
        tx_reader = ptMsgQOpen(PT_MSGQ_OBJ_PROT_TX, PT_MSGQ_MODE_RECV_NB, 1);
        // A queue has one receiver per process: another suite of this program
        // may hold it already.
        if (tx_reader < 0 && ptMsgQQueueId(PT_MSGQ_OBJ_PROT_TX, PT_MSGQ_MODE_RECV_NB) >= 0)
            tx_reader = ptMsgQMakeId(PT_MSGQ_OBJ_PROT_TX, PT_MSGQ_MODE_RECV_NB);
        // A System V queue outlives the process that made it, so it is removed explicitly. This
        // waits for program exit because another suite may use the same receiver after this one
        // ends; the id is looked up again then and skipped if there is none.
        std::atexit([] {
            const int q = ptMsgQQueueId(PT_MSGQ_OBJ_PROT_TX, PT_MSGQ_MODE_RECV_NB);
            if (q >= 0) ::msgctl(q, IPC_RMID, nullptr);
        });
    }

    // The order matters: the simulated board is reset and made the device backend before
    // BRD_OpenDevices runs, the logs are emptied after it, and the port is connected last. The
    // globals set in between are process-wide and changed by the cases, so each case has to start
    // from the same values.
    void SetUp() override {
        ConsoleTest::SetUp();
        // A fatal failure in SetUp makes googletest skip the test body, so no case runs without a
        // queue to read from.
        ASSERT_GE(tx_reader, 0);
        ::setenv("TZ", "UTC", 1);
        ::tzset();
        sim::board().reset();
        sim::dtmf_dsp().reset();
        sim::install_chip_models();
        platform::set_device_backend(&sim::board());
        // Text still in the stdio buffer would otherwise be written into the capture that starts
        // on the next line and be lost with it.
        std::fflush(stdout);
        ::testing::internal::CaptureStdout();
        // Opens against the simulated board set as backend just above. Whatever it prints is
        // captured and thrown away, which keeps the test output readable.
        BRD_OpenDevices();
        std::fflush(stdout);
        ::testing::internal::GetCapturedStdout();
        // Drops any register writes made while the devices were opened, so that the first
        // framer_writes() of a case holds only those of its commands.
        sim::framer().clear_write_log();
        brd_pri_flag = 1;
        // As many channels as the slot map has entries, so "ts" prints the whole map unless a case
        // lowers the count.
        n_ckt = 30;
        for (auto& s : mp_slot) s = 0;
        G_lapd_n200 = lapd_n200_default;
        G_auto_sabme = 0;
        G_mp_pll_clock = 0;
        G_alive_trace_timer = G_alive_trace_l2 = G_alive_trace_l3 = 0;
        G_line_if_mode = 1;
        G_clock_mode = 0;
        G_line_est_state = 0;
        G_crc4 = 0;
        // Appears as "[00001234]" in the expected answers of "tmr" and of the state displays.
        sys_tick = 1234;
        main_now_tv = {k20251218_090503, 0};
        pri_mon_set_times([] { return g_times.load(); });
        g_dtmf_sleeps.clear();
        // The result is ignored on purpose: the call empties the queue of messages left by an
        // earlier case, which would otherwise be counted as this one's.
        sent();
        port_ = connect_port(&client_);
        ASSERT_EQ(term_mode_acquire(port_, TERM_MODE_MONITOR), 0);
    }

    // Hooks go back to their defaults first. The clock was passed by address from a case whose
    // locals are already gone, so it must be dropped before any further command could use it. The
    // globals are restored for the suites that run later in the same process.
    void TearDown() override {
        pri_mon_set_times(nullptr);
        pri_mon_set_clock(nullptr);
        ACT2DSP_SetVersionSleep(nullptr);
        sim::board().record_ops(false);
        platform::set_device_backend(nullptr);
        // These descriptors came from the simulated backend that has just been removed, so their
        // numbers mean nothing any more; the next SetUp opens the devices again.
        cpld_fd = gpio_fd = peb_fd = act_fd = nor_fd = dsp_fd = -1;
        sim::board().reset();
        G_lapd_n200 = lapd_n200_default;
        G_auto_sabme = 0;
        G_mp_pll_clock = 0;
        G_alive_trace_timer = G_alive_trace_l2 = G_alive_trace_l3 = 0;
        n_ckt = 30;
        ConsoleTest::TearDown();
    }

    // One command line through the PRI table, as the loop hands it over;
    // what the asking port received.
    std::string run(const std::string& text) {
        mon_cmdline line;
        // Strictly less, because the copy below takes the terminating NUL along.
        EXPECT_LT(text.size(), MON_CMDLINE_SIZE);
        std::memcpy(line.text, text.c_str(), text.size() + 1);
        // Rebuilds the first-key value the line editor would return: 13 for an empty line, 0 for a
        // line abandoned with Ctrl-C. For other text term_parse_args splits the words in place and
        // gives the first character, so "ver dsp" yields 'v' with two words.
        const uint8_t first = text.empty() ? 13 : text == "\x03" ? 0 : term_parse_args(&line);
        pri_mon_dispatch(port_, first, &line);
        return drain(client_);
    }

    // What the board posted for the MP since the last call.
    static std::vector<MpMsg> sent() {
        std::vector<MpMsg> out;
        // Aligned because the bytes are read through a PT_MSG pointer.
        alignas(PT_MSG) uint8_t buf[1024];
        for (;;) {
            // Zero or a negative result ends the loop, so an empty queue simply gives an empty
            // list.
            const int n = ptMsgQRecv(tx_reader, reinterpret_cast<PT_MSG*>(buf), sizeof buf);
            if (n <= 0) break;
            uint32_t word = 0;
            const uint8_t *p1 = nullptr, *p2 = nullptr;
            uint16_t l1 = 0, l2 = 0;
            EXPECT_EQ(ptMsgParsePacket(reinterpret_cast<const PT_MSG*>(buf), &word, &p1, &l1, &p2, &l2), 0);
            // Nine bytes come before the payload, so shorter second parts are skipped. Exactly
            // nine bytes give an empty payload; ten bytes with 0x2E at index 6 and 0x00 at index 9
            // become {0x2E, {0x00}}.
            if (!p2 || l2 < 9) continue;
            out.push_back({p2[6], {p2 + 9, p2 + l2}});
        }
        return out;
    }

    // The framer register writes (register, value) since the last call.
    static std::vector<Write> framer_writes() {
        std::vector<Write> out;
        for (const auto& w : sim::framer().write_log()) out.emplace_back(w.reg, w.value);
        // Without this the next call would report the same writes again, and a table-driven case
        // would blame them on the following row.
        sim::framer().clear_write_log();
        return out;
    }

    int client_ = -1;
    uint32_t port_ = 0;
};

// ---- dispatch ------------------------------------------------------------------------

TEST_F(PriMonitorTest, TheLoopDispatchesByFirstCharacterAndWholeWord) {
    // "?abc" gets the help on its first character alone, while "helpme" is refused because "help"
    // must match as a whole word. Ctrl-C ends its line at once, so the CR typed after it becomes
    // an empty line with a prompt of its own. "xyz" leaves the monitor on its x.
    const std::string keys = "help\r?abc\rhelpme\r\r\x03\rxyz\r";
    ASSERT_EQ(::send(client_, keys.data(), keys.size(), 0), static_cast<ssize_t>(keys.size()));
    sent_to_board(client_, port_);
    // The loop runs on the test's own thread and comes back when the x line is read, so the keys
    // must have been sent beforehand.
    mon_serve_port(port_, pri_mon_dispatch);
    EXPECT_EQ(drain(client_), "\n\rmon> help\n\r" + kHelpText +  //
                                  "\n\rmon> ?abc\n\r" + kHelpText +
                                  "\n\rmon> helpme\n\r <-- command error\n\r"
                                  "\n\rmon> \n\r"
                                  "\n\rmon>  <-- command error\n\r"  // Ctrl-C
                                  "\n\rmon> \n\r"
                                  "\n\rmon> xyz\n\r"
                                  "\r\nExiting monitor utility...\n\n\r");
    // Leaving the monitor hands the port back to terminal mode and does not free it.
    EXPECT_EQ(term_ports[port_].mode.load(), TERM_MODE_TERMINAL);
}

// The words are near misses: beginnings of real commands ("trac"), real commands with letters
// added ("vers", "lines"), single letters, and "X", which shows that the exit key is matched in
// lower case only.
TEST_F(PriMonitorTest, WordsNoRowTakesGetTheCommandError) {
    // The rows without a fallback ("a", "d", "i") answer like the others.
    for (const char* line : {"alive", "a",    "d", "dd",   "devs", "i", "inner", "chx", "lines", "p", "pefs",
                             "st2",   "stat", "t", "trac", "tim",  "v", "vers",  "w",   "zz",    "X"}) {
        EXPECT_EQ(run(line), cmd_error_msg) << line;
    }
    // An empty line arrives as 13 and gets no answer at all, not even the command error.
    EXPECT_EQ(run(""), "");
}

// A row without a word is matched by its first character and is listed here as that character with
// a star, so the help row appears as "?*". A row added, removed or moved in the table needs the
// same change in this list.
TEST_F(PriMonitorTest, TheTableHoldsEveryWordOfTheMonitorInItsOrder) {
    std::vector<std::string> words;
    for (const mon_cmd& c : pri_mon_cmds())
        words.push_back(c.word ? c.word : std::string(1, char(c.first)) + "*");
    EXPECT_EQ(words, (std::vector<std::string>{
                         "?*",   "alive_layer", "ch",  "clk",   "dev", "ddr", "fault", "help", "innerip",
                         "line", "no1d",        "pid", "ping",  "plb", "pef", "reset", "rlb",  "sys",
                         "st",   "state",       "tr",  "trace", "ts",  "tmr", "time",  "ver",  "wdg"}));
    // The words both monitors share go to the shared handlers themselves.
    const std::pair<const char*, mon_cmd_fn> shared[] = {
        {"ddr", mon_ddr},     {"fault", mon_fault}, {"innerip", mon_innerip},
        {"no1d", mon_no1d},   {"pid", mon_pid},     {"ping", mon_ping},
        {"reset", mon_reset}, {"sys", mon_sys},     {"wdg", mon_wdg},
    };
    for (const auto& [w, fn] : shared) {
        // Points into the table itself, which is why the loop below takes its rows by reference.
        // The assertion after it stops the case before a missing word would lead to a null
        // dereference.
        const mon_cmd* row = nullptr;
        for (const mon_cmd& c : pri_mon_cmds())
            if (c.word && std::strcmp(c.word, w) == 0) row = &c;
        ASSERT_NE(row, nullptr) << w;
        EXPECT_EQ(row->fn, fn) << w;
    }
}

// ---- help, trace -------------------------------------------------------------------------

TEST_F(PriMonitorTest, TraceOptionsAndTheirConfirmations) {
    struct Case {
        const char* line;
        const char* answer;  // nullptr: the help
        // Null where the row has no flag to check; only the answer is compared then.
        std::atomic<uint8_t>* flag;
        uint8_t value;
    };
    // The rows run in order and build on one another: "tr t1 off" clears what "tr t1" set, and "tr
    // off" at the end finds the sudex flag still on from "tr cmd". "tr T1" expects silence and
    // layer 1 still off, so the options are case-sensitive.
    const Case cases[] = {
        {"tr t1", "enable layer 1 trace!\r\n", &trace_mask.l1, 1},
        {"tr t1 off", "disable layer 1 trace!\r\n", &trace_mask.l1, 0},
        {"trace t2", "enable layer 2 trace!\r\n", &trace_mask.l2, 1},
        {"tr t3 now", "enable layer 3 trace!\r\n", &trace_mask.l3, 1},  // any word but "off" switches on
        {"tr t3 off", "disable layer 3 trace!\r\n", &trace_mask.l3, 0},
        {"tr proto", "enable protocol ie trace!\r\n", &trace_mask.ie, 1},
        {"tr proto off", "disable protocol ie trace!\r\n", &trace_mask.ie, 0},
        {"tr cmd", "enable sudex trace!\r\n", &trace_mask.sudex, 1},
        {"tr bch", "enable B-ch trace!\r\n", &trace_mask.bch, 1},
        {"tr dev", "enable driver trace!\r\n", &trace_mask.driver, 1},
        {"tr dtmf", "enable DTMF trace!\r\n", &trace_mask.dtmf, 1},
        {"tr tmr", "enable timer trace!\r\n", &trace_mask.timer, 1},
        {"tr tmr off", "disable timer trace!\r\n", &trace_mask.timer, 0},
        {"tr all", "enable all trace!\n", &trace_mask.all, 1},
        {"tr -all", "disable all trace!\r\n", &trace_mask.all, 0},
        {"tr xyz", "", nullptr, 0},
        {"tr T1", "", &trace_mask.l1, 0},
        {"tr help", nullptr, nullptr, 0},
        {"tr ?", nullptr, nullptr, 0},
        {"tr off", "clear all trace!\r\n", &trace_mask.sudex, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(run(c.line), c.answer ? c.answer : kHelpText) << c.line;
        if (c.flag) {
            EXPECT_EQ(c.flag->load(), c.value) << c.line;
        }
    }
    // Set directly so that "tr d" has something to clear; it has to act like "tr off". The flags
    // are unsigned, so their sum is 0 only if both are 0.
    trace_mask.dtmf = 1;
    trace_mask.all = 1;
    EXPECT_EQ(run("tr d"), "clear all trace!\r\n");
    EXPECT_EQ(trace_mask.dtmf.load() + trace_mask.all.load(), 0);
    // The mask is all off at this point, which kPriMask requires. An added "show" gives the same
    // display.
    EXPECT_EQ(run("tr"), kPriMask);
    EXPECT_EQ(run("tr show"), kPriMask);
    trace_mask.all = 1;
    run("tr -all");
    // Switched on by itself first: if "tr all" or "tr -all" also touched the single flags, the
    // layer 2 flag would end up as 0.
    trace_mask.l2 = 1;
    run("tr all");
    run("tr -all");
    EXPECT_EQ(trace_mask.l2.load(), 1);  // the all-flag alone
}

// ---- time slots, timers, time --------------------------------------------------------------

std::string ts_text(size_t n) {
    // The index rows and the slot rows are built side by side and joined around the dashes at the
    // end, because the command prints every index row before the first slot row.
    std::string index, slots;
    char item[8];
    for (size_t i = 0; i < n; ++i) {
        // Both strings get their line break together, including one ahead of the first item. With
        // 24 items of three characters a full row is 72 wide, the length of the dashed line.
        if (i % 24 == 0) index += "\r\n", slots += "\r\n";
        std::snprintf(item, sizeof item, " %02X", static_cast<unsigned>(i));
        index += item;
        std::snprintf(item, sizeof item, " %02X", static_cast<unsigned>((i * 5 + 3) % 144));
        slots += item;
    }
    return index + "\r\n" + std::string(72, '-') + slots + "\r\n";
}

// Multiplying by 5 modulo 144 gives 30 different values, so an entry shown in the wrong place is
// noticed. Entry 28 gives 143, shown as 8F, and entry 29 wraps from 148 to 04.
TEST_F(PriMonitorTest, TsShowsTheMapOfEveryChannel) {
    for (size_t i = 0; i < mp_slot.size(); ++i) mp_slot[i] = static_cast<uint8_t>((i * 5 + 3) % 144);
    const std::string thirty =
        "\r\n 00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F 10 11 12 13 14 15 16 17"
        "\r\n 18 19 1A 1B 1C 1D"
        "\r\n------------------------------------------------------------------------"
        "\r\n 03 08 0D 12 17 1C 21 26 2B 30 35 3A 3F 44 49 4E 53 58 5D 62 67 6C 71 76"
        "\r\n 7B 80 85 8A 8F 04"
        "\r\n";
    // Checks the helper against text written out by hand, so that it can replace literals for the
    // other channel counts.
    EXPECT_EQ(ts_text(30), thirty);
    EXPECT_EQ(run("ts"), thirty);
    n_ckt = 5;
    EXPECT_EQ(run("ts"), ts_text(5));
    n_ckt = 0;
    // Without channels there are no rows, but the dashed line and its line breaks remain.
    EXPECT_EQ(run("ts"), "\r\n" + std::string(72, '-') + "\r\n");
}

TEST_F(PriMonitorTest, TsWalksNoFurtherThanTheMapWhateverTheRegistrationSaid) {
    // The channel count comes from the MP unbounded; the map has 30 entries.
    for (size_t i = 0; i < mp_slot.size(); ++i) mp_slot[i] = static_cast<uint8_t>((i * 5 + 3) % 144);
    // 31 is the first count past the end of the map and 255 the largest a byte can hold; both must
    // still print exactly 30 entries.
    for (uint8_t n : {31, 200, 255}) {
        n_ckt = n;
        EXPECT_EQ(run("ts"), ts_text(30)) << int(n);
    }
}

// The tick and the decimal count are printed as signed 32-bit numbers: 4000000000 - 4294967296 =
// -294967296. The 64-bit count is cut to its low half, so 0x123456789 becomes 0x23456789, shown as
// 591751049 and again in hex.
TEST_F(PriMonitorTest, TmrShowsBothCountsAsTheBoardsThirtyTwoBits) {
    struct Case {
        uint32_t tick;
        uint64_t times;
        const char* answer;
    };
    const Case cases[] = {
        {1234, 567, "[00001234] current time : 567, 237\r\n"},
        {4000000000u, 0x123456789ull, "[-294967296] current time : 591751049, 23456789\r\n"},
        {7, 0xFFFFFFFEull, "[00000007] current time : -2, FFFFFFFE\r\n"},
    };
    for (const Case& c : cases) {
        sys_tick = c.tick;
        g_times = c.times;
        EXPECT_EQ(run("tmr"), c.answer);
    }
}

TEST_F(PriMonitorTest, TimeShowsTheMainLoopsLocalTime) {
    EXPECT_EQ(run("time"), "20251218 9:5:3\r\n");
    // 9:05:03 plus 3 h 50 min 40 s is 12:55:43. The 999999 microseconds must not round the second
    // up.
    main_now_tv = {k20251218_090503 + 3 * 3600 + 50 * 60 + 40, 999999};
    EXPECT_EQ(run("time"), "20251218 12:55:43\r\n");
}

// ---- version -----------------------------------------------------------------------------

std::string ver_text(const std::string& dsp_line) {
    // dsp_line brings its own leading CR LF, so an empty one leaves no blank line between version
    // and compile time.
    return std::string("\r\n  SW Revision Info.") +
           "\r\n  ==============================================" + "\r\n  Version : KARN-20Ru" + dsp_line +
           "\r\n  Compile : " + pri_mon_build_time + " by " + pri_mon_build_user + "\n";
}

TEST_F(PriMonitorTest, VerWithAndWithoutTheDetectorDsp) {
    // Recording starts before the two plain commands, so the loop below sees each device operation
    // they caused.
    sim::board().record_ops(true);
    EXPECT_EQ(run("ver"), ver_text(""));
    EXPECT_EQ(run("ver xyz"), ver_text(""));
    for (const sim::Op& op : sim::board().ops()) EXPECT_NE(op.dev, sim::Dev::Act);  // no DSP access
    // The first byte is shown as two hex digits around a dot, 0x21 as 2.1. The word splits into
    // nibble, nibble and byte, each printed in decimal: 0x6A15 is 6, 10 and 21, giving 06/10/21.
    sim::dtmf_dsp().set_version(0x21, 0x6A15, 3);
    EXPECT_EQ(run("ver dsp"), ver_text("\r\n  Dsp Ver : 2.1(06/10/21)"));
    sim::dtmf_dsp().set_version(0xAF, 0x9C07);
    EXPECT_EQ(run("ver dsp"), ver_text("\r\n  Dsp Ver : A.F(09/12/07)"));
    // Only the length is compared, against a sample of the same layout, because the text itself is
    // not fixed here.
    EXPECT_EQ(std::string(pri_mon_build_time).size(), std::string("Dec 19 2026 08:30:00").size());
    EXPECT_NE(std::string(pri_mon_build_user), "");
}

TEST_F(PriMonitorTest, VerDspSaysSoWhenTheDetectorNeverAnswers) {
    sim::dtmf_dsp().set_version(0x21, 0x6A15, -1);
    // Records the requested time and returns at once, so the wait for an answer runs to its limit
    // without taking real time.
    ACT2DSP_SetVersionSleep([](uint32_t ms) { g_dtmf_sleeps.push_back(ms); });
    EXPECT_EQ(run("ver dsp"), ver_text("\r\n  Dsp Ver : no answer"));
    EXPECT_EQ(g_dtmf_sleeps, std::vector<uint32_t>(200, 1));  // 200 ms, in 1 ms sleeps
}

TEST_F(PriMonitorTest, VerDspBesideTheScanNeverSplitsAHostPortSequence) {
    // The detection scan runs on its own thread as on the board; every start
    // must reach its circuit's command word while "ver dsp" runs again and
    // again on the monitor's thread.
    for (uint8_t c = 0; c < DTMF_CIRCUITS; ++c)
        TDM_Connect(TDM_DtmfCh(c), TDM_LineCh(c), TDM_GAIN_UNITY, TDM_SILENCE, 0);
    // The circuits are connected and the command state is initialised before either thread starts,
    // so neither can meet a half-prepared detector.
    ACT2DSP_DtmfCmdInit();
    // Each version read looks many times before the answer comes, at once
    // after the other: its sequences meet the scan's all the time.
    sim::dtmf_dsp().set_version(0x21, 0x6A15, 190);
    ACT2DSP_SetVersionSleep([](uint32_t) { std::this_thread::yield(); });
    std::atomic<bool> stop{false};
    // KARN_SendDetectedDtmf's pass, its 5 ms sleep a yield.
    const PriClock clock{[] { return uint32_t{0}; },
                         [](const struct timespec&) { std::this_thread::yield(); }};
    // Captures clock by reference; the join near the end of the case keeps both locals alive for
    // as long as the thread uses them.
    std::thread scan([&stop, &clock] {
        while (!stop.load()) dtmf_report_pass(clock);
    });
    constexpr int kRounds = 100;
    // Mismatches are counted on the monitor thread and judged on the main thread after the join,
    // so a bad answer does not stop the loop that produces the contention.
    std::atomic<int> vers{0};
    std::atomic<int> wrong{0};
    // Until it is joined, this thread alone uses the port and its client socket; the main thread
    // only issues detect commands and watches the simulated DSP.
    std::thread monitor([&] {
        const std::string good = ver_text("\r\n  Dsp Ver : 2.1(06/10/21)");
        while (!stop.load()) {
            if (run("ver dsp") != good) ++wrong;
            ++vers;
        }
    });
    // One deadline for the whole case, not one per round, so lost commands cannot add up to a run
    // of many minutes.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    for (int round = 0; round < kRounds; ++round) {
        for (uint8_t c = 0; c < DTMF_CIRCUITS; ++c)
            ACT2DSP_DtmfDetect(c, round % 2 ? DTMF_ACT_STOP : DTMF_ACT_START);
        // Until the round's commands have reached the DSP (a command that
        // went astray never does: the wait is bounded).
        const size_t want = static_cast<size_t>(round + 1) * DTMF_CIRCUITS;
        // The command log is not cleared between rounds, so the target is cumulative: after round
        // 0 one command per circuit, after round 1 two. Waiting here also keeps a stop from being
        // requested before its start has gone out.
        while (sim::dtmf_dsp().commands().size() < want && std::chrono::steady_clock::now() < deadline)
            std::this_thread::yield();
    }
    while (vers.load() < 20) std::this_thread::yield();
    // Set only after at least 20 version reads, so the two sequences really have competed. Both
    // threads are joined before the results are looked at.
    stop = true;
    scan.join();
    monitor.join();
    EXPECT_EQ(wrong.load(), 0);
    // Every start and every stop of each circuit in its own command word.
    std::vector<std::vector<uint16_t>> words(DTMF_CIRCUITS);
    // Sorted by circuit because the order between circuits is left open; what must hold is the
    // order of starts and stops within one circuit.
    for (const auto& cmd : sim::dtmf_dsp().commands()) words[cmd.circuit].push_back(cmd.word);
    std::vector<uint16_t> expected;
    // Mirrors the request loop: even rounds start (0x10) and odd rounds stop (0x00), 50 of each
    // per circuit.
    for (int round = 0; round < kRounds; ++round) expected.push_back(round % 2 ? 0x00 : 0x10);
    for (uint8_t c = 0; c < DTMF_CIRCUITS; ++c) EXPECT_EQ(words[c], expected) << "circuit " << int(c);
    // No detect command may have ended up in the word that belongs to the version request.
    EXPECT_EQ(sim::dtmf_dsp().word(DTMF_VER_REQ), DTMF_VER_REQ_WORD);
}

// ---- framer registers and loop-backs ----------------------------------------------------------

TEST_F(PriMonitorTest, PefReadsAndWritesTheFramerRegisterItNames) {
    // Two known values let the answers show which register was read, and "07" shows that the data
    // keeps its leading zero.
    sim::framer().set_read_reg(0x30, 0x5A);
    sim::framer().set_read_reg(0x4C, 0x07);
    const std::string rd_usage = "Ex) maint> pef rd 30 (Register 0x30) \r\n";
    const std::string wr_usage = "Ex) pef wr 30 20 (Register 0x30, data 0x20) \r\n";
    struct Case {
        const char* line;
        std::string answer;
        std::vector<Write> writes;
    };
    // Anything but exactly one register for "rd", or one register and one data byte for "wr", gets
    // the usage line. A good write is silent, and so is a missing or unknown option, so for those
    // only the write log tells them apart.
    const Case cases[] = {
        {"pef rd 30", "\r\n reg : 30, data : 5a\r\n", {}},
        {"pef rd 4c", "\r\n reg : 4c, data : 07\r\n", {}},
        {"pef rd 4C7", "\r\n reg : 4c, data : 07\r\n", {}},  // the first two characters
        {"pef rd", rd_usage, {}},
        {"pef rd 30 31", rd_usage, {}},
        {"pef rd 3", rd_usage, {}},  // not two hex digits: refused, no register read
        {"pef rd zz", rd_usage, {}},
        {"pef rd 3z", rd_usage, {}},
        {"pef wr 30 20", "", {{0x30, 0x20}}},
        {"pef wr 1e 87", "", {{0x1E, 0x87}}},
        {"pef wr 30", wr_usage, {}},
        {"pef wr 30 20 21", wr_usage, {}},
        {"pef wr 30 z0", wr_usage, {}},
        {"pef wr x0 20", wr_usage, {}},
        {"pef wr 30 2", wr_usage, {}},
        {"pef", "", {}},
        {"pef xyz 30", "", {}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(run(c.line), c.answer) << c.line;
        // Checked for the read and refused rows as well, where the list must stay empty; reading
        // it also clears the log for the next row.
        EXPECT_EQ(framer_writes(), c.writes) << c.line;
    }
}

TEST_F(PriMonitorTest, PefNeverReachesTheFramerDriversOperations) {
    // Counts 241-248 are driver operations with records of their own.
    sim::framer().push_rx_frame({0x02, 0x01, 0x01, 0x7F});
    // Recording starts after the frame is queued, so the empty list further down proves that the
    // refusal comes before any device access.
    sim::board().record_ops(true);
    // Both ends of the refused range, 0xF1 (241) and 0xF8 (248), one value between them, and one
    // of them in lower case too.
    for (const char* reg : {"F1", "f1", "F4", "F8"}) {
        EXPECT_EQ(run(std::string("pef rd ") + reg), "Ex) maint> pef rd 30 (Register 0x30) \r\n") << reg;
        EXPECT_EQ(run(std::string("pef wr ") + reg + " 00"),
                  "Ex) pef wr 30 20 (Register 0x30, data 0x20) \r\n")
            << reg;
    }
    EXPECT_TRUE(sim::board().ops().empty());
    // Had one of the numbers been passed on as a receive operation, the queued frame would have
    // been consumed.
    EXPECT_EQ(sim::framer().rx_frames_waiting(), 1u);  // the waiting D-channel frame is still there
    EXPECT_TRUE(sim::framer().take_tx_frames().empty());
    // Registers beside them are registers.
    EXPECT_EQ(run("pef rd F0"), "\r\n reg : f0, data : 00\r\n");
    // 0xF0 is 240, one below the refused range, so this write has to reach the framer.
    run("pef wr F0 01");
    EXPECT_EQ(framer_writes(), (std::vector<Write>{{0xF0, 0x01}}));
}

// The option is looked at before the number of words: "plb on now" is wrong usage, but "plb xyz
// now" gets only the blank line of an unknown option. "ion" belongs to "plb" alone, so "rlb ion"
// counts as unknown.
TEST_F(PriMonitorTest, LoopBackOptions) {
    sim::framer().clear_write_log();
    struct Case {
        const char* line;
        // Put into G_crc4 before the command. It adds the top bit to the value for register 0x1E,
        // so "plb off" writes 0x03 without it and 0x83 with it.
        uint8_t crc4;
        std::string answer;
        std::vector<Write> writes;
    };
    const Case cases[] = {
        {"plb",
         0,
         "\r\nSet Payload Loop-back Option\n\rusage : plb on|off  - En/Disable Payload Loop-back\n\r",
         {}},
        {"rlb",
         0,
         "\r\nSet Remote Loop-back Option\n\rusage : rlb on|off   - En/Disable Remote Loop-back\n\r",
         {}},
        {"plb on now", 0, "\r\nWrong Usage!!!\r\n", {}},
        {"rlb off x", 0, "\r\nWrong Usage!!!\r\n", {}},
        {"plb xyz", 0, "\r\n", {}},
        {"plb xyz now", 0, "\r\n", {}},
        {"rlb ion", 0, "\r\n", {}},
        {"plb on", 0, "\r\nPayload Loop-back Enabled.........\r\n", {{0x1E, 0x04}}},
        {"plb off", 1, "\r\nPayload Loop-back Disabled.........\r\n", {{0x1E, 0x83}}},
        {"plb off", 0, "\r\nPayload Loop-back Disabled.........\r\n", {{0x1E, 0x03}}},
        {"rlb on", 0, "\r\nRemote Loop-back Enabled.........\r\n", {{0x37, 0x26}}},
        {"rlb off", 0, "\r\nRemote Loop-back Disabled.........\r\n", {{0x37, 0x28}}},
    };
    for (const Case& c : cases) {
        G_crc4 = c.crc4;
        EXPECT_EQ(run(c.line), c.answer) << c.line;
        EXPECT_EQ(framer_writes(), c.writes) << c.line;
    }
}

TEST_F(PriMonitorTest, PlbIonWaitsItsOneAndAHalfSecondsOnTheInjectedClock) {
    std::vector<long> sleeps;
    const PriClock clock{[] { return uint32_t{0}; },
                         [&sleeps](const struct timespec& ts) {
                             // Folded into nanoseconds so that one number can be compared: 1 s and
                             // 500,000,000 ns make 1,500,000,000.
                             sleeps.push_back(ts.tv_sec * 1'000'000'000L + ts.tv_nsec);
                             // Both halves of the sequence are apart in time.
                             EXPECT_EQ(sim::framer().write_log().size(), 2u);
                         }};
    // Passed by address, so the clock has to stay in scope for each command this case runs.
    pri_mon_set_clock(&clock);
    for (uint8_t crc4 : {1, 0}) {
        G_crc4 = crc4;
        sleeps.clear();
        EXPECT_EQ(run("plb ion"), "\r\nPayload iLoop-back Enabled.........\r\n");
        EXPECT_EQ(sleeps, std::vector<long>{1'500'000'000L});
        // Two writes come before the sleep, as the hook checks, and the third after it. The CRC4
        // bit turns the first value from 0x07 into 0x87.
        EXPECT_EQ(framer_writes(),
                  (std::vector<Write>{
                      {0x1E, static_cast<uint8_t>(crc4 ? 0x87 : 0x07)}, {0x48, 0xFF}, {0x48, 0xFF}}));
    }
    EXPECT_EQ(run("plb ion x"), "\r\nWrong Usage!!!\r\n");
    // The one sleep is left over from the last round of the loop, so the refused line has neither
    // slept nor written a register.
    EXPECT_TRUE(sleeps.size() == 1 && framer_writes().empty());
}

// ---- displays ---------------------------------------------------------------------------------

TEST_F(PriMonitorTest, StateShowsLayerTwoOrThree) {
    G_lapd_state = LAPD_MULT_FRAME_EST;
    EXPECT_EQ(run("st l2"), "Display LAPD State Information\r\n[00001234]LAPD State:LAPD_MULT_FRAME_EST\r\n");
    EXPECT_EQ(run("state l2"),
              "Display LAPD State Information\r\n[00001234]LAPD State:LAPD_MULT_FRAME_EST\r\n");
    // The records are indexed by channel number from 1, so the last one shown is 30. They are
    // cleared first because the expected "U0 Null" depends on it.
    for (uint8_t ch = 1; ch <= 30; ++ch) G_call_rec[ch].state = 0;
    G_call_rec[5].state = 10;
    const std::string l3 = run("st l3");
    // rfind with position 0 matches only at the very start of the text, so this tests the heading
    // and leaves the rows to the searches below.
    EXPECT_EQ(l3.rfind("\r\nDisplay Layer 3 State Information\r\n\r\n", 0), 0u) << l3;
    EXPECT_NE(l3.find("[00001234]chn:05 State:U10 Active\r\n"), std::string::npos) << l3;
    EXPECT_NE(l3.find("[00001234]chn:30 State:U0 Null\r\n"), std::string::npos) << l3;
    // Put back by hand, since this fixture's own SetUp and TearDown do not touch the call records;
    // the same goes for the LAPD state at the end.
    G_call_rec[5].state = 0;
    for (const char* line : {"st", "st l4", "state L2"})
        EXPECT_EQ(run(line), " usage : st[ate] l2|l3\n\r") << line;
    G_lapd_state = 0;
}

TEST_F(PriMonitorTest, LineShowsModeClockAndTheDataLink) {
    struct Case {
        uint8_t user, clock, est;
        const char* mode;
        const char* clk;
    };
    // The link state counts as established for 'w' as well as for 1, and as released for 0. It is
    // printed by "line clk" as part of the clock answer, not by "line mode".
    const Case cases[] = {
        {1, 1, 'w', "TE(Ext)", "Master(External Mode)\r\n\r\nLine Est. State : Established"},
        {0, 0, 0, "NT(Int)", "Slave(Internal Mode)\r\n\r\nLine Est. State : Released"},
        {1, 0, 1, "TE(Ext)", "Slave(Internal Mode)\r\n\r\nLine Est. State : Established"},
    };
    for (const Case& c : cases) {
        G_line_if_mode = c.user;
        G_clock_mode = c.clock;
        G_line_est_state = c.est;
        EXPECT_EQ(run("line mode"), std::string("\r\nPRI Line Interface Mode : ") + c.mode + "\r\n");
        EXPECT_EQ(run("line clk"), std::string("\r\nCurrent Clock Mode : ") + c.clk + "\r\n");
    }
    EXPECT_EQ(run("line"), "");
    EXPECT_EQ(run("line xyz"), "");
}

TEST_F(PriMonitorTest, DevSendsTheGpioRequestsSilently) {
    struct Case {
        const char* line;
        std::vector<sim::Request> requests;
    };
    const Case cases[] = {
        {"dev on", {{119, 0}}}, {"dev off", {{120, 0}}}, {"dev", {}}, {"dev xyz", {}}, {"dev ON", {}},
    };
    for (const Case& c : cases) {
        // The request log is not cleared between rows, so each row looks only at the entries added
        // after this count.
        const size_t before = sim::gpio().requests().size();
        EXPECT_EQ(run(c.line), "") << c.line;
        const auto all = sim::gpio().requests();
        // Fatal on purpose: the loop below indexes both lists and relies on their having the same
        // number of new entries.
        ASSERT_EQ(all.size() - before, c.requests.size()) << c.line;
        for (size_t i = 0; i < c.requests.size(); ++i) {
            EXPECT_EQ(all[before + i].request, c.requests[i].request) << c.line;
            EXPECT_EQ(all[before + i].arg, c.requests[i].arg) << c.line;
        }
    }
}

TEST_F(PriMonitorTest, AliveLayerTogglesItsFlagAndTellsTheSerialConsole) {
    struct Case {
        const char* line;
        std::atomic<uint8_t>* flag;
        uint8_t value;
        const char* stdout_text;
    };
    // The order matters because the command toggles: the first "l2" switches on and the second
    // off. A further word is ignored, so "l3 x" still toggles layer 3, while an unknown or missing
    // layer prints nothing.
    const Case cases[] = {
        {"alive_layer l2", &G_alive_trace_l2, 1, "Check Alive L2(ON)\r\n"},
        {"alive_layer l2", &G_alive_trace_l2, 0, "Check Alive L2(OFF)\r\n"},
        {"alive_layer l1", &G_alive_trace_timer, 1, "Check Alive Timer(ON)\r\n"},
        {"alive_layer l3", &G_alive_trace_l3, 1, "Check Alive L3(ON)\r\n"},
        {"alive_layer l3 x", &G_alive_trace_l3, 0, "Check Alive L3(OFF)\r\n"},
        {"alive_layer l4", nullptr, 0, ""},
        {"alive_layer", nullptr, 0, ""},
    };
    for (const Case& c : cases) {
        std::fflush(stdout);
        ::testing::internal::CaptureStdout();
        // Typed on a TCP connection: the connection hears nothing of it.
        EXPECT_EQ(run(c.line), "") << c.line;
        // Moves the command's text out of the stdio buffer and into the capture before it is
        // compared.
        std::fflush(stdout);
        EXPECT_EQ(::testing::internal::GetCapturedStdout(), c.stdout_text) << c.line;
        if (c.flag) {
            EXPECT_EQ(c.flag->load(), c.value) << c.line;
        }
    }
    // Looks at the flags once more after the last row: the timer flag, toggled once, is still on,
    // so the rows for the other layers have not disturbed it.
    EXPECT_EQ(G_alive_trace_timer.load(), 1);
    EXPECT_EQ(G_alive_trace_l2.load(), 0);
}

// ---- LAPD settings, MP clock report ----------------------------------------------------------

TEST_F(PriMonitorTest, ChChangesN200AndAutomaticSabme) {
    struct Case {
        uint8_t n200_before;
        const char* line;
        uint8_t n200_after;
    };
    // The count is a byte and wraps at both ends: 0 down gives 255 and 255 up gives 0. "off" sets
    // it to 3. An unknown or missing option leaves the value alone, yet the answer still says
    // "changed".
    const Case n200[] = {
        {0, "ch n200 dn", 255}, {255, "ch n200 up", 0}, {3, "ch n200 up", 4}, {3, "ch n200 dn", 2},
        {9, "ch n200 off", 3},  {5, "ch n200 xyz", 5},  {5, "ch n200", 5},
    };
    for (const Case& c : n200) {
        G_lapd_n200 = c.n200_before;
        EXPECT_EQ(run(c.line), "n200 changed\r\n") << c.line;
        EXPECT_EQ(G_lapd_n200.load(), c.n200_after) << c.line;
    }
    struct Sabme {
        uint8_t before;
        const char* line;
        uint8_t after;
    };
    // The unknown and the missing option start from different values, 1 and 0, to show that the
    // flag is kept and not forced to either one.
    const Sabme sabme[] = {
        {0, "ch sabme on", 1}, {1, "ch sabme off", 0}, {1, "ch sabme xyz", 1}, {0, "ch sabme", 0}};
    for (const Sabme& c : sabme) {
        G_auto_sabme = c.before;
        EXPECT_EQ(run(c.line), "sabme changed\r\n") << c.line;
        EXPECT_EQ(G_auto_sabme.load(), c.after) << c.line;
    }
    // A known value, so that the check at the end shows that "ch" without a known setting changes
    // nothing.
    G_lapd_n200 = 3;
    EXPECT_EQ(run("ch"), "");
    EXPECT_EQ(run("ch xyz up"), "");
    EXPECT_EQ(G_lapd_n200.load(), 3);
}

TEST_F(PriMonitorTest, ClkOnReportsTheLinkUpToTheMp) {
    EXPECT_EQ(run("clk on"), "KARN always uses HQB PLL\n");
    EXPECT_EQ(G_mp_pll_clock.load(), 1);
    // Two messages in this order: event 0x21 without payload, then 0x2E with a single zero byte.
    // Reading them empties the queue for the check at the end.
    EXPECT_EQ(sent(), (std::vector<MpMsg>{{0x21, {}}, {0x2E, {0x00}}}));
    EXPECT_EQ(run("clk xyz"), "");
    EXPECT_EQ(run("clk"), "");
    EXPECT_EQ(G_mp_pll_clock.load(), 1);
    EXPECT_EQ(run("clk off"), "Clock default\n");
    EXPECT_EQ(G_mp_pll_clock.load(), 0);
    // The queue was last read after "clk on", so this covers "clk xyz", plain "clk" and "clk off"
    // together: none of the three may post a message.
    EXPECT_TRUE(sent().empty());
}

}  // namespace
