// Trace texts of the incoming and outgoing MFC-R2 registers, byte-exact, in
// one place. A register line is "[tick] [E1R2]#cc " + text + "\r\n" (kLine);
// the texts marked bare are written alone, as they stand.
#pragma once

namespace regtxt {

// register_line first formats the text into a 128-byte buffer, keeping at most 127 characters,
// then passes it here as the final %s. The arguments must therefore stay in the order tick,
// circuit, text, with the first two as int. Tick 1234 on circuit 5 with kSndNextDgt gives
// "[00001234] [E1R2]#05 r2txSndNextDgt(A1):rxStill" and the line end. The widths are minimums, so
// a larger tick widens the line instead of being cut.
inline constexpr const char* kLine = "[%08d] [E1R2]#%02d %s\r\n";

// ---------------------------------------------------------------- incoming
inline constexpr const char* kInStop = "incoming_r2_start r2txStop:rxStill";
// Takes one int, printed as at least two hex digits: 0x10 reads "r2rxRcvDgt(0x10)" and 5 reads
// "r2rxRcvDgt(0x05)".
inline constexpr const char* kRcvDgt = "r2rxRcvDgt(0x%02X)";
// The words after the colon are plain text. register_command gets its rx, tx and tone values
// separately, so editing a text never alters the signal sent, and changing a command does not
// update its text.
inline constexpr const char* kSndNextDgt = "r2txSndNextDgt(A1):rxStill";
inline constexpr const char* kDidAddrCmpltUpper = "DIDr2txADDRCMPLTCHGB(A3):rxStill";
// Differs from kDidAddrCmpltUpper only in letter case; because the texts are byte-exact, the two
// cannot be merged.
inline constexpr const char* kDidAddrCmplt = "DIDr2txAddrCmpltChgB(A3):rxStill";
inline constexpr const char* kIgrpSndCtgrA5 = "Igrp r2txSndCallingCtgr(A5):rxStill";
// The same request as kIgrpSndCtgrA5 under another group A number, so the text has to be picked
// together with the tone that is sent.
inline constexpr const char* kIgrpSndCtgrA6 = "Igrp r2txSndCallingCtgr(A6):rxStill";
inline constexpr const char* kEndAddrCmplt = "ENDr2txAddrCmpltChgB(A3):rxStill";
inline constexpr const char* kUsrNoPriorII01 = "r2rxUsrNoPrior(II01)";
inline constexpr const char* kUsrNoPriorII02 = "r2rxUsrNoPrior(II02)";
inline constexpr const char* kCollectCall = "r2rxCollectCall(II08)";
inline constexpr const char* kCallingCategory = "r2rxCallingCategory(0x%02X)";
// The B1/B3/B5/B6/B7 list is fixed wording; only the hex value at the end shows which status a
// given line is about.
inline constexpr const char* kLineStatus = "r2txLineStatus(B1/B3/B5/B6/B7):rxStill(0x%02X)";
inline constexpr const char* kCliSndCtgrA5 = "CLI_r2txSndCallingCtgr(A5):rxStill";
inline constexpr const char* kClidAddrCmplt = "CLIDr2txAddrCmpltChgB(A3):rxStill";
inline constexpr const char* kInvalidClid = "r2rxInvalid CLID(0x%02X)";
inline constexpr const char* kCongestionA4 = "r2txCongestion(A4):rxStill";
inline constexpr const char* kClidGrpAddrCmplt = "CLID_Grpr2txAddrCmpltChgB(A3):rxStill";
inline constexpr const char* kAddrCmpltVoicePath = "r2txAddrCmpltVoicePath(A6):rxStill";
inline constexpr const char* kEndPulseTimeOut = "incoming_r2_end_pulse *TimeOut";
// The one incoming text with a decimal conversion: 16 prints as 16 here, but as 0x10 in the hex
// texts.
inline constexpr const char* kWaitRxStop = "incoming_r2_wait_rx_stop r2txStop:rxStill(%d)";
inline constexpr const char* kWaitRxStopTimeOut = "incoming_r2_wait_rx_stop Time-out";
// Thailand
inline constexpr const char* kCliSndNxtCidC1 = "CLI_r2txSndNxtCID(C1)_or_CallingCtgr(A6):rxStill";
inline constexpr const char* kClidSndNxtDgtC5 = "CLIDr2txSndNxtDgt(C5 or A1):rxStill";
// Brazil and Argentina
inline constexpr const char* kSndCtgrA5Short = "r2txSndCallingCtgr(A5)";
inline constexpr const char* kAddrCmpltChngtoB = "r2txAddrCmpltChngtoB(A3)";
// Names the same signal as kSndNextDgt but without the ":rxStill" ending, so swapping one for the
// other changes the trace.
inline constexpr const char* kSndNextDgtShort = "r2txSndNextDgt(A1)";
inline constexpr const char* kEndofPulse = "r2rxEndofPulse(0x%02X)";
inline constexpr const char* kClidEndSndNxtDgt = "CLIDr2txEndofCLISndNxtDgt(A1):rxStill";
inline constexpr const char* kCongA4 = "r2txCong(A4):rxStill";
inline constexpr const char* kTxTimeout = "r2txTimeout:rxStill";
// Mexico
inline constexpr const char* kMxAddrCmplt = "r2txAddrCmpltChgB(A3):rxStill";
inline constexpr const char* kMxSndCtgrA6 = "r2txSndCallingCtgr(A6):rxStill";
inline constexpr const char* kMxClidRcv = "r2RxCLIDRcv(0x%02X)";
inline constexpr const char* kMxCliSndNextC1 = "CLI_r2txSndNextDgt(C1):rxStill";
// By the tone codes in registers.h, III-15 shares the code R2_FWD_I15 with the I-15 end signal, so
// the code alone does not tell the two apart.
inline constexpr const char* kMxCtgrEnd = "CLI_r2RxCTGREnd(III15)";
inline constexpr const char* kMxRqstNotAcpt = "CLI_r2RxRqstNotAcpt(I12)";
inline constexpr const char* kMxCliSndNextA1 = "CLI_r2txSndNextDgt(A1):rxStill";
inline constexpr const char* kMxRxTimeout = "r2rxTimeout";
inline constexpr const char* kMxCongestionB4 = "r2txCongestion(B4):rxStill";
inline constexpr const char* kMxClidAddrCmplt = "CLID_r2txAddrCmpltChgB(A3):rxStill";
// Chile (bare lines) and the default variant
inline constexpr const char* kChEndofPulseI15 = "r2rxEndofPulse(I15):rxStill";
// Brings its own line breaks at both ends, so sending it through register_line would add a prefix
// and a second line end. %2X pads with a space, not a zero: 5 prints as " 5".
inline constexpr const char* kChRcvClidBare = "\r\n  >>r2rxRcvClid(%2X)\r\n";
// Has no line end, so whatever is traced next continues on the same line unless it starts with a
// break of its own.
inline constexpr const char* kChEndOfClidBare = "  >>r2rxEndOfClid(I15/I12)";
inline constexpr const char* kDfCliRcvDgt = "CLI_r2rxRcvDgt(0x%02X)";
inline constexpr const char* kDfTimeOutBare = "   >r2rx *TimeOut";

// ---------------------------------------------------------------- outgoing
inline constexpr const char* kCongestionMask = "RX_CONGESTION_MASK trk_timer=%d trk_state=0x%02X";
inline constexpr const char* kIdleToInit = "R2 idle to init";
// %X has no minimum width, unlike the %02X used elsewhere: 5 prints as "dgt(0x5)".
inline constexpr const char* kThIdleToInit = "R2 idle to init : dgt(0x%X)";
inline constexpr const char* kMxIdleToInit = "r2 idle to init";
inline constexpr const char* kTxInitCategory = "outgoing_r2_tx_init CallingCategory(0x%02X):rxStill";
inline constexpr const char* kClidRqstNotAcptI12 = "r2txClidRqstNotAcpt(I12):rxStill";
inline constexpr const char* kClidRqstNotAcptI15 = "r2txClidRqstNotAcpt(I15):rxStill";
// Says rxStart where most send texts say rxStill, as kTxDgt also does.
inline constexpr const char* kClidDgt = "r2txClidDgt(0x%02X):rxStart";
inline constexpr const char* kTxEndOfPulseI15 = "r2txEndOfPulse(I15):rxStill";
inline constexpr const char* kArTxEndOfPulseBare = "  <<r2txEndOfPulse(I15):rxStill";
inline constexpr const char* kMxClidCtgrEnd = "r2txCLIDCtgrEnd(III15):rxStill";
inline constexpr const char* kTxDgt = "r2txDgt(0x%02X):rxStart";
inline constexpr const char* kInitToStart = "R2 init to start";
inline constexpr const char* kTxInitTimeOut = "outgoing_r2_tx_init TimeOut 0x%02X";
inline constexpr const char* kTxStartTimeout = "outgoing_r2_tx_start *Timeout";
inline constexpr const char* kStartRxDetected = "R2 start rx detected";
inline constexpr const char* kOutStop1 = "r2txStop:rxStill";
inline constexpr const char* kOutStop2 = "outgoing_r2_tx_start r2txStop:rxStill";
// Needs two ints, signal first and state second: 0x30 in state 8 gives "r2rxInvalidBack(0x30),
// r2_state=0x08". register_command forwards a single arg, so this text has to go through
// register_line directly.
inline constexpr const char* kInvalidBack = "r2rxInvalidBack(0x%02X), r2_state=0x%02X";
inline constexpr const char* kAnyBack = "r2rxAnyBack(0x%02X)";
inline constexpr const char* kInvalidB = "INVALID backward B signal";
// Opens with a line break but does not close with one, the reverse of a register line.
inline constexpr const char* kArInvalidBBare = "\r\nINVALID backward B signal";
inline constexpr const char* kWaitStop = "outgoing_r2_tx_wait_rx_stop r2txStop:rxStill";
inline constexpr const char* kWaitCategory = "r2tx CallingCategory(0x%02X):rxStill";
inline constexpr const char* kStopAfterA6 = "r2rxStopR2AfterA6";
inline constexpr const char* kArStopAfterA6 = "r2txAddrCmpltVoicePath";
inline constexpr const char* kStopAnyBackward = "r2rxStopAnyBackward";
inline constexpr const char* kWaitStopTimeOut = "outgoing_r2_tx_wait_rx_stop Time-out";
// Group A
inline constexpr const char* kRxSndNextDgtA1 = "r2rxSndNextDgt(A1)";
inline constexpr const char* kRxLast1A2 = "r2rxSndLast-1-Dgt(A2)";
// A9 also appears in kRxLastA9 and kRxFirstA9 with other meanings. The number alone does not
// settle the request, so the choice of text depends on the country variant too.
inline constexpr const char* kRxLast1A9 = "r2rxSndLast-1-Dgt(A9)";
inline constexpr const char* kRxLast2A7 = "r2rxSndLast-2-Dgt(A7)";
inline constexpr const char* kRxLast3A8 = "r2rxSndLast-3-Dgt(A8)";
inline constexpr const char* kRxLastA9 = "r2rxSndLastDgt(A9)";
inline constexpr const char* kRxFirstA8 = "r2rxSndFirstDgt(A8)";  // the Korean text of A10
inline constexpr const char* kRxFirstA2 = "r2rxSndFirstDgt(A2)";
inline constexpr const char* kRxFirstA9 = "r2rxSndFirstDgt(A9)";
inline constexpr const char* kRxFirstA10 = "r2rxSndFirstDgt(A10)";
inline constexpr const char* kRxAddrCmpltVoicePathA6 = "r2rxAddrCmpltVoicePath(A6)";
inline constexpr const char* kRxAddrCmpltChgBA3 = "r2rxAddrCmpltChgB(A3)";
inline constexpr const char* kRxCongestionA4 = "r2rxCongestion(A4)";
inline constexpr const char* kRxSndCtgrA5 = "r2rxSndCallingCtgr(A5)";
inline constexpr const char* kRxSndCtgrA6 = "r2rxSndCallingCtgr(A6)";
// The leading space is part of the text: placed straight after kRxSndNextDgtA1, it reads
// "r2rxSndNextDgt(A1) I".
inline constexpr const char* kFormI = " I";
inline constexpr const char* kFormII = " II";
inline constexpr const char* kFormIII = " III";
// Group C (Thailand)
inline constexpr const char* kRxSndNextCidC1 = "r2rxSndNextCID(C1)";
inline constexpr const char* kRxSndNextDgtC5 = "r2rxSndNextDgt(C-5 or A-1):Rqst next digt after CID";
// Group B
inline constexpr const char* kB01Malicious = "r2rxMaliciousCall(B01)";
// B01 carries three different meanings in this group, and free with charge appears again under
// B06, so neither the number nor the meaning can serve as a unique key.
inline constexpr const char* kB01FreeCharge = "r2rxLineFreeCharge(B01)";
inline constexpr const char* kB01Malice = "r2rxMalice(B01)";
inline constexpr const char* kB02Busy = "r2rxLineBusy(B02)";
inline constexpr const char* kB02Transfered = "r2rxUsrTransfered(B02)";
inline constexpr const char* kB03Busy = "r2rxLineBusy(B03)";
inline constexpr const char* kB03NotUsed = "r2rxNotUsedNumber(B03)";
inline constexpr const char* kB04Congestion = "r2rxCongestion(B04)";
inline constexpr const char* kB05NotUsed = "r2rxNotUsedNumber(B05)";
inline constexpr const char* kB05NotUsedNo = "r2rxNotUsedNo(B05)";
// Same wording as kB07FreeNoCharge except for the signal number, which is the only thing that
// tells the two trace lines apart.
inline constexpr const char* kB05FreeNoCharge = "r2rxLineFreeNoCharge(B05)";
inline constexpr const char* kB06FreeCharge = "r2rxLineFreeCharge(B06)";
inline constexpr const char* kB06FreeMalice = "r2rxLineFreeMalice(B06)";
inline constexpr const char* kB07FreeNoCharge = "r2rxLineFreeNoCharge(B07)";
inline constexpr const char* kB07Unallocated = "r2rxUnallocatedNum(B07)";
inline constexpr const char* kB08OutOrder = "r2rxLineOutOrder(B08)";

}  // namespace regtxt
