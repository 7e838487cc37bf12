// Trace functions and the console output queue. A line is formatted on the
// caller's stack and posted with one non-blocking queue operation; a full
// queue loses the line rather than slow the caller.
#include "runtime/trace.h"

#include <pthread.h>
#include <semaphore.h>
#include <signal.h>
#include <sys/ipc.h>
#include <sys/msg.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

#include "platform/settings.h"
#include "runtime/console_queue.h"
#include "runtime/trace_mask.h"

std::atomic<int> console_out_qid{-1};
std::atomic<int> console_aux_qid{-1};
std::atomic<uint32_t> console_ready{0};

namespace {

struct TermMsgOut {
    long mtype;
    char text[TERM_MSG_TEXT_MAX + 1];
};

// Lines a full (or missing) queue loses are counted; a reporter thread of its
// own writes one line about them on standard error, at most once a second,
// so that no caller ever waits for standard error (it can be a slow serial
// line).
constexpr const char* kLostLines =
    "__send_vstring_to_terminal_task() - msgsnd() failed!: %s (lines lost: %lu)\n";
constexpr auto kLostReportPeriod = std::chrono::seconds(1);
std::atomic<unsigned long> g_lost{0};
std::atomic<int> g_lost_errno{0};
sem_t g_lost_sem;
std::once_flag g_reporter_once;
// One pass at a time: a pass that took the count has written it before another
// pass (or whoever redirects standard error after one) goes on.
std::mutex g_report_mutex;

void lost_line_reporter() {
    // A standard error nobody reads any more gives this thread EPIPE, not the
    // process a SIGPIPE.
    sigset_t pipe_only;
    sigemptyset(&pipe_only);
    sigaddset(&pipe_only, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_only, nullptr);
    pthread_setname_np(pthread_self(), "trace_lost");
    for (;;) {
        if (g_lost.load() == 0)
            while (sem_wait(&g_lost_sem) != 0) {
            }
        while (sem_trywait(&g_lost_sem) == 0) {
        }
        trace_lost_report_pass(STDERR_FILENO);
        std::this_thread::sleep_for(kLostReportPeriod);
    }
}

void note_lost(int err) {
    std::call_once(g_reporter_once, [] {
        sem_init(&g_lost_sem, 0, 0);
        std::thread(lost_line_reporter).detach();
    });
    g_lost_errno.store(err, std::memory_order_relaxed);
    if (g_lost.fetch_add(1) == 0) sem_post(&g_lost_sem);
}

// Removes a queue an earlier run left under the key, then creates it empty.
int recreate_queue(int board_key) {
    const key_t key = settings::ipc_key(board_key);
    int old = msgget(key, 0600);
    if (old >= 0) msgctl(old, IPC_RMID, nullptr);
    return msgget(key, IPC_CREAT | 0600);
}

}  // namespace

uint16_t __send_vstring_to_terminal_task(int category, const char* format, va_list ap, int send_flags) {
    TermMsgOut m;
    int n = std::vsnprintf(m.text, sizeof m.text, format, ap);
    if (n <= 0) return 0;
    const size_t len = std::min(static_cast<size_t>(n), TERM_MSG_TEXT_MAX);
    m.mtype = category;
    if (msgsnd(console_out_qid.load(std::memory_order_relaxed), &m, len, send_flags) < 0) note_lost(errno);
    return static_cast<uint16_t>(len);
}

unsigned long trace_lost_report_pass(int fd) {
    const std::lock_guard lock(g_report_mutex);
    const unsigned long n = g_lost.exchange(0);
    if (n == 0) return 0;
    char line[160];
    const int len = std::snprintf(line, sizeof line, kLostLines, std::strerror(g_lost_errno.load()), n);
    if (len > 0) [[maybe_unused]]
        const ssize_t w = ::write(fd, line, std::min(static_cast<size_t>(len), sizeof line - 1));
    return n;
}

int console_msg_queue_create() {
    int aux = recreate_queue(CONSOLE_AUX_QKEY);
    if (aux < 0) return -1;
    console_aux_qid = aux;
    int out = recreate_queue(CONSOLE_OUT_QKEY);
    if (out < 0) return -1;
    console_out_qid = out;
    return out;
}

int create_console_msg_queue() {
    int out = console_msg_queue_create();
    if (out < 0) {
        std::perror("ERROR!! - can't create console message queue\n");
        std::exit(-1);
    }
    return out;
}

long term_msg_receive(TERM_MSG* msg, int recv_flags) {
    const int q = console_out_qid.load(std::memory_order_relaxed);
    ssize_t n = msgrcv(q, msg, TERM_MSG_RECV_MAX, 0, recv_flags);
    if (n < 0 && errno == E2BIG) {
        // Not one of ours: take it off so it cannot block the queue.
        msgrcv(q, msg, TERM_MSG_RECV_MAX, 0, recv_flags | MSG_NOERROR | IPC_NOWAIT);
        std::fprintf(stderr, "term_msg_receive: message above %zu bytes dropped\n", TERM_MSG_RECV_MAX);
        errno = EMSGSIZE;
        return -1;
    }
    if (n < 0) return -1;
    msg->text[n] = '\0';
    return n;
}

static uint16_t trace_post(int category, const char* format, va_list ap) {
    return __send_vstring_to_terminal_task(category, format, ap, IPC_NOWAIT);
}

uint16_t trace_print(const char* format, ...) {
    va_list ap;
    va_start(ap, format);
    uint16_t r;
    if (console_ready.load(std::memory_order_relaxed) == CONSOLE_READY_MAGIC) {
        r = trace_post(TRACE_CAT_ALWAYS, format, ap);
    } else {
        int n = std::vprintf(format, ap);
        r = n > 0 ? static_cast<uint16_t>(std::min(n, 0xFFFF)) : 0;
    }
    va_end(ap);
    return r;
}

// The mask test comes first: a switched-off category formats nothing.
#define E1_TRACE_FN(name, category)                    \
    uint16_t name(const char* format, ...) {           \
        if (!trace_enabled(category)) return 0;        \
        va_list ap;                                    \
        va_start(ap, format);                          \
        uint16_t r = trace_post(category, format, ap); \
        va_end(ap);                                    \
        return r;                                      \
    }
E1_TRACE_FN(trace_l1, TRACE_CAT_L1)
E1_TRACE_FN(trace_l2, TRACE_CAT_L2)
E1_TRACE_FN(trace_l3, TRACE_CAT_L3)
E1_TRACE_FN(trace_timer, TRACE_CAT_TIMER)
E1_TRACE_FN(trace_cmd_evt, TRACE_CAT_CMD_EVT)
E1_TRACE_FN(trace_r2, TRACE_CAT_R2)
#undef E1_TRACE_FN

uint16_t trace_cat(int category, const char* format, ...) {
    if (!trace_enabled(category)) return 0;
    va_list ap;
    va_start(ap, format);
    uint16_t r = trace_post(category, format, ap);
    va_end(ap);
    return r;
}
