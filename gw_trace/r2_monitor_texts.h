// Texts of the R2 monitor, byte-exact, in one place.
#pragma once

#include <array>

namespace r2mon {

// Supplies the literal bytes an interactive maintenance console prints: one help table held as an
// array, and single strings for replies, tables and errors. Nothing is formatted here; many
// entries are printf formats, so the conversions fix the number, order and type of the arguments a
// caller passes. Line endings are part of each text and differ between CR LF, LF alone and none,
// the last for pieces meant to be joined on one line. The strings are pointers, so sizeof gives
// the size of a pointer and a length needs strlen.
inline constexpr const char* kStartText = "E1 monitor_task\n";
inline constexpr const char* kTaskName = "e1r2_monitor_task";

// Declared ahead of kHelp because that array stores this pointer as several of its rows; a change
// here redraws those borders. The array's size is deduced from its rows, so loops over it should
// use its size rather than a fixed count.
inline constexpr const char* kRule = "========================================================\r\n";

// ---- help ---------------------------------------------------------------------
inline constexpr std::array kHelp = {
    kRule,
    "|                 COMMANDS AND USAGES                  |\r\n",
    kRule,
    "|  ?     | Display commands and their usages.          |\r\n",
    "| dspver | Display DSP version                         |\r\n",
    "| rd     | Pelto DSP Read  command : rd [ADDR]         |\r\n",
    "| wd     | Pelto DSP Write command : wd [ADDR] [VALUE] |\r\n",
    "| rrd    | rrd [START ADDR] [END ADDR]                 |\r\n",
    "| reset  | R2_APP Termination command                  |\r\n",
    kRule,
    "|                 PEF2256(E1 framer)                   |\r\n",
    kRule,
    "| ver    | E1KW7 Information                           |\r\n",
    "| dumpc  | Dump PEF2256 Control Registers              |\r\n",
    "| dumps  | Dump PEF2256 Status Registers               |\r\n",
    "| rxsig  | Display Rx Line Signal                      |\r\n",
    "| txsig  | Display Tx Line Signal                      |\r\n",
    "| alarm  | Display Alarm Status                        |\r\n",
    "| trunk  | Display Trunk State                         |\r\n",
    "| tr[ace]| Set Trace Optoins : tr [options]            |\r\n",
    "|        | options -                                   |\r\n",
    "|        |    off          : Delete All Trace Options  |\r\n",
    "|        |    dtmf [off]  : DTMF Trace ON/OFF|\r\n",
    "|        |    cmd [off]    : E1 Cmd/Evt Trace ON/OFF   |\r\n",
    "|        |    r2 [off]     : R2 Signaling Trace ON/OFF |\r\n",
    "|        |    tch num      : R2 Sig Monitor Ch. Change |\r\n",
    kRule,
};

// ---- ver and diprd --------------------------------------------------------------
inline constexpr const char* kVerBlank = "|                                                      |\r\n";
inline constexpr const char* kVerWelcome = "|              WELCOME TO Kervo-VX KARN                |\r\n";
// The l needs an unsigned long argument. Zeros fill up to four digits, so 7 prints as 0x0007; a
// longer value is not cut but pushes the closing bar to the right.
inline constexpr const char* kVerNation = "|   Nation Code   : 0x%04lx                             |\r\n";
// The blanks before the closing bar are fixed, so a version string of another length moves that
// bar. kFirmwareVersion has five characters.
inline constexpr const char* kVerFirmware = "|   FW Version    : %s                               |\r\n";
inline constexpr const char* kVerDip = "|   Dip SW3,2,1,0 : 0x%02x                               |\r\n";
// Takes two strings, date part first. Unlike the rows around it, this one has no closing bar and
// ends in LF alone.
inline constexpr const char* kVerCompile = "|   Compile       : %s by %s\n";
inline constexpr const char* kFirmwareVersion = "2.0Ru";

// No padding here, while kDipStored fills to two digits: the value 5 prints as 0x5 in this text
// and as 0x05 in the next.
inline constexpr const char* kDipRead = "rd_dipsw = 0x%x\r\n";
inline constexpr const char* kDipStored = "Dip SW3,2,1,0 = 0x%02x\r\n";

// ---- meter, conch, disconch -------------------------------------------------------
inline constexpr const char* kMeterUsage = "Usage : meter CO_num\r\n";
// Takes the rejected argument as a string, not a number, so input that does not parse can still be
// shown as typed.
inline constexpr const char* kInvalidCo = "Invalid CO line number!(%s)\r\n";
// Thirty lines numbered from zero, so 29 is the last valid number and 30 is refused. The display
// titles further down speak of 1-30 for the same count.
inline constexpr const char* kCoRange = "Enter 0 <= CO line number < 30\r\n";
inline constexpr const char* kConchAll = "SetChannel is done for all CO lines successfully!\r\n";
// Takes an int, whereas kInvalidCo takes a string; the two cannot share an argument.
inline constexpr const char* kConchOne = "SetChannel is done for CO line(%d) successfully!\r\n";
inline constexpr const char* kConchUsage = "Usage : conch [CO num]\r\n";
inline constexpr const char* kDisconchAll = "Disconnect is done for all CO lines successfully!\r\n";

// ---- tr ----------------------------------------------------------------------------
inline constexpr const char* kTraceCleared = "clear all trace!\r\n";
inline constexpr const char* kTraceAllOn = "enable all trace!\n";
inline constexpr const char* kTchUsage = "Usage : tr tch CO_num(0~29)\r\n";
inline constexpr const char* kTchChanged = "R2 Sig ch changed = %d\r\n";
// States the same limits as kTchUsage and kCoRange. A change in the number of lines has to reach
// these texts and the 1-30 titles together.
inline constexpr const char* kTchInvalid = "Invalid R2 ch number! : range (0~29)\r\n";

inline constexpr const char* kR2Test = "none used \r\n";

// ---- DSP memory -----------------------------------------------------------------------
inline constexpr const char* kDspVersion = "DSP Version: %d.%d\n";
// Has no line ending: a day, a month and kYear complete the line, as in "Released on  3rd MAY
// 2005".
inline constexpr const char* kDspReleased = "Released on  ";
inline constexpr const char* kDaySt = "%dst ";
inline constexpr const char* kDayNd = "%dnd ";
inline constexpr const char* kDayRd = "%drd ";
// For the days that take none of the three endings above, which in English includes 11, 12 and 13
// although they end in 1, 2 and 3.
inline constexpr const char* kDayTh = "%dth ";
// By month 0..15; the months the DSP cannot mean read as April.
inline constexpr std::array kMonths = {"APR ", "JAN ", "FEB ", "MAR ", "APR ", "MAY ", "JUN ", "JUL ",
                                       "AUG ", "SEP ", "OCT ", "NOV ", "DEC ", "APR ", "APR ", "APR "};
// The argument is the last digit of the year, 0 to 9: 5 prints 2005. Its line feeds end the line
// begun by kDspReleased, so it goes last.
inline constexpr const char* kYear = "200%d\n\n";

inline constexpr const char* kRdUsage = "Usage : rd  addr\r\n";
inline constexpr const char* kRdInvalid = "Invalid address!\r\n";
inline constexpr const char* kRdDone = "DSP reading ... Done\n";
// Pads with blanks, not zeros: 0x2F prints as two blanks and 2F.
inline constexpr const char* kRdValue = "V = %4X\r\n";
inline constexpr const char* kRrdUsage = "Usage : rrd start_addr end_addr\r\n";
// Two unsigned values in the order start, end, printed as plain hex without a 0x prefix.
inline constexpr const char* kRrdInvalid = "Invalid address(%X,%X)!\r\n";
inline constexpr const char* kRrdRange = "Invalid address range!\r\n";
inline constexpr const char* kDumpRange = "Please input correct address range [0x0000 - 0xFFFF]\n";
inline constexpr const char* kDumpBegin = "|             Pelto DSP Memory Dump Begin              |\r\n";
inline constexpr const char* kDumpEnd = "|              Pelto DSP Memory Dump End               |\r\n";
// One cell of a dump, address first and then the word. With 16-bit values it is always 14
// characters wide, so cells line up side by side: 0x10 holding 0xBEEF gives "|  10 = BEEF |". The
// caller must end the row.
inline constexpr const char* kDumpWord = "|%4X = %4X |";
inline constexpr const char* kDumpDashes = "--------------------------------------------------------\r\n";
inline constexpr const char* kWdUsage = "Usage : wd addr value\r\n";
// Begins with a blank and an arrow, so it reads as a remark on text already standing on the line.
inline constexpr const char* kWdInvalid = " <--- Invalid parameters!\r\n";
inline constexpr const char* kWdDone = "DSP writing ... Done\n\n";

// ---- framer registers -------------------------------------------------------------------
inline constexpr const char* kDumpsHead = "=========== PEF2256 Status Register (0x30000XX) ===========\r\n";
inline constexpr const char* kDumpcHead = "=========== PEF2256 CONTROL Register (0x30000XX) ===========\r\n";
inline constexpr const char* kVstrNote = "VSTR : 0x05 = rev 2.2/2.1, 0x00 = rev 1.2\r\n";
inline constexpr const char* kWidNote = "WID  : 0x40 = rev 2.2,     0x00 = rev 2.1\r\n";
inline constexpr const char* kStatusValue = "%02x";
// Prints the same two digits as kStatusValue, 5 as 05, but takes an unsigned long where that one
// takes an unsigned int. The two are not interchangeable in a variadic call.
inline constexpr const char* kControlValue = "%02lx";
inline constexpr const char* kSeparator = " | ";
inline constexpr const char* kSeparatorWide = "| ";

// ---- displays ------------------------------------------------------------------------------
inline constexpr const char* kRxTitle = "\r\n\t      Received Line Signal (1-30)";
inline constexpr const char* kTxTitle = "\r\n\t      Transmitted Line Signal (1 -30)";
// Ends with a line break and a tab, as do the two lines below, so whatever is printed next starts
// indented under the rule.
inline constexpr const char* kSigRule = "\r\n\t=============================================\r\n\t";
inline constexpr const char* kSigLine = "\r\n\t---------------------------------------------\r\n\t";
inline constexpr const char* kSigDots = "\r\n\t- - - - - - - - - - - - - - - - - - - - - - -\r\n\t";
inline constexpr const char* kSigNumber = "%02d ";
// Three columns wide for a one-byte code, the same as kSigNumber for two-digit numbers, so codes
// stand exactly under their line numbers: "07 " above "0B ".
inline constexpr const char* kSigCode = "%02X ";
inline constexpr const char* kLineEnd = "\r\n";

inline constexpr const char* kAlarmMa = "ma_fault_status = %02x\r\n";
inline constexpr const char* kAlarmMyMa = "my_ma_fault_status = %02x\r\n";
inline constexpr const char* kAlarmFa = "fa_fault_status = %02x\r\n";
inline constexpr const char* kAlarmMyFa = "my_fa_fault_status = %02x\r\n";
inline constexpr const char* kAlarmFaOver = "fa_over_err_fault_status = %02x\r\n";
inline constexpr const char* kAlarmAll1 = "all1_fault_status = %02x\r\n";
inline constexpr const char* kAlarmTs16 = "ts16_fault_status = %02x\r\n";
inline constexpr const char* kAlarmSigLoss = "inc_sig_loss_fault_status = %02x\r\n";
inline constexpr const char* kAlarmStatus = "alarm_status = %02x\r\n";
// Eight digits with leading zeros, so a 32-bit mask keeps its bit positions readable: 0x5 prints
// as 00000005. Both LED texts need an unsigned long, unlike the fault texts above.
inline constexpr const char* kAlarmLed1 = "led1_status = %08lx\r\n";
inline constexpr const char* kAlarmLed2 = "led2_status = %08lx\r\n";

inline constexpr const char* kTrunkState = "TRUNK_STATE 1-30\r\n";
inline constexpr const char* kTrunkIncoming = "INCOMING_FLAG 1-30\r\n";
inline constexpr const char* kTrunkEndOfDial = "end_of_dial 1-30 \r\n";
inline constexpr const char* kTrunkTimer = "trk_timer 1-30 \r\n";
inline constexpr const char* kTrunkR2State = "r2_state 1-30 \r\n";
inline constexpr const char* kTrunkR2Group = "r2rx_group 1-30 \r\n";
inline constexpr const char* kTrunkByte = "%02X ";
// Five columns instead of the three of kTrunkByte, and an unsigned long argument; 0x1F prints as
// 001F and a blank.
inline constexpr const char* kTrunkTimerValue = "%04lX ";
// Differs from kTrunkByte only in letter case: ten prints as 0a here and as 0A there.
inline constexpr const char* kTrunkLowerByte = "%02x ";
inline constexpr const char* kTrunkGroupBlank = " ";
// Starts with its own line break because the value texts above have none; it closes the last row
// before drawing the rule.
inline constexpr const char* kTrunkEnd = "\r\n---------------------------------------------\r\n";

}  // namespace r2mon
