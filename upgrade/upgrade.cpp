/*
 * Runs firmware upgrades one at a time: a request read from a System V queue becomes a child
 * process, and the child's posted verdict, or its end without one, closes the upgrade.
 * Upgrade_Task repeats upgrade_task_pass, which hands messages to handle and collects ended
 * children through reap. upgrade_in_progress is raised when a request is accepted and refuses
 * further ones until it is cleared. upgrade_queue_open has to run first, since posting and
 * receiving both go through upgrade_qid.
 */
#include "upgrade/upgrade.h"

#include <pthread.h>
#include <sys/msg.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "platform/program.h"
#include "platform/settings.h"
#include "runtime/board.h"
#include "runtime/task_registry.h"
#include "runtime/trace.h"

std::atomic<uint8_t> upgrade_in_progress{0};
int upgrade_qid = -1;

namespace {

// Trace texts of this module.
constexpr const char* kTaskStart = "[BINFO] (-1) -----------> Start TASK : %s - %s\n\r";
constexpr const char* kTaskName = "Upgrade_Task";
constexpr const char* kTaskFile = "../upgrade/upgrade";
constexpr const char* kForkFailed = "Fail to fork";
constexpr const char* kRefused = "[%08d]Upgrade_Task : upgrade already running, request refused\r\n";
constexpr const char* kOversized = "[%08d]Upgrade_Task : message above %zu bytes dropped\r\n";
constexpr const char* kNoResult =
    "[%08d]Upgrade_Task : upgrader ended without a result (status 0x%x), upgrade failed\r\n";

constexpr size_t kQueueBytes = 1024;
constexpr size_t kStackSize = 0x80000;
// Sleep between looks while an upgrader runs: the thread then watches both the queue and the
// child's end, and a blocking msgrcv would notice only the queue.
constexpr auto kChildPoll = std::chrono::milliseconds(50);

// Cleared as soon as a verdict arrives, while the process may still be in g_children; its later
// end then matches nothing and is not reported as a missing result.
pid_t g_current = -1;           // upgrader of the running upgrade
std::vector<pid_t> g_children;  // upgraders not yet reaped

uint32_t command_of(const UPGRADE_MSG& m) {
    uint32_t cmd;
    std::memcpy(&cmd, m.text, sizeof cmd);
    return cmd;
}

// Shared by the three ways an upgrade closes: the spawn failed, a verdict came, or the upgrader
// ended without one.
void finish_upgrade() {
    SetBoardState(0);
    upgrade_in_progress = 0;
}

// The result text runs to its zero byte or to the message's end.
bool is_success(const UPGRADE_MSG& m, size_t size) {
    // Cannot wrap below zero: handle has already turned away messages shorter than the command
    // word.
    const size_t n = size - sizeof(uint32_t);
    const char* text = reinterpret_cast<const char*>(m.text + sizeof(uint32_t));
    const size_t len = strnlen(text, n);
    // Length and bytes must both match, so a longer text that merely begins with the success word
    // does not count.
    return len == std::strlen(UPGRADE_SUCCESS) && std::memcmp(text, UPGRADE_SUCCESS, len) == 0;
}

// 0 normally, -1 when the upgrader cannot be started (the task ends).
int handle(const UPGRADE_MSG& m, size_t size) {
    if (size < sizeof(uint32_t)) return 0;
    const uint32_t cmd = command_of(m);
    if (cmd == UPGRADE_CMD_REQUEST) {
        // A request needs 4 + 144 = 148 bytes; a shorter one is ignored before any state changes.
        if (size < sizeof(uint32_t) + sizeof(UPGRADE_REQ)) return 0;
        if (upgrade_in_progress) {
            trace_print(kRefused, sys_tick.load());
            return 0;
        }
        UPGRADE_REQ req;
        std::memcpy(&req, m.text + sizeof(uint32_t), sizeof req);
        upgrade_in_progress = 1;
        SetBoardState(2);
        char number[16], server[16], file[128], mac[13];
        upgrade_format_args(req, number, server, file, mac);
        const pid_t pid = platform::prog_spawn({UPGRADE_PROGRAM, number, server, file, mac});
        if (pid < 0) {
            std::perror(kForkFailed);
            finish_upgrade();
            return -1;
        }
        g_current = pid;
        g_children.push_back(pid);
        return 0;
    }
    if (cmd == UPGRADE_CMD_RESULT) {
        g_current = -1;
        finish_upgrade();
        if (is_success(m, size)) WatchdogReset();
    }
    return 0;
}

// A message longer than any of ours is taken off and dropped (errno
// EMSGSIZE): left in place it would stand in front of every later one.
ssize_t receive(UPGRADE_MSG& m, int flags) {
    // Without MSG_NOERROR an oversized message fails with E2BIG and stays queued; the second call
    // truncates it to get it off, and IPC_NOWAIT keeps that call from blocking if the message has
    // gone meanwhile.
    const ssize_t n = ::msgrcv(upgrade_qid, &m, UPGRADE_MSG_TEXT, UPGRADE_MSG_TYPE, flags);
    if (n >= 0 || errno != E2BIG) return n;
    if (::msgrcv(upgrade_qid, &m, UPGRADE_MSG_TEXT, UPGRADE_MSG_TYPE, IPC_NOWAIT | MSG_NOERROR) >= 0)
        trace_print(kOversized, sys_tick.load(), UPGRADE_MSG_TEXT);
    // Set after the trace call, which may itself change errno; callers tell a dropped message from
    // a broken queue by this value.
    errno = EMSGSIZE;
    return -1;
}

// Reaps ended upgraders; true when the current one has ended.
bool reap(int* status) {
    bool current_ended = false;
    for (auto it = g_children.begin(); it != g_children.end();) {
        int st = 0;
        const pid_t r = ::waitpid(*it, &st, WNOHANG);
        // Still running, or interrupted: look again next pass. Any other error drops the entry
        // too, as a pid that can't be waited for would keep the list from emptying and the task
        // polling.
        if (r == 0 || (r < 0 && errno == EINTR)) {
            ++it;
            continue;
        }
        if (*it == g_current) {
            current_ended = true;
            *status = st;
        }
        it = g_children.erase(it);
    }
    return current_ended;
}

}  // namespace

void upgrade_format_args(const UPGRADE_REQ& req, char number[16], char server[16], char file[128],
                         char mac[13]) {
    std::snprintf(number, 16, "%d", static_cast<int>(req.request));
    const uint32_t a = req.server_ip;
    std::snprintf(server, 16, "%lu.%lu.%lu.%lu", static_cast<unsigned long>(a >> 24),
                  static_cast<unsigned long>((a >> 16) & 0xFF), static_cast<unsigned long>((a >> 8) & 0xFF),
                  static_cast<unsigned long>(a & 0xFF));
    const size_t n = strnlen(req.file_name, 127);
    std::memcpy(file, req.file_name, n);
    file[n] = '\0';
    std::snprintf(mac, 13, "%02x%02x%02x%02x%02x%02x", req.mac[0], req.mac[1], req.mac[2], req.mac[3],
                  req.mac[4], req.mac[5]);
}

int upgrade_queue_open() {
    const int qid = ::msgget(settings::ipc_key(UPGRADE_QUEUE_KEY), IPC_CREAT | 0600);
    if (qid < 0) return -1;
    struct msqid_ds ds {};
    // IPC_SET also writes the owner and group, so the current values are read first and only size
    // and mode changed.
    if (::msgctl(qid, IPC_STAT, &ds) == 0) {
        ds.msg_qbytes = kQueueBytes;
        ds.msg_perm.mode = 0600;  // also when an older queue was left with wider rights
        ::msgctl(qid, IPC_SET, &ds);
    }
    // A request or verdict an earlier run left must not start an upgrade or
    // reset the board now.
    UPGRADE_MSG stale{};
    // Type 0 takes messages of every type, and MSG_NOERROR lets overlong ones be removed as well.
    while (::msgrcv(qid, &stale, sizeof stale.text, 0, IPC_NOWAIT | MSG_NOERROR) >= 0) {
    }
    upgrade_qid = qid;
    return qid;
}

int32_t upgrade_request(const UPGRADE_REQ* req) {
    return platform::upgrade_queue_post(upgrade_qid, UPGRADE_CMD_REQUEST, req, sizeof *req, UPGRADE_MSG_TEXT);
}

int upgrade_task_pass() {
    UPGRADE_MSG m{};
    if (g_children.empty()) {
        const ssize_t n = receive(m, 0);
        if (n < 0) {
            if (errno != EINTR && errno != EMSGSIZE)
                std::this_thread::sleep_for(kChildPoll);  // no queue: do not spin
            return 0;
        }
        return handle(m, static_cast<size_t>(n));
    }
    ssize_t n = receive(m, IPC_NOWAIT);
    if (n >= 0) return handle(m, static_cast<size_t>(n));
    int status = 0;
    if (!reap(&status)) {
        std::this_thread::sleep_for(kChildPoll);
        return 0;
    }
    // Whatever the upgrader posted is in the queue before its end was seen.
    const pid_t ended = g_current;
    // The verdict may have arrived between the empty receive above and the child's end, so the
    // queue is drained before judging. If a verdict is followed by a new request, handle starts
    // another upgrader here; g_current then differs from ended, and the new upgrade is left alone.
    while ((n = receive(m, IPC_NOWAIT)) >= 0 || errno == EMSGSIZE)
        if (n >= 0 && handle(m, static_cast<size_t>(n)) < 0) return -1;
    if (upgrade_in_progress && g_current == ended) {
        trace_print(kNoResult, sys_tick.load(), static_cast<unsigned>(status));
        g_current = -1;
        finish_upgrade();
    }
    return 0;
}

void* Upgrade_Task(void*) {
    set_task_pid_name(kTaskName);
    trace_print(kTaskStart, kTaskName, kTaskFile);
    while (upgrade_task_pass() >= 0) {
    }
    return nullptr;
}

int32_t upgrade_task_init() {
    // Opened before the thread exists, so its first pass already finds upgrade_qid set.
    upgrade_queue_open();
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, kStackSize);
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    pthread_t tid;
    const int r = pthread_create(&tid, &attr, Upgrade_Task, nullptr);
    pthread_attr_destroy(&attr);
    return r;
}

// Blocks until every remaining child has ended. g_children has no lock, so this must not run
// beside upgrade_task_pass.
void upgrade_reset_state() {
    for (pid_t pid : g_children) ::waitpid(pid, nullptr, 0);
    g_children.clear();
    g_current = -1;
    upgrade_in_progress = 0;
}
