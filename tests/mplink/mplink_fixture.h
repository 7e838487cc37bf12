// A board with its MP link and the queues the transport would serve: tests
// post MP messages to APP_MAIN as the receive thread does, step main-loop
// passes, and read back what the link posted to PROT_TX.
#pragma once

#include <gtest/gtest.h>
#include <sys/msg.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "mplink/mplink.h"
#include "mplink/mplink_internal.h"
#include "mplink/personality.h"
#include "platform/device.h"
#include "platform/host.h"
#include "platform/program.h"
#include "platform/settings.h"
#include "pri/pri.h"
#include "r2/alarm.h"
#include "r2/r2.h"
#include "r2/trunk.h"
#include "runtime/board.h"
#include "runtime/console_queue.h"
#include "runtime/msgq.h"
#include "runtime/ptmsg.h"
#include "runtime/standin.h"
#include "runtime/trace_mask.h"
#include "sim/devices.h"
#include "sim/programs.h"
#include "upgrade/upgrade.h"

namespace mptest {

using Bytes = std::vector<uint8_t>;

struct WatchdogResetCalled : std::runtime_error {
    WatchdogResetCalled() : std::runtime_error("WatchdogReset") {}
};

// One message the link posted to PROT_TX.
struct Sent {
    uint8_t src = 0, code = 0;
    uint32_t word = 0;
    Bytes block;  // part 1: the address block
    Bytes msg;    // part 2: the MP message
    uint8_t evt() const { return msg.size() > 6 ? msg[6] : 0xFF; }
    Bytes payload() const { return msg.size() > 9 ? Bytes(msg.begin() + 9, msg.end()) : Bytes{}; }
};

inline Bytes hex(const std::string& text) {
    Bytes b;
    std::string digits;
    for (char c : text)
        if (!isspace(static_cast<unsigned char>(c))) digits += c;
    for (size_t i = 0; i + 1 < digits.size(); i += 2)
        b.push_back(static_cast<uint8_t>(std::stoi(digits.substr(i, 2), nullptr, 16)));
    return b;
}

inline std::string hexs(const Bytes& b) {
    std::string s;
    char buf[4];
    for (uint8_t x : b) {
        std::snprintf(buf, sizeof buf, "%02X", x);
        s += buf;
    }
    return s;
}

// An MP message: call id, link byte, 2, code, length, payload.
inline Bytes mp_msg(const Bytes& call_id, uint8_t code, const Bytes& payload, uint8_t link = 0) {
    Bytes m = call_id;
    m.push_back(link);
    m.push_back(2);
    m.push_back(code);
    m.push_back(static_cast<uint8_t>(payload.size() >> 8));
    m.push_back(static_cast<uint8_t>(payload.size() & 0xFF));
    m.insert(m.end(), payload.begin(), payload.end());
    return m;
}

inline std::vector<uint32_t>& routes() {
    static std::vector<uint32_t> r;
    return r;
}

class Link : public ::testing::Test {
protected:
    std::string dir = ::testing::TempDir() + "mplink-" + std::to_string(::getpid());
    sim::Programs progs{nullptr};
    char cwd[4096] = {};
    static inline PT_MSGQ_ID tx_reader = -1;
    static inline PT_MSGQ_ID main_writer = -1;

    // The queues are opened once per process, as the board does.
    static void SetUpTestSuite() {
        if (tx_reader >= 0) return;
        settings::reset_defaults();
        settings::set("ipc_key_offset", std::to_string(0x20000 + (::getpid() % 0x7000) * 16));
        ptMsgQInit();
        g_atAppMainMsgQIDs[PT_MSGQ_OBJ_APP_MAIN] = ptMsgQOpen(PT_MSGQ_OBJ_APP_MAIN, PT_MSGQ_MODE_RECV_NB, 0);
        g_atAppMainMsgQIDs[PT_MSGQ_OBJ_PROT_TX] = ptMsgQOpen(PT_MSGQ_OBJ_PROT_TX, PT_MSGQ_MODE_SEND, 0);
        tx_reader = ptMsgQOpen(PT_MSGQ_OBJ_PROT_TX, PT_MSGQ_MODE_RECV_NB, 1);
        // A queue has one receiver per process: another suite of this program
        // may hold it already.
        if (tx_reader < 0 && ptMsgQQueueId(PT_MSGQ_OBJ_PROT_TX, PT_MSGQ_MODE_RECV_NB) >= 0)
            tx_reader = ptMsgQMakeId(PT_MSGQ_OBJ_PROT_TX, PT_MSGQ_MODE_RECV_NB);
        main_writer = ptMsgQOpen(PT_MSGQ_OBJ_APP_MAIN, PT_MSGQ_MODE_SEND, 0);
        console_msg_queue_create();  // trace lines land here; tests read them back
        // What this program created goes when it ends (ctest runs each case in
        // an IPC namespace of its own, a direct run does not).
        std::atexit([] {
            for (int q : {ptMsgQQueueId(PT_MSGQ_OBJ_APP_MAIN, PT_MSGQ_MODE_RECV_NB),
                          ptMsgQQueueId(PT_MSGQ_OBJ_PROT_TX, PT_MSGQ_MODE_RECV_NB), console_out_qid.load(),
                          console_aux_qid.load()})
                if (q >= 0) ::msgctl(q, IPC_RMID, nullptr);
        });
    }

    void SetUp() override {
        ASSERT_GE(tx_reader, 0);
        ASSERT_GE(main_writer, 0);
        ::setenv("TZ", "UTC", 1);
        ::tzset();
        ::mkdir(dir.c_str(), 0700);
        std::remove((dir + "/env").c_str());
        std::remove((dir + "/log").c_str());
        progs.configure(dir + "/env", dir + "/log", false);
        platform::set_program_backend(&progs);
        settings::set("fs_root", dir);
        ::getcwd(cwd, sizeof cwd);
        if (::chdir(dir.c_str()) != 0) FAIL() << "chdir " << dir;
        mplink_reset_state();
        pri_settings_reset();
        L1_ResetState();
        board_set_watchdog_wait([] { throw WatchdogResetCalled(); });
        platform::set_clock_setter([](const struct timeval&) { return 0; });
        routes().clear();
        platform::set_host_route_adder([](int, uint32_t dst, uint32_t) {
            routes().push_back(dst);
            return 0;
        });
        mp_personality_reset();
        pri_install_mplink_hooks();
        r2_install_mplink_hooks();
        standin_clear();
        for (auto& s : trk_state) s = TRK_IDLE;
        for (uint8_t ch = 0; ch <= 30; ++ch) G_call_rec[ch].state = 0;
        G_line_est_state = 0;
        BCH_ResetState();
        upgrade_in_progress = 0;
        wdt_kick_enable = 1;
        brd_rack = 1;
        brd_slot = 2;
        cpld_version = 0x10;
        set_pri(false);
        // The board's own addresses as start-up reads them: rack 1 slot 2, type A.
        const uint8_t mac[6] = {0x02, 0x4A, 0x7C, 0x29, 0x63, 0xB2};
        std::memcpy(g_abLocalMac, mac, 6);
        g_dwLocalIpAddr = net_addr(10, 1, 1, 9);
        g_dwRouterIpAddr = net_addr(10, 1, 1, 254);
        g_dwLocalNetMask = net_addr(255, 255, 255, 0);
        drain();
        trace_mask_reset();
        traces();
        PrimMsg rec;
        while (COM_GetQ(&G_to_mp_queue, &rec)) {
        }
    }

    void TearDown() override {
        if (::chdir(cwd) != 0) ADD_FAILURE() << "chdir back";
        if (on_devices_) {
            platform::set_device_backend(nullptr);
            cpld_fd = gpio_fd = peb_fd = act_fd = nor_fd = dsp_fd = -1;
            on_devices_ = false;
        }
        platform::set_program_backend(nullptr);
        platform::set_host_route_adder(nullptr);
        drain();
    }

    void set_pri(bool pri) { brd_pri_flag = pri ? 1 : 0; }

    // The simulated board's devices behind the seam (the framer, the GPIO),
    // where a test looks at what a handler did to them.
    void use_sim_devices() {
        sim::board().reset();
        sim::board().configure_from_settings();
        platform::set_device_backend(&sim::board());
        ::testing::internal::CaptureStdout();
        BRD_OpenDevices();
        ::testing::internal::GetCapturedStdout();
        on_devices_ = true;
    }
    bool on_devices_ = false;

    // What the link posted since the last call.
    std::vector<Sent> sent() {
        std::vector<Sent> out;
        alignas(PT_MSG) uint8_t buf[1024];
        for (;;) {
            int n = ptMsgQRecv(tx_reader, reinterpret_cast<PT_MSG*>(buf), sizeof buf);
            if (n <= 0) break;
            Sent s;
            const PT_MSG* m = reinterpret_cast<const PT_MSG*>(buf);
            s.src = m->src;
            s.code = m->code;
            const uint8_t *p1 = nullptr, *p2 = nullptr;
            uint16_t l1 = 0, l2 = 0;
            EXPECT_EQ(ptMsgParsePacket(m, &s.word, &p1, &l1, &p2, &l2), 0);
            if (p1) s.block.assign(p1, p1 + l1);
            if (p2) s.msg.assign(p2, p2 + l2);
            out.push_back(s);
        }
        return out;
    }
    // Sent messages of one event code.
    std::vector<Sent> sent_evt(uint8_t code) {
        std::vector<Sent> out;
        for (auto& s : sent())
            if (s.evt() == code) out.push_back(s);
        return out;
    }
    void drain() {
        sent();
        alignas(PT_MSG) uint8_t buf[1024];
        while (ptMsgQRecv(g_atAppMainMsgQIDs[PT_MSGQ_OBJ_APP_MAIN], reinterpret_cast<PT_MSG*>(buf),
                          sizeof buf) > 0) {
        }
    }

    // Posts an MP message to APP_MAIN as the transport's receive thread does.
    void post(const Bytes& msg, uint8_t code = 4, uint32_t word = 2, uint8_t src = PT_MSGQ_OBJ_PROT_RX) {
        ASSERT_EQ(ptMsgSendPacket(main_writer, src, code, word, nullptr, 0, msg.data(),
                                  static_cast<uint16_t>(msg.size())),
                  0);
    }
    void pass() {
        if (brd_pri_flag == 1)
            ProcessMpLinkPri();
        else
            ProcessMpLinkR2();
    }
    void passes(int n) {
        for (int i = 0; i < n; ++i) pass();
    }
    // Posts and runs one pass.
    void deliver(const Bytes& msg) {
        post(msg);
        pass();
    }

    // A registration reply for this board: 30 call ids 0x10000000 + port
    // (big-endian bytes), system id and nation code as given.
    Bytes register_reply(uint8_t system_id = 9, uint16_t nation = 0x82FF, bool with_mp_ip = true) {
        Bytes p = {QRS_IE_MAC_ADDR, 6};
        p.insert(p.end(), g_abLocalMac, g_abLocalMac + 6);
        p.push_back(QRS_IE_CALL_ID);
        p.push_back(150);
        for (uint8_t i = 0; i < 30; ++i) {
            const Bytes e = {i, 0x10, 0x00, 0x00, i};
            p.insert(p.end(), e.begin(), e.end());
        }
        const Bytes rest = {QRS_IE_TARGET_SYSTEM_ID,
                            1,
                            system_id,
                            QRS_IE_NATION_CODE,
                            2,
                            static_cast<uint8_t>(nation >> 8),
                            static_cast<uint8_t>(nation & 0xFF)};
        p.insert(p.end(), rest.begin(), rest.end());
        if (with_mp_ip) {
            const Bytes ip = {QRS_IE_TEVP_IP_ADDR, 4, 10, 1, 1, 1};
            p.insert(p.end(), ip.begin(), ip.end());
        }
        return mp_msg({0, 0, 0, 0}, REGISTER_CMD, p, 0x05);
    }
    static Bytes port_id(uint8_t port) { return {0x10, 0x00, 0x00, port}; }
    void registered(uint8_t system_id = 9) {
        deliver(register_reply(system_id));
        drain();
    }
    // The two set-up tables that complete the MP set-up.
    void set_up_done() {
        deliver(mp_msg(port_id(0), SYS_FREQUENCY_CMD, {QRS_IE_SYS_FREQUENCY, 4, 1, 2, 3, 4}));
        deliver(mp_msg(port_id(0), SYS_FREQUENCY_CMD, {QRS_IE_SYS_FREQUENCY, 4, 1, 2, 3, 4}));
        drain();
    }

    // Switches the link's trace categories on (16/17, 3 and 64).
    void trace_on() {
        trace_mask.sudex = 1;
        trace_mask.bch = 1;
        trace_mask.cmd_evt = 1;
    }
    // Trace text posted since the last call.
    std::string traces() {
        std::string all;
        TERM_MSG m;
        while (console_out_qid.load() >= 0 && term_msg_receive(&m, IPC_NOWAIT) >= 0) all += m.text;
        return all;
    }

    std::vector<std::string> calls_of(const std::string& name) {
        std::vector<std::string> out;
        for (auto& c : standin_calls())
            if (c.rfind(name, 0) == 0) out.push_back(c);
        return out;
    }
};

}  // namespace mptest
