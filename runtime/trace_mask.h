// Trace categories and masks: which categories reach a console and which
// console port receives trace text. Flags are single bytes read by every thread
// without a lock; a change takes effect with the next trace call.
#pragma once

#include <atomic>
#include <cstdint>

#include "runtime/trace.h"

// One on/off flag per switchable category, plus the all-flag.
struct TRACE_MASK {
    std::atomic<uint8_t> system{0};   // category 2
    std::atomic<uint8_t> bch{0};      // category 3
    std::atomic<uint8_t> dtmf{0};     // category 4
    std::atomic<uint8_t> sudex{0};    // categories 16 and 17
    std::atomic<uint8_t> driver{0};   // category 32
    std::atomic<uint8_t> l1{0};       // category 33
    std::atomic<uint8_t> l2{0};       // category 34
    std::atomic<uint8_t> l3{0};       // category 35
    std::atomic<uint8_t> ie{0};       // category 36
    std::atomic<uint8_t> timer{0};    // category 37
    std::atomic<uint8_t> cmd_evt{0};  // category 64
    std::atomic<uint8_t> r2{0};       // category 65
    std::atomic<uint8_t> tdm{0};      // category 80
    std::atomic<uint8_t> all{0};      // shows every category
};

extern TRACE_MASK trace_mask;
// Console port that receives trace text: 0 serial console, 1..5 remote connections.
extern std::atomic<uint32_t> trace_port;

void trace_mask_reset();                         // every flag and trace_port to 0
int trace_enabled(int category);                 // 1 when lines of this category are shown
int trace_route(int category, uint32_t* port);   // *port = trace_port, then as trace_enabled
void trace_enable(int category, int console_port);
void trace_disable(int category, int console_port);
void trace_clear_all();                          // every flag and the all-flag; trace_port kept
void trace_all_on();
void trace_all_off();
void trace_system_on();
void trace_system_off();
void trace_show_mask(int console_port);          // layout follows brd_pri_flag
void trace_show_mask_for(int console_port, bool pri_board);
void trace_show_layers(int console_port);
