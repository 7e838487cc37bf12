// MP messages: building, addressing and posting, and the element lookup.
#include <arpa/inet.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "mplink/mplink.h"
#include "mplink/personality.h"
#include "mplink/texts.h"
#include "platform/byte_order.h"
#include "runtime/board.h"
#include "runtime/dtmf.h"
#include "runtime/ptmsg.h"
#include "runtime/trace.h"
#include "runtime/trace_mask.h"

// Builds messages for the MP, posts them to the protocol transmit queue, and finds elements in
// received lists. A send runs from nSendPort_SUDEX_Msg, which supplies the call ID and the MP
// address, through nSend_SUDEX_Msg and nBuild_SUDEX_Msg to the queue, and is traced last. The
// atomics here decide which elements the builder puts around the caller's data. On the receiving
// side pFindIE locates an element, ie_find measures it, and ie_take copies it out with a length
// check.
std::array<std::atomic<uint32_t>, N_PORTS> g_adwCallID{};
std::atomic<uint8_t> g_bMsgLinkByte{0};
std::atomic<uint8_t> g_bOrblEnabled{0};
std::atomic<uint16_t> g_wOrblGwNo{0};
std::atomic<uint16_t> g_wOrblTblIdx{0};
std::atomic<uint32_t> g_dwGwNoFromMp{0};
std::atomic<uint8_t> g_bEchoCallId{0};
std::atomic<uint8_t> GW_NO{0};

namespace {

void put_raw16(uint8_t* out, uint16_t raw) {
    std::memcpy(out, &raw, 2);
}

}  // namespace

// ---------------------------------------------------------------- elements

const uint8_t* pFindIE(const uint8_t* list, uint8_t id, uint16_t len) {
    if (!list) return nullptr;
    // Steps from element to element, so a value octet that equals id is not mistaken for an
    // element. In 01 02 AA BB 85 04 01 07 the search for 04 visits offsets 0, 4 and 5. The first
    // of several equal ids wins.
    uint16_t off = 0;
    while (off < len) {
        if (list[off] == id) return list + off;
        // An id with bit 7 set is a single octet without length or value.
        if (list[off] & 0x80) {
            off = static_cast<uint16_t>(off + 1);
        } else {
            // The length octet itself lies outside the list, so there is no next element to step
            // to.
            if (len - off < 2) return nullptr;
            off = static_cast<uint16_t>(off + 2 + list[off + 1]);
        }
    }
    return nullptr;
}

SudexIe ie_find(const uint8_t* list, uint16_t len, uint8_t id) {
    SudexIe ie;
    const uint8_t* e = pFindIE(list, id, len);
    if (!e) return ie;
    ie.id = id;
    ie.present = true;
    const uint16_t off = static_cast<uint16_t>(e - list);
    if (id & 0x80) return ie;  // single octet: no length, no value
    // ie.len is 1 with avail 0 so that the element still counts as present but too short; ie_take
    // refuses any read of one octet or more.
    if (len - off < 2) {
        // The id is the list's last byte: a value of nothing, cut short.
        ie.len = 1;
        ie.avail = 0;
        ie.value = e + 1;
        return ie;
    }
    ie.len = e[1];
    ie.value = e + 2;
    const uint16_t room = static_cast<uint16_t>(len - off - 2);
    // len keeps what the element claims and avail what the list really holds. For 04 06 01 02 that
    // is len 6 and avail 2, and readers must stay within avail.
    ie.avail = ie.len <= room ? ie.len : room;
    return ie;
}

// Copies the first size octets as they stand, without changing byte order. A longer value is
// accepted; a shorter one is traced and leaves dst untouched, so defaults set by the caller
// survive.
bool ie_take(const SudexIe& ie, void* dst, size_t size) {
    if (!ie.present) return false;
    if (ie.avail < size) {
        trace_cat(TRACE_CAT_SUDEX1, mptxt::kIeShort, ie.id, static_cast<unsigned>(ie.avail),
                  static_cast<unsigned>(size));
        return false;
    }
    std::memcpy(dst, ie.value, size);
    return true;
}

void ie_walk_truncated(uint8_t id, uint16_t offset, uint16_t len) {
    trace_cat(TRACE_CAT_SUDEX1, mptxt::kIeTruncated, id, static_cast<unsigned>(offset),
              static_cast<unsigned>(len));
}

// ---------------------------------------------------------------- addresses

IpText ip_text(uint32_t net_order_addr) {
    IpText t{};
    uint8_t b[4];
    // Copying the octets out keeps network order on any host: the value holding 0A 01 01 13
    // becomes 10.1.1.19.
    std::memcpy(b, &net_order_addr, 4);
    std::snprintf(t.s, sizeof t.s, "%d.%d.%d.%d", b[0], b[1], b[2], b[3]);
    return t;
}

size_t COM_HexToStr(const uint8_t* data, size_t n, char* out, size_t out_size) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    if (out_size == 0) return 0;
    // Each octet takes two characters and one is kept for the terminator: out_size 7 has room for
    // 3 octets. The result counts octets converted, not characters.
    n = std::min(n, (out_size - 1) / 2);  // what the text has room for
    for (size_t i = 0; i < n; ++i) {
        out[2 * i] = kHex[data[i] >> 4];
        out[2 * i + 1] = kHex[data[i] & 0x0F];
    }
    out[2 * n] = '\0';
    return n;
}

// Writes tag, length and value triples and returns the octets used: 10, or 18 with the MAC
// address, so block needs room for 18.
int nMakeDestAddr(uint8_t* block, const char* dest, uint16_t port) {
    // inet_addr: an invalid text gives the all-ones address.
    const uint32_t net = dest ? inet_addr(dest) : INADDR_NONE;
    const uint32_t host = ntohl(net);
    int i = 0;
    block[i++] = 2;
    block[i++] = 4;
    for (int k = 0; k < 4; ++k) block[i++] = static_cast<uint8_t>(host >> (8 * k));
    block[i++] = 7;
    block[i++] = 2;
    block[i++] = static_cast<uint8_t>(port & 0xFF);
    block[i++] = static_cast<uint8_t>(port >> 8);
    // The MP's MAC address is added only when it is known and the destination is not the router.
    if (g_bTEVPMacKnown.load() && net != g_dwRouterIpAddr.load()) {
        block[i++] = 1;
        block[i++] = 6;
        TEVPMacBytes(block + i);
        i += 6;
    }
    return i;
}

// ---------------------------------------------------------------- building and sending

size_t nBuild_SUDEX_Msg(uint32_t call_id, uint8_t code, int n, const uint8_t* data, uint8_t* out,
                        size_t cap) {
    // The flags are read once into locals, because other threads may change them. The size worked
    // out here and the elements written below must rest on the same values.
    const uint8_t orbl = g_bOrblEnabled.load();
    const uint32_t gw_from_mp = g_dwGwNoFromMp.load();
    const bool echo = g_bEchoCallId.load() != 0;
    if (n < 0 || !data) n = 0;
    size_t prefix = 0;
    if (orbl)
        prefix = (code == REGISTER_EVT || code == STATUS_EVT) ? 8 : 4;
    else if (gw_from_mp != 0)
        prefix = 4;
    const size_t suffix = echo ? 6 : 0;
    const size_t payload = prefix + static_cast<size_t>(n) + suffix;
    const size_t size = SUDEX_HDR_SIZE + payload;
    // Nothing has been written to out when 0 is returned. The second test keeps the payload within
    // its 16-bit length field.
    if (size > cap || payload > 0xFFFF) return 0;

    std::memset(out, 0, size);
    std::memcpy(out, &call_id, 4);
    out[4] = g_bMsgLinkByte.load();
    out[5] = 2;
    out[6] = code;
    // The length covers the payload without the header, high octet first. An ORBL registration
    // with 10 octets of data and the echo element has 8 + 10 + 6 = 24, written as 00 18.
    out[7] = static_cast<uint8_t>(payload >> 8);
    out[8] = static_cast<uint8_t>(payload & 0xFF);

    uint8_t* p = out + SUDEX_HDR_SIZE;
    if (orbl) {
        if (code == REGISTER_EVT) {
            trace_print("%s", mptxt::kTxRegisterOrbl);
            p[0] = QRS_IE_GW_NO;
            p[1] = 2;
            // The registration carries the one-octet GW_NO behind a zero octet; the other ORBL
            // messages copy the 16-bit g_wOrblGwNo in host byte order.
            p[2] = 0x00;
            p[3] = GW_NO.load();
            p[4] = QRS_IE_ORBL_TBL_IDX;
            p[5] = 2;
            put_raw16(p + 6, g_wOrblTblIdx.load());
        } else {
            trace_print("%s", mptxt::kTxOtherOrbl);
            p[0] = QRS_IE_GW_NO;
            p[1] = 2;
            put_raw16(p + 2, g_wOrblGwNo.load());
            if (code == STATUS_EVT) {
                p[4] = QRS_IE_ORBL_TBL_IDX;
                p[5] = 2;
                put_raw16(p + 6, g_wOrblTblIdx.load());
            }
        }
    } else if (gw_from_mp != 0) {
        p[0] = QRS_IE_GW_NO;
        p[1] = 2;
        // Takes the first two octets of the value in memory, which on a little-endian host are its
        // low half.
        std::memcpy(p + 2, &gw_from_mp, 2);
    }
    p += prefix;
    if (n > 0) {
        std::memcpy(p, data, static_cast<size_t>(n));
        p += n;
    }
    if (echo) {
        p[0] = QRS_IE_LINKEDSTN_START;
        p[1] = 4;
        std::memcpy(p + 2, &call_id, 4);
    }
    return size;
}

namespace {

void trace_send(const uint8_t* msg, size_t size, uint8_t code, int n, const char* dest) {
    const bool pri = brd_pri_flag == 1;
    int cat = TRACE_CAT_SUDEX2;
    const char* fmt = pri ? mptxt::kSendPri : mptxt::kSendR2;
    if (code == BCH_DATA_EVT) {
        // Only PRI boards trace B-channel data.
        if (!pri) return;
        cat = TRACE_CAT_BCH;
        fmt = mptxt::kSendPriBch;
    }
    if (trace_enabled(cat)) {
        const uint32_t id0 = g_adwCallID[0].load();
        uint8_t b0[4];
        std::memcpy(b0, &id0, 4);
        // The port is worked out as the distance from port 0's call ID, both read high octet
        // first: 00 00 01 05 against 00 00 01 00 gives 5. It is right as long as the IDs run on
        // from port to port.
        const int port = static_cast<int>(be32(msg) - be32(b0));
        char hex[2 * SUDEX_MSG_MAX + 1];
        COM_HexToStr(msg, size, hex, sizeof hex);
        trace_cat(cat, fmt, static_cast<int>(sys_tick.load()), port, code, n, dest ? dest : "");
        trace_cat(cat, mptxt::kHexLine, hex);
    }
    // Runs whether or not the category above is enabled. The call trace starts at the code octet,
    // offset 6.
    if (pri && code >= 0xA0 && code <= 0xB9)
        mp_personality().pri.trace_call_msg(msg + 6, static_cast<int>(size - 6), 0);
}

}  // namespace

void nSend_SUDEX_Msg(uint32_t call_id, uint8_t code, int n, const uint8_t* data, const char* dest) {
    uint8_t msg[SUDEX_MSG_MAX];
    const size_t size = nBuild_SUDEX_Msg(call_id, code, n, data, msg, sizeof msg);
    if (size == 0) {
        trace_cat(TRACE_CAT_SUDEX2, mptxt::kSendTooBig, code, n);
        return;
    }
    const PT_MSGQ_ID q = g_atAppMainMsgQIDs[PT_MSGQ_OBJ_PROT_TX];
    // A registration without a destination goes out by multicast, as the MP's address may not be
    // known yet. Any other message without one is addressed to the all-ones address by
    // nMakeDestAddr.
    if (code == REGISTER_EVT && dest == nullptr) {
        ptMsgSendMcastPacket(q, PT_MSGQ_OBJ_APP_MAIN, msg, static_cast<uint16_t>(size));
    } else {
        uint8_t block[18];
        const int bl = nMakeDestAddr(block, dest, SUDEX_UDP_PORT);
        // PT_CLS_TX_DATA, word 1: a reliable unicast packet.
        ptMsgSendPacket(q, PT_MSGQ_OBJ_APP_MAIN, 5, 1, block, static_cast<uint16_t>(bl), msg,
                        static_cast<uint16_t>(size));
    }
    trace_send(msg, size, code, n, dest);
}

void nSendPort_SUDEX_Msg(uint8_t port, uint8_t code, int n, const uint8_t* data) {
    if (port >= N_PORTS) return;
    // The text lives in this local until the send has returned; dest.s points into it.
    const IpText dest = TEVPIpAddrText();
    nSend_SUDEX_Msg(g_adwCallID[port].load(), code, n, data, dest.s);
}

void nSendPortPri_SUDEX_Msg(uint8_t port, uint8_t code, int n, const uint8_t* data) {
    nSendPort_SUDEX_Msg(port, code, n, data);
}

void mplink_install_digit_report() {
    ACT2DSP_SetDigitSink([](uint8_t port, uint8_t code, int n, const uint8_t* data) {
        // The board type is looked at on each report, not when the sink is installed, so
        // installing before the type is known is fine.
        if (brd_pri_flag == 1)
            mp_personality().pri.digit_report(port, code, n, data);
        else
            nSendPort_SUDEX_Msg(port, code, n, data);
    });
}
