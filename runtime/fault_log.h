// Fault log: "/fault_log.txt" (records written outside the program, each
// starting with a "=== Fault Time : " line) read record by record and trimmed
// at start-up; reset records appended to "fault_log.txt" in the working
// directory before a reset the program causes itself.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>

enum : int {
    FAULT_LOG_OP_COUNT = -1,   // number of records
    FAULT_LOG_OP_SIZE = -2,    // largest record + 80, 0 without records
    FAULT_LOG_OP_DELETE = -3,  // deletes the file, returns -1
    FAULT_LOG_OP_PC = -4,      // program counter text of record `arg`
};

// op >= 0: copies `arg` records from record op into buf (zero-terminated),
// stack dumps only when flag is 1. buf_size bounds every copy: a record that
// would not fit ends the copy. Returns -1 when the file cannot be opened.
int fault_log(int op, int arg, char* buf, size_t buf_size, int flag);
// Keeps the last `keep` records. 0 when trimmed, the count when there was
// nothing to trim, negative on failure; the original file survives every failure.
int32_t fault_log_trim(int keep);
// Appends the reset record with the date and time of main_now_tv.
void fault_log_add_reset();
// Same with an explicit time (tests).
void fault_log_add_reset_at(time_t when);
// Symbol lookup in "/etc/_app.map"; line receives at most line_size - 1 characters.
int app_map_lookup(const char* address_text, char* line, size_t line_size);

// File operations of the trim, replaceable by tests to make a step fail.
struct FAULT_LOG_FILE_OPS {
    long (*write)(int fd, const void* buf, size_t len);
    int (*close)(int fd);
    int (*rename)(const char* from, const char* to);
};
void fault_log_set_file_ops(const FAULT_LOG_FILE_OPS* ops);  // nullptr restores the system calls
