// Every link global back to its start value (tests; a fresh start).
#include <cstring>

#include "mplink/mplink.h"
#include "mplink/mplink_internal.h"
#include "runtime/board.h"

// Sets the link's globals back to their start values, one store after another and without a lock,
// so a thread using the link meanwhile can see a mix of old and new state. The address globals are
// left to mplink_reset_addresses.
void mplink_reset_state() {
    for (auto& id : g_adwCallID) id = 0;
    g_bMsgLinkByte = 0;
    g_bOrblEnabled = 0;
    g_wOrblGwNo = 0;
    g_wOrblTblIdx = 0;
    g_dwGwNoFromMp = 0;
    g_bEchoCallId = 0;
    GW_NO = 0;
    mplink_reset_addresses();
    // The announce count starts full, unlike after a restart command, which sets it to 1.
    g_nAnnounceCnt = ANNOUNCE_PASSES;
    g_bRegistered = 0;
    g_bMpSetupDone = 0;
    g_bResetCause = 0;
    std::memset(g_abMpVersion, 0, sizeof g_abMpVersion);
    std::memset(g_abNewMpMac, 0, sizeof g_abNewMpMac);
    std::memset(g_szMcastResetCnt, 0, sizeof g_szMcastResetCnt);
    // These four do not start at zero, so clearing them with the rest would change the start
    // state.
    nation_code = 0x82FF;
    target_system = 0;
    n_ckt = 30;
    px_variety = 3;
    g_wKeepAliveCnt = 0;
    no1d = 0;
    upgrade_led_mode = 0;
    g_bSoftRestart = 0;
    g_bSetupTblCnt = 0;
    g_bLineParamSet = 0;
    g_bBoardSetDone = 0;
    G_mp_ready = 0;
    alarm_report_on = 0;
    G_line_if_mode = 1;
    G_clock_mode = 0;
    for (auto& s : mp_slot) s = 0;
    std::memset(g_abMpRxBuf, 0, sizeof g_abMpRxBuf);
}
