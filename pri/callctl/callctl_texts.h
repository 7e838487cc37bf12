// Trace texts of the call-control adapter, byte-exact, in one place. All go
// out in the layer-3 category with the sys_tick stamp first.
#pragma once

namespace cctxt {

// indications from layer 3 (channel, call state)
inline constexpr const char* kAlertRx = "[%08d]L3#%02d,S[U%d]->ALERT RX#\r\n";
// The conversions fix the arguments a caller must pass and their order: tick stamp, channel, call
// state. With 1234, 3 and 9 this gives "[00001234]L3#03,S[U9]->PROC RX#". The compiler may not
// check a format reached through a named pointer, so an argument changed here has to be changed at
// the call as well.
inline constexpr const char* kProcRx = "[%08d]L3#%02d,S[U%d]->PROC RX#\r\n";
inline constexpr const char* kProgRx = "[%08d]L3#%02d,S[U%d]->PROG RX#\r\n";
inline constexpr const char* kDiscRx = "[%08d]L3#%02d,S[U%d]->DISC RX#\r\n";
inline constexpr const char* kRelRx = "[%08d]L3#%02d,S[U%d]->REL RX#\r\n";
inline constexpr const char* kRelCompRx = "[%08d]L3#%02d,S[U%d]->RELCOMP RX#\r\n";
inline constexpr const char* kDlfInd = "[%08d]L3#%02d,S[U%d]->DLF IND RX#\r\n";
inline constexpr const char* kDlrInd = "[%08d]L3#%02d,S[U%d]->DLR IND RX#\r\n";
inline constexpr const char* kInfoRx = "[%08d]L3#%02d,S[U%d]->INFO RX#\r\n";
inline constexpr const char* kSetupAckRx = "[%08d]L3#%02d,S[U%d]->SETUPACK RX#\r\n";
inline constexpr const char* kRejInd = "[%08d]L3#%02d,S[U%d]->REJIND RX#\r\n";
inline constexpr const char* kSetupRx = "[%08d]L3#%02d,S[U%d]->SETUP RX#\r\n";
inline constexpr const char* kConnRx = "[%08d]L3#%02d,S[U%d]->CONN RX#\r\n";
inline constexpr const char* kTmOutRx = "[%08d]L3#%02d,S[U%d]->TM OUT RX#\r\n";
// One text reports two events, the expiry of T313 and the DISC sent because of it.
inline constexpr const char* kT313Out = "[%08d]L3#%02d,S[U%d]->T313 OUT,DISC TX#\r\n";
inline constexpr const char* kConnAckRx = "[%08d]L3#%02d,S[U%d]->CONNACK RX#\r\n";
inline constexpr const char* kUserInfoRx = "[%08d]L3#%02d,S[U%d]->USERINFO RX#\r\n";
inline constexpr const char* kNotifyRx = "[%08d]L3#%02d,S[U%d]->NOTIFY RX#\r\n";
inline constexpr const char* kDleInd = "[%08d]L3#%02d,S[U%d]->DLE IND RX#\r\n";
inline constexpr const char* kFacilityRx = "[%08d]L3#%02d,S[U%d]->FACILITY RX#\r\n";
// This text and the next have no call-state field, so they take two arguments, stamp and channel.
// A third would be ignored, while a missing one is undefined behaviour in printf-style formatting.
inline constexpr const char* kRestartInd = "[%08d]L3#%02d->RESTART IND RX#\r\n";
inline constexpr const char* kStatusErr = "[%08d]L3#%02d->STATUS ERR RX#\r\n";
// A fourth argument follows the usual three: the number printed after "WR KARN:", in decimal.
inline constexpr const char* kUnknownInd = "[%08d]L3#%02d,S[U%d]->WR KARN:%d#\r\n";
inline constexpr const char* kDiscTx = "[%08d]L3#%02d,S[U%d]->DISC TX#\r\n";
inline constexpr const char* kT302Out = "[%08d]L3#%02d,S[U%d]->T302 OUT#\r\n";
inline constexpr const char* kUnexpT302 = "[%08d]L3#%02d,S[U%d]->UNEXP T302 OUT#\r\n";

// checks of an incoming SETUP and of the adapter's answers
inline constexpr const char* kBearerLen = "[%08d]L3#%02d CALL_setupInd, bearer_len error, %d\r\n";
// The texts of this group carry one value after stamp and channel, in decimal and without the call
// state. A capability octet of 0x88 would therefore show as 136.
inline constexpr const char* kBearerCap = "[%08d]L3#%02d CALL_setupInd, bearer_cap=%d\r\n";
inline constexpr const char* kBearerRate = "[%08d]L3#%02d CALL_setupInd, bearer_cap1=%d\r\n";
inline constexpr const char* kSendReject = "[%08d]L3#%02d CALL_SendReject %d\r\n";
inline constexpr const char* kSendStatus = "[%08d]L3#%02d CALL_SendStatus %d\r\n";

// records for the MP
inline constexpr const char* kToMp = "[%08d]To MP:(len:%d)";
// It has no stamp of its own because kToMp ends without a line break: the hex string continues
// that line and this text closes it.
inline constexpr const char* kHexLine = "%s\r\n";

// MP call messages (channel, call state after the request)
inline constexpr const char* kAlertTx = "[%08d] #L[%d],S[U%d]->ALERT TX#\r\n";
// In this group the channel is printed without padding, so channel 3 shows as "#L[3]" here but as
// "L3#03" in the layer-3 group.
inline constexpr const char* kProcTx = "[%08d] #L[%d],S[U%d]->PROC TX#\r\n";
inline constexpr const char* kConnTx = "[%08d] #L[%d],S[U%d]->CONN TX#\r\n";
inline constexpr const char* kConnAckTx = "[%08d] #L[%d],S[U%d]->CONNACK TX#\r\n";
inline constexpr const char* kProgTx = "[%08d] #L[%d],S[U%d]->PROG TX#\r\n";
inline constexpr const char* kSetupTx = "[%08d] #L[%d],S[U%d]->SETUP TX#\r\n";
inline constexpr const char* kSetupAckTx = "[%08d] #L[%d],S[U%d]->SETUPACK TX#\r\n";
inline constexpr const char* kUserInfoTx = "[%08d] #L[%d],S[U%d]->USER INFO TX#\r\n";
// The suffix keeps it apart from kDiscTx above, which has the same ending but the layer-3 prefix.
inline constexpr const char* kDiscTxMp = "[%08d] #L[%d],S[U%d]->DISC TX#\r\n";
inline constexpr const char* kRelTx = "[%08d] #L[%d],S[U%d]->REL TX#\r\n";
inline constexpr const char* kRelCompTx = "[%08d] #L[%d],S[U%d]->RELCOMP TX#\r\n";
inline constexpr const char* kFacilityTx = "[%08d] #L[%d],S[U%d]->FACILITY TX#\r\n";
inline constexpr const char* kInfoTx = "[%08d] #L[%d],S[U%d]->INFO TX#\r\n";
// The command is printed as at least two upper-case hex digits, so 5 shows as 05.
inline constexpr const char* kNoVrCmd = "[%08d] L#%d NO VR CMD:%02X\r\n";
// This line ends in a bare line feed, unlike its neighbours.
inline constexpr const char* kErrIdb = "[%08d]ERR IDB:%d\n";
inline constexpr const char* kMpCmdTooLong = "[%08d] L#%d MP CMD LEN %d TOO LONG\r\n";
// The last value is printed in lower-case hex without a prefix, so 10 shows as a.
inline constexpr const char* kLinkNotUp = "[%08d] G_line_est_state != ESTABLISHED %x\r\n";
inline constexpr const char* kNotU0 = "[%08d] L#%d isn't U0(U%d)#\r\n";

}  // namespace cctxt
