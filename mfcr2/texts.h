// Trace texts of the MFC-R2 register signalling, byte-exact, in one place.
#pragma once

namespace mfcr2txt {

// the DSP's tone interface
inline constexpr const char* kSvcR2Tx = "[%08d] [E1R2]#%02d SVC_R2_TX, r2_state=%d (%02X, %02X) dgt=%X\r\n";
// Takes tick, channel and both event bytes. r2_evt_poll uses it with target_system at 1, when rx2
// has changed: channel 3 with 02 and 51 ends in "#03 r2_EVT=02,51".
inline constexpr const char* kEvt = "[%08d] [E1R2]#%02d r2_EVT=%02X,%02X\r\n";
// The steady-tone case of the three B texts. The channel is printed in hex, so channel 10 reads
// 0a, where the F texts print 10 in decimal.
inline constexpr const char* kEvtB1 = "[%08d] r2_EVT-B1, dsp_no=%02x, %02x %02x\r\n";
inline constexpr const char* kEvtB2 = "[%08d] r2_EVT-B2, dsp_no=%02x, %02x %02x\r\n";
inline constexpr const char* kEvtB3 = "[%08d] r2_EVT-B3, dsp_no=%02x, %02x %02x\r\n";
// Takes one argument more than the F2 and F3 texts: the tone's high nibble as a decimal digit, so
// r2rx2=51 is followed by dgt=5.
inline constexpr const char* kEvtF1 = "[%08d] r2_EVT-F1, ch=%d, r2rx1=%02x r2rx2=%02x, dgt=%d\r\n";
inline constexpr const char* kEvtF2 = "[%08d] r2_EVT-F2, ch=%d, r2rx1=%02x r2rx2=%02x\r\n";
inline constexpr const char* kEvtF3 = "[%08d] r2_EVT-F3, ch=%d, r2rx1=%02x r2rx2=%02x\r\n";

// end of register signalling
inline constexpr const char* kFinish = "[%08d]<ch#%d, r2Finish:rxStop>\r\n";
inline constexpr const char* kFinalStep = "[%08d] [E1R2]#%02d r2_final_step<r2txStop:rxStill>\r\n";

// the relay sender
inline constexpr const char* kTxIdle = "[%08d]r2_tx_idle chn=%d, Dgt=%X, trk_state=%d, r2_state:%d\r\n";
inline constexpr const char* kBckTxIdle11 = "[%08d]BCK r2_tx_idle() step.1-1  chn= %d, Digit = %02x\n";
inline constexpr const char* kBckTxIdle12 = "[%08d]BCK r2_tx_idle() step.1-2  chn=%d, Dgt=%02x\n";
inline constexpr const char* kTransitFault = "[%08d]BACKWARD : Transit Option Fault = %d\n";
inline constexpr const char* kTxInit = "[%08d]r2_tx_init chn=%d, Dgt=%X, Digit_Rcvsts:%d\r\n";
inline constexpr const char* kBckTxInit = "[%08d]BCK r2_tx_init chn=%d, Dgt=%X, t_opt:%d\r\n";
inline constexpr const char* kTxStart = "[%08d]r2_tx_start chn = %d, Digit = %X\r\n";
inline constexpr const char* kFwdTxWait = "[%08d]FWD tx_wait chn = %d\r\n";

// the MP link's relay job
inline constexpr const char* kJobTone = "[%08d]chn=%d, R2_BGroupInf=%x\n";
// Has no leading tick, and its line end is \n\r, the reverse of the \r\n used above; both belong
// to the exact text.
inline constexpr const char* kJobTransit =
    "ProcessE1QD :\tTransit_option = %d, R2_BGroupInf = 0x%x, Wait_BGroupSignal = 0x%x \n\r";
inline constexpr const char* kJobEnd = "###-1 r2_idle_process : ckt=%d ### \n";

}  // namespace mfcr2txt
