// Whole PRI calls: LAPD, layer 3, call control and the timer thread's pass
// stepped in one thread on a virtual clock, with the far end's Q.931
// messages in I frames (a small Q.921 peer here acknowledges, answers polls
// and establishments, and sends again what the board rejects), the MP's
// call messages 0xA0-0xBD, timer jumps of up to two minutes, and the link
// going and coming. Calls are built first by the same exchanges.
//
// Input: a control byte (bit 0 the board is the user side; bits 1-2 the
// number of calls to build), one byte for each call (bit 7 the board's own
// call, from the MP; low five bits the channel, 1 + value % 30; bits 5-6
// how far: set up, proceeding, alerting, active), then steps, an op byte
// (value % 6) and its operands, each followed by two rounds of the passes:
//   0 a Q.931 message of the far end: length, the message
//   1 a message of the far end on a channel's call: channel, type, length,
//     IEs (the call reference is the call's)
//   2 an MP call message: port (% 32), code (0xA0 + value % 30), length,
//     payload (the Q.931 type and IEs)
//   3 a timer jump: two octets, centiseconds % 12001
//   4 the link: layer 1 lost, layer 1 back, the far end's DISC, SABME, DM
//   5 one to eight rounds more
//
// Checked: between every two events layer 3 serves (and at each indication
// to call control), a channel's state moves only to one its row declares;
// and when the far end and the MP clear every call at the end, each channel
// is back in state 0.
#include <map>

#include "pri_stack.h"

namespace {

using pristack::Bytes;
using pristack::fail;
using pristack::Input;

class Stack;
Stack* g_stack = nullptr;

class Stack {
public:
    pristack::Clock vc;
    PriClock clk = vc.clock();
    Time10mState tst;
    std::array<uint8_t, L3_CHANNELS + 1> seen{};
    // The far end's Q.921: its V(S) and V(R), and the I frames the board
    // has not acknowledged, oldest first.
    uint8_t peer_vs = 0, peer_vr = 0;
    std::deque<std::pair<uint8_t, Bytes>> unacked;
    // At the end the far end and the MP answer what clears a call.
    bool clearing = false;

    Stack() {
        g_stack = this;
        CALL_SetIndTap([](uint8_t, const PrimMsg&) {
            g_stack->check_states();
            return false;  // served as always
        });
    }
    ~Stack() {
        CALL_SetIndTap(nullptr);
        g_stack = nullptr;
    }

    void check_states() {
        for (uint8_t ch = 1; ch <= L3_CHANNELS; ++ch) {
            const uint8_t now = G_call_rec[ch].state.load();
            const uint8_t was = seen[ch];
            if (now == was) continue;
            const int row = LAYER3_StateRow(was);
            if (row < 0) fail("channel " + std::to_string(ch) + " left state " + std::to_string(was) + ", no row");
            const L3StateMask targets = kL3RxRows[row].targets | kL3ReqRows[row].targets | kL3LinkRows[row].targets;
            const bool by_call_control = now == CALL_PROCEEDING_TO && (CALL_PROCEEDING_FROM & L3_STATE_BIT(was));
            if (now >= 32 || (!(targets & L3_STATE_BIT(now)) && !by_call_control))
                fail("channel " + std::to_string(ch) + " went from state " + std::to_string(was) + " to " +
                     std::to_string(now) + ", which its row does not declare");
            seen[ch] = now;
        }
    }

    // ------------------------------------------------------------ the far end

    void peer_frame(const Bytes& f) { sim::framer().push_rx_frame(f); }
    void peer_i(const Bytes& msg) {
        if (msg.empty()) return;
        unacked.emplace_back(peer_vs, msg);
        peer_frame(pristack::peer_frame(LAPD_I, false, 0, peer_vr, peer_vs, msg));
        peer_vs = (peer_vs + 1) % 128;
    }
    void peer_acked(uint8_t nr) {
        if (nr == peer_vs) {
            unacked.clear();
            return;
        }
        for (size_t i = 0; i < unacked.size(); ++i)
            if (unacked[i].first == nr) {
                unacked.erase(unacked.begin(), unacked.begin() + static_cast<long>(i));
                return;
            }
    }
    void peer_resend() {
        if (unacked.empty()) return;
        peer_vs = unacked.front().first;
        const auto again = std::move(unacked);
        unacked.clear();
        for (const auto& [ns, msg] : again) peer_i(msg);
    }
    void peer_reset() {
        peer_vs = peer_vr = 0;
        unacked.clear();
    }
    // The far end's message on the call a record holds: the call reference
    // with the flag of the side that did not choose it.
    Bytes call_msg(uint8_t ch, uint8_t type, const Bytes& ies) const {
        const CallRec& r = G_call_rec[ch];
        Bytes m{0x08, 0x02, r.cr_high, r.cr_low};
        if (r.direction != L3_DIR_INCOMING) m[2] |= L3_CR_FLAG;
        m.push_back(type);
        m.insert(m.end(), ies.begin(), ies.end());
        return m;
    }

    void far_end_answers(const Bytes& msg) {
        if (!clearing || msg.size() < 5 || msg[0] != 0x08 || msg[1] != 2) return;
        Bytes reply{0x08, 0x02, static_cast<uint8_t>(msg[2] ^ L3_CR_FLAG), msg[3]};
        switch (msg[4]) {
            case 0x45:  // DISCONNECT
                reply.insert(reply.end(), {0x4D, 0x08, 0x02, 0x80, 0x90});
                break;
            case 0x4D:  // RELEASE
            case 0x05:  // SETUP
                reply.insert(reply.end(), {0x5A, 0x08, 0x02, 0x80, 0x90});
                break;
            default:
                return;
        }
        peer_i(reply);
    }

    void peer_reacts() {
        for (const Bytes& f : sim::framer().take_tx_frames()) {
            pristack::Decoded d;
            if (!pristack::decode(f, &d)) continue;
            switch (d.kind) {
                case pristack::Decoded::I:
                    if (d.ns == peer_vr) {
                        peer_vr = (peer_vr + 1) % 128;
                        far_end_answers(d.info);
                    }
                    peer_acked(d.nr);
                    peer_frame(pristack::peer_frame(LAPD_RR, true, d.pf, peer_vr));
                    break;
                case pristack::Decoded::S:
                    peer_acked(d.nr);
                    if (d.command && d.pf) peer_frame(pristack::peer_frame(LAPD_RR, true, 1, peer_vr));
                    if (d.control == 0x09 || (!d.command && d.pf)) peer_resend();
                    break;
                case pristack::Decoded::U:
                    if (d.control == 0x6F) {  // SABME
                        peer_frame(pristack::peer_frame(LAPD_UA, true, d.pf));
                        peer_reset();
                    } else if (d.control == 0x43) {  // DISC
                        peer_frame(pristack::peer_frame(LAPD_UA, true, d.pf));
                    } else if (d.control == 0x63) {  // UA to the far end's SABME
                        peer_reset();
                    }
                    break;
            }
        }
    }

    // ------------------------------------------------------------ the MP

    void mp(uint8_t port, uint8_t code, const Bytes& payload) {
        Bytes m{code, static_cast<uint8_t>(payload.size() >> 8), static_cast<uint8_t>(payload.size() & 0xFF)};
        m.insert(m.end(), payload.begin(), payload.end());
        LAYER3_PutMpCmd(port, static_cast<uint16_t>(payload.size()), m.data());
    }
    void mp_reads() {
        PrimMsg r;
        while (COM_QNotEmpty(&G_to_mp_queue))
            if (COM_GetQ(&G_to_mp_queue, &r) && clearing && r.length >= 3 && r.chan >= 1 && r.chan <= L3_CHANNELS) {
                const uint8_t port = static_cast<uint8_t>(r.chan - 1);
                if (r.data[2] == MP_CALL_DISCONNECT) mp(port, MP_CALL_RELEASE, {0x4D, 0x08, 0x02, 0x80, 0x90});
                if (r.data[2] == MP_CALL_SETUP) mp(port, MP_CALL_RELEASE_COMPLETE, {0x5A, 0x08, 0x02, 0x80, 0x90});
            }
    }

    // ------------------------------------------------------------ the passes

    // Layer 3's pass, taken apart so that the states are checked between
    // the events it serves.
    void layer3() {
        if (COM_QNotEmpty(&G_l2_to_l3_queue) && COM_GetQ(&G_l2_to_l3_queue, &G_l3_rx_buf) == 1)
            L3ServL2msg(G_l3_rx_buf);
        check_states();
        if (COM_QNotEmpty(&G_mp_to_l3_queue) && COM_GetQ(&G_mp_to_l3_queue, &G_l3_rx_buf) == 1)
            CALL_ServMpCmd(G_l3_rx_buf.chan, G_l3_rx_buf);
        check_states();
        LAYER3_ScanTimers();
        check_states();
        clk.sleep({0, kLayer3PassNs});
    }
    void round() {
        lapd_pass(clk);
        peer_reacts();
        layer3();
        time10m_pass(tst, clk);
        mp_reads();
        pristack::traces();
    }
    void rounds(int n) {
        for (int i = 0; i < n; ++i) round();
    }

    void link_up() {
        peer_frame(pristack::peer_frame(LAPD_SABME, false, 1));
        rounds(3);
    }

    // ------------------------------------------------------------ calls

    // The channel identification of a channel's time slot (16 is the D-channel).
    static Bytes chan_ie(uint8_t ch) {
        return {0x18, 0x03, 0xA9, 0x83, static_cast<uint8_t>(0x80 | (ch < 16 ? ch : ch + 1))};
    }

    void build_call(uint8_t desc, uint8_t index) {
        const uint8_t ch = static_cast<uint8_t>(1 + (desc & 0x1F) % L3_CHANNELS);
        const int stage = (desc >> 5) & 3;
        if (G_call_rec[ch].state != 0) return;
        Bytes setup_ies{0x04, 0x03, 0x80, 0x90, 0xA3};
        for (uint8_t b : chan_ie(ch)) setup_ies.push_back(b);
        setup_ies.insert(setup_ies.end(), {0x70, 0x03, 0x81, 0x31, 0x32});
        const uint8_t port = static_cast<uint8_t>(ch - 1);
        if (desc & 0x80) {  // from the MP
            Bytes p{0x05};
            p.insert(p.end(), setup_ies.begin(), setup_ies.end());
            mp(port, MP_CALL_SETUP, p);
            rounds(3);
            if (stage >= 1) {
                Bytes ies = chan_ie(ch);
                peer_i(call_msg(ch, 0x02, ies));
                rounds(2);
            }
            if (stage >= 2) {
                peer_i(call_msg(ch, 0x01, {}));
                rounds(2);
            }
            if (stage >= 3) {
                peer_i(call_msg(ch, 0x07, {}));
                rounds(3);
            }
        } else {  // from the far end
            Bytes m{0x08, 0x02, 0x01, static_cast<uint8_t>(0x40 + index), 0x05};
            m.insert(m.end(), setup_ies.begin(), setup_ies.end());
            peer_i(m);
            rounds(3);
            if (stage >= 1) {
                Bytes p{0x02};
                for (uint8_t b : chan_ie(ch)) p.push_back(b);
                mp(port, MP_CALL_PROCEEDING, p);
                rounds(2);
            }
            if (stage >= 2) {
                mp(port, MP_CALL_ALERTING, {0x01});
                rounds(2);
            }
            if (stage >= 3) {
                mp(port, MP_CALL_CONNECT, {0x07});
                rounds(2);
                peer_i(call_msg(ch, 0x0F, {}));
                rounds(2);
            }
        }
    }

    // ------------------------------------------------------------ the steps

    void step(Input& in) {
        switch (in.byte() % 6) {
            case 0:
                peer_i(in.bytes(in.byte()));
                break;
            case 1: {
                const uint8_t ch = static_cast<uint8_t>(1 + in.byte() % L3_CHANNELS);
                const uint8_t type = in.byte();
                peer_i(call_msg(ch, type, in.bytes(in.byte())));
                break;
            }
            case 2: {
                const uint8_t port = in.byte() % 32;
                const uint8_t code = static_cast<uint8_t>(0xA0 + in.byte() % 30);
                mp(port, code, in.bytes(in.byte()));
                break;
            }
            case 3: {
                const uint32_t hi = in.byte();
                vc.now += (hi << 8 | in.byte()) % 12001;
                break;
            }
            case 4:
                switch (in.byte() % 5) {
                    case 0:
                        sim::framer().push_primitive(L1P_PH_DI);
                        break;
                    case 1:
                        sim::framer().push_primitive(L1P_PH_AI);
                        break;
                    case 2:
                        peer_frame(pristack::peer_frame(LAPD_DISC, false, 1));
                        break;
                    case 3:
                        peer_frame(pristack::peer_frame(LAPD_SABME, false, 1));
                        break;
                    default:
                        peer_frame(pristack::peer_frame(LAPD_DM, true, 0));
                        break;
                }
                break;
            default:
                rounds(in.byte() % 8);
                break;
        }
        rounds(2);
    }

    // ------------------------------------------------------------ the end

    bool all_idle() const {
        for (uint8_t ch = 1; ch <= L3_CHANNELS; ++ch)
            if (G_call_rec[ch].state != 0) return false;
        return true;
    }
    // Rounds until every channel is idle (at most n).
    void settle(int n) {
        for (int i = 0; i < n && !all_idle(); ++i) round();
    }
    void clear_all() {
        clearing = true;
        // Layer 1 back, then the link, from the far end.
        sim::framer().push_primitive(L1P_PH_AI);
        rounds(2);
        link_up();
        for (int phase = 0; phase < 6 && !all_idle(); ++phase) {
            for (uint8_t ch = 1; ch <= L3_CHANNELS; ++ch) {
                if (G_call_rec[ch].state == 0) continue;
                if (phase == 0) mp(static_cast<uint8_t>(ch - 1), MP_CALL_DISCONNECT, {0x45, 0x08, 0x02, 0x80, 0x90});
                if (phase == 1) peer_i(call_msg(ch, 0x4D, {0x08, 0x02, 0x80, 0x90}));
                if (phase >= 2) mp(static_cast<uint8_t>(ch - 1), MP_CALL_RELEASE, {0x4D, 0x08, 0x02, 0x80, 0x90});
            }
            settle(40);
            if (phase >= 2 && !all_idle()) {  // what the timers end
                vc.now += 12000;
                settle(40);
                link_up();
            }
        }
        for (uint8_t ch = 1; ch <= L3_CHANNELS; ++ch)
            if (G_call_rec[ch].state != 0)
                fail("channel " + std::to_string(ch) + " stays in state " + std::to_string(G_call_rec[ch].state) +
                     " after the far end and the MP cleared");
    }
};

void run(const uint8_t* data, size_t size) {
    Input in{data, size};
    const uint8_t control = in.byte();
    pristack::reset(control & 1);
    Stack s;
    s.rounds(2);
    s.link_up();
    const int calls = (control >> 1) & 3;
    for (int i = 0; i < calls; ++i) s.build_call(in.byte(), static_cast<uint8_t>(i));
    if (std::getenv("PRI_CALLS_FUZZ_SHOW")) {
        for (uint8_t ch = 1; ch <= L3_CHANNELS; ++ch)
            if (G_call_rec[ch].state) std::fprintf(stderr, "built: channel %d state %d\n", ch, G_call_rec[ch].state.load());
        std::fprintf(stderr, "LAPD state %d, link %d\n", G_lapd_state.load(), G_line_est_state.load());
    }
    while (in.more()) s.step(in);
    s.clear_all();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    pristack::init("pri_calls");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    run(data, size);
    return 0;
}
