// LAPD frames: parsing and its error letters as a table of octets, C/R by
// side, address screening, the length limits, the driver records, every
// frame the board builds, the N(R) window.
#include "lapd_fixture.h"

namespace pritest {
namespace {

class LapdFrames : public LapdTest {};

struct ParseCase {
    const char* name;
    Bytes octets;  // received on the user side
    uint8_t type;
    uint8_t response;
    uint8_t pf;
    char error;  // 0: none
    uint8_t nr = 0;
    uint8_t ns = 0;
};

// On the user side C/R = 1 marks a command from the network.
const ParseCase kParse[] = {
    {"I command", {0x02, 0x01, 0x0A, 0x07, 0x08}, LAPD_I, 0, 1, 0, 3, 5},
    {"I as a response", {0x00, 0x01, 0x0A, 0x06}, LAPD_NIF, 1, 0, 'L', 3, 5},
    {"RR response F=1", {0x00, 0x01, 0x01, 0x0B}, LAPD_RR, 1, 1, 0, 5},
    {"RNR command", {0x02, 0x01, 0x05, 0x02}, LAPD_RNR, 0, 0, 0, 1},
    {"REJ response", {0x00, 0x01, 0x09, 0x04}, LAPD_REJ, 1, 0, 0, 2},
    {"RR of 5 octets", {0x00, 0x01, 0x01, 0x02, 0x00}, LAPD_NIF, 1, 0, 'N', 1},
    {"S frame 0x0D", {0x00, 0x01, 0x0D, 0x02}, LAPD_NIF, 1, 0, 'L', 1},
    {"S frame 0x0D of 5 octets", {0x00, 0x01, 0x0D, 0x02, 0x00}, LAPD_NIF, 1, 0, 'N', 1},
    {"S frame of 3 octets", {0x00, 0x01, 0x01}, LAPD_NIF, 1, 0, 'N'},
    {"SABME P=1", {0x02, 0x01, 0x7F}, LAPD_SABME, 0, 1, 0},
    {"SABME as a response", {0x00, 0x01, 0x6F}, LAPD_NIF, 1, 0, 'L'},
    {"SABME with information", {0x02, 0x01, 0x6F, 0x00}, LAPD_NIF, 0, 0, 'M'},
    {"DISC", {0x02, 0x01, 0x53}, LAPD_DISC, 0, 1, 0},
    {"DISC with information", {0x02, 0x01, 0x43, 0x00}, LAPD_NIF, 0, 0, 'M'},
    {"UA F=1", {0x00, 0x01, 0x73}, LAPD_UA, 1, 1, 0},
    {"UA with one octet", {0x00, 0x01, 0x73, 0x00}, LAPD_NIF, 1, 1, 'M'},
    {"UA as a command, too long", {0x02, 0x01, 0x73, 0x00}, LAPD_NIF, 0, 1, 'L'},
    {"DM F=0", {0x00, 0x01, 0x0F}, LAPD_DM, 1, 0, 0},
    {"DM as a command", {0x02, 0x01, 0x1F}, LAPD_NIF, 0, 1, 'L'},
    {"UI command with information", {0x02, 0xFF, 0x03, 0x08, 0x00}, LAPD_UI, 0, 0, 0},
    {"UI as a response", {0x00, 0xFF, 0x03}, LAPD_NIF, 1, 0, 'L'},
    {"FRMR response", {0x00, 0x01, 0x87, 0x01, 0x02, 0x03}, LAPD_FRMR, 1, 0, 0},
    {"FRMR as a command", {0x02, 0x01, 0x87}, LAPD_NIF, 0, 0, 'L'},
    {"XID, any length", {0x02, 0x01, 0xBF, 0x82, 0x80}, LAPD_XID, 0, 1, 0},
    {"undefined U frame 0xE3", {0x02, 0x01, 0xE3}, LAPD_NIF, 0, 0, 'L'},
};

TEST_F(LapdFrames, ParsingAndErrorLetters) {
    for (const auto& c : kParse) {
        PrimMsg m;
        m.length = static_cast<uint16_t>(c.octets.size());
        std::copy(c.octets.begin(), c.octets.end(), m.data);
        LapdFrameDesc d;
        LAPD_ParseFrame(0, &m, &d);
        EXPECT_EQ(d.type, c.type) << c.name;
        EXPECT_EQ(d.response, c.response) << c.name;
        EXPECT_EQ(d.pf, c.pf) << c.name;
        EXPECT_EQ(d.error, static_cast<uint8_t>(c.error)) << c.name;
        if (c.type == LAPD_I || c.type <= LAPD_REJ) {
            EXPECT_EQ(d.nr, c.nr) << c.name;
        }
        if (c.type == LAPD_I) {
            EXPECT_EQ(d.ns, c.ns) << c.name;
        }
    }
}

TEST_F(LapdFrames, CommandOrResponseBySide) {
    PrimMsg m;
    m.length = 3;
    m.data[0] = 0x02;  // C/R = 1
    m.data[1] = 0x01;
    m.data[2] = 0x7F;
    LapdFrameDesc d;
    G_line_if_mode = 1;
    LAPD_ParseFrame(0, &m, &d);
    EXPECT_EQ(d.response, 0);  // a command from the network
    G_line_if_mode = 0;
    LAPD_ParseFrame(0, &m, &d);
    EXPECT_EQ(d.response, 1);  // a response from the user side
    EXPECT_EQ(d.type, LAPD_NIF);
    EXPECT_EQ(d.error, 'L');  // SABME cannot be one
}

TEST_F(LapdFrames, ReceiveTraceAndDecode) {
    sys_tick = 42;
    rx(Bytes{0x02, 0x01, 0x0A, 0x07, 0x08});
    ASSERT_GE(log.size(), 3u);
    EXPECT_EQ(log[0], "\r\n[00000042]L2] Rx:");
    EXPECT_EQ(log[1], "02010A0708\r\n");
    EXPECT_EQ(log[2], "[00000042]L2] SF SAPI = CC TEI = 0 C: I_f P  NR = 3 NS = 5\r\n");
    // The decode is built only while layer 2 (or all) is shown.
    trace_mask.all = 0;
    trace_mask.l2 = 0;
    rx(Bytes{0x02, 0x01, 0x7F});
    EXPECT_TRUE(traces().empty());
}

TEST_F(LapdFrames, ScreeningBySapiAndTei) {
    // SAPI 63 to TEI 0 counts as the link's own: a SABME brings the link up.
    rx(Bytes{0xFE, 0x01, 0x7F});
    EXPECT_EQ(G_lapd_state.load(), LAPD_MULT_FRAME_EST);
    EXPECT_EQ(to_l3(), Bytes{DL_EST_IND});
    sent();
    // A UI frame to TEI 127 on SAPI 0 reaches layer 3, an I frame to TEI 127 does not.
    rx(Bytes{0x02, 0xFF, 0x03, 0x08, 0x01});
    EXPECT_EQ(to_l3(), Bytes{DL_UDATA_IND});
    EXPECT_EQ(l3_data.back(), (Bytes{0x08, 0x01}));
    rx(Bytes{0x02, 0xFF, 0x00, 0x00, 0x08});
    rx(Bytes{0x02, 0x05, 0x00, 0x00, 0x08});  // TEI 2
    EXPECT_TRUE(to_l3().empty());
    EXPECT_TRUE(sent().empty());
    EXPECT_EQ(G_lapd_vr, 0);
    // UI on SAPI 63 is taken and ignored.
    rx(Bytes{0xFE, 0xFF, 0x03, 0x0F});
    EXPECT_TRUE(to_l3().empty());
    EXPECT_TRUE(logged("L2# evt. UI_f"));
}

TEST_F(LapdFrames, SapiOtherThanZeroAndSixtyThreeEndsThePass) {
    establish();
    sim::framer().push_rx_frame({0x42, 0x01, 0x00, 0x00, 0x08});  // SAPI 16
    sim::framer().push_rx_frame(from_peer(I(0, 0)));
    pass();
    EXPECT_EQ(G_lapd_vr, 0);
    EXPECT_EQ(sim::framer().rx_frames_waiting(), 1u);
    pass();  // the next pass, 5 ms later
    EXPECT_EQ(G_lapd_vr, 1);
    EXPECT_EQ(to_l3(), Bytes{DL_DATA_IND});
}

TEST_F(LapdFrames, LongestFrameAndTheOverLongOne) {
    establish();
    Bytes i264 = from_peer(I(0, 0, 0, Bytes(260, 0x5A)));
    ASSERT_EQ(i264.size(), 264u);
    rx(i264);
    EXPECT_EQ(to_l3(), Bytes{DL_DATA_IND});
    EXPECT_EQ(l3_data.back().size(), 260u);
    // 265 octets: error 'O', the rest of the driver's frames wait.
    Bytes i265 = from_peer(I(1, 0, 0, Bytes(261, 0x5A)));
    sim::framer().push_rx_frame(i265);
    sim::framer().push_rx_frame(from_peer(I(1, 0)));
    sent();
    log.clear();
    LAPD_RxFrames();
    EXPECT_TRUE(logged("L2# evt. NIF_f"));
    EXPECT_TRUE(logged("L2] error code O"));
    EXPECT_EQ(G_lapd_state.load(), LAPD_WAIT_EST);  // re-established
    EXPECT_EQ(sim::framer().rx_frames_waiting(), 1u);
}

TEST_F(LapdFrames, TooShortForTheHeaderIsDroppedWithATrace) {
    establish();
    sys_tick = 7;
    for (const Bytes& b : {Bytes{0x02}, Bytes{0x02, 0x01}, Bytes{0x02, 0x01, 0x00}}) {
        rx(b);
        EXPECT_TRUE(sent().empty());
        EXPECT_TRUE(to_l3().empty());
    }
    EXPECT_EQ(count_logged("L2] frame of"), 3u);
    EXPECT_TRUE(logged("[00000007]L2] frame of 3 octets too short for its header, dropped\r\n"));
    EXPECT_EQ(G_lapd_state.load(), LAPD_MULT_FRAME_EST);
    EXPECT_EQ(G_lapd_vr, 0);
    // A UI frame of its 3 header octets alone is whole.
    rx(Bytes{0x02, 0xFF, 0x03});
    EXPECT_EQ(to_l3(), Bytes{DL_UDATA_IND});
}

TEST_F(LapdFrames, FramesWhileLayerOneIsDownAreDropped) {
    T_PX_Act_flag = 0;
    rx(cmd(LAPD_SABME, 1));
    EXPECT_TRUE(logged("T_PX_Act_flag = off \r\n"));
    EXPECT_EQ(G_lapd_state.load(), LAPD_TEI_ASS);
    EXPECT_TRUE(sent().empty());
}

// A record whose length octets name more than the read delivered would be
// filled from the frame before it: it is dropped, and the next one served.
TEST_F(LapdFrames, ARecordShorterThanItsLengthIsDropped) {
    const Bytes ui{0x02, 0xFF, 0x03, 0x08, 0x02, 0x00, 0x01, 0x7D, 0x14, 0x01, 0x0A};
    rx(ui);
    ASSERT_EQ(to_l3(), Bytes{DL_UDATA_IND});
    const uint32_t before = G_lapd_short_records.load();
    // The same length named again, only the UI header delivered; a whole frame after it.
    sim::framer().push_rx_frame({0x02, 0xFF, 0x03}, 0, static_cast<uint16_t>(ui.size()));
    sim::framer().push_rx_frame({0x02, 0xFF, 0x03, 0x08});
    LAPD_RxFrames();
    EXPECT_EQ(to_l3(), Bytes{DL_UDATA_IND});
    ASSERT_EQ(l3_data.size(), 2u);
    EXPECT_EQ(l3_data[1], (Bytes{0x08}));
    EXPECT_EQ(G_lapd_short_records.load(), before + 1);
    EXPECT_TRUE(logged("L2] record names 11 octets, 3 arrived, dropped\r\n"));
}

TEST_F(LapdFrames, AReadThatCutsTheRecordsHeadIsDropped) {
    // An earlier frame's length octets stay in the receive record behind a cut head.
    rx({0x02, 0xFF, 0x03, 0x08, 0x02, 0x00, 0x01, 0x7D, 0x14, 0x01, 0x0A});
    ASSERT_EQ(to_l3(), Bytes{DL_UDATA_IND});
    const uint32_t before = G_lapd_short_records.load();
    for (const Bytes& head : {Bytes{0x00}, Bytes{0x00, 0x04}}) {
        sim::framer().push_rx_cut_head(head);
        PrimMsg m;
        EXPECT_EQ(LAPD_ReadFrame(0, &m), -1);
    }
    EXPECT_EQ(G_lapd_short_records.load(), before + 2);
    EXPECT_TRUE(logged("L2] record of 1 octets without its whole head, dropped\r\n"));
    EXPECT_TRUE(logged("L2] record of 2 octets without its whole head, dropped\r\n"));
    // The frames behind it are read as ever.
    sim::framer().push_rx_cut_head({0x00});
    sim::framer().push_rx_frame({0x02, 0xFF, 0x03, 0x08});
    LAPD_RxFrames();
    EXPECT_EQ(to_l3(), Bytes{DL_UDATA_IND});
}

TEST_F(LapdFrames, TheTwoDriverRecords) {
    // Receive: the driver's octet [2] lands in byte 0 of the work record.
    sim::framer().push_rx_frame({0x02, 0x01, 0x7F}, 0x5C);
    PrimMsg m;
    ASSERT_EQ(LAPD_ReadFrame(0, &m), 1);
    EXPECT_EQ(m.primitive, 0x5C);
    EXPECT_EQ(m.length, 3);
    EXPECT_EQ(LAPD_ReadFrame(0, &m), 0);  // none waiting
    // Transmit: [0] 0, [1] length, then the frame: the model takes it as such.
    G_lapd_vr = 9;
    LAPD_SendFrame(0, 0, LAPD_RR, 1, 1, nullptr);
    EXPECT_EQ(sent(), (std::vector<std::string>{"0201"
                                                "0113"}));
}

TEST_F(LapdFrames, EveryBuiltFrameByteForByte) {
    G_lapd_vs = 5;
    G_lapd_vr = 3;
    PrimMsg msg;
    msg.chan = 7;
    msg.length = 2;
    msg.data[0] = 0xAA;
    msg.data[1] = 0xBB;
    struct Case {
        uint8_t sapi, type, response, pf;
        bool with_msg;
        const char* user;     // built on the user side
        const char* network;  // on the network side
    };
    const Case cases[] = {
        {0, LAPD_I, 0, 0, true, "00010A06AABB", "02010A06AABB"},
        {0, LAPD_I, 0, 1, true, "00010A07AABB", "02010A07AABB"},
        {0, LAPD_RR, 1, 1, false, "02010107", "00010107"},
        {0, LAPD_RR, 0, 1, false, "00010107", "02010107"},
        {0, LAPD_RNR, 1, 0, false, "02010506", "00010506"},
        {0, LAPD_REJ, 1, 0, false, "02010906", "00010906"},
        {0, LAPD_SABME, 0, 1, false, "00017F", "02017F"},
        {0, LAPD_DM, 1, 1, false, "02011F", "00011F"},
        {0, LAPD_DM, 1, 0, false, "02010F", "00010F"},
        {0, LAPD_DISC, 0, 1, false, "000153", "020153"},
        {0, LAPD_UA, 1, 1, false, "020173", "000173"},
        {63, LAPD_UI, 0, 0, true, "FCFF03AABB", "FEFF03AABB"},
        {0, LAPD_UI, 0, 0, true, "00FF03AABB", "02FF03AABB"},
        {63, LAPD_SABME, 0, 1, false, "FCFF7F", "FEFF7F"},
    };
    for (bool user : {true, false}) {
        G_line_if_mode = user ? 1 : 0;
        for (const auto& c : cases) {
            LAPD_SendFrame(0, c.sapi, c.type, c.response, c.pf, c.with_msg ? &msg : nullptr);
            EXPECT_EQ(sent(), std::vector<std::string>{user ? c.user : c.network})
                << (user ? "user " : "network ") << int(c.type);
        }
    }
    // The send trace names the channel of an attached message.
    sys_tick = 11;
    traces();
    log.clear();
    LAPD_SendFrame(0, 0, LAPD_I, 0, 0, &msg);
    collect();
    ASSERT_GE(log.size(), 3u);
    EXPECT_EQ(log[0], "[00000011]L2](7) Tx:");
    EXPECT_EQ(log[1], "02010A06AABB\r\n");
    EXPECT_EQ(log[2], "[00000011]L2] SF SAPI = CC TEI = 0 C: I_f N  NR = 3 NS = 5\r\n");
}

TEST_F(LapdFrames, TheDriverTakesFramesBelow256Octets) {
    PrimMsg msg;
    msg.length = 251;
    LAPD_SendFrame(0, 0, LAPD_I, 0, 0, &msg);  // 255 octets
    msg.length = 252;
    LAPD_SendFrame(0, 63, LAPD_UI, 0, 0, &msg);  // 255 octets
    EXPECT_EQ(sent().size(), 2u);
    LAPD_SendFrame(0, 0, LAPD_I, 0, 0, &msg);  // 256
    msg.length = 253;
    LAPD_SendFrame(0, 63, LAPD_UI, 0, 0, &msg);  // 256
    EXPECT_TRUE(sent().empty());
    EXPECT_EQ(count_logged("L2] frame of 256 octets too long for the driver, not sent"), 2u);
}

TEST_F(LapdFrames, NrWindow) {
    struct Case {
        uint8_t va, nr, vs;
        int valid;
    };
    const Case cases[] = {
        {120, 125, 2, 1}, {120, 1, 2, 1}, {120, 3, 2, 0}, {120, 119, 2, 0}, {120, 120, 2, 1}, {120, 2, 2, 1},
        {5, 5, 5, 1},     {5, 4, 5, 0},   {5, 6, 5, 0},   {0, 7, 7, 1},     {0, 8, 7, 0},     {127, 0, 0, 1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(LAPD_NrValid(c.va, c.nr, c.vs), c.valid)
            << int(c.va) << " " << int(c.nr) << " " << int(c.vs);
}

TEST_F(LapdFrames, PrimitivesToLayerThreeAndTheirTraces) {
    const std::pair<uint8_t, const char*> cases[] = {
        {PH_AI, "L2] PH-AI to L3\r\n"},
        {PH_DI, "L2] PH-DI to L3\r\n"},
        {DL_EST_IND, "L2] DL_EST_IND to L3\r\n"},
        {DL_EST_CONF, "L2] DL_EST_CONF to L3\r\n"},
        {DL_REL_IND, "L2] DL_REL_IND to L3\r\n"},
        {DL_REL_CONF, "L2] DL_REL_CONF to L3\r\n"},
        {DL_DATA_IND, "L2] unknown primitive to L3\r\n"},
    };
    for (const auto& [code, text] : cases) {
        LAPD_SendPrimToL3(code, 9);
        EXPECT_EQ(traces(), text);
        PrimMsg m;
        ASSERT_EQ(COM_GetQ(&G_l2_to_l3_queue, &m), 1);
        EXPECT_EQ(m.primitive, code);
        EXPECT_EQ(m.chan, 0);
        EXPECT_EQ(m.length, 0);
    }
}

}  // namespace
}  // namespace pritest
