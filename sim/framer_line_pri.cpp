#include "sim/framer_line_pri.h"

#include <array>
#include <atomic>
#include <cstdio>
#include <mutex>

#include "sim/devices.h"
#include "sim/line_port.h"

namespace sim {

namespace {

constexpr uint8_t kFrs0Los = 0x80, kFrs0Ais = 0x40, kFrs0Lfa = 0x20, kFrs0Rra = 0x10, kFrs0Lmfa = 0x02;
constexpr uint8_t kStatusLineFault = 0x04;
constexpr uint8_t kRegFrs0 = 0x4C;
constexpr uint8_t kRegMode2 = 0x8E, kRegTss2 = 0xA4;
constexpr uint8_t kPhAi = 1, kPhDi = 2;
// A peer that flaps faster than the board polls loses the changes beyond this.
constexpr size_t kMaxPrimitivesWaiting = 64;

// F-states of the primary rate interface: F1 operational, F2 remote alarm,
// F3 loss of signal or frame, F4 alarm indication signal, F5 multiframe
// alarm, F6 powered but not activated.
enum : uint8_t { F1 = 1, F2 = 2, F3 = 3, F4 = 4, F5 = 5, F6 = 6 };

// Two locks: the indicator hook runs under the framer model's lock, while a
// line state takes its own lock before it calls the model.
std::mutex g_line_mu;
bool g_active = false;
std::mutex g_lamp_mu;
std::array<uint8_t, 8> g_lamp{};  // codes 1, 2, 4, ... 128 by bit number
// D-channel frames that went nowhere: written with no peer there, or
// received while the program's queue was full.
std::atomic<uint64_t> g_dch_tx_dropped{0};
std::atomic<uint64_t> g_dch_rx_dropped{0};
std::atomic<uint64_t> g_bch_tx_dropped{0};
std::atomic<uint64_t> g_bch_rx_dropped{0};

struct IndicatorName {
    uint8_t code;
    const char* name;
};
constexpr IndicatorName kIndicatorNames[] = {
    {1, "data link down"}, {2, "loss of signal"}, {4, "alarm indication signal"},
    {8, "remote alarm"},   {32, "framer status"}, {128, "B-channel busy"},
};

int bit_of(uint8_t code) {
    for (int b = 0; b < 8; ++b)
        if (code == (1u << b)) return b;
    return -1;
}

void on_indicator(uint8_t code, uint8_t value) {
    const uint8_t lamp = value ? 1 : 0;
    std::lock_guard<std::mutex> l(g_lamp_mu);
    if (code == 0xFF) {  // all at once: the start value and the upgrade blink, not printed
        g_lamp.fill(lamp);
        return;
    }
    const int b = bit_of(code);
    if (b < 0 || g_lamp[b] == lamp) return;
    g_lamp[b] = lamp;
    if (const char* name = pri_indicator_name(code)) {
        std::printf("sim: indicator %u (%s) %s\n", code, name, lamp ? "on" : "off");
        std::fflush(stdout);
    }
}

}  // namespace

const char* pri_indicator_name(uint8_t code) {
    for (const auto& n : kIndicatorNames)
        if (n.code == code) return n.name;
    return nullptr;
}

PriLineView pri_line_view(uint8_t alarm_bits, uint8_t l1_state) {
    using namespace line;
    PriLineView v{};
    v.alarm_bits = alarm_bits;
    if (alarm_bits & ALARM_LOS) v.frs0 |= kFrs0Los;
    if (alarm_bits & ALARM_AIS) v.frs0 |= kFrs0Ais;
    if (alarm_bits & ALARM_LFA) v.frs0 |= kFrs0Lfa;
    if (alarm_bits & ALARM_RA) v.frs0 |= kFrs0Rra;
    if (alarm_bits & ALARM_MFA) v.frs0 |= kFrs0Lmfa;
    v.status = alarm_bits ? kStatusLineFault : 0;
    v.active = l1_state == L1_UP;
    if (alarm_bits & ALARM_LOS)
        v.fstate = F3;
    else if (alarm_bits & ALARM_AIS)
        v.fstate = F4;
    else if (alarm_bits & ALARM_LFA)
        v.fstate = F3;
    else if (alarm_bits & ALARM_RA)
        v.fstate = F2;
    else if (alarm_bits & (ALARM_MFA | ALARM_RMFA))
        v.fstate = F5;
    else
        v.fstate = v.active ? F1 : F6;
    return v;
}

void pri_line_state(uint8_t alarm_bits, uint8_t l1_state) {
    const PriLineView v = pri_line_view(alarm_bits, l1_state);
    std::lock_guard<std::mutex> l(g_line_mu);
    Framer& f = framer();
    f.set_read_reg(kRegFrs0, v.frs0);
    f.set_alarm_bits(v.alarm_bits);
    f.set_status(v.status);
    f.set_fstate(v.fstate);
    if (v.active == g_active) return;
    g_active = v.active;
    if (f.primitives_waiting() < kMaxPrimitivesWaiting) f.push_primitive(v.active ? kPhAi : kPhDi);
}

void install_framer_line_pri() {
    {
        std::lock_guard<std::mutex> l(g_line_mu);
        g_active = false;
    }
    {
        std::lock_guard<std::mutex> l(g_lamp_mu);
        g_lamp.fill(0);
    }
    pri_line_state(line::ALARM_LOS, line::L1_DOWN);  // no peer yet
    framer().on_indicator = on_indicator;            // again after every board reset
    g_dch_tx_dropped = 0;
    g_dch_rx_dropped = 0;
    g_bch_tx_dropped = 0;
    g_bch_rx_dropped = 0;
    // Operation 241: what the program writes goes to the peer as a D-channel
    // frame; what the peer sends waits for the program's read.
    framer().on_tx_frame = [](const Bytes& frame) {
        if (!line_port().send(line::dchannel(frame))) ++g_dch_tx_dropped;
    };
    framer().on_bch_tx = [](const Bytes& block) {
        const uint8_t slot = pri_bch_data_slot();
        if (slot == 0 || block.empty() || !line_port().send(line::bdata(slot, block))) ++g_bch_tx_dropped;
    };
    line::Port& port = line_port();
    port.on(line::Type::LineState,
            [](const line::Frame& fr) { pri_line_state(fr.payload[0], fr.payload[1]); });
    port.on(line::Type::DChannel, [](const line::Frame& fr) {
        if (!framer().push_rx_frame(fr.payload)) ++g_dch_rx_dropped;
    });
    port.on(line::Type::BData, [](const line::Frame& fr) {
        const uint8_t slot = pri_bch_data_slot();
        const Bytes block(fr.payload.begin() + 1, fr.payload.end());
        if (slot == 0 || fr.payload[0] != slot || !framer().push_bch_rx(block)) ++g_bch_rx_dropped;
    });
    static bool on_port = false;  // the port's connect hook is joined once
    if (on_port) return;
    on_port = true;
    auto prev = port.on_connect;
    port.on_connect = [prev](bool connected) {
        if (prev) prev(connected);
        if (!connected) pri_line_state(line::ALARM_LOS, line::L1_DOWN);
    };
}

uint64_t pri_dch_tx_dropped() {
    return g_dch_tx_dropped.load();
}
uint64_t pri_dch_rx_dropped() {
    return g_dch_rx_dropped.load();
}

uint8_t pri_bch_data_slot() {
    const Framer& f = framer();
    const uint8_t slot = f.written_reg(kRegTss2);
    if (f.written_reg(kRegMode2) == 0 || slot == 0 || slot == 16 || slot > 31) return 0;
    return slot;
}
uint64_t pri_bch_tx_dropped() {
    return g_bch_tx_dropped.load();
}
uint64_t pri_bch_rx_dropped() {
    return g_bch_rx_dropped.load();
}

}  // namespace sim
