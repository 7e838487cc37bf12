// Firmware upgrade task: the MP's upgrade request is handed through a System V
// queue to Upgrade_Task, which runs the external upgrader in a child process
// and waits for the verdict the upgrader posts back on the same queue. While
// an upgrade runs the board pauses its telephony work (upgrade_in_progress);
// a successful upgrade ends in the watchdog reset.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "platform/upgrader.h"

// The request the MP link hands to the task (host byte order).
struct UPGRADE_REQ {
    uint32_t request;     // 1
    uint32_t server_ip;   // most significant byte is the first octet
    char file_name[128];  // zero-terminated, at most 127 characters
    uint8_t mac[6];
    uint8_t pad[2];
};
static_assert(sizeof(UPGRADE_REQ) == 144);

// 1 from the moment a request is taken until its result (or the upgrader's
// end) arrives; read by the main loop and the PRI threads.
extern std::atomic<uint8_t> upgrade_in_progress;
extern int upgrade_qid;

// Creates the queue (mode 0600, at most 1024 bytes waiting) and starts
// Upgrade_Task with a 512 KiB stack; returns the thread creation's result.
int32_t upgrade_task_init();
// Creates or opens the queue only, emptied of what an earlier run left;
// returns its id or -1.
int upgrade_queue_open();
// Posts a request without waiting; the post's result (-1 when the queue is full).
int32_t upgrade_request(const UPGRADE_REQ* req);
// The thread: registers itself, then upgrade_task_pass for ever; it ends only
// when it cannot start the upgrader.
void* Upgrade_Task(void* arg);
// One step: takes at most one message (blocking while no upgrader runs;
// while one runs, waits at most about 50 ms) and reaps an upgrader that
// ended. -1 when the thread must end.
int upgrade_task_pass();
// The upgrader's four arguments for a request: "%d", dotted address, file name,
// MAC as twelve lower-case hex digits.
void upgrade_format_args(const UPGRADE_REQ& req, char number[16], char server[16], char file[128],
                         char mac[13]);
// Tests: forgets the current upgrader and clears upgrade_in_progress.
void upgrade_reset_state();
