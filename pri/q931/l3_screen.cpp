// Screening of every received Q.931 message before a state handler sees it:
// protocol discriminator, call reference, the call it belongs to, the IEs,
// and for an incoming SETUP the channel of the new call. The steps run in
// the order of kScreenSteps; each either decides the result or passes on.
#include <algorithm>

#include "mplink/mplink.h"
#include "pri/pri_threads.h"
#include "pri/q931/l3.h"
#include "pri/q931/l3_texts.h"
#include "runtime/board.h"
#include "runtime/trace.h"

namespace {

// Decides which channel a received message belongs to, or that it needs no further handling.
// LAYER3_ScreenRxMsg unpacks the header into a Screen and runs the step table until a step returns
// true; the result is then a channel number, L3_GLOBAL_CR or L3_CONSUMED. Messages other than
// SETUP are settled by the call reference lookup at the latest. A SETUP goes on through steps that
// hand the IE offset, octet 3 and channel to one another, so their order matters. Replies that
// belong to no channel go out on the shared scratch record.
int stamp() {
    return static_cast<int>(sys_tick.load());
}

// The nation code that relaxes the IE rules.
constexpr uint16_t kNationLaxIes = 0x86FF;
bool lax_ies() {
    return nation_code.load() == kNationLaxIes;
}

// IE identifiers accepted by the IE check.
constexpr uint8_t kAcceptedIes[] = {
    0x00, 0x04, 0x08, 0x10, 0x14, 0x18, 0x1A, 0x1C, 0x1E, 0x20, 0x27, 0x28, 0x29, 0x2C, 0x30,
    0x31, 0x33, 0x34, 0x36, 0x38, 0x39, 0x40, 0x42, 0x43, 0x44, 0x45, 0x46, 0x47, 0x4A, 0x4C,
    0x4D, 0x6C, 0x6D, 0x70, 0x71, 0x74, 0x78, 0x79, 0x7C, 0x7D, 0x7E, 0x7F, 0xA0, 0xA1,
};
bool accepted(uint8_t id) {
    return std::find(std::begin(kAcceptedIes), std::end(kAcceptedIes), id) != std::end(kAcceptedIes);
}

// What the steps share about the message in hand.
struct Screen {
    // Not const: the SETUP steps may append a channel identification IE or rewrite its last octet
    // in the caller's buffer.
    PrimMsg& msg;
    int result = L3_CONSUMED;
    uint8_t cr_high = 0;  // without the flag
    uint8_t cr_low = 0;
    bool flag = false;
    uint8_t type = 0;
    // SETUP
    int chid = -1;       // offset of the channel identification IE
    uint8_t octet3 = 0;  // its first contents octet
    uint8_t channel = 0;
};

// A step returns true when it has decided the result.
using Step = bool (*)(Screen&);

// The length is compared with 2 because step_cr_length lets no other through. The state is not
// compared, so the scratch record can be matched too, although it is in L3_NULL.
bool same_call(const CallRec& rec, const Screen& s, uint8_t direction) {
    return rec.cr_len == 2 && rec.cr_high == s.cr_high && rec.cr_low == s.cr_low &&
           rec.direction == direction;
}

// The scratch record takes the received call reference for a reply.
CallRec& scratch(const Screen& s, uint8_t direction) {
    // The reference stays here after the reply until the next use; step_setup_channel_busy relies
    // on that to spot a repeated SETUP.
    CallRec& rec = G_call_rec[L3_SCRATCH];
    rec.state = L3_NULL;
    rec.direction = direction;
    rec.cr_len = s.msg.data[L3_OFF_CR_LEN];
    rec.cr_high = s.cr_high;
    rec.cr_low = s.cr_low;
    return rec;
}

// RELEASE COMPLETE with a cause for a refused SETUP, on the scratch record.
bool refuse(Screen& s, uint8_t cause) {
    // Incoming, because a SETUP with the flag set was dropped before any step that can refuse.
    CallRec& rec = scratch(s, L3_DIR_INCOMING);
    PrimMsg& out = LAYER3_ReqBuf();
    LAYER3_PutCause(out, cause);
    LAYER3_SendMsg(L3_SCRATCH, rec, out, MT_RELEASE_COMPLETE);
    s.result = L3_CONSUMED;
    return true;
}

bool consumed(Screen& s) {
    s.result = L3_CONSUMED;
    return true;
}

// ---------------------------------------------------------------- every message

bool step_protocol_discriminator(Screen& s) {
    // The right discriminator makes this false and passes the message on; any other drops it
    // without an answer.
    return s.msg.data[L3_OFF_PD] != Q931_PD && consumed(s);
}

bool step_cr_length(Screen& s) {
    // The type was read at a fixed offset that holds only for a two-octet reference. With a length
    // of 1 it would sit one octet earlier, so no step may use the type before this check.
    const uint8_t len = s.msg.data[L3_OFF_CR_LEN];
    if (len == 2) return false;
    trace_l3(l3txt::kWrongCrLen, stamp(), len);
    return consumed(s);
}

bool step_global_cr(Screen& s) {
    // The flag is already masked out, so the octets 0x80 0x00 count as global just like 0x00 0x00.
    if (s.cr_high != 0 || s.cr_low != 0) return false;
    s.result = L3_GLOBAL_CR;
    return true;
}

// A message of an existing call; the IEs of a known call checked.
bool step_call_of_message(Screen& s) {
    // A SETUP may start a new call and goes on to its own steps; for every other type this step
    // decides the result.
    if (s.type == MT_SETUP) return false;
    const int ch = LAYER3_FindChanByCr(0, 2, s.cr_high, s.cr_low, s.flag);
    if (ch < 0) {
        // Filled before the type is looked at, so the scratch record takes the unmatched reference
        // even when no reply follows.
        CallRec& rec = scratch(s, s.flag ? L3_DIR_OUTGOING : L3_DIR_INCOMING);
        if (s.type == MT_RELEASE_COMPLETE) return consumed(s);
        if (s.type == MT_STATUS) {
            const int off = LAYER3_FindIe(s.msg, IE_CALL_STATE);
            const int peer = LAYER3_IeOctet(s.msg, off, 0);
            // State 0 agrees with having no call here, and a STATUS without the IE tells nothing,
            // so both are dropped. A peer reporting, say, 10 still holds a call and is sent
            // RELEASE COMPLETE to end it.
            if (peer >= 0 && (peer & 0x3F) != 0) {
                PrimMsg& out = LAYER3_ReqBuf();
                LAYER3_PutCauseDiag(out, CAUSE_NOT_COMPATIBLE, MT_STATUS);
                LAYER3_SendMsg(L3_SCRATCH, rec, out, MT_RELEASE_COMPLETE);
            }
            return consumed(s);
        }
        LAYER3_UnexpectedMsg(L3_SCRATCH, rec);
        return consumed(s);
    }
    const uint8_t channel = static_cast<uint8_t>(ch);
    // Set before the IE check, so the message reaches the channel's handler even when an IE is
    // rejected.
    s.result = channel;
    if (LAYER3_CheckIes(s.msg) == 0) return true;
    // The answer is built apart: the state handler serves the message as
    // the peer sent it, told which answer went out (G_l3_ie_answer).
    CallRec& rec = G_call_rec[channel];
    const auto answer = [&](const char* trace, uint8_t type) {
        trace_l3(trace, stamp(), channel, rec.cr_high, rec.cr_low);
        PrimMsg& out = LAYER3_ReqBuf();
        LAYER3_PutCause(out, CAUSE_IE_NOT_IMPLEMENTED);
        if (type == MT_STATUS) LAYER3_PutCallState(out, rec.state);
        LAYER3_SendMsg(channel, rec, out, type);
        G_l3_ie_answer = type;
    };
    // The answer to a clearing message is the next step of clearing, with the cause added; other
    // messages get a STATUS and the call goes on.
    switch (s.type) {
        case MT_RELEASE:
            answer(l3txt::kInvalidIeRel, MT_RELEASE_COMPLETE);
            break;
        case MT_DISCONNECT:
            answer(l3txt::kInvalidIeDisc, MT_RELEASE);
            break;
        case MT_RELEASE_COMPLETE:
            break;  // no answer
        default:
            answer(l3txt::kInvalidIeMsg, MT_STATUS);
            break;
    }
    return true;
}

// ---------------------------------------------------------------- SETUP

bool step_setup_cr_flag(Screen& s) {
    // The side that chose the reference sends it with the flag clear, so a new call cannot arrive
    // with it set.
    if (!s.flag) return false;
    trace_l3(l3txt::kWrongCrFlag, stamp());
    return consumed(s);
}

bool step_setup_bearer_capability(Screen& s) {
    // Missing bearer capability is refused only under the lax nation code; otherwise the SETUP
    // passes on.
    if (!lax_ies() || LAYER3_FindIe(s.msg, IE_BEARER_CAP) >= 0) return false;
    trace_l3(l3txt::kNoBearer, stamp());
    return refuse(s, CAUSE_MANDATORY_IE_MISSING);
}

bool step_setup_channel_ie_present(Screen& s) {
    if (LAYER3_FindIe(s.msg, IE_CHANNEL_ID) >= 0) return false;
    // The user side does not pick a channel for the peer and refuses; the network side chooses an
    // idle one and writes the IE itself.
    if (PRI_IsUserSide()) {
        trace_l3(l3txt::kNoChInfo, stamp());
        return refuse(s, CAUSE_MANDATORY_IE_MISSING);
    }
    const uint8_t idle = LAYER3_FindIdleChan();
    if (idle == 0) {
        trace_l3(l3txt::kAllBusyNoIe, stamp());
        return refuse(s, CAUSE_USER_BUSY);
    }
    // The appended IE must fit the record; a SETUP too long for it is
    // refused as one without the IE.
    constexpr int kChid = 5;
    // A length of PRIM_DATA_MAX - 5 still fits exactly; one octet more is refused.
    if (std::min<int>(s.msg.length, PRIM_DATA_MAX) + kChid > PRIM_DATA_MAX) {
        trace_l3(l3txt::kNoChInfo, stamp());
        return refuse(s, CAUSE_MANDATORY_IE_MISSING);
    }
    trace_l3(l3txt::kIdleForNoIe, stamp(), idle);
    // The IE is written as if the peer had sent it, so the following steps need no special case.
    // The 0x80 marks the last octet: slot 5 becomes 0x85.
    uint8_t* at = s.msg.data + s.msg.length;
    at[0] = IE_CHANNEL_ID;
    at[1] = 3;
    at[2] = CHID_OCTET3_PRI_EXCLUSIVE;
    at[3] = CHID_OCTET32_B_UNITS;
    at[4] = static_cast<uint8_t>(0x80 | LAYER3_ChanToSlot(idle));
    s.msg.length = static_cast<uint16_t>(s.msg.length + kChid);
    return false;
}

bool step_setup_ies(Screen& s) {
    if (LAYER3_CheckIes(s.msg) == 0) {
        // The offset counts from the end of the header. It is taken only now because the step
        // before may have just appended the IE.
        s.chid = LAYER3_FindIe(s.msg, IE_CHANNEL_ID);
        return false;
    }
    trace_l3(l3txt::kInvalidIeSetup, stamp());
    return refuse(s, lax_ies() ? CAUSE_MANDATORY_IE_MISSING : CAUSE_IE_NOT_IMPLEMENTED);
}

bool step_setup_channel_octet3(Screen& s) {
    // A negative value means the octet is not there; it must be ruled out before the cast below.
    const int octet3 = LAYER3_IeOctet(s.msg, s.chid, 0);
    if (octet3 >= 0 && (octet3 & CHID_D_CHANNEL)) {
        trace_l3(l3txt::kInvalidDch, stamp());
        return refuse(s, CAUSE_MANDATORY_IE_MISSING);
    }
    // An IE without contents names no channel either.
    if (octet3 < 0 || (octet3 & CHID_SELECTION) == 0) {
        trace_l3(l3txt::kInvalidNoCh, stamp());
        return refuse(s, CAUSE_MANDATORY_IE_MISSING);
    }
    s.octet3 = static_cast<uint8_t>(octet3);
    return false;
}

bool step_setup_channel_number(Screen& s) {
    // The length is at least 1, since octet 3 was read, so the index cannot go negative. Where
    // several channel octets follow, the last one counts; 0x85 gives slot 5.
    const int last = LAYER3_IeOctet(s.msg, s.chid, LAYER3_IeLen(s.msg, s.chid) - 1);
    const uint8_t slot = static_cast<uint8_t>(last & 0x7F);
    s.channel = LAYER3_SlotToChan(slot);
    if (s.channel != 255) return false;
    trace_l3(l3txt::kWrongChNo, stamp(), slot);
    return refuse(s, CAUSE_CHANNEL_UNACCEPTABLE);
}

bool step_setup_channel_busy(Screen& s) {
    const CallRec& rec = G_call_rec[s.channel];
    const uint8_t state = rec.state;
    // An idle channel needs nothing more, and one in L3_CALL_PRESENT is left to
    // step_setup_channel_offered.
    if (state == L3_NULL || state == L3_CALL_PRESENT) return false;
    if (s.octet3 & CHID_EXCLUSIVE) {
        // The same reference on the same channel is a repeat of the SETUP that began this call;
        // refusing it would send a RELEASE COMPLETE for a live call.
        if (same_call(rec, s, L3_DIR_INCOMING)) {
            trace_l3(l3txt::kInUseNothing, stamp(), s.channel, s.cr_high, s.cr_low, state);
            return consumed(s);
        }
        trace_l3(l3txt::kInUse3, stamp(), s.channel, rec.cr_high, rec.cr_low, state);
        return refuse(s, CAUSE_USER_BUSY);
    }
    const uint8_t idle = LAYER3_FindIdleChan();
    if (idle == 0) {
        // The scratch record still holds the reference last put there, so a repeat of a SETUP just
        // refused is not answered twice.
        if (same_call(G_call_rec[L3_SCRATCH], s, L3_DIR_INCOMING)) {
            trace_l3(l3txt::kAllBusyNothing, stamp());
            return consumed(s);
        }
        trace_l3(l3txt::kAllBusyPreferred, stamp());
        return refuse(s, CAUSE_USER_BUSY);
    }
    // The IE is whole (the IE check passed): its last octet lies inside it.
    const int len = LAYER3_IeLen(s.msg, s.chid);
    // The header and chid lead to the IE, 2 skips its identifier and length, and len - 1 reaches
    // the last octet: with len 3 that is 4 octets past the identifier. The message then names the
    // channel the call really gets.
    s.msg.data[L3_HDR_LEN + s.chid + 2 + len - 1] = static_cast<uint8_t>(0x80 | LAYER3_ChanToSlot(idle));
    trace_l3(l3txt::kIdleForPreferred, stamp(), idle);
    s.channel = idle;
    return false;
}

bool step_setup_channel_offered(Screen& s) {
    const CallRec& rec = G_call_rec[s.channel];
    // After a move in the busy step the channel is idle, so this step passes it straight on.
    if (rec.state != L3_CALL_PRESENT) return false;
    if (same_call(rec, s, L3_DIR_INCOMING)) {
        trace_l3(l3txt::kSameCall, stamp(), s.channel, s.cr_high, s.cr_low, rec.state.load());
        return consumed(s);
    }
    // Exclusive binds the call to a channel only if one was named; with "any channel" another idle
    // one may still be taken.
    if ((s.octet3 & CHID_EXCLUSIVE) && (s.octet3 & CHID_SELECTION) != CHID_ANY_CHANNEL) {
        trace_l3(l3txt::kInUseOffered, stamp(), s.channel, rec.state.load());
        return refuse(s, CAUSE_USER_BUSY);
    }
    const uint8_t idle = LAYER3_FindIdleChan();
    if (idle == 0) {
        trace_l3(l3txt::kAllBusyOffered, stamp());
        return refuse(s, CAUSE_USER_BUSY);
    }
    s.channel = idle;
    return false;
}

bool step_setup_take_channel(Screen& s) {
    // The steps before leave only a channel in L3_NULL here. The state is not changed, so until it
    // is, LAYER3_FindChanByCr does not find the call and LAYER3_FindIdleChan can still return this
    // channel.
    CallRec& rec = G_call_rec[s.channel];
    rec.cr_len = 2;
    rec.cr_high = s.cr_high;
    rec.cr_low = s.cr_low;
    s.result = s.channel;
    return true;
}

struct ScreenStep {
    const char* name;
    Step run;
    // Rows with this set must stay together at the end: for other messages the loop stops at the
    // first of them and would miss a general step placed behind.
    bool setup_only;
};

constexpr ScreenStep kScreenSteps[] = {
    {"protocol discriminator", step_protocol_discriminator, false},
    {"call reference length", step_cr_length, false},
    {"global call reference", step_global_cr, false},
    {"call of the message", step_call_of_message, false},
    {"SETUP call reference flag", step_setup_cr_flag, true},
    {"SETUP bearer capability", step_setup_bearer_capability, true},
    {"SETUP channel identification", step_setup_channel_ie_present, true},
    {"SETUP IE check", step_setup_ies, true},
    {"SETUP channel octet 3", step_setup_channel_octet3, true},
    {"SETUP channel number", step_setup_channel_number, true},
    {"SETUP channel busy", step_setup_channel_busy, true},
    {"SETUP channel offered", step_setup_channel_offered, true},
    {"SETUP channel taken", step_setup_take_channel, true},
};

}  // namespace

const char* LAYER3_ScreenStepName(size_t i) {
    // An index past the end gives nullptr, so a caller can count up from 0 until it gets that.
    return i < std::size(kScreenSteps) ? kScreenSteps[i].name : nullptr;
}

// Holds the type of the answer sent for a bad IE in a known call, or 0 if there was none. It is
// reset for each message, so it must be read before the next one is screened.
uint8_t G_l3_ie_answer = 0;

int LAYER3_ScreenRxMsg(uint8_t line, PrimMsg& msg) {
    G_l3_ie_answer = 0;
    // Anything shorter than the header is dropped before the fixed offsets below are read, and an
    // overlong length counts as PRIM_DATA_MAX.
    if (line != 0 || std::min<int>(msg.length, PRIM_DATA_MAX) < L3_HDR_LEN) return L3_CONSUMED;
    Screen s{msg};
    // The top bit is the flag and not part of the value: 0x81 gives a high octet of 1 with the
    // flag set.
    s.cr_high = msg.data[L3_OFF_CR_HIGH] & 0x7F;
    s.cr_low = msg.data[L3_OFF_CR_LOW];
    s.flag = (msg.data[L3_OFF_CR_HIGH] & L3_CR_FLAG) != 0;
    s.type = msg.data[L3_OFF_TYPE];
    for (const ScreenStep& step : kScreenSteps) {
        if (step.setup_only && s.type != MT_SETUP) break;
        if (step.run(s)) return s.result;
    }
    return L3_CONSUMED;
}

int LAYER3_FindChanByCr(uint8_t line, uint8_t cr_len, uint8_t cr_high, uint8_t cr_low, bool flag) {
    if (line != 0) return -1;
    // The flag is set in messages from the side that did not choose the
    // value: those belong to this side's own calls.
    const uint8_t direction = flag ? L3_DIR_OUTGOING : L3_DIR_INCOMING;
    for (uint8_t ch = 1; ch <= L3_CHANNELS; ++ch) {
        const CallRec& rec = G_call_rec[ch];
        // Cleared records keep their old length and direction, so the state test is what keeps a
        // finished call from matching.
        if (rec.state != L3_NULL && rec.cr_len == cr_len && rec.cr_high == cr_high && rec.cr_low == cr_low &&
            rec.direction == direction)
            return ch;
    }
    return -1;
}

int LAYER3_CheckIes(const PrimMsg& msg) {
    const bool lax = lax_ies();
    const int n = LAYER3_IeArea(msg);
    const uint8_t* a = msg.data + L3_HDR_LEN;
    // A message without IEs never enters the loop and passes.
    for (int off = 0; off < n; off = LAYER3_NextIe(msg, off)) {
        const uint8_t id = a[off];
        // With the top bit set the IE is a single octet without a length, so there is nothing to
        // test for completeness.
        if (id & 0x80) {
            // 0x80 to 0x8F pass only under the lax rules. Above that 0x9x, 0xBx, 0xDx and the
            // listed 0xA0 and 0xA1 pass, while 0xC0, for one, needs the lax rules.
            if (id <= 0x8F) {
                if (!lax) return -1;
            } else if (!((id >= 0x90 && id <= 0x9F) || (id >= 0xB0 && id <= 0xBF) ||
                         (id >= 0xD0 && id <= 0xDF) || accepted(id) || lax)) {
                return -1;
            }
            continue;
        }
        // Tested before the identifier, so an IE running past the message fails under the lax
        // rules too.
        if (!LAYER3_IeWhole(msg, off)) return -1;
        // The lax rules admit unlisted identifiers from 0x10 up: 0x15 passes with them, 0x05 fails
        // either way.
        if (!accepted(id) && !(lax && id >= 0x10)) return -1;
    }
    return 0;
}

// Returns the lowest idle channel, or 0 for none, which is no channel number. Nothing is reserved:
// two calls in a row give the same channel until its state changes.
uint8_t LAYER3_FindIdleChan() {
    for (uint8_t ch = 1; ch <= L3_CHANNELS; ++ch)
        if (G_call_rec[ch].state == L3_NULL) return ch;
    return 0;
}
