// LAPD on the simulated framer, one pass at a time: frames from the far end
// go into the framer's D-channel queue, what the board writes comes back out
// of it, layer 3 is the two queues. Frames are built here from Q.921 (not from
// the board's code): the far end is the other side of G_line_if_mode.
#pragma once

#include <string>
#include <vector>

#include "pri/lapd/lapd.h"
#include "pri/lapd/lapd_internal.h"
#include "pri_fixture.h"
#include "sim/devices.h"

namespace pritest {

using Bytes = std::vector<uint8_t>;

// A frame as Q.921 names it; `response` is the sender's own view.
struct F {
    uint8_t type = LAPD_I;
    bool response = false;
    uint8_t pf = 0;
    uint8_t nr = 0;
    uint8_t ns = 0;
    Bytes info{};
    uint8_t sapi = 0;
    uint8_t tei = 0;
};

inline F cmd(uint8_t type, uint8_t p = 0) {
    return F{type, false, p};
}
inline F resp(uint8_t type, uint8_t f = 0) {
    return F{type, true, f};
}
inline F S(uint8_t type, bool response, uint8_t nr, uint8_t pf = 0) {
    return F{type, response, pf, nr};
}
inline F I(uint8_t ns, uint8_t nr, uint8_t p = 0, Bytes info = {0x08, 0x02, 0x00, 0x01, 0x05}) {
    return F{LAPD_I, false, p, nr, ns, std::move(info)};
}

inline std::string hex(const Bytes& b) {
    static const char* d = "0123456789ABCDEF";
    std::string s;
    for (uint8_t x : b) {
        s += d[x >> 4];
        s += d[x & 15];
    }
    return s;
}

class LapdTest : public PriTest {
protected:
    bool board_user = true;  // the board's side; the peer is the other one

    void SetUp() override {
        PriTest::SetUp();
        G_line_if_mode = board_user ? 1 : 0;
        LAPD_Init();
        G_lapd_rc = 0;
        log.clear();
    }

    // Octets of a frame sent by `sender_user` (true: the user side).
    static Bytes encode(const F& f, bool sender_user) {
        const uint8_t cr = sender_user ? (f.response ? 1 : 0) : (f.response ? 0 : 1);
        Bytes b{static_cast<uint8_t>(f.sapi << 2 | cr << 1), static_cast<uint8_t>(f.tei << 1 | 1)};
        static constexpr uint8_t kCtl[] = {0, 0x01, 0x05, 0x09, 0x6F, 0x0F, 0x03, 0x43, 0x63, 0x87, 0xAF};
        if (f.type == LAPD_I) {
            b.push_back(static_cast<uint8_t>(f.ns << 1));
            b.push_back(static_cast<uint8_t>(f.nr << 1 | f.pf));
        } else if (f.type <= LAPD_REJ) {
            b.push_back(kCtl[f.type]);
            b.push_back(static_cast<uint8_t>(f.nr << 1 | f.pf));
        } else {
            b.push_back(static_cast<uint8_t>(kCtl[f.type] | f.pf << 4));
        }
        b.insert(b.end(), f.info.begin(), f.info.end());
        return b;
    }
    Bytes from_peer(const F& f) const { return encode(f, !board_user); }
    Bytes from_board(F f) const {
        if (f.type == LAPD_UI) f.tei = LAPD_TEI_GROUP;
        return encode(f, board_user);
    }

    // Trace lines of everything done since the last clear.
    std::vector<std::string> log;
    void collect() {
        for (auto& l : trace_lines()) log.push_back(l);
    }
    bool logged(const std::string& part) {
        collect();
        for (const auto& l : log)
            if (l.find(part) != std::string::npos) return true;
        return false;
    }
    size_t count_logged(const std::string& part) {
        collect();
        size_t n = 0;
        for (const auto& l : log) n += l.find(part) != std::string::npos;
        return n;
    }

    // The far end sends; one receive pass.
    void rx(const Bytes& octets) {
        sim::framer().push_rx_frame(octets);
        LAPD_RxFrames();
        collect();
    }
    void rx(const F& f) { rx(from_peer(f)); }

    // Frames the board wrote since the last call, as hex.
    std::vector<std::string> sent() {
        std::vector<std::string> out;
        for (const auto& b : sim::framer().take_tx_frames()) out.push_back(hex(b));
        return out;
    }
    std::string board(const F& f) const { return hex(from_board(f)); }

    // Layer 3 to LAPD: one request in its queue.
    void request(uint8_t prim, const Bytes& data = {}, uint8_t chan = 0) {
        PrimMsg m;
        m.primitive = prim;
        m.chan = chan;
        m.length = static_cast<uint16_t>(data.size());
        std::copy(data.begin(), data.end(), m.data);
        COM_AddQ(&G_l3_to_l2_queue, &m, m.length);
    }
    // What LAPD gave layer 3 since the last call: primitive codes, and the
    // data of DL_DATA_IND / DL_UDATA_IND records.
    std::vector<uint8_t> to_l3() {
        std::vector<uint8_t> out;
        PrimMsg m;
        while (COM_QNotEmpty(&G_l2_to_l3_queue))
            if (COM_GetQ(&G_l2_to_l3_queue, &m)) {
                out.push_back(m.primitive);
                if (m.length) l3_data.push_back(Bytes(m.data, m.data + m.length));
            }
        return out;
    }
    std::vector<Bytes> l3_data;

    VirtualClock vc;
    PriClock clk = vc.clock();
    void pass() {
        lapd_pass(clk);
        collect();
    }
    void passes(int n) {
        for (int i = 0; i < n; ++i) pass();
    }
    // The timer thread's ageing of the LAPD slot by cs centiseconds, then a pass.
    void age(uint32_t cs) {
        PRI_TimerTick(G_lapd_timer, cs);
        pass();
    }
    TimerSlotValue timer() const { return G_lapd_timer.load(); }
    bool running(uint8_t id) const {
        const auto t = timer();
        return t.running && t.id == id;
    }

    // Puts the link straight into a state with the timer that state runs.
    void enter(uint8_t state) {
        G_lapd_state = state;
        LAPD_RingReset();
        G_lapd_vs = G_lapd_va = G_lapd_vr = 0;
        G_lapd_l3_init = state == LAPD_WAIT_EST ? 1 : 0;
        if (state == LAPD_MULT_FRAME_EST)
            G_lapd_timer.start(0, LAPD_TIMER_OWNER, TID_T203, 0);
        else if (state == LAPD_WAIT_EST || state == LAPD_WAIT_REL || state == LAPD_TIMER_REC)
            G_lapd_timer.start(0, LAPD_TIMER_OWNER, TID_T200, 0);
        else
            G_lapd_timer.clear();
        if (state == LAPD_TIMER_REC) G_lapd_rc = 1;
        sent();
        to_l3();
        traces();
        log.clear();
    }
    // The link up as the far end's SABME brings it up.
    void establish() {
        rx(cmd(LAPD_SABME, 1));
        ASSERT_EQ(G_lapd_state.load(), LAPD_MULT_FRAME_EST);
        sent();
        to_l3();
        log.clear();
    }
};

}  // namespace pritest
