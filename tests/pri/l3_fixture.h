// Layer 3 stepped message by message: hand-built Q.931 messages fed as LAPD
// delivers them, requests as call control makes them, and what comes out
// read back: the messages queued for LAPD, the indications the call-control
// stand-in recorded, the timers started and stopped (from the traces), the
// call records.
#pragma once

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "pri/callctl/callctl.h"
#include "pri/q931/l3.h"
#include "pri_fixture.h"

namespace pritest {

using Bytes = std::vector<uint8_t>;

// "08 02 01 23 05" -> bytes (spaces optional).
inline Bytes hexb(const std::string& text) {
    Bytes out;
    std::string digits;
    for (char c : text)
        if (!std::isspace(static_cast<unsigned char>(c))) digits += c;
    for (size_t i = 0; i + 1 < digits.size(); i += 2)
        out.push_back(static_cast<uint8_t>(std::stoi(digits.substr(i, 2), nullptr, 16)));
    return out;
}
inline std::string hexs(const uint8_t* p, size_t n) {
    std::string s;
    char b[4];
    for (size_t i = 0; i < n; ++i) {
        std::snprintf(b, sizeof b, i ? " %02X" : "%02X", p[i]);
        s += b;
    }
    return s;
}
inline std::string hexs(const Bytes& b) {
    return hexs(b.data(), b.size());
}

// One record layer 3 queued for LAPD.
struct ToL2 {
    uint8_t primitive;
    uint8_t chan;
    Bytes data;
    uint8_t type() const { return data.size() > 4 ? data[4] : 0; }
    // The header octets 1-3 (CR length and value with its flag).
    std::string cr() const { return data.size() >= 4 ? hexs(data.data() + 1, 3) : ""; }
    std::string ies() const { return data.size() > 5 ? hexs(data.data() + 5, data.size() - 5) : ""; }
};

// One indication the call-control stand-in recorded.
struct Ind {
    int channel;
    int code;
    int state;  // the extra byte
    std::string ies;
};

// Call reference octets of the calls the tests make.
inline constexpr uint8_t kInHigh = 0x01, kInLow = 0x23;  // the exchange's call 0x0123

class L3Test : public PriTest {
protected:
    void SetUp() override {
        PriTest::SetUp();
        G_line_est_state = LINE_EST_STATE_UP;
        G_line_if_mode = 1;
        nation_code = 0x82FF;
        sys_tick = 100;
        traces();
    }

    static void user_side() { G_line_if_mode = 1; }
    static void network_side() { G_line_if_mode = 0; }

    // A call in a state: incoming with the exchange's CR 0x0123 (or the given
    // one), outgoing with 0x7F00 + channel.
    static void incoming(uint8_t ch, uint8_t state, uint8_t high = kInHigh, uint8_t low = kInLow) {
        CallRec& r = G_call_rec[ch];
        r.state = state;
        r.direction = L3_DIR_INCOMING;
        r.cr_len = 2;
        r.cr_high = high;
        r.cr_low = low;
    }
    static void outgoing(uint8_t ch, uint8_t state) {
        CallRec& r = G_call_rec[ch];
        r.state = state;
        r.direction = L3_DIR_OUTGOING;
        r.cr_len = 2;
        r.cr_high = 0x7F;
        r.cr_low = ch;
    }
    // The direction a state is reached from: states of calls this side began.
    static bool outgoing_state(uint8_t s) { return s >= 1 && s <= 4; }
    static void call_in(uint8_t ch, uint8_t state) {
        if (outgoing_state(state))
            outgoing(ch, state);
        else
            incoming(ch, state);
    }

    static PrimMsg prim(uint8_t primitive, const Bytes& data, uint8_t chan = 0) {
        PrimMsg m;
        m.primitive = primitive;
        m.chan = chan;
        m.length = static_cast<uint16_t>(data.size());
        std::copy(data.begin(), data.end(), m.data);
        return m;
    }
    // A message as the peer sends it on the call of a channel (flag set for
    // this side's calls), type and IEs.
    static Bytes peer_msg(uint8_t ch, uint8_t type, const std::string& ies = "") {
        const CallRec& r = G_call_rec[ch];
        Bytes b = {Q931_PD, 2,
                   static_cast<uint8_t>(r.direction == L3_DIR_OUTGOING ? r.cr_high | 0x80 : r.cr_high),
                   r.cr_low, type};
        for (uint8_t x : hexb(ies)) b.push_back(x);
        return b;
    }
    // Through the layer as LAPD delivers it.
    static void rx(const Bytes& data) {
        PrimMsg m = prim(DL_DATA_IND, data);
        L3ServL2msg(m);
    }
    static void rx(const std::string& hex) { rx(hexb(hex)); }

    // A request as call control builds it: type and IEs from data octet 4.
    static PrimMsg request(uint8_t primitive, uint8_t ch, uint8_t type = 0, const std::string& ies = "") {
        PrimMsg m;
        m.primitive = primitive;
        m.chan = ch;
        if (primitive == CC_LINK_EST_REQ) return m;
        Bytes b = hexb(ies);
        m.data[4] = type;
        std::copy(b.begin(), b.end(), m.data + 5);
        m.length = static_cast<uint16_t>(5 + b.size());
        return m;
    }
    static void serve(uint8_t primitive, uint8_t ch, uint8_t type = 0, const std::string& ies = "") {
        PrimMsg m = request(primitive, ch, type, ies);
        ServCc(m);
    }

    // Everything queued for LAPD since the last call.
    static std::vector<ToL2> to_l2() {
        std::vector<ToL2> out;
        PrimMsg m;
        while (COM_QNotEmpty(&G_l3_to_l2_queue) && COM_GetQ(&G_l3_to_l2_queue, &m) == 1)
            out.push_back({m.primitive, m.chan, Bytes(m.data, m.data + m.length)});
        return out;
    }
    // The Q.931 messages among them ("TYPE IES"), for compact comparisons.
    static std::vector<std::string> sent_msgs(const std::vector<ToL2>& v) {
        std::vector<std::string> out;
        for (const ToL2& t : v)
            if (t.primitive == DL_DATA_REQ) out.push_back(hexs(t.data));
        return out;
    }

    // Indications recorded since the last call (the recorder is emptied).
    static std::vector<Ind> inds() {
        std::vector<Ind> out;
        for (const std::string& line : standin_calls()) {
            std::istringstream in(line);
            std::string name;
            in >> name;
            if (name != "CALL_ServL3msg") continue;
            Ind i{};
            int len = 0;
            in >> i.channel >> i.code >> i.state >> len;
            std::string hex;
            in >> hex;
            i.ies = hexs(hexb(hex));
            out.push_back(i);
        }
        standin_clear();
        return out;
    }

    // "Start T303(0)" and "Stop T303" / "Stop T305 Err" of one channel in the
    // trace text, in order.
    static std::vector<std::string> timer_events(const std::string& text, uint8_t ch) {
        std::vector<std::string> out;
        const std::string tag = "]L3:" + std::to_string(ch) + " ";
        for (size_t at = text.find(tag); at != std::string::npos; at = text.find(tag, at + 1)) {
            const size_t from = at + tag.size();
            const size_t end = text.find("\r\n", from);
            const std::string ev = text.substr(from, end - from);
            if (ev.rfind("Start ", 0) == 0 || ev.rfind("Stop ", 0) == 0) out.push_back(ev);
        }
        return out;
    }
    // Ids of the running timers of a channel, in slot order.
    static std::vector<int> running(uint8_t ch) {
        std::vector<int> out;
        for (const TimerSlot& s : G_l3_timers[ch]) {
            const TimerSlotValue v = s.load();
            if (v.running) out.push_back(v.id);
        }
        return out;
    }
    static void start_timer(uint8_t ch, uint8_t id) {
        LAYER3_StartTimer(ch, L3_TIMER_OWNER, id, 0);
        traces();
    }
    static uint8_t state(uint8_t ch) { return G_call_rec[ch].state; }
};

}  // namespace pritest
