// Trace texts of the B-channel data path, byte-exact, in one place.
#pragma once

namespace bchtxt {

// layer-1 category
inline constexpr const char* kDataMode = " data mode %d\r\n";
inline constexpr const char* kLenExceed = "len exceed (%x)\r\n";
inline constexpr const char* kTxMessage = "BCH_TxMessageToL1 %d, %d\r\n";

// B-channel category
inline constexpr const char* kRxInvalid = "[%08d]Invalid KARN_L2RxBCHDataService \r\n";
inline constexpr const char* kRxDequeue = "[%08d]L2_DequeueBCHPEBRxQueue %x, %x\r\n";
inline constexpr const char* kTraceOg = "{BCH-OG(#%d)->";
inline constexpr const char* kTraceIc = "{BCH-IC(#%d)->";
inline constexpr const char* kClose = "}\n\r";
inline constexpr const char* kEmpty = "{BCH-MB EMT}\n\r";

}  // namespace bchtxt
