#include "runtime/dsp_loader.h"

#include <cstdio>
#include <thread>

#include "platform/dsp_image.h"
#include "runtime/board.h"
#include "runtime/trace.h"

namespace {

// Start-up lines of this module (standard output).
constexpr const char* kRdData = "rd_data=%x\r\n";
constexpr const char* kInitError = "C5402 DSP Init Error!!!\n";
constexpr const char* kInitOk = "C5402 DSP Init OK!!!\n";
constexpr const char* kNoAnswer = "C5402 DSP no answer (rd_data=%x)\r\n";

void hpi_word(uint8_t hi_reg, uint8_t lo_reg, uint16_t w) {
    DSP_WriteReg(hi_reg, static_cast<uint8_t>(w >> 8));
    DSP_WriteReg(lo_reg, static_cast<uint8_t>(w & 0xFF));
}

void set_hpic(uint16_t w) {
    hpi_word(HPIC_HI, HPIC_LO, w);
}
void set_hpia(uint16_t a) {
    hpi_word(HPIA_HI, HPIA_LO, a);
}
void write_hpid(uint16_t w) {
    hpi_word(HPID_HI, HPID_LO, w);
}

uint16_t read_hpid() {
    const uint8_t hi = DSP_ReadReg(HPID_HI);
    const uint8_t lo = DSP_ReadReg(HPID_LO);
    return static_cast<uint16_t>((hi << 8) | lo);
}

// A data write with increment stores after the address in HPIA.
void write_word(uint16_t addr, uint16_t w) {
    set_hpic(0);
    set_hpia(static_cast<uint16_t>(addr - 1));
    write_hpid(w);
}

}  // namespace

void C5402_LoadSection(const uint16_t* words, uint16_t start, uint16_t count) {
    set_hpic(0);
    set_hpia(static_cast<uint16_t>(start - 1));
    for (uint16_t i = 0; i < count; ++i) {
        write_hpid(words[i]);
        WDT_Kick();
    }
}

void C5402_Start() {
    write_word(C5402_HANDSHAKE_ADDR, C5402_READY_WORD);
    write_word(C5402_ENTRY_ADDR, C5402_ENTRY);
    set_hpic(HPIC_DSPINT);
}

int32_t C5402_WaitInit(std::chrono::milliseconds limit) {
    int32_t result = -1;
    set_hpic(0);
    set_hpia(C5402_ENTRY_ADDR);
    const uint16_t entry = read_hpid();
    if (entry != C5402_ENTRY) {
        std::printf(kRdData, entry);
        std::printf("%s", kInitError);
    } else {
        // Every poll addresses the answer word again: with the increment a
        // plain re-read would walk on through the words after it.
        const auto deadline = std::chrono::steady_clock::now() + limit;
        uint16_t w = 0;
        for (;;) {
            set_hpia(C5402_HANDSHAKE_ADDR);
            w = read_hpid();
            if (w == C5402_ANSWER_WORD) break;
            WDT_Kick();
            if (std::chrono::steady_clock::now() >= deadline) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        if (w == C5402_ANSWER_WORD) {
            set_hpia(static_cast<uint16_t>(C5402_ACK_ADDR - 1));
            write_hpid(C5402_ACK_WORD);
            std::printf("%s", kInitOk);
            result = 0;
        } else {
            trace_print(kNoAnswer, w);
        }
    }
    set_hpic(HPIC_DSPINT);
    return result;
}

int32_t C5402_Boot() {
    for (const C5402Section& s : c5402_sections) {
        C5402_LoadSection(c5402_image.data() + s.offset, s.start, s.words);
        WDT_Kick();
    }
    C5402_Start();
    WDT_Kick();
    const int32_t r = C5402_WaitInit();
    WDT_Kick();
    return r;
}
