// Layer 3 with what it tells the MP: the transmit queue of the MP link
// opened as the transport's would be, port 0 registered (call id 10000000,
// link byte 5), and the events the layer sends read back byte for byte.
#pragma once

#include <sys/msg.h>

#include <cstdlib>
#include <cstring>

#include "l3_fixture.h"
#include "pri/pri.h"
#include "pri/queues.h"
#include "runtime/msgq.h"
#include "runtime/ptmsg.h"

namespace pritest {

class L3LinkTest : public L3Test {
protected:
    static inline PT_MSGQ_ID tx_reader = -1;

    static void SetUpTestSuite() {
        PriTest::SetUpTestSuite();
        if (tx_reader >= 0) return;
        ptMsgQInit();
        g_atAppMainMsgQIDs[PT_MSGQ_OBJ_PROT_TX] = ptMsgQOpen(PT_MSGQ_OBJ_PROT_TX, PT_MSGQ_MODE_SEND, 0);
        tx_reader = ptMsgQOpen(PT_MSGQ_OBJ_PROT_TX, PT_MSGQ_MODE_RECV_NB, 1);
        std::atexit([] {
            const int q = ptMsgQQueueId(PT_MSGQ_OBJ_PROT_TX, PT_MSGQ_MODE_RECV_NB);
            if (q >= 0) ::msgctl(q, IPC_RMID, nullptr);
        });
    }

    void SetUp() override {
        L3Test::SetUp();
        ASSERT_GE(tx_reader, 0);
        const uint8_t id[4] = {0x10, 0x00, 0x00, 0x00};
        uint32_t v;
        std::memcpy(&v, id, 4);
        g_adwCallID[0] = v;
        g_bMsgLinkByte = 5;
        mp_events();
    }

    // The MP messages posted since the last call, each as hex (header and
    // payload): "10000000 05 02 21 0000" without the spaces.
    static std::vector<std::string> mp_events() {
        // Layer 3's reports wait on the call records' queue: the main loop's
        // passes send them.
        PrimMsg rec;
        while (COM_QNotEmpty(&G_to_mp_queue) && COM_GetQ(&G_to_mp_queue, &rec) == 1) SendL3Record(rec);
        std::vector<std::string> out;
        alignas(PT_MSG) uint8_t buf[1024];
        for (;;) {
            const int n = ptMsgQRecv(tx_reader, reinterpret_cast<PT_MSG*>(buf), sizeof buf);
            if (n <= 0) break;
            const PT_MSG* m = reinterpret_cast<const PT_MSG*>(buf);
            uint32_t word = 0;
            const uint8_t *p1 = nullptr, *p2 = nullptr;
            uint16_t l1 = 0, l2 = 0;
            if (ptMsgParsePacket(m, &word, &p1, &l1, &p2, &l2) != 0 || !p2) continue;
            std::string s;
            char b[3];
            for (uint16_t i = 0; i < l2; ++i) {
                std::snprintf(b, sizeof b, "%02X", p2[i]);
                s += b;
            }
            out.push_back(s);
        }
        return out;
    }
    // An MP event of port 0 as mp_events shows it.
    static std::string evt(uint8_t code, const std::string& data = "") {
        char head[32];
        std::snprintf(head, sizeof head, "1000000005%02X%02X%04X", 2, code,
                      static_cast<unsigned>(data.size() / 2));
        return head + data;
    }

    // A primitive from LAPD (header only) through the layer.
    static void from_l2(uint8_t primitive) {
        PrimMsg m = prim(primitive, {});
        L3ServL2msg(m);
    }
    // What the framer's operation 248 reads: the layer takes bits 1-5.
    static void framer_alarm(uint8_t layer3_bits) {
        sim::framer().set_alarm_bits(static_cast<uint8_t>(layer3_bits << 1));
    }

    // The primitives and messages queued for LAPD, empty elements left out:
    // "DL_EST_REQ 5", "DL_DATA_REQ 5 08 02 ...".
    static std::vector<std::string> to_lapd() {
        std::vector<std::string> out;
        for (const ToL2& t : to_l2()) {
            if (t.primitive == 0 && t.data.empty()) continue;
            std::string s = std::string(prim_name(t.primitive)) + " " + std::to_string(t.chan);
            if (!t.data.empty()) s += " " + hexs(t.data);
            out.push_back(s);
        }
        return out;
    }
    // The indications call control got: "5 CC_DLR_IND 8" (channel, code, state).
    static std::vector<std::string> ind_names() {
        std::vector<std::string> out;
        for (const Ind& i : inds())
            out.push_back(std::to_string(i.channel) + " " + prim_name(static_cast<uint8_t>(i.code)) + " " +
                          std::to_string(i.state));
        return out;
    }
};

}  // namespace pritest
