// Call control on top of layer 3, stepped message by message: what the
// adapter queued for the MP (G_to_mp_queue records), what the MP link sent
// (PROT_TX, read back as the transport would take it), and what layer 3 put
// on the line for the adapter's requests.
#pragma once

#include <sys/msg.h>

#include <cstdlib>
#include <cstring>

#include "l3_link_fixture.h"
#include "mplink/mplink.h"

namespace pritest {

// One MP message the board sent: its port, event code and payload.
struct MpSent {
    int port;
    uint8_t code;
    Bytes payload;
};

// The MP link's transmit queue as layer 3's link tests open it.
class CallTest : public L3LinkTest {
protected:
    void SetUp() override {
        L3LinkTest::SetUp();
        CALL_SetIndTap(nullptr);  // call control serves every indication
        for (uint8_t p = 0; p < N_PORTS; ++p) g_adwCallID[p] = 0x10000000u + p;
        mp_sent();
        to_mp();
        traces();
    }

    // Records the adapter queued for the MP since the last call, as hex of
    // their data (channel, length octet, code, payload).
    static std::vector<std::string> to_mp() {
        std::vector<std::string> out;
        PrimMsg m;
        while (COM_QNotEmpty(&G_to_mp_queue) && COM_GetQ(&G_to_mp_queue, &m) == 1)
            out.push_back(hexs(m.data, m.length));
        return out;
    }

    // MP messages the board posted to the transport since the last call.
    static std::vector<MpSent> mp_sent() {
        std::vector<MpSent> out;
        alignas(PT_MSG) uint8_t buf[1024];
        for (;;) {
            const int n = ptMsgQRecv(tx_reader, reinterpret_cast<PT_MSG*>(buf), sizeof buf);
            if (n <= 0) break;
            const PT_MSG* m = reinterpret_cast<const PT_MSG*>(buf);
            uint32_t word = 0;
            const uint8_t *p1 = nullptr, *p2 = nullptr;
            uint16_t l1 = 0, l2 = 0;
            if (ptMsgParsePacket(m, &word, &p1, &l1, &p2, &l2) != 0 || !p2 || l2 < SUDEX_HDR_SIZE) continue;
            uint32_t id = 0;
            std::memcpy(&id, p2, 4);
            out.push_back({static_cast<int>(id - 0x10000000u), p2[6], Bytes(p2 + SUDEX_HDR_SIZE, p2 + l2)});
        }
        return out;
    }

    // An indication as layer 3 raises it: with a Q.931 message (header and
    // IEs) or, without, through G_req_buf.
    static void indicate(uint8_t ch, uint8_t ind, const std::string& ies) {
        PrimMsg m = prim(DL_DATA_IND, peer_msg(ch, 0, ies));
        CALL_SendIndMsg(ch, ind, m);
    }
    static void indicate(uint8_t ch, uint8_t ind) { CALL_SendInd(ch, ind); }
};

}  // namespace pritest
