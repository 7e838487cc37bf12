// Trace and display texts of layer 3, byte-exact, in one place. Every trace
// goes out in the layer-3 category with the sys_tick stamp first.
#pragma once

namespace l3txt {

// records, display
inline constexpr const char* kShowHeader = "\r\nDisplay Layer 3 State Information\r\n\r\n";
// The stamp is passed as int to match %08d, which pads but never cuts: tick 1234 prints as
// [00001234], and a nine-digit tick widens the field.
inline constexpr const char* kShowLine = "[%08d]chn:%02d State:%s\r\n";

// sending
inline constexpr const char* kTxErr0 = "[%08d]L3#%02d MSG TX ERR0\r\n";
// The text runs straight on after the channel, so channel 5 gives L3#05MSG; a log search written
// for the spaced form above misses it.
inline constexpr const char* kTxErr1 = "[%08d]L3#%02dMSG TX ERR1\r\n";
inline constexpr const char* kAddQFail = "[%08d]L3#%02d !COM_AddQ return\r\n";
inline constexpr const char* kWrongChNo2 = "[%08d]L3#%02d Wrong CH NO2 -> %d\r\n";
inline constexpr const char* kNoChIe2 = "[%08d]L3#%02d NO CH IE2\r\n";
inline constexpr const char* kMbEmpty = "[%08d]L3# MB EMPTY\r\n";
// The four message traces take the same five values in the same order and differ only in the U or
// N letter and the direction marks. A call with the arguments of one fits the others, so a mix-up
// prints wrongly without a format error.
inline constexpr const char* kTraceOgU = "[%08d]L3#%02d,OG[U%d] prim:%02X>>{%s}\r\n";
inline constexpr const char* kTraceOgN = "[%08d]L3#%02d,OG[N%d] prim:%02X>>{%s}\r\n";
inline constexpr const char* kTraceIcU = "[%08d]L3#%02d,IC[U%d] prim:%02X<<{%s}\r\n";
inline constexpr const char* kTraceIcN = "[%08d]L3#%02d,IC[N%d] prim:%02X<<{%s}\r\n";

// requests
inline constexpr const char* kServCc = "[%08d]L3#%02d ServCc prim:0x%02X, s:%d\n";
// The primitive is decimal here but hex in the line above: 0x1A shows as 26.
inline constexpr const char* kUndefPrim = "[%08d]L3#%02d RX->UNDEF PRIM:%d\r\n";
inline constexpr const char* kServCcWrongChan = "[%08d]L3#%02d ServCc wrong channel\r\n";
inline constexpr const char* kDiscReqIdle = "[%08d]L3#%02d DISC_REQ in U0, DLF IND\r\n";
inline constexpr const char* kDiscReqPresent = "[%08d]L3#%02d DISC_REQ in U6, REL_COMP TX, DLF IND\r\n";
inline constexpr const char* kRelReqIdle = "[%08d]L3#%02d REL_REQ in U0, DLF IND\r\n";
inline constexpr const char* kRelReqPresent = "[%08d]L3#%02d REL_REQ in U6, REL_COMP TX, DLF IND\r\n";
inline constexpr const char* kRelReqWrongState = "[%08d]L3#%02d REL_REQ in U%d dropped\r\n";

// received messages
inline constexpr const char* kDataInd = "[%08d]DataInd id:%d MSG[%X]\r\n";
inline constexpr const char* kUndefMsg = "[%08d]L3#%02d UNDEF L3 MSG : %02X\r\n";
inline constexpr const char* kTransferable = "[%08d]LAYER3_CheckL3TransferableState return TRUE\r\n";
// Has no conversions, not even the stamp, so it takes no values.
inline constexpr const char* kStatusEnq = "LAYER3_L2StatusEnqMsg STATUS 3\r\n";
inline constexpr const char* kMyState = "[%08d]L3#%02d my_state:%d recv_state:%d\r\n";
inline constexpr const char* kUnexpected = "[%08d]LAYER3_UnexpectedMsg %d\r\n";
inline constexpr const char* kUnexpectedStatus = "[%08d]LAYER3_UnexpectedMsg STATUS 2\r\n";

// data link
inline constexpr const char* kDataIndA = "[%08d]L3#%02d DL_DATA_IND_A msg:%02X\r\n";
// %x neither pads nor uses capitals: 0x0A prints as a, not 0A.
inline constexpr const char* kUndefL2 = "[%08d]L3# L3ServL2msg : UNDEF %x\n";
inline constexpr const char* kSaveMb = "[%08d]L3[%d]SAVE_MB & ESTABLISH_REQ\r\n";
inline constexpr const char* kMpNotReady = "L3] MP not ready!\n";
// Has no line end of its own; the inserted string must bring it, as the two fault texts below do.
inline constexpr const char* kPhAi = "[%08d]L3# PH-AI => %s";
inline constexpr const char* kPhDi = "[%08d]L3# PH-DI => %s";
inline constexpr const char* kFaultRecovered = "LUMO FAULT RECOVERED#\r\n";
inline constexpr const char* kFaultDetected = "LUMO FAULT DETECTED#\r\n";
inline constexpr const char* kEstInd = "[%08d]L3# EST_IND\r\n";
inline constexpr const char* kEstConf = "[%08d]L3# EST_CONF\r\n";
inline constexpr const char* kRelInd = "[%08d]L3# REL_IND\r\n";
inline constexpr const char* kRelConf = "[%08d]L3# REL_CONF\r\n";
inline constexpr const char* kUdataInd = "[%08d]L3# UDATA-IND\n";
inline constexpr const char* kDlEstErr = "[%08d]L3#%02d CC_DL_EST_ERR\r\n";
inline constexpr const char* kAlarmReadFail = "[%08d]L3# alarm bits not read, %02X kept\r\n";

// thread
inline constexpr const char* kAlive = "[%08d]Layer3 is Alive!!!\r\n";

// timers
inline constexpr const char* kTimerWrongId = "[%08d]L3:%d Wrong TM ID(%d)\r\n";
// The number in brackets is the timer's argument, not its id: T308 shows 0 when T305 runs out and
// 1 after the repeated RELEASE. The line is written only once a free slot is taken, so a start
// that finds every slot running leaves no trace.
inline constexpr const char* kTimerStart = "[%08d]L3:%d Start %s(%d)\r\n";
// Written once per stop call, for the first running slot that matches both id and owner.
// LAYER3_StopAllTimers clears its slots without this line.
inline constexpr const char* kTimerStop = "[%08d]L3:%d Stop %s\r\n";
// No running slot matched id and owner, for example because the expiry was already handled and its
// slot freed. No slot is changed.
inline constexpr const char* kTimerStopErr = "[%08d]L3:%d Stop %s Err\r\n";
// Comes before the checks on id, channel and call state, so this line alone does not show that an
// expiry action ran.
inline constexpr const char* kTimeOut = "[%08d]LAYER3_TimeOutProcess %d\r\n";
// The id is hex here and decimal in the line before it: id 10, which has no action in the table,
// shows as 10 and then as 0A.
inline constexpr const char* kUndefTimer = "[%08d]L3#%02d UNDEF TM(%02X) OUT\r\n";
inline constexpr const char* kT302x = "[%08d]L3#%02d U%d T302x\r\n";
inline constexpr const char* kT303x1 = "[%08d]L3#%02d U%d T303 1x\r\n";
// Traced before the call is cleared, so U%d still shows the state in which the timer ran out.
inline constexpr const char* kT303x2 = "[%08d]L3#%02d U%d T303 2x\r\n";
// Written after the RELEASE is sent but before L3_RELEASE_REQUEST is stored, so U%d does not show
// the new state.
inline constexpr const char* kT305x = "[%08d]L3#%02d U%d T305x\r\n";
// Marks the expiry with argument 0, which repeats the RELEASE; any other argument gives the 2x
// line and clears the call.
inline constexpr const char* kT308x1 = "[%08d]L3#%02d U%d T308 1x\r\n";
inline constexpr const char* kT308x2 = "[%08d]L3#%02d U%d T308 2x\r\n";
inline constexpr const char* kT309x = "[%08d]L3#%02d U%d T309x\r\n";
// The space before the line end is part of the byte-exact text.
inline constexpr const char* kT313x = "[%08d]L3#%02d U%d T313x \r\n";

// screening
inline constexpr const char* kWrongCrLen = "[%08d]L3# Wrong CR LEN -> %d\r\n";
inline constexpr const char* kInvalidIeRel = "[%08d]L3#%d, Invalid IE in REL. TX REL_COMP (%d, %d)\r\n";
inline constexpr const char* kInvalidIeDisc = "[%08d]L3#%d, Invalid IE in DISC. TX REL(%d, %d)\r\n";
inline constexpr const char* kInvalidIeMsg = "[%08d]L3:%d, Invalid IE in Msg. TX STATUS(%d, %d)\r\n";
inline constexpr const char* kWrongCrFlag = "[%08d]L3# Wrong CR FLAG\r\n";
inline constexpr const char* kNoBearer = "[%08d]L3# Mandatory IE(Bearer capa) missing in SETUP\r\n";
inline constexpr const char* kNoChInfo = "[%08d]L3# Mandatory IE(Ch info) missing in SETUP\r\n";
// The four all-busy texts differ in case and wording, which tells the branches apart in a log; a
// case-sensitive search for one does not find the others.
inline constexpr const char* kAllBusyNoIe = "[%08d]L3# ALL Ch. BUSY\r\n";
inline constexpr const char* kIdleForNoIe = "[%08d]L3# Get other idle ch(%d)\r\n";
inline constexpr const char* kInvalidIeSetup = "[%08d]L3# Invalid IE RX in SETUP\r\n";
inline constexpr const char* kInvalidDch = "[%08d]L3# Invalid Contents(D-CH)\r\n";
inline constexpr const char* kInvalidNoCh = "[%08d]L3# Invalid Contents(No CH)\r\n";
inline constexpr const char* kWrongChNo = "[%08d]L3# No idle Ch and Wrong CH NO -> %d\r\n";
// Takes five values after the text's opening, stamp and channel first, and the channel is not
// padded: channel 3 prints as L3#3, where the same-call line prints L3#03.
inline constexpr const char* kInUseNothing = "[%08d]L3#%d in use and do nothing(%d, %d, U%d)\r\n";
inline constexpr const char* kInUse3 = "[%08d]L3#%d in use3 (%d, %d, U%d)\r\n";
inline constexpr const char* kAllBusyNothing = "[%08d]L3# ALL Ch BUSY and do nothing\r\n";
inline constexpr const char* kAllBusyPreferred = "[%08d]L3# ALL CH. BUSY\r\n";
inline constexpr const char* kIdleForPreferred = "[%08d]L3# Get Other Idle Ch(%d)\r\n";
inline constexpr const char* kSameCall = "[%08d]L3#%02d same call (%d, %d, U%d)\r\n";
inline constexpr const char* kInUseOffered = "[%08d]L3#%d in use U%d\r\n";
inline constexpr const char* kAllBusyOffered = "[%08d]L3# ALL Ch Busy\r\n";

// RESTART, global call reference
inline constexpr const char* kRiMissing = "[%08d]L3#RESTART: RI (mendatory) missing\r\n";
inline constexpr const char* kRestartSingle = "[%08d]L3# RESTART SINGLE IF RX\r\n";
inline constexpr const char* kRestartAll = "[%08d]L3# RESTART ALL IF RX\r\n";
inline constexpr const char* kMissingChIe = "[%08d]L3# MISSING CH IE\r\n";
inline constexpr const char* kWrongRestartSlot = "[%08d]L3# WR CH->%d\r\n";
// The bracketed value is decimal, unlike the %02X fields of the message traces.
inline constexpr const char* kShortRestartChIe = "[%08d]L3# RESTART CH IE short(%d)\r\n";
inline constexpr const char* kRestartChannel = "[%08d]L3# RESTART CH RX->%d\r\n";
inline constexpr const char* kWrongRi = "[%08d]L3# Restart Wrong RI Rcv ->%d **\r\n";
inline constexpr const char* kGlobalStatus = "[%08d]LAYER3_GlobalCall STATUS 1\r\n";

}  // namespace l3txt
