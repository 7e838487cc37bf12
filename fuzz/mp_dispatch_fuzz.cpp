// The MP message dispatch of both personalities: one MP message (header and
// elements) as the transport hands it to the MP link.
//
// Input: one control byte, then the message. Control bit 0 chooses the PRI
// board (else R2), bit 1 registers the board first (call ids 0x10000000 +
// port), so that per-port commands find their port.
#include <vector>

#include "fuzz_env.h"
#include "mplink/mplink.h"
#include "mplink/mplink_internal.h"
#include "mplink/personality.h"
#include "pri/pri.h"
#include "r2/r2.h"
#include "runtime/console_queue.h"
#include "runtime/msgq.h"
#include "runtime/standin.h"

namespace {

PT_MSGQ_ID g_tx_reader = -1;

void drain() {
    alignas(PT_MSG) uint8_t buf[sizeof(PT_MSG)];
    while (ptMsgQRecv(g_tx_reader, reinterpret_cast<PT_MSG*>(buf), sizeof buf) > 0) {
    }
    TERM_MSG m;
    while (term_msg_receive(&m, IPC_NOWAIT) >= 0) {
    }
    PrimMsg rec;
    while (COM_GetQ(&G_to_mp_queue, &rec)) {
    }
    standin_clear();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzzenv::init_board("mp_dispatch");
    ptMsgQInit();
    g_atAppMainMsgQIDs[PT_MSGQ_OBJ_APP_MAIN] = ptMsgQOpen(PT_MSGQ_OBJ_APP_MAIN, PT_MSGQ_MODE_RECV_NB, 0);
    g_atAppMainMsgQIDs[PT_MSGQ_OBJ_PROT_TX] = ptMsgQOpen(PT_MSGQ_OBJ_PROT_TX, PT_MSGQ_MODE_SEND_NB, 0);
    g_tx_reader = ptMsgQOpen(PT_MSGQ_OBJ_PROT_TX, PT_MSGQ_MODE_RECV_NB, 1);
    console_msg_queue_create();
    pri_install_mplink_hooks();
    r2_install_mplink_hooks();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const uint8_t control = data[0];
    // The message alone in a buffer of its own size: a read past it is caught.
    const std::vector<uint8_t> msg(data + 1, data + size);
    mplink_reset_state();
    brd_pri_flag = control & 1;
    const uint8_t mac[6] = {0x02, 0x4A, 0x7C, 0x29, 0x63, 0xB2};
    std::memcpy(g_abLocalMac, mac, 6);
    g_dwLocalIpAddr = net_addr(127, 0, 0, 1);
    for (auto& s : trk_state) s = TRK_IDLE;
    try {
        if (control & 2) fuzzenv::registered();
        drain();
        nProcess_SUDEX_Data(msg.data(), msg.size());
    } catch (const fuzzenv::WatchdogReset&) {
    }
    wdt_kick_enable = 1;
    drain();
    return 0;
}
