// Trace and print texts of the PRI layer 1, byte-exact, in one place.
#pragma once

namespace l1txt {

// Texts that begin with "[%08d]" are used as formats and take the tick stamp as an int first.
inline constexpr const char* kActivate = "[%08d]L1] Physical Layer Activate\r\n";
inline constexpr const char* kDeactivated = "[%08d]L1] Physical Layer De-activated\r\n";
inline constexpr const char* kT1Expired = "[%08d]L1] T1 Expired\r\n";
inline constexpr const char* kValidPhDi = "[%08d]L1] check valid signal PH-DI\r\n";
inline constexpr const char* kStopT1 = "[%08d]L1] stop timer 1\r\n";
inline constexpr const char* kStartT1 = "[%08d]L1] start timer 1\r\n";
// The %s takes an F-state tag from L1_FStateTag, brackets included: tick 1234 in state 6 gives
// "[00001234]L1] PH-AI in [F6]".
inline constexpr const char* kPhAi = "[%08d]L1] PH-AI in %s\r\n";
inline constexpr const char* kPhDi = "[%08d]L1] PH-DI\r\n";
inline constexpr const char* kMphEi0 = "[%08d]L1] MPH-EI0 in %s\r\n";
inline constexpr const char* kMphEi1 = "[%08d]L1] MPH-EI1 in %s\r\n";
inline constexpr const char* kMphEi2 = "[%08d]L1] MPH-EI2 in %s\r\n";
inline constexpr const char* kMphEi3 = "[%08d]L1] MPH-EI3 in %s\r\n";
inline constexpr const char* kMphEi4 = "[%08d]L1] MPH-EI4 in %s\r\n";
inline constexpr const char* kMphAi = "[%08d]L1] MPH-AI in %s\r\n";
// Takes stamp, tag and then the primitive code in decimal, for a code the poll has no text for.
inline constexpr const char* kUnknown = "[%08d]L1] UNKPR %s:%d\r\n";
// The %s is filled with kOn or kOff below.
inline constexpr const char* kCrc4 = "[%08d]L1]Set CRC4 CHECK(%s)\r\n";
inline constexpr const char* kOn = "ON";
inline constexpr const char* kOff = "OFF";

// Printed twice, before and after the banner text.
inline constexpr const char* kBannerRule = "============================\r\n";
inline constexpr const char* kBannerText = " Init PEB2256 completed !!! \r\n";

// The loop-back texts have no conversions and no stamp; they are passed as the argument of a "%s"
// format.
inline constexpr const char* kPayloadLoopOn = "L1] Payload Loop Back ON \r\n";
inline constexpr const char* kIPayloadLoopOn = "L1] iPayload Loop Back ON \r\n";
inline constexpr const char* kPayloadLoopOff = "L1] Payload Loop Back OFF\r\n";
inline constexpr const char* kRemoteLoopOn = "L1] Remote Loop Back ON \r\n";
inline constexpr const char* kRemoteLoopOff = "L1] Remote Loop Back OFF\r\n";

// F-state tags, F0 to F6; any other value shows as "[FX]".
inline constexpr const char* kFStateTags[] = {"[F0]", "[F1]", "[F2]", "[F3]", "[F4]", "[F5]", "[F6]"};
// Chosen when the state is not below the number of tags above, so 7 gives "[FX]"; adding a tag
// moves that limit by itself.
inline constexpr const char* kFStateOther = "[FX]";

}  // namespace l1txt
