// The R2 board of the R2 fuzz targets: the simulated devices (the framer's
// line side and the R2 DSP's event words set directly), the MP link with the
// board registered, the trunk record fresh for each input in the variant and
// on the host the input chooses, and the checks every step is held to.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "fuzz_env.h"
#include "mfcr2/mfcr2.h"
#include "mfcr2/registers.h"
#include "mplink/mplink.h"
#include "mplink/mplink_internal.h"
#include "mplink/personality.h"
#include "pri/pri.h"
#include "r2/alarm.h"
#include "r2/cas.h"
#include "r2/commands.h"
#include "r2/pcs.h"
#include "r2/poll.h"
#include "r2/r2.h"
#include "r2/trunk.h"
#include "runtime/console_queue.h"
#include "runtime/dtmf.h"
#include "runtime/msgq.h"
#include "runtime/standin.h"
#include "runtime/trace.h"
#include "runtime/trace_mask.h"
#include "sim/devices.h"
#include "sim/framer_line_r2.h"
#include "tests/r2/r2_reset.h"

namespace r2fuzz {

// The nation codes of the seven variants, in R2Variant's order.
inline constexpr std::array<uint16_t, R2_VARIANTS> kNations = {0x82FF, 0x66FF, 0x52FF, 0x55FF,
                                                                0x54FF, 0x56FF, 0x0001};

inline PT_MSGQ_ID g_tx_reader = -1;
// R2FUZZ_SHOW set: each step's states and events on stderr (to follow a seed).
inline bool g_show = false;

// Everything the board sent or traced, thrown away.
inline void drain() {
    alignas(PT_MSG) uint8_t buf[sizeof(PT_MSG)];
    while (ptMsgQRecv(g_tx_reader, reinterpret_cast<PT_MSG*>(buf), sizeof buf) > 0) {
        if (!g_show) continue;
        uint32_t word = 0;
        const uint8_t *p1 = nullptr, *p2 = nullptr;
        uint16_t l1 = 0, l2 = 0;
        if (ptMsgParsePacket(reinterpret_cast<const PT_MSG*>(buf), &word, &p1, &l1, &p2, &l2) == 0 && p2 &&
            l2 > 6)
            std::fprintf(stderr, "  event %02X port %u%s\n", p2[6], p2[3], l2 > 9 ? " +data" : "");
    }
    TERM_MSG m;
    while (term_msg_receive(&m, IPC_NOWAIT) >= 0) {
    }
    PrimMsg rec;
    while (COM_GetQ(&G_to_mp_queue, &rec)) {
    }
    standin_clear();
}

// The R2 DSP's event word of channel ch: sender state, received tone.
inline void event_word(uint8_t ch, uint8_t rx1, uint8_t rx2) {
    sim::dsp().set_word(static_cast<uint16_t>(R2_EVT_WORDS + ch % R2_DSP_CHANNELS),
                        static_cast<uint16_t>(rx1 << 8 | rx2));
}

// Once per process.
inline void init(const char* name) {
    fuzzenv::init_board(name);
    g_show = std::getenv("R2FUZZ_SHOW") != nullptr;
    // The board's own prints (the registration, the settings) would swamp
    // libFuzzer's report, which goes to stderr.
    const int null_fd = ::open("/dev/null", O_WRONLY);
    if (null_fd >= 0) {
        ::dup2(null_fd, STDOUT_FILENO);
        ::close(null_fd);
    }
    ptMsgQInit();
    g_atAppMainMsgQIDs[PT_MSGQ_OBJ_APP_MAIN] = ptMsgQOpen(PT_MSGQ_OBJ_APP_MAIN, PT_MSGQ_MODE_RECV_NB, 0);
    g_atAppMainMsgQIDs[PT_MSGQ_OBJ_PROT_TX] = ptMsgQOpen(PT_MSGQ_OBJ_PROT_TX, PT_MSGQ_MODE_SEND_NB, 0);
    g_tx_reader = ptMsgQOpen(PT_MSGQ_OBJ_PROT_TX, PT_MSGQ_MODE_RECV_NB, 1);
    console_msg_queue_create();
    mp_personality_reset();
    pri_install_mplink_hooks();
    r2_install_mplink_hooks();
    // The devices' registers and words alone, without the chip models: the
    // targets set the line side and the DSP's event words themselves.
    sim::board().reset();
    platform::set_device_backend(&sim::board());
    BRD_OpenDevices();
    sim::dsp().log_accesses(false);
    // Every trace line formatted (a trace that reads past a message is a
    // read past it too), into the console queue that drain() empties.
    console_ready = CONSOLE_READY_MAGIC;
    trace_mask.all = 1;
}

// Before each input: the board registered, the trunk record as start-up
// leaves it in the given variant and host. With `ready`, the line is clean,
// supervision runs and every circuit is IDLE, as the start's INIT count
// leaves them (a fresh start takes 150 scans to get there).
inline void reset(uint8_t variant, uint8_t host, bool ready) {
    mplink_reset_state();
    brd_pri_flag = 0;
    const uint8_t mac[6] = {0x02, 0x4A, 0x7C, 0x29, 0x63, 0xB2};
    std::memcpy(g_abLocalMac, mac, 6);
    g_dwLocalIpAddr = net_addr(127, 0, 0, 1);
    for (auto& s : trk_state) s = TRK_IDLE;
    try {
        fuzzenv::registered();
    } catch (const fuzzenv::WatchdogReset&) {
    }
    wdt_kick_enable = 1;
    sim::framer().clear_write_log();
    sim::tdm().clear_write_log();
    sim::board().gpio.reset();
    r2_far_line(0);
    for (uint8_t c = 0; c < N_CKT; ++c) r2_far_rx(c, ABCD_IDLE);
    for (uint8_t ch = 0; ch < R2_DSP_CHANNELS; ++ch) event_word(ch, 0, 0);
    r2_reset_app();
    nation_code = kNations[variant % R2_VARIANTS];
    target_system = host;
    if (ready) {
        std::lock_guard<std::mutex> lock(trunk_lock);
        ma_fault_status = my_ma_fault_status = fa_fault_status = my_fa_fault_status = FAULT_NONE;
        all1_fault_status = inc_sig_loss_fault_status = ts16_fault_status = FAULT_NONE;
        alarm_status = 0;
        alarm_sup_on = 1;
        for (uint8_t c = 0; c < N_CKT; ++c) {
            trk_state[c] = TRK_IDLE;
            trk_timer[c] = 0;
            incoming_flag[c] = IF_NONE;
        }
    }
    pcs_stray_transitions = register_stray_transitions = relay_stray_transitions = 0;
    sys_tick = 1000;
    drain();
}

// An MP message to port `port` (0..29) from its code octet on: code, length
// as the MP sent it, payload; from a buffer of its own size, so that a read
// past it is caught.
inline void mp_message(uint8_t port, const uint8_t* from_code, size_t n) {
    std::vector<uint8_t> m = {0x10, 0x00, 0x00, port, 0, 2};
    m.insert(m.end(), from_code, from_code + n);
    const std::vector<uint8_t> exact(m);
    try {
        nProcess_SUDEX_Data(exact.data(), exact.size());
    } catch (const fuzzenv::WatchdogReset&) {
    }
    wdt_kick_enable = 1;
}

inline void show(uint8_t op, uint8_t c) {
    if (!g_show) return;
    std::fprintf(stderr, "op %02X: #%u %s flag %u, r2_state %u group %u flags %02X, relay %u/%u\n", op, c,
                 trk_name(trk_state[c]), incoming_flag[c], r2_state[c], r2rx_group[c], r2_flags[c],
                 R2_BGroupInf[c], t_opt[c]);
}

// One main-loop pass of the MP link's R2 job: the relay reports, the
// keep-alive watch.
inline void main_loop_pass() {
    try {
        ProcessE1QD();
    } catch (const fuzzenv::WatchdogReset&) {
    }
    wdt_kick_enable = 1;
}

// The line signals, the registers and the relay changed state only as
// their tables declare.
inline void check(const char* after) {
    if (pcs_stray_transitions == 0 && register_stray_transitions == 0 && relay_stray_transitions == 0) return;
    std::fprintf(stderr, "stray transition after %s: line signals %u, registers %u, relay %u\n", after,
                 pcs_stray_transitions, register_stray_transitions, relay_stray_transitions);
    std::abort();
}

}  // namespace r2fuzz
