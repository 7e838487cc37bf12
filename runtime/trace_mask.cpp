// Trace categories and masks.
#include <array>

#include "runtime/console_out.h"
#include "runtime/board.h"
#include "runtime/trace_mask.h"

TRACE_MASK trace_mask;
std::atomic<uint32_t> trace_port{0};

namespace {

using Flag = std::atomic<uint8_t> TRACE_MASK::*;

// Ties a category number to a member of TRACE_MASK, so lookup, switching and clearing all run from
// one table. Categories 16 and 17 name the same flag, so switching either one switches both.
struct TraceCatEntry {
    int category;
    Flag flag;
    const char* word;  // as the confirmations write it
};

// Every switchable category with its flag and confirmation word.
constexpr std::array<TraceCatEntry, 14> kTraceCats{{
    {TRACE_CAT_SYSTEM, &TRACE_MASK::system, "system"},
    {TRACE_CAT_BCH, &TRACE_MASK::bch, "B-ch"},
    {TRACE_CAT_DTMF, &TRACE_MASK::dtmf, "DTMF"},
    {TRACE_CAT_SUDEX1, &TRACE_MASK::sudex, "sudex"},
    {TRACE_CAT_SUDEX2, &TRACE_MASK::sudex, "sudex"},
    {TRACE_CAT_DRIVER, &TRACE_MASK::driver, "driver"},
    {TRACE_CAT_L1, &TRACE_MASK::l1, "layer 1"},
    {TRACE_CAT_L2, &TRACE_MASK::l2, "layer 2"},
    {TRACE_CAT_L3, &TRACE_MASK::l3, "layer 3"},
    {TRACE_CAT_IE, &TRACE_MASK::ie, "protocol ie"},
    {TRACE_CAT_TIMER, &TRACE_MASK::timer, "timer"},
    {TRACE_CAT_CMD_EVT, &TRACE_MASK::cmd_evt, "CMD/EVT"},
    {TRACE_CAT_R2, &TRACE_MASK::r2, "R2 Signaling"},
    {TRACE_CAT_TDM, &TRACE_MASK::tdm, "TDM switching"},
}};

// One above the highest category, so that 80 is a valid index. A higher category needs this limit
// raised, or kShownFlag has no place for it.
constexpr int kCatLimit = TRACE_CAT_TDM + 1;

// Category -> flag consulted by trace_enabled; the driver category is
// switchable but never shown on its own.
constexpr std::array<Flag, kCatLimit> kShownFlag = [] {
    // Starts with null member pointers. Those left null, such as 5 or the driver's 32, tell
    // trace_enabled that the category has no flag to consult.
    std::array<Flag, kCatLimit> t{};
    for (const auto& e : kTraceCats)
        if (e.category != TRACE_CAT_DRIVER) t[e.category] = e.flag;
    return t;
}();

// Returns null for a category that can't be switched, which includes TRACE_CAT_ALWAYS.
const TraceCatEntry* find_cat(int category) {
    for (const auto& e : kTraceCats)
        if (e.category == category) return &e;
    return nullptr;
}

// Stores the flags one after another without a lock, so another thread may briefly see some old
// and some new.
void set_all_flags(uint8_t v) {
    for (const auto& e : kTraceCats) (trace_mask.*e.flag) = v;
    trace_mask.all = v;
}

const char* on_off(const std::atomic<uint8_t>& f) { return f ? "on" : "off"; }

}  // namespace

void trace_mask_reset() {
    set_all_flags(0);
    trace_port = 0;
}

// The all-flag is tested first, so it shows every category, even the driver's and numbers not in
// the table. Without it category 32 gives 0 even when its own flag is set.
int trace_enabled(int category) {
    if (trace_mask.all.load(std::memory_order_relaxed)) return 1;
    if (category == TRACE_CAT_ALWAYS) return 1;
    // The range tests must come before the table access, since callers may pass any int.
    if (category < 0 || category >= kCatLimit || !kShownFlag[category]) return 0;
    return (trace_mask.*kShownFlag[category]).load(std::memory_order_relaxed) ? 1 : 0;
}

int trace_route(int category, uint32_t* port) {
    // The port is stored even when the category is off; only the return value says whether to show
    // the line.
    if (port) *port = trace_port;
    return trace_enabled(category);
}

// The confirmation goes to the console named by the caller, not to trace_port. An unknown category
// changes nothing and prints nothing.
void trace_enable(int category, int console_port) {
    const TraceCatEntry* e = find_cat(category);
    if (!e) return;
    // The arrow binds tighter than .*, so this picks the member of trace_mask that e->flag points
    // to.
    trace_mask.*e->flag = 1;
    console_printf(console_port, "enable %s trace!\r\n", e->word);
}

// Clears only the category's own flag; its lines still appear while the all-flag is set.
void trace_disable(int category, int console_port) {
    const TraceCatEntry* e = find_cat(category);
    if (!e) return;
    trace_mask.*e->flag = 0;
    console_printf(console_port, "disable %s trace!\r\n", e->word);
}

void trace_clear_all() { set_all_flags(0); }
void trace_all_on() { trace_mask.all = 1; }
// Leaves the single flags alone, so the selection made before trace_all_on applies again.
// trace_clear_all drops that selection too.
void trace_all_off() { trace_mask.all = 0; }
void trace_system_on() { trace_mask.system = 1; }
void trace_system_off() { trace_mask.system = 0; }

namespace {

struct MaskLine {
    const char* label;
    Flag flag;
};
constexpr std::array<MaskLine, 5> kPriMaskLines{{
    {"Layer1", &TRACE_MASK::l1},
    {"Layer2", &TRACE_MASK::l2},
    {"Layer3", &TRACE_MASK::l3},
    {"SUDEX", &TRACE_MASK::sudex},
    {"DTMF", &TRACE_MASK::dtmf},
}};
constexpr std::array<MaskLine, 5> kR2MaskLines{{
    {"SUDEX", &TRACE_MASK::sudex},
    {"CMD/EVT", &TRACE_MASK::cmd_evt},
    {"R2 SIG", &TRACE_MASK::r2},
    {"DTMF", &TRACE_MASK::dtmf},
    {"TDM", &TRACE_MASK::tdm},
}};

// The width of 3 pads "on" to the length of "off", which keeps the brackets in line.
void show_mask_line(int port, const char* label, const std::atomic<uint8_t>& flag) {
    console_printf(port, "- %-12s: (%3s)\r\n", label, on_off(flag));
}

}  // namespace

void trace_show_mask_for(int port, bool pri_board) {
    console_printf(port, "Show current trace mask\r\n");
    if (pri_board && trace_mask.all) console_printf(port, "  * Trace all mask is enabled\r\n");
    console_printf(port, "  Trace       : Status\r\n");
    console_printf(port, "------------------------\r\n");
    // Both arrays must keep the same length, now 5, because the conditional needs one common type.
    // A line added to only one of them does not compile.
    for (const auto& l : pri_board ? kPriMaskLines : kR2MaskLines) show_mask_line(port, l.label, trace_mask.*l.flag);
    show_mask_line(port, "ALL", trace_mask.all);
    console_printf(port, "done.\r\n");
}

// Shows the layers' own flags, so a layer can read "off" while the all-flag still lets its lines
// through.
void trace_show_layers(int port) {
    console_printf(port, "Show current trace setting for Layer\r\n");
    console_printf(port, "- Layer1 : (%3s)\r\n", on_off(trace_mask.l1));
    console_printf(port, "- Layer2 : (%3s)\r\n", on_off(trace_mask.l2));
    console_printf(port, "- Layer3 : (%3s)\r\n", on_off(trace_mask.l3));
    console_printf(port, "done.\r\n");
}

void trace_show_mask(int port) { trace_show_mask_for(port, brd_pri_flag != 0); }
