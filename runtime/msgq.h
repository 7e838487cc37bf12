// Module queues: seven modules addressed by number, one handle per module and
// open mode; posting to a module nobody reads is refused. Every refusal of this
// layer returns -1 with errno EINVAL.
#pragma once

#include <cstdint>

#include "runtime/ptmsg.h"

using PT_MSGQ_ID = int32_t;

enum : int {
    PT_MSGQ_OBJ_APP_MAIN = 0,
    PT_MSGQ_OBJ_APP_SUB1 = 1,
    PT_MSGQ_OBJ_APP_SUB2 = 2,
    PT_MSGQ_OBJ_APP_SUB3 = 3,
    PT_MSGQ_OBJ_PROT_TX = 4,
    PT_MSGQ_OBJ_PROT_RX = 5,
    PT_MSGQ_OBJ_PROT_TMR = 6,
    PT_MSGQ_OBJ_MAX = 7,
};

enum : int {
    PT_MSGQ_MODE_RECV = 0,
    PT_MSGQ_MODE_RECV_NB = 1,
    PT_MSGQ_MODE_SEND = 2,
    PT_MSGQ_MODE_SEND_NB = 3,
    PT_MSGQ_MODE_MAX = 4,
};

inline constexpr PT_MSGQ_ID PT_MSGQ_ID_INVALID = -1;
inline constexpr unsigned PT_MSGQ_PRIO_DEFAULT = 16;
inline constexpr int PT_MSGQ_MSG_SIZE = 1024;

constexpr PT_MSGQ_ID ptMsgQMakeId(int module, int mode) {
    return (module << 16) | mode;
}

int ptMsgQInit();
void ptMsgQExit();
// The first open of a module in this process creates its queue and empties
// what an earlier run left in it.
PT_MSGQ_ID ptMsgQOpen(int module, int mode, int flag);
int ptMsgQClose(PT_MSGQ_ID handle);
int ptMsgQSendPrio(PT_MSGQ_ID handle, const PT_MSG* msg, unsigned prio);
int ptMsgQSend(PT_MSGQ_ID handle, const PT_MSG* msg);
// Returns the bytes received (header included); a message longer than len or
// whose header length does not match its size is dropped (-1, errno EMSGSIZE / EINVAL).
int ptMsgQRecvPrio(PT_MSGQ_ID handle, PT_MSG* buf, uint16_t len, unsigned* prio);
int ptMsgQRecv(PT_MSGQ_ID handle, PT_MSG* buf, uint16_t len);
// The same, waiting until a message comes: for a thread whose only work is
// its queue (the transport's transmit thread), in place of polling it.
int ptMsgQRecvWait(PT_MSGQ_ID handle, PT_MSG* buf, uint16_t len);
int ptMsgQHasReceiver(int module);
// System V queue id behind a module's open entry, -1 when none (tests, displays).
int ptMsgQQueueId(int module, int mode);
