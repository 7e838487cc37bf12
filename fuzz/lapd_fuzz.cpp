// The data link: records through the driver's D-channel read (operation
// 241) into LAPD and its pass on a virtual clock, with layer-3 requests,
// layer-1 events and timer ageing between them, on either line side, from
// each state 4 to 8 (reached by frame exchanges first).
//
// Input: a control byte (bit 0 the board is the user side; bits 1-3 the
// state to start from, 4 + value % 5; bits 4-5 messages each way before;
// bit 6 the board asks for the establishment), then steps, each an op byte
// (value % 7) and its operands, each followed by one LAPD pass:
//   0 a frame of the far end: type (low 4 bits; bit 4 response, bit 5 P/F,
//     bit 6 SAPI 63, bit 7 TEI 127), N(R), N(S), length, information field
//   1 octets through the simulated framer: length, octets
//   2 a driver record as delivered: two length octets, the driver's octet,
//     the count of frame octets delivered, the octets
//   3 a layer-3 request: primitive (low 2 bits DL_EST_REQ, DL_REL_REQ,
//     DL_DATA_REQ, DL_UDATA_REQ; bit 2 the next byte is the primitive),
//     length, data
//   4 a layer-1 event: PH_DI when bit 0 is set, else PH_AI
//   5 the timer thread ages the LAPD timer by 8 cs times the operand
//   6 one to four passes more
//
// Checked on every pass: each state change the trace shows is one the
// state table declares and the changes add up to the state LAPD is in,
// V(S) - V(A) never exceeds k, the I-frame ring's indexes stay in range,
// and a DL_DATA_IND carries exactly the information field of the I frame
// read in that pass. Each input runs twice, the octets behind every driver
// record 0x00 once and 0xFF once; what LAPD does must not differ.
#include <optional>

#include "pri_stack.h"

namespace {

using pristack::Bytes;
using pristack::fail;
using pristack::Input;

int state_of_tag(const std::string& tag) {
    for (int s = LAPD_EST_WAIT_TEI; s < LAPD_STATE_COUNT; ++s)
        if (tag == LAPD_StateTag(static_cast<uint8_t>(s))) return s;
    return -1;
}

class Run {
public:
    explicit Run(uint8_t fill) { pristack::devices().fill = fill; }

    std::string out;
    pristack::Clock vc;
    PriClock clk = vc.clock();
    uint8_t state = LAPD_TEI_ASS;
    // The information field of the I frame given for the next pass.
    std::optional<Bytes> iframe_info;
    // The far end's sequence numbers while the start is built.
    uint8_t peer_vs = 0, peer_vr = 0;

    void pass() {
        lapd_pass(clk);
        check();
    }

    void check() {
        const std::string t = pristack::traces();
        out += t;
        // The state changes, line by line.
        size_t at = 0;
        while ((at = t.find(" -> ", at)) != std::string::npos) {
            const size_t open = t.rfind('[', at);
            const size_t end = t.find('\r', at);
            const int from = state_of_tag(t.substr(open, at - open));
            const int to = state_of_tag(t.substr(at + 4, end - at - 4));
            at += 4;
            if (from < 0 || to < 0) continue;
            if (from != state)
                fail("LAPD left state " + std::to_string(from) + " while in " + std::to_string(state));
            if (!(kLapdTargets[from] & (1u << to)))
                fail("LAPD went from state " + std::to_string(from) + " to " + std::to_string(to) +
                     ", which the table does not declare");
            state = static_cast<uint8_t>(to);
        }
        const uint8_t now = G_lapd_state.load();
        if (now != state)
            fail("LAPD is in state " + std::to_string(now) + " after changes ending in " + std::to_string(state));
        const int outstanding = (G_lapd_vs - G_lapd_va + 128) % 128;
        if (outstanding > G_lapd_k)
            fail("V(S) " + std::to_string(G_lapd_vs) + " - V(A) " + std::to_string(G_lapd_va) + " exceeds k");
        if (G_lapd_vs > 127 || G_lapd_va > 127 || G_lapd_vr > 127) fail("a sequence variable above 127");
        if (G_iframe_ring.write >= LAPD_RING_SLOTS || G_iframe_ring.send >= LAPD_RING_SLOTS)
            fail("I-frame ring index out of range");
        // What layer 3 got.
        PrimMsg m;
        int data_inds = 0;
        while (COM_QNotEmpty(&G_l2_to_l3_queue))
            if (COM_GetQ(&G_l2_to_l3_queue, &m)) {
                out += "L3:" + std::to_string(m.primitive) + ":";
                out.append(reinterpret_cast<const char*>(m.data), m.length);
                out += "|";
                if (m.primitive != DL_DATA_IND) continue;
                if (!iframe_info || ++data_inds > 1) fail("DL_DATA_IND without an I frame read");
                if (Bytes(m.data, m.data + m.length) != *iframe_info)
                    fail("DL_DATA_IND does not carry the I frame's information field");
            }
        iframe_info.reset();
        for (const Bytes& f : sim::framer().take_tx_frames()) {
            out += "TX:";
            out.append(f.begin(), f.end());
            out += "|";
            pristack::Decoded d;
            if (pristack::decode(f, &d) && d.kind == pristack::Decoded::I) peer_vr = (d.ns + 1) % 128;
        }
        out += "S" + std::to_string(now) + "," + std::to_string(G_lapd_vs) + "," + std::to_string(G_lapd_va) +
               "," + std::to_string(G_lapd_vr) + "," + std::to_string(G_iframe_ring.write) + "," +
               std::to_string(G_iframe_ring.send) + "," + std::to_string(G_lapd_timer.load().id) + ";";
    }

    // A frame through the simulated framer; an I frame's field is expected above.
    void frame(const Bytes& f) {
        if (!sim::framer().push_rx_frame(f)) return;
        if (f.size() >= 4 && (f[2] & 0x01) == 0) iframe_info = Bytes(f.begin() + 4, f.end());
        pass();
    }
    void record(const Bytes& r) {
        if (r.size() >= 3) {
            const size_t length = static_cast<size_t>(r[0]) << 8 | r[1];
            const size_t frame = std::min(length, r.size() - 3);
            if (frame >= 4 && (r[3 + 2] & 0x01) == 0) iframe_info = Bytes(r.begin() + 7, r.begin() + 3 + frame);
        }
        pristack::devices().records.push_back(r);
        pass();
    }
    void request(uint8_t primitive, const Bytes& data) {
        PrimMsg m;
        m.primitive = primitive;
        m.length = static_cast<uint16_t>(data.size());
        std::copy(data.begin(), data.end(), m.data);
        COM_AddQ(&G_l3_to_l2_queue, &m, m.length);
        pass();
    }
    void age(uint32_t cs) {
        PRI_TimerTick(G_lapd_timer, cs);
        pass();
    }

    // ------------------------------------------------------------ the start

    void peer_i(const Bytes& info) {
        frame(pristack::peer_frame(LAPD_I, false, 0, peer_vr, peer_vs, info));
        peer_vs = (peer_vs + 1) % 128;
    }
    void established(uint8_t control) {
        if (control & 0x40) {
            request(DL_EST_REQ, {});
            frame(pristack::peer_frame(LAPD_UA, true, 1));
        } else {
            frame(pristack::peer_frame(LAPD_SABME, false, 1));
        }
        peer_vs = peer_vr = 0;
        // Messages each way: a STATUS ENQUIRY from the board, a STATUS from the far end.
        const int n = (control >> 4) & 3;
        for (int i = 0; i < n; ++i) {
            request(DL_DATA_REQ, {0x08, 0x02, 0x81, static_cast<uint8_t>(0x20 + i), 0x75});
            pass();
            peer_i({0x08, 0x02, 0x01, static_cast<uint8_t>(0x20 + i), 0x7D, 0x08, 0x02, 0x80, 0x9E, 0x14, 0x01,
                    0x0A});
        }
    }
    void start(uint8_t control) {
        switch (LAPD_TEI_ASS + (control >> 1 & 7) % 5) {
            case LAPD_TEI_ASS:
                break;
            case LAPD_WAIT_EST:
                if (control & 0x40) {
                    request(DL_EST_REQ, {});
                } else {
                    established(control);
                    frame(pristack::peer_frame(LAPD_DM, true, 0));  // the board establishes again
                }
                break;
            case LAPD_WAIT_REL:
                established(control);
                request(DL_REL_REQ, {});
                break;
            case LAPD_MULT_FRAME_EST:
                established(control);
                break;
            case LAPD_TIMER_REC:
                established(control);
                if (control & 0x30) {  // an I frame the far end leaves unacknowledged: T200
                    request(DL_DATA_REQ, {0x08, 0x02, 0x81, 0x30, 0x75});
                    pass();
                    age(PRI_TimerLimit[TID_T200]);
                } else {  // an idle link: T203
                    age(PRI_TimerLimit[TID_T203]);
                }
                break;
        }
        const uint8_t want = static_cast<uint8_t>(LAPD_TEI_ASS + (control >> 1 & 7) % 5);
        if (G_lapd_state.load() != want)
            fail("the start did not reach state " + std::to_string(want) + " (" +
                 std::to_string(G_lapd_state.load()) + ")");
    }

    // ------------------------------------------------------------ the steps

    void step(Input& in) {
        const uint8_t op = in.byte() % 7;
        switch (op) {
            case 0: {
                const uint8_t t = in.byte();
                const uint8_t nr = in.byte(), ns = in.byte();
                const Bytes info = in.bytes(in.byte());
                frame(pristack::peer_frame(t & 0x0F, (t & 0x10) != 0, (t >> 5) & 1, nr, ns, info,
                                           (t & 0x40) ? LAPD_SAPI_ME : LAPD_SAPI_CC,
                                           (t & 0x80) ? LAPD_TEI_GROUP : G_lapd_tei));
                break;
            }
            case 1:
                frame(in.bytes(in.byte()));
                break;
            case 2: {
                // The driver's record always has its three head octets.
                Bytes r = in.bytes(3);
                if (r.size() < 3) break;
                const Bytes f = in.bytes(in.byte());
                r.insert(r.end(), f.begin(), f.end());
                record(r);
                break;
            }
            case 3: {
                static constexpr uint8_t kPrim[] = {DL_EST_REQ, DL_REL_REQ, DL_DATA_REQ, DL_UDATA_REQ};
                const uint8_t p = in.byte();
                const uint8_t primitive = (p & 4) ? in.byte() : kPrim[p & 3];
                request(primitive, in.bytes(in.byte()));
                break;
            }
            case 4:
                RBUF_Put4(&G_l1_to_l2_queue, 0, (in.byte() & 1) ? PH_DI : PH_AI, 0, 0);
                pass();
                break;
            case 5:
                age(in.byte() * 8u);
                break;
            default:
                for (int i = in.byte() % 4; i >= 0; --i) pass();
                break;
        }
    }
};

std::string run(const uint8_t* data, size_t size, uint8_t fill) {
    Input in{data, size};
    const uint8_t control = in.byte();
    pristack::reset(control & 1);
    Run r(fill);
    r.check();
    r.start(control);
    while (in.more()) r.step(in);
    return r.out;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    pristack::init("lapd");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    if (run(data, size, 0x00) != run(data, size, 0xFF)) fail("LAPD read past the end of a driver record");
    return 0;
}
