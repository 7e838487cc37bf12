// Group management: a controlling node finds boards of a kind, claims one,
// releases it and asks who holds it. The board answers requests meant for it
// and passes group answers on to its application. Runs on the receive thread.
#include <algorithm>
#include <cstring>

#include "transport/pt_internal.h"

namespace {

// Answers group requests against the ownership kept in g_ptState and sends group payloads of
// either direction. ptGroupDispatch reads the header elements, tests with ptGroupMatch whether the
// board is meant, and compares the request with the stored claim through is_owner. The reply
// header comes from stored_ownership() or request_values(), and answer() builds it and hands it to
// ptGroupSend. Whether ownership changes before or after the reply is built decides which values
// the requester sees.
constexpr uint8_t kZeroMac[6] = {};

// Only the claim and the owner's address count. A request with a different owner value or tag
// still comes from the owner and may replace both through a new claim.
bool is_owner(const PT_GROUP_HDR& h) {
    return h.claim == g_ptState.claim && h.owner_ip == g_ptState.owner_ip;
}

// The board's identity in 50-52, the given ownership values in 49 and 53-55.
PT_GROUP_HDR answer_hdr(uint16_t claim, uint16_t owner, const uint8_t* tag, uint32_t owner_ip) {
    PT_GROUP_HDR a{};
    a.claim = claim;
    a.group_id = PT_GROUP_ID;
    std::memcpy(a.mac, g_ptState.group_mac, 6);
    a.ip = g_ptState.own_ip;
    a.owner = owner;
    std::memcpy(a.tag, tag, 6);
    a.owner_ip = owner_ip;
    return a;
}

PT_GROUP_HDR stored_ownership() {
    return answer_hdr(g_ptState.claim, g_ptState.owner, g_ptState.owner_tag, g_ptState.owner_ip);
}

// Used for refusals: the requester gets its own values back, not those of the present holder.
PT_GROUP_HDR request_values(const PT_GROUP_HDR& h) {
    return answer_hdr(h.claim, h.owner, h.tag, h.owner_ip);
}

// A unicast answer goes back where the request came from (address and port),
// never to a third address named in element 55; otherwise to the group.
int answer(const PT_RX_SLOT* s, uint8_t req_code, bool unicast, const PT_GROUP_HDR& a, bool granted) {
    uint8_t buf[64];
    // The payload takes 45 of the 64 bytes: 2 for protocol and code, 40 for the seven header
    // elements and 3 for the result.
    const int n = ptGroupBuild(buf, ptGroupAnswerCode(req_code), a, false, granted);
    if (unicast) return ptGroupSend(buf, static_cast<uint16_t>(n), ptSlotSrcIp(s), ptSlotSrcPort(s), 0);
    return ptGroupSend(buf, static_cast<uint16_t>(n), PT_MCAST_GROUP, PT_MCAST_PORT, 0);
}

}  // namespace

// With exact set, address, MAC and group id must all be equal, and zero is no wildcard. Otherwise
// a zero field matches any board, and a group id can match in parts.
int ptGroupMatch(const PT_GROUP_HDR& h, bool exact) {
    const uint32_t ip = g_ptState.own_ip;
    const uint8_t* mac = g_ptState.group_mac;
    if (exact) return h.ip == ip && std::memcmp(h.mac, mac, 6) == 0 && h.group_id == PT_GROUP_ID;
    if (h.ip != 0 && h.ip != ip) return 0;
    if (std::memcmp(h.mac, kZeroMac, 6) != 0 && std::memcmp(h.mac, mac, 6) != 0) return 0;
    if (h.group_id == 0 || h.group_id == PT_GROUP_ID) return 1;
    const uint8_t kind = h.group_id & 0xFF, hi = h.group_id >> 8;
    if (kind != 0 && kind != (PT_GROUP_ID & 0xFF)) return 0;
    // Bits 2 to 4 of the upper byte are the class mask and bits 0 and 1 the member mask; a zero
    // mask places no limit. Id 0x0400 gives class 1 and member 0 and matches; 0x0200 gives member
    // 2, which lacks bit 0.
    const uint8_t cls = (hi >> 2) & 7, member = hi & 3;
    if (cls != 0 && !(cls & 1)) return 0;        // board's class bit (bit 2 of the byte)
    if (member != 0 && !(member & 1)) return 0;  // board's member bit (bit 0)
    return 1;
}

int ptGroupDispatch(const PT_RX_SLOT* s) {
    const uint8_t* pl = s->pkt.data() + PT_HDR_LEN;
    const size_t n = static_cast<size_t>(s->len) - PT_HDR_LEN;
    if (n < 2 || pl[0] != 2) return -1;
    const uint8_t code = pl[1];
    const uint8_t* list = pl + 2;
    const size_t list_len = n - 2;
    PT_GROUP_HDR h{};
    const int end = ptGroupHdrGet(list, list_len, &h);
    uint8_t want_unicast = 0, l = 0;
    // The search starts behind the header elements. An empty element 17 is found with length 0, so
    // the length is tested too; without a valid one the answer goes to the group.
    if (ptElemGet(list + end, static_cast<uint16_t>(list_len - end), 17, &l, &want_unicast, 1) < 0 || l != 1)
        want_unicast = 0;
    const bool unicast = want_unicast != 0;

    switch (code) {
        case PT_GRP_QUERY: {
            if (!ptGroupMatch(h, false)) return -1;
            const bool granted =
                h.claim == g_ptState.claim && (g_ptState.claim == 0 || h.owner_ip == g_ptState.owner_ip);
            // The claim in the answer is 0 whatever is stored; only the granted flag tells whether
            // the request fits the board's state.
            return answer(s, code, unicast, answer_hdr(0, h.owner, h.tag, h.owner_ip), granted);
        }
        case PT_GRP_CLAIM:
            if (!ptGroupMatch(h, true)) return -1;
            if (g_ptState.claim == 0 || is_owner(h)) {
                // Ownership is set before answering, because stored_ownership() fills the answer
                // from g_ptState.
                ptClaimSet(h.claim);
                ptOwnerSet(h.owner, h.tag, h.owner_ip);
                return answer(s, code, unicast, stored_ownership(), true);
            }
            return answer(s, code, unicast, request_values(h), false);
        case PT_GRP_RELEASE:
            if (!ptGroupMatch(h, true)) return -1;
            if (is_owner(h)) {
                // Here the answer goes first: it has to carry the ownership that is about to be
                // cleared.
                const int r = answer(s, code, unicast, stored_ownership(), true);
                ptClaimSet(0);
                ptOwnerSet(0, nullptr, 0);
                return r;
            }
            return answer(s, code, unicast, request_values(h), false);
        case PT_GRP_SET: {
            if (!ptGroupMatch(h, true) || !is_owner(h)) return -1;
            // Parameter elements 65-69 are not applied: the setting counts as failed.
            const int r = answer(s, code, unicast, stored_ownership(), false);
            ptClaimSet(0);
            ptOwnerSet(0, nullptr, 0);
            return r;
        }
        case PT_GRP_GET:
            // A requester that already names the current claim and owner address gets no answer.
            if (!ptGroupMatch(h, true) || is_owner(h)) return -1;
            return answer(s, code, unicast, stored_ownership(), true);
        case PT_GRP_130:
            return ptGroupMatch(h, true) ? 0 : -1;
        case 20:
        case 36:
        case 40:
        case 68:
        case 72:
        case 136: {
            if (!ptGroupMatch(h, true) || !ptMsgQHasReceiver(PT_MSGQ_OBJ_APP_MAIN)) return -1;
            // The word tells the application whether the packet came by multicast (29) or directly
            // (28). The payload is passed with its protocol and code bytes, cut at 1008 bytes.
            const uint32_t word = (s->pkt[3] & PT_FLAG_GROUP) ? 29 : 28;
            return ptMsgSendPacket(ptRxAppMainQ(), PT_MSGQ_OBJ_PROT_RX, 3, word, nullptr, 0, pl,
                                   static_cast<uint16_t>(std::min<size_t>(n, 1008)));
        }
        default:
            return -1;
    }
}

// The code byte selects the message code and word: the first set goes out as code 2 with word 25
// or 26, the second as code 3 with 33 or 34. ptPktTypeByte knows these pairs, so a new code has to
// join one of the sets or it is refused.
int ptGroupSend(const uint8_t* payload, uint16_t len, uint32_t dest_ip, uint16_t dest_port, int option) {
    if (!payload || len < 2 || payload[0] != 2) return -1;
    // IPv4 multicast addresses start with the bits 1110, which is 0xE in the top four.
    const bool group = (dest_ip >> 28) == 0xE;
    const uint8_t code = payload[1];
    uint8_t mcode = 0;
    uint32_t word = 0;
    switch (code) {
        case 17:
        case 33:
        case 34:
        case 65:
        case 66:
        case 130:
            mcode = 2;
            word = group ? 26 : 25;
            break;
        case 20:
        case 36:
        case 40:
        case 68:
        case 72:
        case 136:
            mcode = 3;
            word = group ? 34 : 33;
            break;
        default:
            return -1;
    }
    uint8_t block[10];
    const int l1 = ptAddrBlockPut(block, dest_ip, dest_port);
    PT_MSG msg;
    if (ptMsgSetHdr(&msg, option ? PT_MSGQ_OBJ_APP_MAIN : PT_MSGQ_OBJ_PROT_RX, mcode,
                    static_cast<uint16_t>(PT_MSG_PACKET_HDR + l1 + len)) != 0)
        return -1;
    if (ptMsgPutPacket(&msg, word, block, static_cast<uint16_t>(l1), payload, len) == 0) return -1;
    // Only a packet to a single receiver asks for reliable delivery.
    const uint8_t flags = static_cast<uint8_t>(PT_FLAG_MGMT | (group ? 0 : PT_FLAG_RELIABLE));
    return ptPktSend(&msg, flags, 0);
}
