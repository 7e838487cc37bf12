// A released DTMF key reaches the MP through the link's sender of the
// personality: DGT_EVT on the R2 board, DTMF_DGT_EVT on the PRI board, one
// byte of digit on the circuit's port.
#include <cstdio>

#include "../mplink/mplink_fixture.h"
#include "platform/device.h"
#include "pri/q931/l3.h"
#include "runtime/dtmf.h"
#include "runtime/tdm.h"
#include "sim/chip_models.h"
#include "sim/devices.h"
#include "sim/dtmf_model.h"

namespace {

using namespace mptest;

class DtmfReportLink : public Link {
protected:
    void SetUp() override {
        Link::SetUp();
        sim::board().reset();
        sim::dtmf_dsp().reset();
        sim::install_chip_models();
        platform::set_device_backend(&sim::board());
        std::fflush(stdout);
        ::testing::internal::CaptureStdout();
        BRD_OpenDevices();
        std::fflush(stdout);
        ::testing::internal::GetCapturedStdout();
        mplink_install_digit_report();
        ACT2DSP_DtmfClearAll();
        ACT2DSP_DtmfCmdInit();
        registered();
    }
    void TearDown() override {
        platform::set_device_backend(nullptr);
        cpld_fd = gpio_fd = peb_fd = act_fd = nor_fd = dsp_fd = -1;
        Link::TearDown();
    }
    // Key pressed and released on circuit c during a call; returns what was sent.
    std::vector<Sent> key_on(uint8_t c, char key) {
        TDM_Connect(TDM_DtmfCh(c), TDM_LineCh(c), TDM_GAIN_UNITY, TDM_SILENCE, 0);
        ACT2DSP_DtmfDetect(c, DTMF_ACT_START);
        sim::dtmf_dsp().press(c, *sim::DtmfDsp::key_code(key));
        for (int i = 0; i < 4; ++i) scan(c);
        sim::dtmf_dsp().release(c);
        for (int i = 0; i < 4; ++i) scan(c);
        return sent();
    }
    static void scan(uint8_t c) {
        ACT2DSP_DtmfScan();
        ACT2DSP_DtmfReport(c);
    }
};

TEST_F(DtmfReportLink, R2BoardSendsDgtEvt) {
    const auto s = key_on(5, '8');
    ASSERT_EQ(s.size(), 1u);
    EXPECT_EQ(s[0].evt(), 0xAA);
    EXPECT_EQ(s[0].payload(), (Bytes{8}));
    EXPECT_EQ(Bytes(s[0].msg.begin(), s[0].msg.begin() + 4), port_id(5));
}

// On the PRI board the digit of an active call waits behind the call
// records, and the main loop's pass sends it.
TEST_F(DtmfReportLink, PriBoardSendsDtmfDgtEvt) {
    set_pri(true);
    G_call_rec[1].state = L3_ACTIVE;
    EXPECT_TRUE(key_on(0, '*').empty());
    pass();
    G_call_rec[1].state = L3_NULL;
    const auto s = sent();
    ASSERT_EQ(s.size(), 1u);
    EXPECT_EQ(s[0].evt(), 0xBB);
    EXPECT_EQ(s[0].payload(), (Bytes{11}));
    EXPECT_EQ(Bytes(s[0].msg.begin(), s[0].msg.begin() + 4), port_id(0));
}

}  // namespace
