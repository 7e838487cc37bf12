// C5402 boot on the simulated DSP: the image's sections, the words the host
// port receives, the start handshake, and a DSP that does not answer.
#include "runtime/dsp_loader.h"

#include <chrono>
#include <string>

#include "platform/dsp_image.h"
#include "sim/dsp_model.h"
#include "sim_fixture.h"

namespace {

// Boots the simulated DSP through the host port and checks both ends: the accesses sent and the
// words that arrive in its memory. The order is fixed: load the sections, start the DSP, then wait
// for its answer word and check the entry word. Most boot cases run this as a whole with
// C5402_Boot and only change how the simulated DSP behaves. The last two call the steps one by
// one, so that they can damage the image or the memory in between.
class DspLoader : public SimBoardTest {};

TEST_F(DspLoader, ImageSections) {
    // 4040 words of two bytes each, which is the sum of the four section lengths: 3052 + 119 + 833
    // + 36.
    EXPECT_EQ(sizeof c5402_image, 8080u);
    const uint16_t start[] = {0x1000, 0x1F80, 0x2000, 0x2400};
    const uint16_t words[] = {3052, 119, 833, 36};
    size_t offset = 0;
    for (int s = 0; s < 4; ++s) {
        EXPECT_EQ(c5402_sections[s].start, start[s]);
        EXPECT_EQ(c5402_sections[s].words, words[s]);
        // Sections follow each other without gaps in the image, at offsets 0, 3052, 3171 and 4004,
        // although their DSP addresses are apart.
        EXPECT_EQ(c5402_sections[s].offset, offset);
        offset += words[s];
    }
    // The last section holds the handshake words, so the image itself must carry the ready word
    // and the answer word at these indices.
    const uint16_t* d = c5402_image.data() + c5402_sections[3].offset;
    EXPECT_EQ(d[C5402_DESC_READY], C5402_READY_WORD);
    EXPECT_EQ(d[C5402_DESC_ANSWER], C5402_ANSWER_WORD);
}

TEST_F(DspLoader, BootLoadsEverySectionAndAnswers) {
    HostPortRecorder rec;
    platform::set_device_backend(&rec);
    // Pulses are counted from here, because the counter may already have moved before the boot.
    const uint64_t pulses0 = sim::watchdog().pulses();
    int32_t r = -1;
    const std::string out = stdout_of([&] { r = C5402_Boot(); });
    EXPECT_EQ(r, 0);
    EXPECT_EQ(out, "C5402 DSP Init OK!!!\n");
    // The words are compared in DSP memory and not in the access log, so a wrong address is found
    // as well as wrong data.
    for (const C5402Section& s : c5402_sections)
        for (uint16_t i = 0; i < s.words; ++i)
            ASSERT_EQ(sim::dsp().word(static_cast<uint16_t>(s.start + i)), c5402_image[s.offset + i])
                << std::hex << s.start + i;
    // 4040 image words, the ready word, the entry address and the acknowledge.
    EXPECT_EQ(sim::dsp().words_written(), 4040u + 3);
    // The entry address is the start of the first section.
    EXPECT_EQ(sim::dsp().word(C5402_ENTRY_ADDR), 0x1000);
    EXPECT_EQ(sim::dsp().word(C5402_ACK_ADDR), 0x0030);
    EXPECT_EQ(sim::dsp().hpic(), HPIC_DSPINT);
    EXPECT_EQ(sim::c5402().state(), sim::C5402::State::Running);
    EXPECT_GE(sim::watchdog().pulses() - pulses0, 4040u);  // one pulse per word at least

    // The load opens with HPIC 0 and HPIA 0x0FFF before the first data word.
    ASSERT_GE(rec.log.size(), 6u);
    // The address is set to one below the section start 0x1000, because the port steps the address
    // before storing each auto-increment write. Loading 0x1000 itself would shift the whole
    // section by one word. Each 16-bit value goes out high byte first.
    const HostPortRecorder::Access head[] = {{'w', HPIC_HI, 0},
                                             {'w', HPIC_LO, 0},
                                             {'w', HPIA_HI, 0x0F},
                                             {'w', HPIA_LO, 0xFF},
                                             {'w', HPID_HI, uint8_t(c5402_image[0] >> 8)},
                                             {'w', HPID_LO, uint8_t(c5402_image[0])}};
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(rec.log[i].kind, head[i].kind) << i;
        EXPECT_EQ(rec.log[i].reg, head[i].reg) << i;
        EXPECT_EQ(rec.log[i].byte, head[i].byte) << i;
    }
}

TEST_F(DspLoader, HandshakeReaddressesTheAnswerWordOnEveryPoll) {
    sim::c5402().set_answer_polls(20);
    HostPortRecorder rec;
    platform::set_device_backend(&rec);
    std::string out = stdout_of([] { EXPECT_EQ(C5402_Boot(), 0); });
    EXPECT_EQ(out, "C5402 DSP Init OK!!!\n");
    // A poll: HPIA <- 0x2850, then the word's two bytes.
    unsigned polls = 0;
    const auto& log = rec.log;
    // Looks for the four accesses of a poll in a row. The bound is written as i + 3 < size so that
    // it cannot wrap when the log is shorter than four entries.
    for (size_t i = 0; i + 3 < log.size(); ++i)
        if (log[i].kind == 'w' && log[i].reg == HPIA_HI && log[i].byte == 0x28 && log[i + 1].reg == HPIA_LO &&
            log[i + 1].byte == 0x50 && log[i + 2].kind == 'r' && log[i + 2].reg == HPID_HI &&
            log[i + 3].kind == 'r' && log[i + 3].reg == HPID_LO)
            ++polls;
    EXPECT_EQ(polls, 21u);  // 20 unanswered polls, then the answer
    EXPECT_EQ(sim::c5402().state(), sim::C5402::State::Running);
}

TEST_F(DspLoader, SilentDspIsTracedAndStartUpGoesOn) {
    sim::c5402().set_silent(true);
    // Starts at 0 so that the -1 below must come from C5402_Boot.
    int32_t r = 0;
    const uint64_t pulses_before = sim::watchdog().pulses();
    const auto t0 = std::chrono::steady_clock::now();
    const std::string out = stdout_of([&] { r = C5402_Boot(); });
    const auto took = std::chrono::steady_clock::now() - t0;
    EXPECT_EQ(r, -1);
    EXPECT_EQ(out, "C5402 DSP no answer (rd_data=55aa)\r\n");  // the ready word, never overwritten
    // The lower bound proves the full wait was granted. The two seconds above it leave room for
    // loading the image and for a slow machine.
    EXPECT_GE(took, C5402_ANSWER_WAIT);
    EXPECT_LT(took, C5402_ANSWER_WAIT + std::chrono::seconds(2));
    // The wait served the watchdog beyond the load's own pulses.
    EXPECT_GT(sim::watchdog().pulses() - pulses_before, 4040u + 50);
    // Without an answer the acknowledge word must not be written.
    EXPECT_EQ(sim::dsp().word(C5402_ACK_ADDR), 0);
    EXPECT_EQ(sim::dsp().hpic(), HPIC_DSPINT);  // interrupted in both cases
}

TEST_F(DspLoader, WrongEntryWordIsReported) {
    for (const C5402Section& s : c5402_sections)
        C5402_LoadSection(c5402_image.data() + s.offset, s.start, s.words);
    C5402_Start();
    // Changed after the start and before the wait, since C5402_WaitInit reads this word back once
    // the DSP has answered. 0x1001 instead of 0x1000 is then reported as an init error and not as
    // a missing answer.
    sim::dsp().set_word(C5402_ENTRY_ADDR, 0x1001);
    int32_t r = 0;
    const std::string out = stdout_of([&] { r = C5402_WaitInit(); });
    EXPECT_EQ(r, -1);
    EXPECT_EQ(out, "rd_data=1001\r\nC5402 DSP Init Error!!!\n");
    EXPECT_EQ(sim::dsp().hpic(), HPIC_DSPINT);
}

TEST_F(DspLoader, CorruptImageNeverAnswers) {
    // Works on a copy, so the shared image stays intact for the other cases.
    std::array<uint16_t, C5402_IMAGE_WORDS> bad = c5402_image;
    // Word 100 lies in the first section, at DSP address 0x1064. One flipped bit is enough for the
    // simulated DSP to crash at the start.
    bad[100] ^= 1;
    for (const C5402Section& s : c5402_sections) C5402_LoadSection(bad.data() + s.offset, s.start, s.words);
    C5402_Start();
    EXPECT_EQ(sim::c5402().state(), sim::C5402::State::Crashed);
    // The answer can never come, so a wait of 50 ms replaces the default one to keep the case
    // short.
    std::string out = stdout_of([] { EXPECT_EQ(C5402_WaitInit(std::chrono::milliseconds(50)), -1); });
    EXPECT_NE(out.find("no answer"), std::string::npos);
}

}  // namespace
