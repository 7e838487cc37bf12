// Announce and registration, and the MP-restart notice.
#include <cstdio>
#include <cstring>

#include "mplink/mplink.h"
#include "mplink/mplink_internal.h"
#include "mplink/personality.h"
#include "mplink/texts.h"
#include "platform/byte_order.h"
#include "runtime/board.h"
#include "runtime/trace.h"

// Announces the board to the MP, takes in the reply and starts over when the MP says it restarted.
// A countdown lowered on each CheckAnnounceTimer call sends the announce and drops the registered
// state. Cmd_Register filters the reply, lengthens the countdown and passes the elements to
// Cmd_RegisterIEs, which stores call ids and addresses and then sends the status. TEVP_Restart
// clears the registered state and sets a short countdown, so the next announce begins the same
// round.
int32_t g_nAnnounceCnt = ANNOUNCE_PASSES;
uint8_t g_bRegistered = 0;
uint8_t g_bMpSetupDone = 0;
uint8_t g_bResetCause = 0;
uint8_t g_abMpVersion[5] = {};
uint8_t g_abNewMpMac[6] = {};
char g_szMcastResetCnt[5] = "";
std::atomic<uint16_t> nation_code{0x82FF};
std::atomic<uint8_t> target_system{0};
std::atomic<uint8_t> n_ckt{30};
std::atomic<uint8_t> px_variety{3};

namespace {

constexpr int32_t kRegisteredExtraPasses = 15000;
constexpr int32_t kNewMpAnnouncePasses = 1250;
// All four bytes are equal, so the id reads the same in either byte order.
constexpr uint32_t kAnnounceCallId = 0xFEFEFEFEu;

uint8_t device_id() {
    return brd_pri_flag == 1 ? 0x29 : 0x2C;
}

// Element 0x01 present and not this board's MAC (a value too short to
// compare counts as another board's).
bool mac_names_other_board(const uint8_t* p, uint16_t n) {
    const SudexIe ie = ie_find(p, n, QRS_IE_MAC_ADDR);
    // A reply without the element is accepted as meant for this board.
    if (!ie.found()) return false;
    uint8_t mac[6];
    if (!ie_take(ie, mac, 6)) return true;
    return std::memcmp(mac, g_abLocalMac, 6) != 0;
}

void clear_new_mp_mac() {
    std::memset(g_abNewMpMac, 0, sizeof g_abNewMpMac);
}

}  // namespace

bool channel_busy(uint8_t port) {
    // The PRI query numbers channels from 1, so port 0 asks for channel 1 and port 29 for channel
    // 30; the R2 query takes the port unchanged.
    if (brd_pri_flag == 1) return mp_personality().pri.call_state(static_cast<uint8_t>(port + 1)) != 0;
    return mp_personality().r2.circuit_busy(port);
}

void CheckAnnounceTimer() {
    // A count of 625 announces on the 625th call; a count already at zero or below announces on
    // the next one.
    if (--g_nAnnounceCnt >= 1) return;
    g_bMsgLinkByte = 0;
    g_dwGwNoFromMp = 0;
    g_nAnnounceCnt = ANNOUNCE_PASSES;
    Register_SUDEX_Msg(g_bResetCause);
    // With the flag at 0, Cmd_Register takes the next reply in full, even one that carries no MP
    // address.
    g_bRegistered = 0;
    g_bMpSetupDone = 0;
}

// Writes 56 bytes, or 88 when the soft-restart element with its 2 + 30 bytes is added. The
// function has no size check of its own, so a new element needs the callers' buffers checked too.
size_t Register_SUDEX_Payload(uint8_t cause, uint8_t* out) {
    size_t i = 0;
    auto put = [&](std::initializer_list<uint8_t> bytes) {
        for (uint8_t b : bytes) out[i++] = b;
    };
    auto put_addr = [&](uint32_t net) {
        std::memcpy(out + i, &net, 4);
        i += 4;
    };
    put({QRS_IE_GW_NO, 2, 0x00, GW_NO.load()});
    put({QRS_IE_MAC_ADDR, 6});
    std::memcpy(out + i, g_abLocalMac, 6);
    i += 6;
    put({QRS_IE_IP_ADDR, 4});
    put_addr(g_dwLocalIpAddr.load());
    put({QRS_IE_DEV_ID, 2, device_id(), 0x01});
    // 0x15D4 is 5588, the value of SUDEX_UDP_PORT, high byte first.
    put({QRS_IE_SUDEX_PORT, 2, 0x15, 0xD4});
    put({QRS_IE_NO_OF_PORT, 1, 30});
    put({QRS_IE_GW_RESET_CAUSE, 1, cause});
    put({QRS_IE_CPU_TYPE, 1, 0x0F});
    put({QRS_IE_SUB_DEV_ID, 2, 0x02, 0x20});
    put({QRS_IE_TEVP_IP_ADDR, 4});
    put_addr(g_dwTEVPIpAddr.load());
    put({QRS_IE_DEV_ROUTER_IP_ADDR, 4});
    put_addr(g_dwRouterIpAddr.load());
    // The outer length 3 covers a whole inner element: id, length and one value byte. A
    // cpld_version of 0xA3 gives 2, one of 0x53 gives 1.
    put({QRS_IE_SUB_IE, 3, QRS_IE_SETUP_MODE, 1, static_cast<uint8_t>((cpld_version >> 4) == 0xA ? 2 : 1)});
    if (g_bSoftRestart) {
        put({QRS_IE_ORBL_SOFT_RESTART, N_PORTS});
        for (uint8_t port = 0; port < N_PORTS; ++port) out[i++] = channel_busy(port) ? 1 : 0;
    }
    return i;
}

void Register_SUDEX_Msg(uint8_t cause) {
    // Rack 2, slot 3 gives 2 * 6 + 3 + 1 = 16. It must be set before the payload is built, which
    // reads GW_NO for its first element.
    GW_NO = static_cast<uint8_t>(brd_rack * 6 + brd_slot + 1);
    trace_print(mptxt::kGwNo, brd_rack, brd_slot, GW_NO.load());
    uint8_t payload[96];
    const size_t n = Register_SUDEX_Payload(cause, payload);
    const IpText dest = TEVPIpAddrText();
    nSend_SUDEX_Msg(kAnnounceCallId, REGISTER_EVT, static_cast<int>(n), payload, dest.s);
}

void Cmd_Register(uint8_t port, uint8_t link, const uint8_t* p, uint16_t n) {
    // A reply for another board must not touch anything of this one.
    if (mac_names_other_board(p, n)) {
        trace_print("%s", mptxt::kMacReturn);
        return;
    }
    // From here to the reset cause, values are taken from every reply that passes the MAC test,
    // even when the board is already registered and the rest is ignored. The link byte set here
    // lasts only in that case; otherwise the reply's own link byte replaces it below.
    if (ie_find(p, n, QRS_IE_ORBL_ID).found() || ie_find(p, n, QRS_IE_ORBL_TBL_IDX).found() ||
        ie_find(p, n, QRS_IE_ORBL_CM_GW_NO).found()) {
        g_bOrblEnabled = 1;
        g_bMsgLinkByte = 1;
        trace_print("%s", mptxt::kOrblOn);
    } else {
        g_bOrblEnabled = 0;
        g_bMsgLinkByte = 0;
        trace_print("%s", mptxt::kOrblOff);
    }
    uint16_t two;
    const SudexIe gw_ie = ie_find(p, n, QRS_IE_ORBL_CM_GW_NO);
    if (gw_ie.found()) {
        if (ie_take(gw_ie, &two, 2)) g_wOrblGwNo = two;
    } else {
        trace_print("%s", mptxt::kOrblNoGw);
    }
    const SudexIe tbl_ie = ie_find(p, n, QRS_IE_ORBL_TBL_IDX);
    if (tbl_ie.found()) {
        if (ie_take(tbl_ie, &two, 2)) g_wOrblTblIdx = two;
    } else {
        trace_print("%s", mptxt::kOrblNoTbl);
    }

    // Only the first two bytes are filled from the element; without it the value stored is 0.
    uint8_t g[4] = {0, 0, 0, 0};
    const SudexIe gwno = ie_find(p, n, QRS_IE_GW_NO);
    if (gwno.found()) ie_take(gwno, g, 2);
    uint32_t gw_value;
    std::memcpy(&gw_value, g, 4);

    const SudexIe ver = ie_find(p, n, QRS_IE_TEVP_VERSION);
    if (ver.found() && ie_take(ver, g_abMpVersion, 5)) trace_print(mptxt::kMpVersion, g_abMpVersion[0]);

    g_bResetCause = 0x63;
    if (g_bRegistered) {
        trace_print("%s", mptxt::kSetCallId1);
        // While registered, a further reply counts only if it carries the MP's IP address;
        // otherwise call ids, countdown and addresses stay as they are.
        if (!ie_find(p, n, QRS_IE_TEVP_IP_ADDR).found()) return;
    } else {
        trace_print("%s", mptxt::kSetCallId0);
    }
    g_bMsgLinkByte = link;
    g_dwGwNoFromMp = gw_value;
    g_bRegistered = 1;
    // Added to what is left, so 600 becomes 15600. This must come before Cmd_RegisterIEs, which
    // may set the count to 1250 for a new MP; added afterwards, it would undo that early announce.
    g_nAnnounceCnt += kRegisteredExtraPasses;
    Cmd_RegisterIEs(port, n, p);
}

void Cmd_RegisterIEs(uint8_t, uint16_t n, const uint8_t* p) {
    g_wKeepAliveCnt = 1;

    // A different MP answered: announce again in about 10 s.
    {
        // This comparison must precede the walk, which can store the reply's MAC and IP as the
        // known ones and so hide the difference.
        const SudexIe mac_ie = ie_find(p, n, QRS_IE_TEVP_MAC_ADDR);
        const SudexIe ip_ie = ie_find(p, n, QRS_IE_TEVP_IP_ADDR);
        uint8_t mac[6], ip[4];
        if (mac_ie.found() && ip_ie.found() && mac_ie.avail >= 6 && ip_ie.avail >= 4) {
            std::memcpy(mac, mac_ie.value, 6);
            std::memcpy(ip, ip_ie.value, 4);
            uint8_t known[6];
            TEVPMacBytes(known);
            uint32_t ip_net;
            std::memcpy(&ip_net, ip, 4);
            // MAC and IP must both differ from the known MP. The last test lets the same new MP
            // shorten the countdown only once, until a restart notice clears the remembered MAC.
            if (std::memcmp(mac, known, 6) != 0 && ip_net != g_dwTEVPIpAddr.load() &&
                std::memcmp(mac, g_abNewMpMac, 6) != 0) {
                std::memcpy(g_abNewMpMac, mac, 6);
                g_nAnnounceCnt = kNewMpAnnouncePasses;
            }
        }
    }

    // Elements are handled in list order, so a repeated id leaves its last value, whereas ie_find
    // returns the first.
    ie_walk(p, n, [](const SudexIe& ie) {
        switch (ie.id) {
            case QRS_IE_CALL_ID: {
                trace_cat(TRACE_CAT_SUDEX2, mptxt::kCallIdLen, static_cast<int>(sys_tick.load()), ie.len);
                // Each entry is 5 bytes: one that is skipped, then the call id. The position picks
                // the port, not the skipped byte. A length of 12 fills ports 0 and 1 and ignores
                // the last 2 bytes; entries past port 29 are dropped.
                for (int i = 0; i < ie.len / 5 && i < N_PORTS; ++i) {
                    const uint8_t* e = ie.value + 5 * i;
                    uint32_t id;
                    std::memcpy(&id, e + 1, 4);
                    g_adwCallID[static_cast<size_t>(i)] = id;
                    trace_cat(TRACE_CAT_SUDEX2, mptxt::kCallIdEntry, static_cast<int>(sys_tick.load()), i,
                              le32(e + 1));
                }
                break;
            }
            case QRS_IE_NO_OF_PORT: {
                uint8_t v;
                if (ie_take(ie, &v, 1)) n_ckt = v;
                break;
            }
            case QRS_IE_NATION_CODE: {
                uint8_t v[2];
                if (ie_take(ie, v, 2)) {
                    nation_code = static_cast<uint16_t>(v[0] * 256 + v[1]);
                    trace_print(mptxt::kNation, nation_code.load());
                }
                break;
            }
            case QRS_IE_TEVP_MAC_ADDR: {
                // Cmd_Register has just set this flag from the same reply; while it is on, the
                // known MP's MAC, and likewise its IP below, are left alone.
                if (g_bOrblEnabled.load()) break;
                uint8_t mac[6];
                if (!ie_take(ie, mac, 6)) break;
                char text[13];
                mac_to_text(mac, text);
                if (std::strcmp(text, g_szTEVPMacAddr) != 0) set_TEVP_mac_text(text);
                break;
            }
            case QRS_IE_TEVP_IP_ADDR: {
                if (g_bOrblEnabled.load()) break;
                uint8_t a[4];
                if (!ie_take(ie, a, 4)) break;
                uint32_t net;
                std::memcpy(&net, a, 4);
                const IpText t = ip_text(net);
                trace_cat(TRACE_CAT_SUDEX2, mptxt::kTevpIp, static_cast<int>(sys_tick.load()), t.s);
                if (net != g_dwTEVPIpAddr.load()) {
                    set_TEVP_ip(net);
                    trace_cat(TRACE_CAT_SUDEX2, mptxt::kTevpIpVal, static_cast<int>(sys_tick.load()),
                              le32(a));
                }
                break;
            }
            case QRS_IE_MULTICAST_RESET_CNT: {
                uint8_t v[2];
                // Bytes 0x01 0x2A become "012a", which with the NUL fills the buffer. TEVP_Restart
                // formats its count the same way, since it compares the two as text.
                if (ie_take(ie, v, 2))
                    std::snprintf(g_szMcastResetCnt, sizeof g_szMcastResetCnt, "%02x%02x", v[0], v[1]);
                break;
            }
            case QRS_IE_TARGET_SYSTEM_ID: {
                uint8_t v;
                if (!ie_take(ie, &v, 1)) break;
                if (v == 7) {
                    target_system = 0;
                    trace_print("%s", mptxt::kSysVxa);
                } else if (v == 9) {
                    target_system = 1;
                    trace_print("%s", mptxt::kSysVxb);
                } else {
                    trace_print("%s", mptxt::kSysWrong);
                }
                break;
            }
            case QRS_IE_SUB_IE:
                ie_walk(ie.value, ie.len, [](const SudexIe& sub) {
                    if (sub.id == 0x01)
                        trace_cat(TRACE_CAT_SUDEX2, mptxt::kT38, static_cast<int>(sys_tick.load()));
                });
                break;
            default:
                break;
        }
    });

    // Set but not cleared here, so a later reply without the element leaves it at 1.
    if (ie_find(p, n, QRS_IE_LINKEDSTN_START).found()) g_bEchoCallId = 1;
    Status_SUDEX_Msg();
}

// Acts only on a notice that names the known MP, by IP when the identification is 2 and by MAC
// otherwise; a missing identification counts as 0. Any mismatch or short value returns before the
// registration state is touched.
void TEVP_Restart(uint8_t port, const uint8_t* p, uint16_t n) {
    const SudexIe even = ie_find(p, n, QRS_IE_EVEN_RESTART);
    if (even.found()) {
        uint8_t range[2];
        if (!ie_take(even, range, 2)) return;
        // The range is inclusive and tests the last MAC byte: with 0x10 and 0x1F, a board ending
        // in 0x1F goes on and one ending in 0x20 ignores the notice.
        if (g_abLocalMac[5] < range[0] || g_abLocalMac[5] > range[1]) return;
    }
    uint8_t ident = 0;
    const SudexIe id_ie = ie_find(p, n, QRS_IE_IDENTIFICATION);
    if (id_ie.found() && !ie_take(id_ie, &ident, 1)) return;

    auto default_ip_reset = [&] {
        uint8_t v;
        const SudexIe ie = ie_find(p, n, QRS_IE_CHANGE_IP_TO_DEFAULT);
        return ie.found() && ie_take(ie, &v, 1) && v == 1;
    };
    const char* trace = nullptr;
    if (ident == 2) {
        const SudexIe ip_ie = ie_find(p, n, QRS_IE_TEVP_IP_ADDR);
        uint32_t ip;
        if (!ip_ie.found() || !ie_take(ip_ie, &ip, 4)) return;
        if (ip != g_dwTEVPIpAddr.load()) return;
        Cmd_MpNetInfo(port, n, p);
        if (default_ip_reset()) WatchdogReset();
        const SudexIe rt = ie_find(p, n, QRS_IE_DEV_ROUTER_IP_ADDR);
        uint32_t router;
        if (rt.found() && ie_take(rt, &router, 4) && router != g_dwRouterIpAddr.load()) WatchdogReset();
        trace = mptxt::kTevpRestartIp;
    } else {
        const SudexIe mac_ie = ie_find(p, n, QRS_IE_TEVP_MAC_ADDR);
        uint8_t mac[6];
        if (!mac_ie.found() || !ie_take(mac_ie, mac, 6)) return;
        char text[13];
        mac_to_text(mac, text);
        if (std::strcmp(text, g_szTEVPMacAddr) != 0) return;
        // Tested before the reset count, so a value of 1 takes effect even if the count marks the
        // notice as a repeat.
        if (default_ip_reset()) WatchdogReset();
        const SudexIe cnt_ie = ie_find(p, n, QRS_IE_MULTICAST_RESET_CNT);
        uint8_t cnt[2];
        if (!cnt_ie.found() || !ie_take(cnt_ie, cnt, 2)) return;
        char c[5];
        std::snprintf(c, sizeof c, "%02x%02x", cnt[0], cnt[1]);
        // A count equal to the stored one is a repeat and is dropped, but only while the board is
        // registered or set up; with both flags at 0 the same count is accepted again.
        if ((g_bRegistered || g_bMpSetupDone) && std::strcmp(c, g_szMcastResetCnt) == 0) return;
        Cmd_MpNetInfo(port, n, p);
        std::memcpy(g_szMcastResetCnt, c, sizeof c);
        trace = mptxt::kTevpRestartMac;
    }
    g_adwCallID[port] = kAnnounceCallId;
    // Spreads the boards' announces over 125 to 625 passes by the last MAC byte: 0x2C is 44,
    // remainder 4, so 4 * 125 + 125 = 625.
    g_nAnnounceCnt = (g_abLocalMac[5] % 5) * 125 + 125;
    // The next announce carries this value in its reset-cause element.
    g_bResetCause = 2;
    g_bRegistered = 0;
    g_bMpSetupDone = 0;
    clear_new_mp_mac();
    trace_print(trace, static_cast<int>(sys_tick.load()));
}
