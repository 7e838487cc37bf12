// Trace and display texts of LAPD, byte-exact, in one place.
#pragma once

namespace lapdtxt {

// frames
inline constexpr const char* kRx = "\r\n[%08d]L2] Rx:";
// The text goes in as an argument, so a percent sign inside it is printed and not read as a
// format.
inline constexpr const char* kHexLine = "%s\r\n";
// Takes the stamp and then the channel. %08d pads the stamp with zeros: 1234 prints as 00001234.
inline constexpr const char* kTxChan = "[%08d]L2](%d) Tx:";
inline constexpr const char* kTx = "[%08d]L2] Tx:";
inline constexpr const char* kDecode = "[%08d]L2] %s\r\n";
// Has no stamp and no argument, unlike its neighbours.
inline constexpr const char* kActOff = "T_PX_Act_flag = off \r\n";
inline constexpr const char* kShortFrame =
    "[%08d]L2] frame of %d octets too short for its header, dropped\r\n";
// The length named by the record comes first and the number that arrived second; swapped arguments
// would still compile and mislead.
inline constexpr const char* kShortRecord =
    "[%08d]L2] record names %d octets, %d arrived, dropped\r\n";
inline constexpr const char* kShortHead =
    "[%08d]L2] record of %d octets without its whole head, dropped\r\n";
inline constexpr const char* kNotWritten =
    "[%08d]L2] frame of %d octets too long for the driver, not sent\r\n";
// Takes a single character, such as the 'J' or 'G' that the state machine passes to LAPD_MdlError,
// and no stamp.
inline constexpr const char* kMdlError = "L2] error code %c\r\n";
inline constexpr const char* kPhAiToL3 = "L2] PH-AI to L3\r\n";
inline constexpr const char* kPhDiToL3 = "L2] PH-DI to L3\r\n";
inline constexpr const char* kEstIndToL3 = "L2] DL_EST_IND to L3\r\n";
inline constexpr const char* kEstConfToL3 = "L2] DL_EST_CONF to L3\r\n";
inline constexpr const char* kRelIndToL3 = "L2] DL_REL_IND to L3\r\n";
inline constexpr const char* kRelConfToL3 = "L2] DL_REL_CONF to L3\r\n";
inline constexpr const char* kUnknownToL3 = "L2] unknown primitive to L3\r\n";

// decode trace pieces
inline constexpr const char* kSf = "SF SAPI = ";
inline constexpr const char* kSfd = "SFD SAPI = ";
// The decode pieces carry their own spaces and no line end, so they can be joined into one text
// that kDecode closes.
inline constexpr const char* kSapiCc = "CC ";
inline constexpr const char* kSapiMe = "ME ";
inline constexpr const char* kSapiUnknown = "Unknown ";
inline constexpr const char* kTei = "TEI = %d";
inline constexpr const char* kCommand = " C: ";
inline constexpr const char* kResponse = " R: ";
// The same bit is called P in a command and F in a response.
inline constexpr const char* kPoll = "P ";
inline constexpr const char* kFinal = "F ";
inline constexpr const char* kNoPf = "N ";
inline constexpr const char* kNr = " NR = %d";
inline constexpr const char* kNs = " NS = %d";
// Frame names by type (the decode trace, then the short form); above 10 the last.
inline constexpr const char* kTypeName[12] = {"I_f ",  "RR_f ",   "RNR_f ", "REJ_f ",  "SABME_f ", "DM_f ",
                                              "UI_f ", "DISC_f ", "UA_f ",  "FRMR_f ", "XID_f ",   "NIF_f "};
inline constexpr const char* kTypeShort[12] = {"I ",  "RR ",   "RNR ", "REJ ",  "SABME ", "DM ",
                                               "UI ", "DISC ", "UA ",  "FRMR ", "XID ",   "NIF "};

// state machine
inline constexpr const char* kStateChange = "[%08d]L2] %s -> %s\r\n";
inline constexpr const char* kT203Change = "[%08d]L2] eT203x. %s -> %s\r\n";
inline constexpr const char* kCurrent = "[%08d]L2] Current %s\r\n";
inline constexpr const char* kUdataInd = "[%08d]L2] #%d, dl-udata-ind to L3\r\n";
// Differs from kSeqS only in the missing space after NR; the two are kept apart because the output
// is byte-exact.
inline constexpr const char* kSeqI = "[%08d]L2] #%d ,VS = %d VA = %d NR= %d\r\n";
inline constexpr const char* kSeqS = "[%08d]L2] #%d ,VS = %d VA = %d NR = %d\r\n";
// LAPD_FrameEvent indexes this by frame type after turning larger values into NIF, so it needs all
// twelve entries in that order. Each takes only the stamp.
inline constexpr const char* kEvt[12] = {
    "[%08d]L2# evt. I_f\r\n",    "[%08d]L2# evt. RR_f\r\n",    "[%08d]L2# evt. RNR_f\r\n",
    "[%08d]L2# evt. REJ_f\r\n",  "[%08d]L2# evt. SABME_f\r\n", "[%08d]L2# evt. DM_f\r\n",
    "[%08d]L2# evt. UI_f\r\n",   "[%08d]L2# evt. DISC_f\r\n",  "[%08d]L2# evt. UA_f\r\n",
    "[%08d]L2# evt. FRMR_f\r\n", "[%08d]L2# evt. XID_f\r\n",   "[%08d]L2# evt. NIF_f\r\n",
};
inline constexpr const char* kDlEstReq = "[%08d]L2] primitive dl-est-req\r\n";
inline constexpr const char* kDlRelReq = "[%08d]L2] primitive dl-rel-req\r\n";
inline constexpr const char* kDlUdataReq = "[%08d]L2] primitive dl-udata-req\r\n";

// information transfer
inline constexpr const char* kDataReq = "[%08d]L2] prim:%02x, line:%d, state:%d, len:%d <\r\n";
// The same arguments as kDataReq, with primi in place of prim in the output.
inline constexpr const char* kDataReqWrap = "[%08d]L2] primi:%02x, line:%d, state:%d, len:%d <\r\n";
inline constexpr const char* kDataReqTooLong =
    "[%08d]L2] dl-data-req of %d octets refused: I frame above 255 octets\r\n";
inline constexpr const char* kRingFull = "[%08d]L2] I-frame ring full, dl-data-req of %d octets dropped\r\n";
inline constexpr const char* kWaitEst = "[%08d]L2] LAPD_WAIT_EST\r\n";
inline constexpr const char* kBusy = "[%08d]L2] ^^BU^^\r\n";
inline constexpr const char* kWindowFull = "[%08d]L2] ^^KV^^\r\n";
inline constexpr const char* kSendI = "[%08d]L2] ^^DF^^\r\n";

// thread and timer
inline constexpr const char* kAlive = "[%08d]Lapd is Alive!!!\r\n";
// Used when a start names an id outside the LAPD range. It prints plain hex, so 5 shows as 5,
// while kInvTimer, for a stop, shows 05.
inline constexpr const char* kInvTimerId = "[%08d]L2# Inv TMR ID(%X)\r\n";
// Takes the timer's name, so the id has to be checked before PRI_TimerName is read.
inline constexpr const char* kStart = "[%08d]L2# Start %s\r\n";
inline constexpr const char* kNoStop = "[%08d]L2# No %s to Stop\r\n";
inline constexpr const char* kInvTimer = "[%08d]L2# Inv TMR(%02X)\r\n";
inline constexpr const char* kStop = "[%08d]L2# Stop %s\r\n";
inline constexpr const char* kT200Out = "[%08d]L2] T200out \r\n";
inline constexpr const char* kT203Out = "[%08d]L2] T203out \r\n";
// Takes the first two octets of the layer-1 record in decimal, then the state name, which is empty
// for a state out of range.
inline constexpr const char* kL1Prim = "[%08d]L2] chn:%d L1prim:%d state:%s\r\n";
inline constexpr const char* kEvtPhAi = "[%08d]L2] evt. PH-AI\r\n";
inline constexpr const char* kEvtPhDi = "[%08d]L2] evt. PH-DI\r\n";

// display
inline constexpr const char* kShowTitle = "Display LAPD State Information\r\n";
// LAPD_ShowState prints this after the title, with the same stamp as the traces so that the two
// can be matched.
inline constexpr const char* kShowState = "[%08d]LAPD State:%s\r\n";

}  // namespace lapdtxt
