// Monitor line editor: reads one command line from the monitor's port, splits
// it into words and notices an idle operator or a lost port.
#include "gw_trace/console.h"
#include "runtime/board.h"

namespace {

constexpr uint8_t KEY_CTRL_C = 3;
constexpr uint8_t KEY_BEL = 7;
constexpr uint8_t KEY_BS = 8;
constexpr uint8_t KEY_CR = 13;
constexpr uint8_t KEY_DEL = 127;

bool is_separator(char c) {
    return c == ' ' || (c >= 9 && c <= 13);
}

// Fakes an operator who typed the single word "x", so a lost port, a changed mode, an idle timeout
// and an overlong line all reach the caller as that command. The spare argv entries and rest point
// at the terminator in text[1], never at null.
uint8_t leave_port(mon_cmdline* cl) {
    cl->text[0] = 'x';
    cl->text[1] = '\0';
    cl->argc = 1;
    cl->argv[0] = cl->text;
    for (size_t i = 1; i < MON_MAX_ARGS; ++i) cl->argv[i] = cl->text + 1;
    cl->rest = cl->text + 1;
    return 'x';
}

}  // namespace

// Splits in place by writing terminators into text, so argv stays valid only until text changes.
// "ab  cd" gives argc 2 and returns 'a'; a blank line gives KEY_CR.
uint8_t term_parse_args(mon_cmdline* cl) {
    char* p = cl->text;
    cl->argc = 0;
    while (cl->argc < MON_MAX_ARGS) {
        while (*p != '\0' && is_separator(*p)) ++p;
        if (*p == '\0') break;
        cl->argv[cl->argc++] = p;
        while (*p != '\0' && !is_separator(*p)) ++p;
        if (*p == '\0') break;
        *p++ = '\0';
    }
    // With fewer than ten words p rests on the final terminator, so the unused entries read as
    // empty strings.
    for (size_t i = cl->argc; i < MON_MAX_ARGS; ++i) cl->argv[i] = p;
    cl->rest = p;
    return cl->argc == 0 ? KEY_CR : static_cast<uint8_t>(cl->argv[0][0]);
}

bool term_idle_expired(uint32_t port, uint16_t limit) {
    const uint32_t last = term_last_input[port];
    // Loaded after last, so a tick between the two loads counts as elapsed time.
    const uint32_t now = sys_tick.load();
    uint32_t elapsed;
    if (last <= now)
        elapsed = (now - last) / 10;
    else if (last - now <= 9)
        elapsed = 0;
    else  // the clock passed its wrap or was set back
        elapsed = (0xFFFFFFFFu - last + now) / 10;
    return static_cast<uint16_t>(elapsed) > limit;
}

uint8_t term_read_cmdline(uint32_t port, mon_cmdline* cl, const char* prompt, uint8_t fold, uint32_t mode) {
    size_t len = 0;
    term_last_input[port] = sys_tick.load();
    term_printf(port, "%s", prompt);
    for (;;) {
        if (!term_is_connected(port) || term_ports[port].mode != mode) return leave_port(cl);
        // Must come before the skip below, which consumes telnet commands and could swallow the
        // interrupt.
        if (term_take_telnet_interrupt(port)) return 0;  // Ctrl-C typed in telnet
        if (!term_skip_telnet_cmd(port)) {
            if (!term_kbhit(port)) {
                console_sleep_ms(100);
                if (term_idle_expired(port, MON_IDLE_LIMIT)) return leave_port(cl);
            } else if (int32_t key = term_getc(port); key == 0) {
                return 0;
            } else if (key > 0) {
                term_last_input[port] = sys_tick.load();
                auto c = static_cast<uint8_t>(key);
                if (c == KEY_CTRL_C) return 0;
                // On an empty line backspace falls through to the control-character branch and
                // rings the bell.
                if (c == KEY_BS && len > 0) {
                    static constexpr char kRubout[] = {8, ' ', 8};
                    term_write(port, kRubout, sizeof kRubout);
                    --len;
                } else if (c < 32 && c != KEY_CR) {
                    term_putc(port, KEY_BEL);
                } else if (c == KEY_DEL) {
                    term_putc(port, KEY_BEL);
                } else if (c == KEY_CR) {
                    cl->text[len] = '\0';
                    term_printf(port, "\n\r");
                    return len == 0 ? KEY_CR : term_parse_args(cl);
                } else {
                    term_putc(port, c);
                    // Folding follows the echo, so the operator sees the typed case while text
                    // stores lower case.
                    if (fold && c >= 'A' && c <= 'Z') c = static_cast<uint8_t>(c - 'A' + 'a');
                    cl->text[len++] = static_cast<char>(c);
                }
            }
        }
        // The 256th character fills text and leaves no room for a terminator, so the longest
        // accepted line is 255 characters.
        if (len >= MON_CMDLINE_SIZE) return leave_port(cl);
    }
}
