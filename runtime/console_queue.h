// Console queues: the console output queue carries trace and log text
// (TERM_MSG) from every thread to the console writer; the auxiliary queue is
// created beside it and not used afterwards.
#pragma once

#include <atomic>
#include <cstdarg>
#include <cstddef>
#include <cstdint>

inline constexpr int CONSOLE_AUX_QKEY = 12289;
inline constexpr int CONSOLE_OUT_QKEY = 12290;
inline constexpr uint32_t CONSOLE_READY_MAGIC = 0x4A5B6C7D;
inline constexpr uint32_t CONSOLE_READY_SETUP = 0xFFFFFFFFu;  // -1 while the consoles are set up
inline constexpr size_t TERM_MSG_TEXT_MAX = 4095;  // text bytes one trace line posts
inline constexpr size_t TERM_MSG_RECV_MAX = 4096;  // text bytes a reader accepts

// One console output message: type = trace category, then the text without a
// terminating zero (the message size is the text's length). text has room for
// the zero byte the reader appends.
struct TERM_MSG {
    long mtype;
    char text[TERM_MSG_RECV_MAX + 1];
};

extern std::atomic<int> console_out_qid;   // key 12290, -1 until created
extern std::atomic<int> console_aux_qid;   // key 12289, -1 until created
extern std::atomic<uint32_t> console_ready;

// Removes stale queues of an earlier run and creates both (mode 0600, keys
// plus ipc_key_offset). On failure prints the error and ends the process
// with status -1. Returns the output queue's id.
int create_console_msg_queue();
// Same, but returns -1 on failure instead of ending the process.
int console_msg_queue_create();

// Formats one line (cut to 4095 bytes) and posts it with type = category and
// the given msgsnd flags. Returns the text length, 0 when nothing was sent.
uint16_t __send_vstring_to_terminal_task(int category, const char* format, va_list ap, int send_flags);

// Takes one message of any type from the console output queue (msgrcv flags
// given: 0 blocks, IPC_NOWAIT does not), appends the zero byte. Returns the
// text length or -1.
long term_msg_receive(TERM_MSG* msg, int recv_flags);
