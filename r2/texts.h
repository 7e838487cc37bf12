// Trace and print texts of the R2 trunk control, byte-exact, in one place.
#pragma once

namespace r2txt {

// record and state changes
inline constexpr const char* kStateChange = "[%08d] #:%02d State [%s => %s], %s\r\n";
// go_to_idle_process prints this when it ends a relay. It takes the circuit alone, while
// kIdleRegister, printed when a register is ended, needs the tick before the circuit.
inline constexpr const char* kIdleRelay = "ch %02d go_to_idle_process\r\n";
inline constexpr const char* kIdleRegister = "[%08d] [E1R2]#%02d go_to_idle_process\r\n";

// CAS
inline constexpr const char* kCasTx = "[%08d] CAS_tx : #%02d, ABCD=%2x, trk_state=%2x, incoming_flag=%2x\r\n";
// The ABCD codes print in upper-case hex, so a change from 9 to 13 reads 9=>D. The last conversion
// is a string and needs a text pointer, not a number.
inline constexpr const char* kCasRx1 =
    "[%08d] CAS_rx(#%02d) ABCD:%X=>%X, trunk_type:%X, digit_type:%X(%s) \r\n";
// Carries on the record begun by kCasRx1: the eleven leading spaces equal the width of the
// bracketed eight-digit tick and its blank, which puts r2_sig under CAS_rx.
inline constexpr const char* kCasRx2 =
    "           r2_sig:%X, px_variety:%X, trk state:%X, prv_trk:%X, trk timer:%d\r\n";
inline constexpr const char* kDigitsAllDtmf = "All DMTF";
inline constexpr const char* kDigitsAllR2 = "ALL R2";
inline constexpr const char* kDigitsRxR2 = "RX R2";
inline constexpr const char* kDigitsTxR2 = "TX R2";

// threads
inline constexpr const char* kActpollStart = " thread_actpoll_func Start\n";
inline constexpr const char* kActpollName = "thread_actpoll_func";
inline constexpr const char* kE1qdName = "_E1qd50m";

// framer set-up
inline constexpr const char* kPebRule = "=========================\r\n";
inline constexpr const char* kPebDone = " PEB2256 init completed!!\r\n";

// R2 settings
inline constexpr const char* kGuardTime = "QRS_IE_SET_RLS_GUARD_TIME : %d\n";
// The letter m stands twice and only the position tells the two apart: the second argument prints
// in the first, the sixth in the second.
inline constexpr const char* kSetTime = "d[%d], m[%d], y[%d], w[%d], h[%d], m[%d], s[%d]\r\n";
// Needs a text such as kYes or kNo. r2dsp_board itself is a uint8_t, and handing it to %s would
// make the formatter take the number for an address.
inline constexpr const char* kR2Dsp = "r2dsp_board= %s \n";
inline constexpr const char* kYes = "YES";
inline constexpr const char* kNo = "NO";
inline constexpr const char* kMpCmd = "MP cmd %s \r\n";
inline constexpr const char* kTeMode = "TE_MODE";
inline constexpr const char* kNtMode = "NT_MODE";
inline constexpr const char* kCrcOn = "CRC ON\n";
inline constexpr const char* kCrcOff = "CRC OFF\n";
// The clock messages come in two halves. This one has no line end, so its partner must be traced
// straight after it to give one whole line.
inline constexpr const char* kClockSlave1 = "KARN Not provides clock to MP, ";
inline constexpr const char* kClockSlave2 = "MP_CLOCK_SLAVE\n";
inline constexpr const char* kClockMaster1 = "KARN provides clock to MP, ";
// Ends in CR LF where kClockSlave2 has LF alone, so the two endings cannot be shared in a
// byte-exact trace.
inline constexpr const char* kClockMaster2 = "MP_CLOCK_MASTER\r\n";

// trunk configuration (category SUDEX1)
inline constexpr const char* kTpTrunkType =
    "(E1:0x46) QRS_IE_SET_TRUNK_TYPE(0x07) - oLineNum=%d, *(oIEPtr+2)=%d\n\n";
// Has no line end because apply() in r2/trunk_param.cpp traces the signalling name directly after
// it: value 3 gives "*(oIEPtr+2)=3, R2 RX only".
inline constexpr const char* kTpSignalType =
    "(E1:0x46) QRS_IE_LUM_SIGNAL_TYPE(0x44) - oLineNum=%d, *(oIEPtr+2)=%d, ";
// The text "*(oIEPtr+2)" is printed literally; the number after it is the element's first data
// byte, which apply() passes as v.
inline constexpr const char* kTpRestrictAni =
    "(E1:0x46) QRS_IE_RESTRICT_ANI_DGT(0x45) - oLineNum=%d, *(oIEPtr+2)=%d\n\n";
inline constexpr const char* kTpGroupII =
    "(E1:0x46) QRS_IE_R2_GRP_II_TYPE(0x46) - oLineNum=%d, *(oIEPtr+2)=%d\n\n";
// apply() only traces this element and stores nothing from it.
inline constexpr const char* kTpSubType =
    "(E1:0x46) QRS_IE_E1_SUB_TYPE(0x70) - oLineNum=%d, *(oIEPtr+2)=%d\n\n";
// The tails for kTpSignalType, picked by the element's value as index into kSignalTypes: 0 PULSE,
// 1 DTMF, 2 ALL R2, 3 RX only, 4 TX only. From 5 up the tail is kTpDefault.
inline constexpr const char* kTpPulse = "PULSE\n";
inline constexpr const char* kTpDtmf = "DTMF\n";
inline constexpr const char* kTpAllR2 = "ALL R2\n";
inline constexpr const char* kTpRxOnly = "R2 RX only\n";
inline constexpr const char* kTpTxOnly = "R2 TX only\n";
inline constexpr const char* kTpDefault = "Default : DTMF\n";

// trunk commands (category CMD/EVT)
inline constexpr const char* kSeizeNakAlarm = "%08d [E1R2]#%02d SEIZE_NAK_EVT in Alarm 0x%02X\r\n";
inline constexpr const char* kSeizeNakCas = "%08d [E1R2]#%02d prev_recognized_px_cas = 0x%02X\r\n";
inline constexpr const char* kSeizeInState = "%08d [E1R2]#%02d SEIZE_CMD in 0x%02X 0x%02X\r\n";
inline constexpr const char* kVxbName = "ckt_level_cmd_process_vxb";
// %8d pads with blanks, so tick 1234 fills the brackets with four blanks and 1234, where %08d
// would print 00001234. In "trk_state[%d] = %d" the circuit comes first, then its state.
inline constexpr const char* kSmSeize = "[%8d](E1) SEIZE_CMD : trk_state[%d] = %d, cntry %4x\r\n";
inline constexpr const char* kSmRelease = "[%8d](E1) RELEASE_CMD : trk_state[%d] = %d\r\n";
inline constexpr const char* kSmAnswer = "[%8d](E1) ANSWER_CMD : trk_state[%d] = %d\r\n";
inline constexpr const char* kSmFlash = "[%8d](E1) FLASH_CMD : trk_state[%d] = %d\r\n";
inline constexpr const char* kSmOutpulse = "[%8d](E1) OUTPULSE_DGT_CMD : trk_state[%d] = %d\r\n";
// The state is in hex here but decimal in the neighbouring texts: state 12 reads 0xC in this line
// and 12 in kSmRelease.
inline constexpr const char* kSmReady =
    "[%8d]READY_SIG_CMD:trk_state[%d]=0x%X, digits_type=0x%X, ready_sig_timer=%d\r\n";
// Shows digits_type instead of trk_state, and in decimal: R2 both ways, 0x22, appears as 34.
inline constexpr const char* kSmEodIdle = "[%8d](E1) EOD_IDLE_SIG_CMD : digits_type[%d] = %d\r\n";
inline constexpr const char* kSmEodBusy = "[%8d](E1) EOD_BUSY_SIG_CMD : trk_state[%d] = %d \n";
inline constexpr const char* kSmAni = "[%8d](E1) ANI_DGT_OP_CMD : trk_state[%d] = %d \n";
inline constexpr const char* kSmMakeIdle = "[%8d](E1) MAKE_IDLE_SIG_CMD : trk_state[%d] = %d \n";
inline constexpr const char* kSmBlock = "[%8d](E1) BLOCK_SIG_CMD : trk_state[%d] = %d \n";
inline constexpr const char* kSmAbReq = "[%8d](E1) AB_SIG_REQ_PCO_CMD : trk_state[%d] = %d \n";
inline constexpr const char* kSmR2Release = "[%8d](E1) R2_RELEASE_CMD : trk_state[%d] = %d\r\n";
// The index is in hex as well as the value, so circuit 17 prints as digits_type[11].
inline constexpr const char* kSmDigitsType = "digits_type[%2x]=%2x\r\n";
// A command whose payload lacks the data bytes it reads.
inline constexpr const char* kCmdShort =
    "[%08d] [E1R2]#%02d cmd 0x%02X dropped: %u data bytes, %u needed\r\n";

// digit messages (category R2)
inline constexpr const char* kDgt = " Dgt=%02x\n";
inline constexpr const char* kFwd = "FWD\n";
inline constexpr const char* kBwd = "BWD\n";

// family A line signals (Korea, Thailand, Mexico, default)
inline constexpr const char* kTdx1bService = "\nstart TDX1B service, ckt=%02d\n";
// Mixed bases: CO is decimal and PX is hex, so a PX value of 13 reads as d.
inline constexpr const char* kNoReadySig = "PX not sends READY_SIG, CO=%2d, PX =%2x\n";
inline constexpr const char* kPxAnswerSig = "PX ANSWER SIG\n";
inline constexpr const char* kPxFcedRlsSig = "PX FCED RLS SIG CO=%2d, trk_timer:%d trk_state:0x%02X\r\n";
// Equal to kPxDisconnectsCrLf except for the line end. The caller's choice decides the bytes sent,
// so the pair must not be merged; kPxCuts and kPxCutsCrLf differ in the same way.
inline constexpr const char* kPxDisconnects = "PX disconnects at OUTGOING, CO=%2d, PX =%2x\n";
inline constexpr const char* kPxDisconnectsCrLf = "PX disconnects at OUTGOING, CO=%2d, PX =%2x\r\n";
inline constexpr const char* kPxCuts = "PX cuts at PULSING, CO=%2d, PX =%2x\n";
inline constexpr const char* kPxCutsCrLf = "PX cuts at PULSING, CO=%2d, PX =%2x\r\n";
inline constexpr const char* kKoreaTalkIc = "pcs_korea_talk_ic_talking\n";
inline constexpr const char* kThaiTalkIc = "pcs_thai_talk_ic_talking\n";
inline constexpr const char* kForcedRelease = "[%08d] #:%02d Forced release\n";
// Thai state-change traces name the handler: this prefix and the state's part.
inline constexpr const char* kThaiHandler = "pcs_thai_%s";

// family A commands
inline constexpr const char* kThaiSeizeWho = "thai_seize_process";
// These names hold no conversions and suit the who argument of trk_state_trace, which prints it
// through %s and never uses it as a format.
inline constexpr const char* kThaiAnswerWho = "thai_answer_cmd_process";
inline constexpr const char* kThaiReleaseWho = "thai_release_process";
inline constexpr const char* kThaiReadyWho = "thai_ready_sig_cmd_process";
inline constexpr const char* kDialReleaseI = "%08d [E1R2]#%02d release_process INCOMING_DIAL I\r\n";
inline constexpr const char* kDialReleaseII = "%08d [E1R2]#%02d release_process INCOMING_DIAL II\r\n";
inline constexpr const char* kReleaseTimer = "     trk_timer=%d\n";
// trunk_type prints in decimal, so an R2 trunk shows as 6 and another type as 3. There is no tick
// in the line.
inline constexpr const char* kReadyKorea = "(E1) korea_ready_sig_cmd_process : trk_state[%d] = %d, trunk_type[%d]=%d\r\n";
inline constexpr const char* kReadyThai = "(E1) thai_ready_sig_cmd_process : trk_state[%d] = %d, trunk_type[%d]=%d\r\n";
inline constexpr const char* kReadyMexico =
    "(E1) mexico_ready_sig_cmd_process : trk_state[%d] = %d, trunk_type[%d]=%d\r\n";
inline constexpr const char* kReadyDefault =
    "(E1) Default ready_sig_cmd_process : trk_state[%d] = %d, trunk_type[%d]=%d \r\n";
// Both halves of this pair end their own line, giving two lines. The Thai pair gives one, since
// kR2StartThai1 has no line end, and kR2StartOneLine gives two lines from a single call.
inline constexpr const char* kR2StartKorea1 = "   <r2rxStart:txStill\r\n";
inline constexpr const char* kR2StartKorea2 = "   ~ckt=%2x,dsp=%2x,r2_s=%2x\r\n";
inline constexpr const char* kR2StartThai1 = "[%08d] [E1R2]#%02d r2rxStart:txStill ";
inline constexpr const char* kR2StartThai2 = "dsp=%2x, r2_state=%2x\r\n";
inline constexpr const char* kR2StartOneLine = "<r2rxStart:txStill\r\n ~ckt=%2x,dsp=%2x,r2_s=%2x\r\n";
// Like kSmDigitsType with a name added, so it takes three arguments; the index is again in hex.
inline constexpr const char* kReadyDigitsThai = "digits_type[%2x]=%2x(%s)\r\n";
inline constexpr const char* kDigitsRxR2TxDtmf = "RXR2, TXDTMF";

// family B line signals (Brazil, Chile, Argentina) and their commands
inline constexpr const char* kBIdleSeize =
    "(E1)-1 pcs_at_idle : trk_state[%d] = %d, r2_direction_type[ckt]=0x%x  \n";
// Prints the index and the limit that was reached; the timer's own value does not appear.
// kBBreakLimit does the same for the pulse count.
inline constexpr const char* kBMeterLimit = "trk_timer[%d] >= %d\r\n";
inline constexpr const char* kBBreakLimit = "pulse_cnt[%d] >= %d\r\n";
inline constexpr const char* kBClearBack = "CLEAR BACK\r\n";
inline constexpr const char* kBForcedRelease = "FCED RLS\r\n";
inline constexpr const char* kBReadyBrazil =
    "(E1) brazil_ready_sig_cmd_process : trk_state[%d] = %d, trunk_type[%d]=%d\r\n";
inline constexpr const char* kBReadyChile =
    "(E1) chile_ready_sig_cmd_process : trk_state[%d] = %d, trunk_type[%d]=%d\r\n";
inline constexpr const char* kBReadyArgen =
    "(E1) argen_ready_sig_cmd_process : trk_state[%d] = %d, trunk_type[%d]=%d\r\n";
// kR2StartOneLine with the tick in front, so it takes four arguments instead of three. Swapping
// the texts without changing the arguments would shift the values by one place.
inline constexpr const char* kBR2StartTicked = "[%08d]<r2rxStart:txStill\r\n ~ckt=%2x,dsp=%2x,r2_s=%2x\r\n";

}  // namespace r2txt
