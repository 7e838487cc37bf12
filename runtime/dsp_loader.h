// C5402 DSP boot: the R2 board's tone DSP has no program at power-up; start-up
// loads the image the program carries through the DSP's host port, starts it
// and waits for its answer.
#pragma once

#include <chrono>
#include <cstdint>

// Host-port registers on the DSP device, one byte each, high byte first.
inline constexpr uint8_t HPIC_HI = 0, HPIC_LO = 1;
inline constexpr uint8_t HPID_HI = 16, HPID_LO = 17;  // data, address auto-increment
inline constexpr uint8_t HPIA_HI = 32, HPIA_LO = 33;
inline constexpr uint8_t HPIDN_HI = 48, HPIDN_LO = 49;  // data, no increment
inline constexpr uint16_t HPIC_DSPINT = 0x0808;         // host interrupt to the DSP

// How long start-up waits for the program's answer.
inline constexpr std::chrono::milliseconds C5402_ANSWER_WAIT{500};

// Loads the four sections, starts the program and waits for its answer; the
// watchdog is served throughout. Returns 0 when the DSP answered, -1 otherwise
// (start-up goes on either way).
int32_t C5402_Boot();
// Writes count words to DSP memory from start on (one watchdog pulse a word).
void C5402_LoadSection(const uint16_t* words, uint16_t start, uint16_t count);
void C5402_Start();
int32_t C5402_WaitInit(std::chrono::milliseconds limit = C5402_ANSWER_WAIT);
