// Fault log reader, trim and reset records.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "platform/settings.h"
#include "runtime/board.h"
#include "runtime/fault_log.h"

namespace {

// Splits a fault log text file into records to count, measure, copy or delete them, cuts the file
// down to its last records, and resolves addresses in a symbol map. fault_log() reads the whole
// file again on each call, so record numbers hold only while the file stays unchanged. The trim
// builds on it: it asks for the count and the largest size, copies the wanted records one by one
// into a second file and renames that over the log.
constexpr std::string_view kRecordStart = "=== Fault Time : ";
constexpr std::string_view kPcLine = "PC is at ";
constexpr std::string_view kDumpStart = "SP-dump Start:";
constexpr std::string_view kDumpEnd = "SP-dump End:";
constexpr int kPcChars = 8;
// Lets a buffer of the reported size also hold the closing zero byte: a largest record of 1000
// bytes is reported as 1080, and copying it needs 1001.
constexpr int kSizeSlack = 80;

long sys_write(int fd, const void* buf, size_t len) { return ::write(fd, buf, len); }
int sys_close(int fd) { return ::close(fd); }
int sys_rename(const char* from, const char* to) { return ::rename(from, to); }
constexpr FAULT_LOG_FILE_OPS kSysOps{sys_write, sys_close, sys_rename};
// The pointer is kept, not the table's contents, so a replacement table must live as long as it is
// set.
const FAULT_LOG_FILE_OPS* g_ops = &kSysOps;

std::string log_path() { return settings::fs_path("/fault_log.txt"); }
std::string tmp_path() { return settings::fs_path("/_fault_log.txt"); }

// The file as lines (line ends kept) and where each record begins.
struct FaultFile {
    std::vector<std::string> lines;
    std::vector<size_t> record_first;  // index of each record's first line

    size_t record_end(size_t r) const { return r + 1 < record_first.size() ? record_first[r + 1] : lines.size(); }
};

bool starts_with(std::string_view line, std::string_view prefix) { return line.substr(0, prefix.size()) == prefix; }

// Dump markers may be preceded by one carriage return.
bool is_marker(std::string_view line, std::string_view marker) {
    if (!line.empty() && line.front() == '\r') line.remove_prefix(1);
    return starts_with(line, marker);
}

bool load(FaultFile& f) {
    std::ifstream in(log_path(), std::ios::binary);
    if (!in) return false;
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    size_t pos = 0;
    while (pos < text.size()) {
        size_t nl = text.find('\n', pos);
        size_t end = nl == std::string::npos ? text.size() : nl + 1;
        f.lines.emplace_back(text, pos, end - pos);
        // Lines before the first start line belong to no record, so a trim drops them.
        if (starts_with(f.lines.back(), kRecordStart)) f.record_first.push_back(f.lines.size() - 1);
        pos = end;
    }
    return true;
}

// Appends record r to out (bounded by cap, keeping room for the zero byte);
// false when it does not fit.
bool copy_record(const FaultFile& f, size_t r, bool with_dump, std::string& out, size_t cap) {
    std::string rec;
    bool in_dump = false;
    for (size_t i = f.record_first[r]; i < f.record_end(r); ++i) {
        const std::string& line = f.lines[i];
        if (!with_dump) {
            // Both marker lines are left out with the dump. Without an end marker the rest of this
            // record goes too, but the next record starts afresh.
            if (!in_dump && is_marker(line, kDumpStart)) in_dump = true;
            if (in_dump) {
                if (is_marker(line, kDumpEnd)) in_dump = false;
                continue;
            }
        }
        rec += line;
    }
    // The record was built aside, so out is unchanged on refusal. With 500 bytes in out, a
    // 400-byte record needs a cap of 901.
    if (out.size() + rec.size() + 1 > cap) return false;
    out += rec;
    return true;
}

bool write_all(int fd, const char* p, size_t len) {
    while (len > 0) {
        long n = g_ops->write(fd, p, len);
        // A write may take only part of the data, so the loop goes on from where it stopped. A
        // result of 0 counts as failure, or the loop might never end.
        if (n <= 0) return false;
        p += n;
        len -= static_cast<size_t>(n);
    }
    return true;
}

}  // namespace

void fault_log_set_file_ops(const FAULT_LOG_FILE_OPS* ops) { g_ops = ops ? ops : &kSysOps; }

int fault_log(int op, int arg, char* buf, size_t buf_size, int flag) {
    FaultFile f;
    if (!load(f)) return -1;
    const int count = static_cast<int>(f.record_first.size());
    switch (op) {
    case FAULT_LOG_OP_COUNT:
        return count;
    case FAULT_LOG_OP_SIZE: {
        size_t largest = 0;
        for (size_t r = 0; r < f.record_first.size(); ++r) {
            size_t len = 0;
            for (size_t i = f.record_first[r]; i < f.record_end(r); ++i) len += f.lines[i].size();
            largest = std::max(largest, len);
        }
        return count == 0 ? 0 : static_cast<int>(largest) + kSizeSlack;
    }
    case FAULT_LOG_OP_DELETE:
        ::unlink(log_path().c_str());
        return -1;
    case FAULT_LOG_OP_PC: {
        if (arg < 0) return -2;
        if (arg >= count) return -3;
        if (!buf || buf_size < kPcChars + 1) return -2;
        for (size_t i = f.record_first[arg]; i < f.record_end(arg); ++i) {
            std::string_view line = f.lines[i];
            if (!starts_with(line, kPcLine)) continue;
            line.remove_prefix(kPcLine.size());
            // The line end is cut off before the limit of eight characters, so a short value
            // brings no line break into buf.
            line = line.substr(0, line.find_first_of("\r\n"));
            line = line.substr(0, kPcChars);
            std::memset(buf, 0, kPcChars + 1);
            std::memcpy(buf, line.data(), line.size());
            return kPcChars;
        }
        return -4;
    }
    default:
        break;
    }
    if (op < 0) return -1;
    if (arg <= 0) return -2;
    if (op >= count) return -3;
    if (!buf || buf_size == 0) return -4;
    std::string out;
    for (int r = op; r < count && r < op + arg; ++r)
        if (!copy_record(f, static_cast<size_t>(r), flag == 1, out, buf_size)) break;
    // A record has at least its start line, so an empty result means that the first one did not
    // fit.
    if (out.empty()) return -4;
    std::memcpy(buf, out.data(), out.size());
    buf[out.size()] = '\0';
    return static_cast<int>(out.size());
}

int32_t fault_log_trim(int keep) {
    if (keep <= 0) return -1;
    const int count = fault_log(FAULT_LOG_OP_COUNT, 0, nullptr, 0, 0);
    if (count < 1) return -2;
    if (count <= keep) return count;

    const std::string tmp = tmp_path();
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return -3;
    // Any failure from here on keeps the original and removes the copy.
    auto give_up = [&](int code, bool close_fd) {
        if (close_fd) g_ops->close(fd);
        ::unlink(tmp.c_str());
        return code;
    };
    const int size = fault_log(FAULT_LOG_OP_SIZE, 0, nullptr, 0, 0);
    if (size <= 0) return give_up(-4, true);
    std::vector<char> buf(static_cast<size_t>(size));
    // With 10 records and keep 3, records 7, 8 and 9 are copied in that order, dumps included.
    for (int n = count - keep; n < count; ++n) {
        int len = fault_log(n, 1, buf.data(), buf.size(), 1);
        if (len <= 0 || !write_all(fd, buf.data(), static_cast<size_t>(len))) return give_up(-5, true);
    }
    // The data must reach the disk before the rename, or a power cut could leave the log's name on
    // an incomplete file.
    if (::fsync(fd) != 0) return give_up(-5, true);
    // close can report a late write error, so it comes before the rename. After a failure the
    // descriptor is not closed again, as its number may already belong to another file.
    if (g_ops->close(fd) != 0) return give_up(-6, false);
    if (g_ops->rename(tmp.c_str(), log_path().c_str()) != 0) return give_up(-7, false);
    return 0;
}

void fault_log_add_reset_at(time_t when) {
    struct timeval tv{};
    tv.tv_sec = when;
    char date[64];
    BRD_FormatDate(tv, date, sizeof date);
    FILE* f = std::fopen("fault_log.txt", "a");
    if (!f) return;
    // The leading line break gives the entry its own line even after an unfinished one. The text
    // does not match kRecordStart, so it does not count as a record.
    std::fprintf(f, "\n=== Reset by application (upgrade, reset cmd or watchdog) : %s \r\n", date);
    std::fclose(f);
}

void fault_log_add_reset() { fault_log_add_reset_at(main_now_tv.tv_sec); }

// Finds the last symbol at or below the address, which relies on a map sorted by address. Returns
// the full length of the map line even when the copy was cut short.
int app_map_lookup(const char* address_text, char* line, size_t line_size) {
    unsigned address = 0;
    if (!address_text || std::sscanf(address_text, "%08x", &address) != 1) return -4;
    std::ifstream in(settings::fs_path("/etc/_app.map"));
    if (!in) return -1;
    std::vector<std::pair<unsigned, std::string>> syms;
    bool have_end = false;
    unsigned end_addr = 0;
    std::string text;
    while (std::getline(in, text)) {
        unsigned a = 0;
        char type = 0;
        char name[128] = {};
        if (std::sscanf(text.c_str(), "%8x %c %127s", &a, &type, name) != 3) continue;
        if (type == 'A' && std::strcmp(name, "_end") == 0) {
            have_end = true;
            end_addr = a;
            break;
        }
        syms.emplace_back(a, text);
    }
    if (!have_end) return -2;
    if (address > end_addr) return -3;
    const std::string* found = nullptr;
    // With symbols at 0x1000 and 0x1200, address 0x11f0 gives the first one. Among symbols at the
    // same address the last one wins.
    for (const auto& [a, t] : syms) {
        if (a > address) break;
        found = &t;
    }
    if (!found) return -4;
    if (line && line_size > 0) {
        size_t n = std::min(found->size(), line_size - 1);
        std::memcpy(line, found->data(), n);
        line[n] = '\0';
    }
    return static_cast<int>(found->size());
}
