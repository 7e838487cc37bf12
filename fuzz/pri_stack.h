// The PRI stack of the fuzz targets that drive it whole: the simulated
// board's devices behind the seam, every layer's state as at start, a
// virtual clock, and the far end's Q.921 frames built here from the
// protocol (not from the board's code).
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "fuzz_env.h"
#include "mplink/mplink.h"
#include "platform/device.h"
#include "pri/callctl/callctl.h"
#include "pri/lapd/lapd.h"
#include "pri/lapd/lapd_internal.h"
#include "pri/pri.h"
#include "pri/pri_settings.h"
#include "pri/pri_threads.h"
#include "pri/q931/l3.h"
#include "pri/queues.h"
#include "pri/timer.h"
#include "runtime/board.h"
#include "runtime/console_queue.h"
#include "runtime/standin.h"
#include "runtime/trace_mask.h"
#include "sim/devices.h"
#include "upgrade/upgrade.h"
#include "tests/pri/pri_reset.h"

namespace pristack {

using Bytes = std::vector<uint8_t>;

// The fuzzer's octets, taken one step at a time.
struct Input {
    const uint8_t* p;
    size_t n;
    size_t at = 0;
    bool more() const { return at < n; }
    uint8_t byte() { return at < n ? p[at++] : 0; }
    Bytes bytes(size_t k) {
        k = std::min(k, n - at);
        Bytes b(p + at, p + at + k);
        at += k;
        return b;
    }
};

[[noreturn]] inline void fail(const std::string& why) {
    std::fprintf(stderr, "%s\n", why.c_str());
    std::abort();
}

// The simulated board, except that the D-channel read (operation 241) can
// hand over records given here whole, length octets included, before the
// framer's own queue. Every such read first fills the reader's buffer with
// `fill`: the octets behind the record the driver delivered.
class Devices final : public platform::DeviceBackend {
public:
    std::deque<Bytes> records;
    uint8_t fill = 0;

    int open(const char* path, int flags) override { return sim::board().open(path, flags); }
    ssize_t read(int fd, void* buf, size_t count, size_t size) override {
        if (fd == peb_fd && count == PEB_OP_DCH_FRAME && buf) {
            std::memset(buf, fill, size);
            if (!records.empty()) {
                const Bytes r = std::move(records.front());
                records.pop_front();
                if (!r.empty()) std::memcpy(buf, r.data(), std::min(r.size(), size));
                return static_cast<ssize_t>(r.size());
            }
        }
        return sim::board().read(fd, buf, count, size);
    }
    ssize_t write(int fd, const void* buf, size_t count) override { return sim::board().write(fd, buf, count); }
    long ioctl(int fd, unsigned long request, uintptr_t arg) override {
        return sim::board().ioctl(fd, request, arg);
    }
};

inline Devices& devices() {
    static Devices d;
    return d;
}

// Monotonic centiseconds that move only when the target moves them (and by
// one for each pass's sleep).
struct Clock {
    uint32_t now = 1000;
    PriClock clock() {
        return {[this] { return now; }, [this](const struct timespec&) { ++now; }};
    }
};

inline std::string traces() {
    std::string all;
    TERM_MSG m;
    while (term_msg_receive(&m, IPC_NOWAIT) >= 0) all += m.text;
    return all;
}

// Once per process: the device backend and the console queue the traces go to.
inline void init(const char* name) {
    fuzzenv::init_board(name);
    console_msg_queue_create();
    // Opening the devices prints the board's banner lines.
    if (!std::freopen("/dev/null", "w", stdout)) std::exit(2);
}

// Every layer as at start on the given side, the data link down, layer 1 up.
inline void reset(bool user_side) {
    sim::board().reset();
    devices().records.clear();
    platform::set_device_backend(&devices());
    BRD_OpenDevices();
    pri_reset_stack();
    CALL_SetIndTap(nullptr);
    G_line_if_mode = user_side ? 1 : 0;
    nation_code = 0x82FF;
    LAPD_Init();
    LAYER3_Init();
    LAYER3_InitMpQueue();
    traces();
}

// ---------------------------------------------------------------- the far end's Q.921

// Control octets by frame type (LapdFrameType order), P/F clear.
inline constexpr uint8_t kControl[] = {0x00, 0x01, 0x05, 0x09, 0x6F, 0x0F, 0x03, 0x43, 0x63, 0x87, 0xAF};

// A frame the far end sends: the far end is the side the board is not, and
// the C/R bit says command or response from the sender's side.
inline Bytes peer_frame(uint8_t type, bool response, uint8_t pf, uint8_t nr = 0, uint8_t ns = 0,
                        const Bytes& info = {}, uint8_t sapi = 0, uint8_t tei = 0) {
    const bool peer_user = G_line_if_mode == 0;
    const uint8_t cr = peer_user ? (response ? 1 : 0) : (response ? 0 : 1);
    Bytes b{static_cast<uint8_t>(sapi << 2 | cr << 1), static_cast<uint8_t>(tei << 1 | 1)};
    type = static_cast<uint8_t>(type % sizeof kControl);
    pf &= 1;
    if (type == LAPD_I) {
        b.push_back(static_cast<uint8_t>((ns & 0x7F) << 1));
        b.push_back(static_cast<uint8_t>((nr & 0x7F) << 1 | pf));
    } else if (type <= LAPD_REJ) {
        b.push_back(kControl[type]);
        b.push_back(static_cast<uint8_t>((nr & 0x7F) << 1 | pf));
    } else {
        b.push_back(static_cast<uint8_t>(kControl[type] | pf << 4));
    }
    b.insert(b.end(), info.begin(), info.end());
    return b;
}

// A frame the board wrote, as Q.921 reads it.
struct Decoded {
    enum Kind { I, S, U } kind = U;
    uint8_t control = 0;  // S and U frames: the control octet, P/F cleared
    bool command = false;
    uint8_t pf = 0;
    uint8_t ns = 0;
    uint8_t nr = 0;
    Bytes info;
};
inline bool decode(const Bytes& f, Decoded* d) {
    if (f.size() < 3) return false;
    const bool board_user = G_line_if_mode != 0;
    const bool cr = (f[0] & 0x02) != 0;
    d->command = board_user ? !cr : cr;
    const uint8_t c1 = f[2];
    if ((c1 & 0x01) == 0) {
        if (f.size() < 4) return false;
        d->kind = Decoded::I;
        d->ns = c1 >> 1;
        d->nr = f[3] >> 1;
        d->pf = f[3] & 1;
        d->info.assign(f.begin() + 4, f.end());
    } else if ((c1 & 0x03) == 0x01) {
        if (f.size() < 4) return false;
        d->kind = Decoded::S;
        d->control = c1;
        d->nr = f[3] >> 1;
        d->pf = f[3] & 1;
    } else {
        d->kind = Decoded::U;
        d->control = static_cast<uint8_t>(c1 & ~0x10);
        d->pf = (c1 >> 4) & 1;
        d->info.assign(f.begin() + 3, f.end());
    }
    return true;
}

}  // namespace pristack
