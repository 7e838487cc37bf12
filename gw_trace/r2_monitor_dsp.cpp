// R2 monitor commands into two chips: the DTMF detector DSP's memory through
// the TDM switch's host-port words ("dspver", "rd", "rrd", "wd"), and the
// PEB2256 framer's registers by name ("dumps", "dumpc").
#include <algorithm>
#include <array>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "gw_trace/r2_monitor.h"
#include "gw_trace/r2_monitor_texts.h"
#include "r2/r2.h"
#include "runtime/board.h"
#include "runtime/dtmf.h"

namespace {

// ---- DSP host port ---------------------------------------------------------------

void busy_wait() {
    // volatile keeps the compiler from dropping a loop that has no other effect. The count ends at
    // 10000, well inside 16 bits; how long that takes depends on the processor.
    volatile uint16_t i = 0;
    while (i < 10000) {
        i = static_cast<uint16_t>(i + 1);
    }
}

// Never null: e1r2_dsp_set_wait stores busy_wait in place of nullptr, so "dspver" calls it without
// a test. It is atomic so that it can be exchanged while another thread loads it.
std::atomic<e1r2_dsp_wait_fn> g_wait{busy_wait};

// The poll thread's DTMF service uses the same three words under trunk_lock;
// so does every word access here, so the two sequences never interleave.
void hpi_select(uint16_t address) {
    // Sets only the control and address words; the caller's access to ACT_HPI_DATA must follow
    // under the same hold of trunk_lock, or it could land on an address someone else selected.
    ACT_WriteReg(ACT_HPI_CTRL, 0);
    ACT_WriteReg(ACT_HPI_ADDR, address);
}

// Word i of the line, or "" when it is past argc, past the array or null, so the result can go
// straight to strlen. The index tests come first, so argv is not read out of bounds.
const char* word(const mon_cmdline* line, uint16_t i) {
    return i < line->argc && i < MON_MAX_ARGS && line->argv[i] ? line->argv[i] : "";
}

int32_t parse_hex_word(uint32_t* out, const char* text) {
    return e1r2_parse_hex(out, text, static_cast<uint8_t>(std::strlen(text)));
}

// The result is itself a format that takes the day. 11, 12 and 13 fall to the default with the
// other days, while 21, 22 and 23 follow 1, 2 and 3.
const char* day_format(unsigned day) {
    switch (day) {
        case 1:
        case 21:
        case 31:
            return r2mon::kDaySt;
        case 2:
        case 22:
            return r2mon::kDayNd;
        case 3:
        case 23:
            return r2mon::kDayRd;
        default:
            return r2mon::kDayTh;
    }
}

// ---- framer register tables ----------------------------------------------------------

struct FramerEntry {
    const char* name;  // nullptr: the line ends before this entry
    uint8_t reg;
    bool wide = false;  // label field of eleven, separator without its leading blank
};
using FramerLine = std::array<FramerEntry, 5>;

// Sets the wide flag, which plain table entries leave at its default of false.
constexpr FramerEntry w(const char* name, uint8_t reg) {
    return {name, reg, true};
}

// clang-format off
constexpr std::array<FramerLine, 10> kStatusLines = {{
    {{{"GCM1", 0x92}, {"GCM2", 0x93}, {"GCM3", 0x94}, {"GCM4", 0x95}, {"GCM5", 0x96}}},
    {{{"GCM6", 0x97}, {"GCM7", 0x98}, {"GCM8", 0x99}, {"RBD", 0x49}, {"RES", 0x4B}}},
    {{{"FRS0", 0x4C}, {"FRS1", 0x4D}, {"RSW", 0x4E}, {"RSP", 0x4F}, {"FECL", 0x50}}},
    {{{"FECH", 0x51}, {"CVCL", 0x52}, {"CVCH", 0x53}, {"CEC1L", 0x54}, {"CEC1H", 0x55}}},
    {{{"EBCL", 0x56}, {"EBCH", 0x57}, {"CEC2L", 0x58}, {"CEC2H", 0x59}, {"CEC3L", 0x5A}}},
    {{{"CEC3H", 0x5B}, {"RSA4", 0x5C}, {"RSA5", 0x5D}, {"RSA6", 0x5E}, {"RSA7", 0x5F}}},
    {{{"RSA8", 0x60}, {"RSP1", 0x62}, {"RSP2", 0x63}, {"SIS", 0x64}, {"RSIS", 0x65}}},
    {{{"RBCL", 0x66}, {"RBCH", 0x67}, {"ISR0", 0x68}, {"ISR1", 0x69}, {"ISR2", 0x6A}}},
    {{{"ISR3", 0x6B}, {"ISR4", 0x6C}, {"ISR5", 0x6D}, {"GIS", 0x6E}, {}}},
    {{{"VSTR", 0x4A}, {"WID", 0xEC}, {}, {}, {}}},
}};
// Indexes of the lines after which framer_dump kicks the watchdog: here after the fifth of ten.
constexpr std::array kStatusKicks = {4};

// Each label carries the number of the register it reads. The framer's CCR2
// (0x0A) and IMR5 (0x19) are shown under their own names; 0x1A is no register.
// Registers 0x3C and 0x3D keep the label "LCR1" the board always showed.
constexpr std::array<FramerLine, 20> kControlLines = {{
    {{{"RFIFO", 0x00}, {"MODE", 0x03}, {"RAH1", 0x04}, {"RAH2", 0x05}, {"RAL1", 0x06}}},
    {{{"RAL2", 0x07}, {"IPC", 0x08}, {"CCR1", 0x09}, {"CCR2", 0x0A}, {"RTR1", 0x0C}}},
    {{{"RTR2", 0x0D}, {"RTR3", 0x0E}, {"RTR4", 0x0F}, {"TTR1", 0x10}, {"TTR2", 0x11}}},
    {{{"TTR3", 0x12}, {"TTR4", 0x13}, {"IMR0", 0x14}, {"IMR1", 0x15}, {"IMR2", 0x16}}},
    {{{"IMR3", 0x17}, {"IMR4", 0x18}, {"IMR5", 0x19}, {"IERR", 0x1B}, {"FMR0", 0x1C}}},
    {{{"FMR1", 0x1D}, {"FMR2", 0x1E}, {"LOOP", 0x1F}, {"XSW", 0x20}, {"XSP", 0x21}}},
    {{{"XC0", 0x22}, {"XC1", 0x23}, {"RC0", 0x24}, {"RC1", 0x25}, {"XPM0", 0x26}}},
    {{{"XPM1", 0x27}, {"XPM2", 0x28}, {"TSWM", 0x29}, {"IDLE", 0x2B}, {"ICB1", 0x32}}},
    {{{"ICB2", 0x33}, {"ICB3", 0x34}, {"ICB4", 0x35}, {"LIM0", 0x36}, {"LIM1", 0x37}}},
    {{{"PCD", 0x38}, {"PCR", 0x39}, {"LIM2", 0x3A}, {"LCR1", 0x3B}, {"LCR1", 0x3C}}},
    {{{"LCR1", 0x3D}, {"SIC1", 0x3E}, {"SIC2", 0x3F}, {"SIC3", 0x40}, {"CMR1", 0x44}}},
    {{{"CMR2", 0x45}, {"GCR", 0x46}, {"ESM", 0x47}, {"CMR3", 0x48}, {"XS1", 0x70}}},
    {{{"XS2", 0x71}, {"XS3", 0x72}, {"XS4", 0x73}, {"XS5", 0x74}, {"XS6", 0x75}}},
    {{{"XS7", 0x76}, {"XS8", 0x77}, {"XS9", 0x78}, {"XS10", 0x79}, {"XS11", 0x7A}}},
    {{{"XS12", 0x7B}, {"XS13", 0x7C}, {"XS14", 0x7D}, {"XS15", 0x7E}, {"XS16", 0x7F}}},
    {{{"PC1", 0x80}, {"PC2", 0x81}, {"PC3", 0x82}, {"PC4", 0x83}, {"PC5", 0x84}}},
    {{{"GPC1", 0x85}, {"PC6", 0x86}, {"CCR3", 0x8B}, {"CCR4", 0x8C}, {"CCR5", 0x8D}}},
    {{{"MODE2", 0x8E}, {"MODE3", 0x8F}, w("FIFO21", 0x9C), w("FIFO22", 0x9D), w("FIFO31", 0x9E)}},
    {{w("FIFO32", 0x9F), w("TSEO", 0xA0), w("TSBS1", 0xA1), w("TSBS2", 0xA2), w("TSBS3", 0xA3)}},
    {{w("TSS2", 0xA4), w("TSS3", 0xA5), w("TPC0", 0xA8), {}, {}}},
}};
// Counted from 0, so the kicks come after the fourth, tenth and eighteenth of twenty lines.
constexpr std::array kControlKicks = {3, 9, 17};
// clang-format on

// "NAME(NN)" and "=" laid out to ten characters (eleven for a wide entry):
// "RBD(49) = ", "GCM1(92)= ", "CEC1L(54)=".
constexpr size_t kLabelSize = 24;
// The name is padded to two short of the field, then come "=" and a blank if there is room.
// "RBD(49)" has 7 characters and gets one blank, "=" and one blank to make 10. "CEC1L(54)" has 9,
// so "=" fills the field. The wide "FIFO21(9C)" has 10 and "=" makes 11.
void framer_label(char (&out)[kLabelSize], const FramerEntry& e) {
    const size_t field = e.wide ? 11 : 10;
    const int len = std::snprintf(out, kLabelSize, "%s(%02X)", e.name, e.reg);
    // snprintf returns the length the whole text would have had, even if it was cut. The limit of
    // 22 leaves room for "=" and the NUL in the 24 bytes.
    size_t n = len < 0 ? 0 : std::min(static_cast<size_t>(len), kLabelSize - 2);
    while (n < field - 2) out[n++] = ' ';
    if (n < kLabelSize - 1) out[n++] = '=';
    while (n < field) out[n++] = ' ';
    out[n] = '\0';
}

template <size_t N, size_t K>
void framer_dump(uint32_t port, const std::array<FramerLine, N>& lines, const std::array<int, K>& kicks,
                 bool control) {
    for (size_t i = 0; i < N; ++i) {
        for (const FramerEntry& e : lines[i]) {
            // An empty entry ends the line early, so a short line must have its empty entries
            // last; one in the middle would hide those after it.
            if (!e.name) break;
            char label[kLabelSize];
            framer_label(label, e);
            const uint8_t value = PEB_ReadReg(e.reg);
            const char* sep = e.wide ? r2mon::kSeparatorWide : r2mon::kSeparator;
            char text[48];
            // The two formats take different argument types, so each branch passes the value in
            // the form its own format expects.
            if (control)
                std::snprintf(text, sizeof text, r2mon::kControlValue, static_cast<unsigned long>(value));
            else
                std::snprintf(text, sizeof text, r2mon::kStatusValue, value);
            term_printf(port, "%s%s%s", label, text, sep);
        }
        term_printf(port, "%s", r2mon::kLineEnd);
        for (int k : kicks)
            if (static_cast<size_t>(k) == i) WDT_Kick();
    }
}

}  // namespace

void e1r2_dsp_set_wait(e1r2_dsp_wait_fn fn) {
    g_wait.store(fn ? fn : busy_wait);
}

uint16_t e1r2_dsp_read_word(uint16_t address) {
    // Held from the address selection to the data read, and for one word only, so a long dump lets
    // the poll thread in between words.
    std::lock_guard lock(trunk_lock);
    hpi_select(address);
    return ACT_ReadReg(ACT_HPI_DATA);
}

void e1r2_dsp_write_word(uint16_t address, uint16_t value) {
    std::lock_guard lock(trunk_lock);
    hpi_select(address);
    ACT_WriteReg(ACT_HPI_DATA, value);
}

// Clears the first answer word only; the date word after it stays. If the DSP does not answer the
// next request, "dspver" then shows version digits 0 and 0 instead of the old ones.
void e1r2_dsp_version_clear() {
    e1r2_dsp_write_word(DTMF_VER_ANS, 0);
}

// "1F" goes from 1 to 1 * 16 + 15 = 31 and returns 2. An empty text returns 0 and stores 0, so
// callers that test for a negative result accept it. Unlike in e1r2_parse_dec, a NUL within length
// is an error.
int32_t e1r2_parse_hex(uint32_t* out, const char* text, uint8_t length) {
    uint32_t value = 0;
    int32_t count = 0;
    for (unsigned i = 0; i < length; ++i) {
        const char c = text[i];
        uint32_t digit;
        if (c >= '0' && c <= '9')
            digit = static_cast<uint32_t>(c - '0');
        else if (c >= 'a' && c <= 'f')
            digit = static_cast<uint32_t>(c - 'a' + 10);
        else if (c >= 'A' && c <= 'F')
            digit = static_cast<uint32_t>(c - 'A' + 10);
        else
            return -1;
        // Unsigned arithmetic drops the high digits: "123456789" gives 0x23456789 and a count of
        // 9.
        value = value * 16 + digit;  // of more than eight digits the last eight count
        ++count;
    }
    *out = value;
    return count;
}

// The order matters: request, pause, read both answer words, clear. Each access takes trunk_lock
// for itself, so the pause runs without it and the poll thread is not held up.
void e1r2_mon_dspver(uint32_t port) {
    e1r2_dsp_write_word(DTMF_VER_REQ, DTMF_VER_REQ_WORD);
    g_wait.load()();  // the DSP answers meanwhile; the lock is free
    const uint16_t version = e1r2_dsp_read_word(DTMF_VER_ANS);
    // Two four-bit digits: 0x0023 shows 2 and 3.
    term_printf(port, r2mon::kDspVersion, (version >> 4) & 0x0F, version & 0x0F);
    const uint16_t date = e1r2_dsp_read_word(static_cast<uint16_t>(DTMF_VER_ANS + 1));
    term_printf(port, "%s", r2mon::kDspReleased);
    // The date word holds the year in bits 15-12, the month in 11-8 and the day in 7-0. 0x6A15
    // gives day 21, month index 10 and year 6. A day or year of 0 is replaced by a fixed value.
    unsigned day = date & 0xFF;
    if (day == 0) day = 3;
    term_printf(port, day_format(day), day);
    // The mask lets through any index from 0 to 15, so kMonths needs an entry for each of them.
    term_printf(port, "%s", r2mon::kMonths[(date >> 8) & 0x0F]);
    unsigned year = (date >> 12) & 0x0F;
    if (year == 0) year = 6;
    term_printf(port, r2mon::kYear, year);
    e1r2_dsp_version_clear();
}

void e1r2_mon_rd(uint32_t port, const mon_cmdline* line) {
    if (line->argc != 2) {
        term_printf(port, "%s", cmd_error_msg);
        term_printf(port, "%s", r2mon::kRdUsage);
        return;
    }
    uint32_t address = 0;
    if (parse_hex_word(&address, word(line, 1)) < 0) {
        term_printf(port, "%s", r2mon::kRdInvalid);
        return;
    }
    // The DSP address has 16 bits, so only the last four hex digits count: "12345" reads 0x2345.
    const uint16_t value = e1r2_dsp_read_word(static_cast<uint16_t>(address));
    term_printf(port, "%s", r2mon::kRdDone);
    term_printf(port, r2mon::kRdValue, value);
}

void e1r2_mon_rrd(uint32_t port, const mon_cmdline* line) {
    if (line->argc != 3) {
        term_printf(port, "%s", cmd_error_msg);
        term_printf(port, "%s", r2mon::kRrdUsage);
        return;
    }
    uint32_t start = 0, end = 0;
    // Both words are parsed before either result is tested, so the error text can show both
    // values. One that failed still shows its initial 0.
    const bool start_ok = parse_hex_word(&start, word(line, 1)) >= 0;
    const bool end_ok = parse_hex_word(&end, word(line, 2)) >= 0;
    if (!start_ok || !end_ok) {
        term_printf(port, r2mon::kRrdInvalid, start, end);
        return;
    }
    if (start > end) {
        term_printf(port, "%s", r2mon::kRrdRange);
        return;
    }
    e1r2_dsp_mem_dump(port, static_cast<uint16_t>(start), static_cast<uint16_t>(end));
}

void e1r2_dsp_mem_dump(uint32_t port, uint16_t start, uint16_t end) {
    // "rrd" compares the full 32-bit values, but the cut to 16 bits can reverse them: FFFF to
    // 10000 passes there and arrives here as FFFF to 0.
    if (start > end) {
        term_printf(port, "%s", r2mon::kDumpRange);
        return;
    }
    term_printf(port, "%s", r2mon::kRule);
    term_printf(port, "%s", r2mon::kDumpBegin);
    term_printf(port, "%s", r2mon::kRule);
    unsigned count = 0;
    // The counter is wider than the addresses: with end at 0xFFFF a 16-bit one would wrap to 0 and
    // the loop would not finish.
    for (uint32_t a = start; a <= end; ++a) {
        const uint16_t value = e1r2_dsp_read_word(static_cast<uint16_t>(a));
        term_printf(port, r2mon::kDumpWord, a, value);
        ++count;
        // Breaks go only between words: a new line after every fourth, dashes after every tenth
        // line. The last word gets its line end after the loop, so a full last line is not
        // followed by an empty one.
        if (a < end) {
            if (count % 4 == 0) term_printf(port, "%s", r2mon::kLineEnd);
            if (count % 40 == 0) term_printf(port, "%s", r2mon::kDumpDashes);
        }
        // Kicked for each word, as a range can run to 65536 of them.
        WDT_Kick();
    }
    term_printf(port, "%s", r2mon::kLineEnd);
    term_printf(port, "%s", r2mon::kRule);
    term_printf(port, "%s", r2mon::kDumpEnd);
    term_printf(port, "%s", r2mon::kRule);
}

void e1r2_mon_wd(uint32_t port, const mon_cmdline* line) {
    if (line->argc != 3) {
        term_printf(port, "%s", cmd_error_msg);
        term_printf(port, "%s", r2mon::kWdUsage);
        return;
    }
    uint32_t address = 0, value = 0;
    const bool address_ok = parse_hex_word(&address, word(line, 1)) >= 0;
    const bool value_ok = parse_hex_word(&value, word(line, 2)) >= 0;
    // Both words must parse before anything is written, so a mistyped value leaves the DSP's
    // memory as it was.
    if (!address_ok || !value_ok) {
        term_printf(port, "%s", r2mon::kWdInvalid);
        return;
    }
    // Address and value are each cut to their low 16 bits. The word is not read back, so the
    // closing message says only that the write was issued.
    e1r2_dsp_write_word(static_cast<uint16_t>(address), static_cast<uint16_t>(value));
    term_printf(port, "%s", r2mon::kWdDone);
}

void e1r2_mon_dumps(uint32_t port) {
    term_printf(port, "%s", r2mon::kDumpsHead);
    framer_dump(port, kStatusLines, kStatusKicks, false);
    term_printf(port, "%s", r2mon::kVstrNote);
    term_printf(port, "%s", r2mon::kWidNote);
    // The table's own kick comes at its middle; this one follows the last five lines and the two
    // notes.
    WDT_Kick();
}

void e1r2_mon_dumpc(uint32_t port) {
    term_printf(port, "%s", r2mon::kDumpcHead);
    // The last argument selects the control format, which takes an unsigned long.
    framer_dump(port, kControlLines, kControlKicks, true);
    WDT_Kick();
}
