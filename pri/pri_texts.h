// Trace and print texts of the PRI runtime (queues, threads, timer tick,
// board settings), byte-exact, in one place.
#pragma once

namespace pritxt {

// queues
inline constexpr const char* kQueueTooLong = "[%08d]*length is over than 266(qid:%d) **\r\n";
inline constexpr const char* kRingName = "L1 TO L2 QUEUE";

// threads
inline constexpr const char* kStartTimer = "start timer\r\n";
inline constexpr const char* kStartLayer2 = "start layer2\n";
inline constexpr const char* kStartLayer3 = "start layer3\n";
inline constexpr const char* kStartDtmf = "start dtmf detect\r\n";
inline constexpr const char* kTimerAlive = "[%08d]Timer is Alive!!!\r\n";

// timer tick
inline constexpr const char* kTimerExpired = "[%08d]L2# Timer (tid=%x) %s Expired !\r\n";

// board settings
inline constexpr const char* kMpCmdMode = "MP cmd %s \r\n";
inline constexpr const char* kTeMode = "TE_MODE";
inline constexpr const char* kNtMode = "NT_MODE";
inline constexpr const char* kSetTime = "d[%d], m[%d], y[%d], w[%d], h[%d], m[%d], s[%d]\r\n";
inline constexpr const char* kClockMaster1 = "KARN provides clock to MP, ";
inline constexpr const char* kClockMaster2 = "MP_CLOCK_MASTER\r\n";
inline constexpr const char* kClockSlave1 = "KARN Not provides clock to MP, ";
inline constexpr const char* kClockSlave2 = "MP_CLOCK_SLAVE\r\n";
// One trace call for both lines: what other threads print cannot come between them.
inline constexpr const char* kPrintSetting =
    "KARN print setting info\r\n"
    "Brd:%s, All: %s, L1:%s, L2:%s, L3:%s\r\n";
inline constexpr const char* kOn = "ON";
inline constexpr const char* kOff = "OFF";

}  // namespace pritxt
