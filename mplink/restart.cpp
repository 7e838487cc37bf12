// Restart, set-up tables, time-slot map, clock, upgrade request, CPLD bits
// and the application reset.
#include <sys/time.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <ctime>

#include "mplink/mplink.h"
#include "mplink/mplink_internal.h"
#include "mplink/personality.h"
#include "mplink/texts.h"
#include "platform/byte_order.h"
#include "platform/host.h"
#include "runtime/board.h"
#include "runtime/bootenv.h"
#include "runtime/fault_log.h"
#include "runtime/tdm.h"
#include "runtime/trace.h"
#include "upgrade/upgrade.h"

// Carries out the MP's restart, table, time-slot, clock and upgrade commands. Cmd_Restart checks
// that the message is meant for this board and comes from the known MP, then hands over to
// restart_known_mp, which either resets through WatchdogReset or puts the link state back to
// unregistered. Cmd_Cadence and Cmd_Frequency share one counter, and the second completed table
// marks the set-up as done. Cmd_HwyTimeSlot keeps a slot for each port in mp_slot, which its later
// operations read again.
uint8_t g_bSoftRestart = 0;
uint8_t g_bSetupTblCnt = 0;
std::array<std::atomic<uint8_t>, N_PORTS> mp_slot{};

namespace {

constexpr uint8_t kSubIeInnerNet = 0x4E;
constexpr uint16_t kSilence = 1152;
constexpr uint8_t kUnityGain = 32;

// Counts completions from either table command. The first call returns early; the second clears
// the counter for the next round and sets g_bMpSetupDone. done_text is used as a format and must
// take exactly one int, the tick.
void table_complete(const char* done_text) {
    if (++g_bSetupTblCnt < 2) return;
    g_bSetupTblCnt = 0;
    g_bMpSetupDone = 1;
    trace_print(done_text, static_cast<int>(sys_tick.load()));
}

// The common part of a restart from the known MP.
void restart_known_mp(uint8_t port, const uint8_t* p, uint16_t n, const char* reset_text) {
    const SudexIe soft = ie_find(p, n, QRS_IE_ORBL_SOFT_RESTART);
    if (!soft.found()) {
        g_bSoftRestart = 0;
    } else {
        // The keep-alive count is cleared only when the element is present, even if its value is
        // all zero. One non-zero octet is enough to make it a soft restart: 00 00 01 gives 1, 00
        // 00 gives 0.
        g_wKeepAliveCnt = 0;
        uint8_t any = 0;
        for (uint16_t i = 0; i < soft.avail; ++i) any |= soft.value[i];
        g_bSoftRestart = any ? 1 : 0;
    }
    // The network settings are taken in before the resets below, because WatchdogReset does not
    // return and nothing after it would run.
    Cmd_MpNetInfo(port, n, p);
    if (ie_find(p, n, QRS_IE_IP_ADDR).found()) WatchdogReset();
    const SudexIe rt = ie_find(p, n, QRS_IE_DEV_ROUTER_IP_ADDR);
    uint32_t router;
    // ie_take must come before the comparison, since router has no value until four octets were
    // copied. An unchanged router address causes no reset.
    if (rt.found() && ie_take(rt, &router, 4) && router != g_dwRouterIpAddr.load()) {
        trace_print("%s", reset_text);
        WatchdogReset();
    }
    // Reached when no address change forced a reset: the link falls back to unregistered and
    // set-up not done, so that registration starts again without a reboot.
    g_nAnnounceCnt = 1;
    g_bResetCause = 1;
    g_bRegistered = 0;
    g_bMpSetupDone = 0;
    std::memset(g_abNewMpMac, 0, sizeof g_abNewMpMac);
}

}  // namespace

// The dual-IP setting, g_bResetCause and the register message come before the identity checks, so
// they take effect even when the rest of the message is then ignored.
void Cmd_Restart(uint8_t port, const uint8_t* p, uint16_t n) {
    ie_walk(p, n, [](const SudexIe& ie) {
        if (ie.id != QRS_IE_SUB_IE) return;
        ie_walk(ie.value, ie.len, [](const SudexIe& sub) {
            uint8_t v;
            if (sub.id != kSubIeInnerNet || !ie_take(sub, &v, 1)) return;
            // A setting that already reads 0xFFFF is left alone for value 0, and one that reads
            // 0xBBBB for value 1. Other values change nothing.
            if (v == 0 && get_dualip() != 0xFFFF) set_dualip(0);
            if (v == 1 && get_dualip() != 0xBBBB) set_dualip(0xBBBB);
        });
    });
    g_bResetCause = 1;
    Register_SUDEX_Msg(1);

    const SudexIe mac_ie = ie_find(p, n, QRS_IE_MAC_ADDR);
    if (mac_ie.found()) {
        uint8_t mac[6];
        // A message without this element passes. With it, the address must be complete and equal
        // to our own, otherwise the restart stops here.
        if (!ie_take(mac_ie, mac, 6) || std::memcmp(mac, g_abLocalMac, 6) != 0) {
            trace_print("%s", mptxt::kMacReturn2);
            return;
        }
    }
    uint8_t ident = 0;
    const SudexIe id_ie = ie_find(p, n, QRS_IE_IDENTIFICATION);
    if (id_ie.found() && ie_take(id_ie, &ident, 1))
        trace_cat(TRACE_CAT_SUDEX2, mptxt::kRestartIdent, QRS_IE_IDENTIFICATION, ident);

    // Identification 2 matches the MP by IP address. Any other value, and a missing or empty
    // element (ident stays 0), matches by MAC address.
    if (ident == 2) {
        trace_print("%s", mptxt::kRestart1);
        const SudexIe ip_ie = ie_find(p, n, QRS_IE_TEVP_IP_ADDR);
        uint32_t ip;
        if (!ip_ie.found() || !ie_take(ip_ie, &ip, 4)) return;
        if (ip != g_dwTEVPIpAddr.load()) {
            trace_print("%s", mptxt::kTevpIp1);
            return;
        }
        trace_print("%s", mptxt::kRestartIp);
        restart_known_mp(port, p, n, mptxt::kReset12);
    } else {
        trace_print("%s", mptxt::kRestart2);
        const SudexIe m = ie_find(p, n, QRS_IE_TEVP_MAC_ADDR);
        uint8_t mac[6];
        if (!m.found() || !ie_take(m, mac, 6)) return;
        char text[13];
        mac_to_text(mac, text);
        // The comparison is on text, so g_szTEVPMacAddr must be in the form mac_to_text writes,
        // letter case included.
        if (std::strcmp(text, g_szTEVPMacAddr) != 0) {
            trace_print("%s", mptxt::kTevpIp2);
            return;
        }
        if (ie_find(p, n, QRS_IE_ORBL_SOFT_RESTART).found()) trace_print("%s", mptxt::kOrblSoftRestart);
        restart_known_mp(port, p, n, mptxt::kReset22);
    }
}

void Cmd_Cadence(uint16_t n, const uint8_t* m) {
    // m is the message from its code byte: the first element starts at m[3].
    if (n < 3 || m[3] != QRS_IE_SYS_CANDENCE || m[4] < 1) return;
    const uint8_t f = m[5];
    if (f == 1) return;
    // With the low two bits clear the message is ignored, whatever bit 7 says. 0x80 is dropped
    // here, 0x02 passes but counts nothing, and 0x81 completes the table.
    if ((f & 0x03) == 0) return;
    if (f & 0x80) table_complete(mptxt::kCadenceDone);
}

void Cmd_Frequency(uint16_t n, const uint8_t* m) {
    if (n < 2 || m[3] != QRS_IE_SYS_FREQUENCY) return;
    table_complete(mptxt::kFrequencyDone);
}

void Cmd_HwyTimeSlot(uint8_t port, uint16_t n, const uint8_t* p) {
    if (port >= N_PORTS) return;
    if (n < 4) {
        trace_cat(TRACE_CAT_SUDEX1, mptxt::kIeShort, HWY_TS_CMD, static_cast<unsigned>(n), 4u);
        return;
    }
    const uint8_t op = p[0];
    const uint8_t h = p[2];
    const uint8_t t = p[3];
    // Line-side slots start at 432, so port 5 uses 437.
    const uint16_t line = static_cast<uint16_t>(port + 432);
    auto store = [&](bool traced) {
        // The remainder stays within 0 to 143 and so fits the octet. With h = 1 and t = 20, 276 %
        // 144 gives 132.
        mp_slot[port] = static_cast<uint8_t>((h * 256 + t) % 144);
        ACT_WriteReg(static_cast<uint16_t>(0x3400 + 2 * port), line);
        ACT_WriteReg(static_cast<uint16_t>(0x3500 + 2 * port), line);
        if (traced) trace_print(mptxt::kHwyTs, port, h, t, mp_slot[port].load(), h * 256 + t);
    };
    // Reads the stored slot, so it has to run after store when the message brings a new one. A
    // stored 132 becomes 180.
    auto mp_side = [&] { return static_cast<uint16_t>(mp_slot[port].load() + 48); };
    // Without ORBL, operation 1 stores the slot and connects both directions at once; other
    // operations are ignored. With ORBL, operation 1 only stores and silences, and operation 2
    // makes the connection.
    if (!g_bOrblEnabled.load()) {
        if (op != 1) return;
        store(true);
        const uint16_t mp = mp_side();
        TDM_Connect(line, mp, kUnityGain, mp, 0);
        TDM_Connect(mp, line, kUnityGain, line, 0);
        return;
    }
    switch (op) {
        case 1: {
            store(true);
            const uint16_t mp = mp_side();
            TDM_Connect(line, kSilence, 0, kSilence, 0);
            TDM_Connect(mp, kSilence, 0, kSilence, 0);
            break;
        }
        case 2: {
            store(false);
            const uint16_t mp = mp_side();
            TDM_Connect(line, mp, kUnityGain, kSilence, 0);
            TDM_Connect(mp, line, kUnityGain, kSilence, 0);
            break;
        }
        case 3: {
            // Operation 3 silences the slot stored earlier; the h and t of this message are not
            // used.
            const uint16_t mp = mp_side();
            TDM_Connect(line, kSilence, 0, kSilence, 0);
            TDM_Connect(mp, kSilence, 0, kSilence, 0);
            break;
        }
        default:
            break;
    }
}

int SetSystemClock(const uint8_t b[7]) {
    struct tm tm {};
    tm.tm_sec = b[6];
    tm.tm_min = b[5];
    tm.tm_hour = b[4];
    tm.tm_mday = b[0];
    tm.tm_mon = b[1] - 1;
    // Two-digit years below 90 belong to the 2000s: 24 becomes 124, which is 2024, while 95 stays
    // 95, which is 1995. b[3] is not read.
    tm.tm_year = b[2] < 90 ? b[2] + 100 : b[2];
    tm.tm_isdst = 0;
    // mktime takes the fields as local time and normalises those out of range. Both software time
    // references get the same start before the platform clock is set.
    const time_t t = mktime(&tm);
    main_now_tv = {t, 0};
    tick_ref_tv = {t, 0};
    const struct timeval tv { t, 0 };
    platform::set_clock(tv);
    char text[64];
    BRD_FormatDate(main_now_tv, text, sizeof text);
    std::printf("%s\r\n", text);
    return 0;
}

void Cmd_Upgrade(const uint8_t* p, uint16_t n) {
    uint8_t server[4] = {0, 0, 0, 0};
    uint8_t method = 0;
    uint8_t passive = 0;
    UPGRADE_REQ req{};
    const SudexIe srv = ie_find(p, n, 0x01);
    if (srv.found()) ie_take(srv, server, 4);
    const SudexIe file = ie_find(p, n, 0x02);
    if (file.found()) {
        // A long name is cut to leave room for the terminator, which the zeroed req already holds.
        const size_t len = file.avail < sizeof req.file_name - 1 ? file.avail : sizeof req.file_name - 1;
        std::memcpy(req.file_name, file.value, len);
    }
    const SudexIe mth = ie_find(p, n, 0x04);
    if (mth.found()) ie_take(mth, &method, 1);
    const SudexIe pas = ie_find(p, n, 0x03);
    if (pas.found()) ie_take(pas, &passive, 1);

    const uint32_t as_le = le32(server);
    trace_cat(TRACE_CAT_SUDEX2, mptxt::kUpgradeServer, as_le, method, passive);
    trace_cat(TRACE_CAT_SUDEX2, mptxt::kUpgradeFile, req.file_name);

    req.request = 1;
    req.server_ip = be32(server);
    std::memcpy(req.mac, g_abLocalMac, 6);
    const int32_t rc = upgrade_request(&req);
    if (rc < 0) {
        trace_cat(TRACE_CAT_SUDEX1, mptxt::kUpgradeRefused, rc);
        return;
    }
    // The keep-alive count and the PRI state are touched only after the request was accepted, so a
    // refusal leaves the link running as before.
    g_wKeepAliveCnt = 0;
    if (brd_pri_flag == 1) mp_personality().pri.upgrade_reset();
}

uint8_t ReadCpldBit(uint8_t which) {
    // The result is a masked bit in place, not 0 or 1. A register value of 0xA0 shifts to 0x0A,
    // giving 2 for which = 2, 8 for which = 4, and 0x0A for other values.
    const uint8_t v = static_cast<uint8_t>(CPLD_ReadReg(CPLD_REG_DIP_STATUS) >> 4);
    if (which == 2) return v & 0x02;
    if (which == 4) return v & 0x08;
    return v;
}

int CheckRemoteAddr(const uint32_t* remote_addr, uint8_t*) {
    // A null address is only traced; the result is 0 either way.
    if (!remote_addr) trace_cat(TRACE_CAT_SUDEX2, "%s", mptxt::kRemoteAddrNull);
    return 0;
}
