// Trace and print texts of the MP link, byte-exact, in one place.
#pragma once

namespace mptxt {

// sending
inline constexpr const char* kTxRegisterOrbl = "Tx 0x1f in ORBL\r\n";
// Has no line ending, unlike the registration text above.
inline constexpr const char* kTxOtherOrbl = "Tx other MSG in ORBL";
// Differs from kSendPri only by the blank before the line ending. Keep both, as merging them would
// change the output of one board type.
inline constexpr const char* kSendR2 = "[%08d] nSend_SUDEX_Msg [port=%d] : Evt=%02X, Len=%d, Ip=%s \r\n";
// No blank before the colon here, unlike the other two send texts.
inline constexpr const char* kSendPriBch = "[%08d] nSend_SUDEX_Msg [port=%d]: Evt=%02X, Len=%d, Ip=%s\r\n";
inline constexpr const char* kSendPri = "[%08d] nSend_SUDEX_Msg [port=%d] : Evt=%02X, Len=%d, Ip=%s\r\n";
// Takes the text from COM_HexToStr, two digits per octet without separators.
inline constexpr const char* kHexLine = "\t%s\r\n";
// The length shown is that of the caller's data, without the header and added elements.
inline constexpr const char* kSendTooBig = "nSend_SUDEX_Msg : Evt=%02X, Len=%d too long, not sent\r\n";

// receiving
inline constexpr const char* kRxUnknownIdR2 = "dwTmpCallID : %08X \r\n";
inline constexpr const char* kRxUnknownIdPri = "[%08d]dwTmpCallID : %08X \r\n";
// The arguments are the tick, port, command code and length, in that order.
inline constexpr const char* kRxTrace = "[%08d] nProcess_SUDEX_Msg [port=%d] : Cmd=%02X, Len=%d\r\n";
// All three values are printed with %u and have to be passed as unsigned.
inline constexpr const char* kRxShort =
    "nProcess_SUDEX_Msg : message of %u bytes dropped (header %u, length field %u)\r\n";
inline constexpr const char* kRxNotData =
    "nProcess_SUDEX_Msg : queue message code %u word %u from %u dropped\r\n";
inline constexpr const char* kRxBadPacket = "nProcess_SUDEX_Msg : malformed queue message dropped\r\n";
// Filled by ie_walk_truncated with the element id, its offset and the list length, in that order.
inline constexpr const char* kIeTruncated =
    "IE 0x%02X at %u runs past the list of %u bytes, rest skipped\r\n";
// Also used by Cmd_HwyTimeSlot, which passes its command code in place of an element id, so the
// number printed is not always an element.
inline constexpr const char* kIeShort = "IE 0x%02X value of %u bytes refused, %u needed\r\n";
// %04lx expects an unsigned long, so a narrower nation_code has to be cast by the caller; the same
// holds for kDgtMsg2.
inline constexpr const char* kDgtMsg =
    "#%02d, nation_code=%04lx, trk_state=0x%x r2_state=%d, R2_Send_wait=%d\r\n";
inline constexpr const char* kDgtMsg2 =
    "uPort=%d, cmd = 0x%x, nation_code=%04lx, trk_state=0x%x r2_state=%d, R2_Send_wait=%d\r\n";

// registration
inline constexpr const char* kGwNo = "[0]=%d, [1]=%d, GW_NO = %d\r\n";
inline constexpr const char* kOrblOn = "ORBL enabled\r\n";
inline constexpr const char* kOrblOff = "ORBL disabled\r\n";
// The spelling belongs to the byte-exact text and must stay, here and in the next one.
inline constexpr const char* kOrblNoGw = "ORBL GW NO not detedted\r\n";
inline constexpr const char* kOrblNoTbl = "ORBL TBL IDX not detedted\r\n";
// Separate from kMacReturn2, which Cmd_Restart prints, so a trace tells the two refusals apart.
inline constexpr const char* kMacReturn = "qrs_ie_mac_addr return\r\n";
inline constexpr const char* kMpVersion = "MP version[0]=%x\r\n";
inline constexpr const char* kSetCallId1 = "setcallid 1 \r\n";
inline constexpr const char* kSetCallId0 = "setcallid 0 \r\n";
inline constexpr const char* kCallIdLen = "[%08d]QRS_IE_CALL_ID Len= %d \r\n";
// Takes the tick, the index and the call ID; the ID is printed as a number, so its digits follow
// host byte order.
inline constexpr const char* kCallIdEntry = "[%08d]QRS_IE_CALL_ID[%d]= %08x \r\n";
// Ends in a bare line feed, as do the system texts below, while most texts here end in carriage
// return and line feed.
inline constexpr const char* kNation = "Nation : %04X\n";
// Takes the address as text; kTevpIpVal takes the same kind of address as a 32-bit number.
inline constexpr const char* kTevpIp = "[%08d]TEVPIPADDRESS : %s\r\n";
inline constexpr const char* kTevpIpVal = "[%08d]g_dwTEVPIpAddr : %08X\r\n";
inline constexpr const char* kSysVxa = "System : VXA\n";
inline constexpr const char* kSysVxb = "System : VXB\n";
inline constexpr const char* kSysWrong = "\nWRONG SYSTEM_ID!!!\n";
inline constexpr const char* kT38 = "[%08d]Board Attribute : T38 Not Support\r\n";
inline constexpr const char* kTevpRestartIp = "[%08d]TEVP_Restart[1e] >>> IP\r\n";
inline constexpr const char* kTevpRestartMac = "[%08d]TEVP_Restart[1e] >>> MAC\r\n";

// keep-alive and status
inline constexpr const char* kKa20s = "Error : 0x1D not received for 20sec\r\n";
inline constexpr const char* kKaProbe = "Send 0x1D(0xAA) from KARN\r\n";
inline constexpr const char* kKa2m20 = "Error : 0x1D not received for 2min 20sec\r\n";
inline constexpr const char* kKaBusy = "Channel [%d] in use : 0x1D not received\r\n";
inline constexpr const char* kStatus = "Status_SUDEX_Msg \r\n";

// start-up and addresses
inline constexpr const char* kGetMacFail = "Get MAC fail!\r\n";
inline constexpr const char* kGetIpFail = "Get IP fail!\r\n";
inline constexpr const char* kGetGwFail = "Get gatewayip fail!\r\n";
inline constexpr const char* kGetMaskFail = "Get netmask fail!\r\n";
// The four octets are separate arguments, so the caller has to split the address first.
inline constexpr const char* kIpAddr = "ipaddr = %d.%d.%d.%d\r\n";
inline constexpr const char* kGateway = "gateway = %d.%d.%d.%d\r\n";
inline constexpr const char* kNetmask = "netmask = %d.%d.%d.%d\r\n";
inline constexpr const char* kLocalMac = "Local MAC Addr : %02x %02x %02x %02x %02x %02x \r\n";
// Prints the address as one number, so an address held in network order shows its octets reversed
// on a little-endian host.
inline constexpr const char* kLocalIp = "E1TRKM_InitVal >>> Local  IP Addr : %08x\r\n";
inline constexpr const char* kLocalMask = "E1TRKM_InitVal >>> Local Net Mask : %08x\r\n";
inline constexpr const char* kRouterIp = "E1TRKM_InitVal >>> Router IP Addr : %08x\r\n";
inline constexpr const char* kNetInfoFail = "GetLocalNetInfo fail\r\n";
inline constexpr const char* kTevmIpText = "SUDEX_SetParam >>> TEVM   IP Addr : %s\r\n";
inline constexpr const char* kTevmIpVal = "SUDEX_SetParam >>> TEVM   IP Addr : %08x\r\n";
inline constexpr const char* kTevmMac = "SUDEX_SetParam >>> TEVM  MAC Addr : %s\r\n";
inline constexpr const char* kProtInitFail = "ptDVQProtInitialize Fail\r\n";
inline constexpr const char* kAppMainQ = "g_atAppMainMsgQIDs[PT_MSGQ_OBJ_APP_MAIN] : %d\r\n";
inline constexpr const char* kAppMainQFail = "g_atAppMainMsgQIDs[PT_MSGQ_OBJ_APP_MAIN] < 0 \r\n";
inline constexpr const char* kProtTxQ = "g_atAppMainMsgQIDs[PT_MSGQ_OBJ_PROT_TX] : %d\r\n";

// restart, tables, time-slot map, clock, upgrade, reset
inline constexpr const char* kMacReturn2 = "qrs_ie_mac_addr2 return\r\n";
// The first number is the element id, the second the value received.
inline constexpr const char* kRestartIdent = "Cmd_Restart_QRS_IE_IDENTIFICATION: %x = %x\n";
inline constexpr const char* kRestart1 = "cmd restart 1\r\n";
inline constexpr const char* kRestartIp = "cmd restart IP\r\n";
// Printed when the IP address in a restart does not match the known MP, just before the message is
// dropped.
inline constexpr const char* kTevpIp1 = "TEVP IP1\r\n";
// Marks the branch that matches by MAC address, taken for any identification other than 2.
inline constexpr const char* kRestart2 = "cmd restart 2\r\n";
// Despite the wording, Cmd_Restart prints this when the MAC address does not match.
inline constexpr const char* kTevpIp2 = "TEVP IP2\r\n";
inline constexpr const char* kOrblSoftRestart = "ORBL_SOFT_RESTART\r\n";
inline constexpr const char* kReset12 = "reset1-2\r\n";
inline constexpr const char* kReset22 = "reset2-2\r\n";
// Printed only if the cadence table is the second to complete; when it comes first, no text
// appears.
inline constexpr const char* kCadenceDone = "[%08d]Process_SUDEX_Msg : g_bSetCadence >>> TRUE\r\n";
inline constexpr const char* kFrequencyDone = "[%08d]Process_SUDEX_Msg : g_bSetFrequency >>> TRUE\r\n";
// Takes port, highway, time slot, stored slot and raw number, all but the port in hex. Port 5 with
// h = 1 and t = 20 prints 1, 14, 0x84 and 114.
inline constexpr const char* kHwyTs = "ckt %2d : HWY %x timeslot %x => 0x%x(%x)\n";
inline constexpr const char* kUpgradeServer = "ServerIP : %08X, FTP method(%d), Passive Mode(%d)\r\n";
inline constexpr const char* kUpgradeFile = "Filename: %s\r\n";
// The number is the negative result of upgrade_request.
inline constexpr const char* kUpgradeRefused =
    "Cmd_Upgrade : upgrade request not taken (%d), link unchanged\r\n";
inline constexpr const char* kRemoteAddrNull = "uRemoteAddr NULL\r\n";

}  // namespace mptxt
