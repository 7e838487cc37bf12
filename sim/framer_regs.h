// Register map of the PEB2256 (FALC56) E1 framer as the board program uses
// it: one row per address, with the data sheet's name and the kind of access
// the chip gives it. The framer model reads this table alone to decide what a
// read returns, so the twin behaves as the chip does:
//
//   Control     read/write: a read gives back the last value written
//   Status      read only: a read gives what the line side shows; a write
//               to the address changes nothing a read sees
//   Latch       interrupt status: the line side raises bits, a read returns
//               them and clears them
//   Fifo        HDLC FIFO: writes feed XFIFO, reads take from RFIFO
//   Signalling  CAS bank: writes go to XS (transmit), reads come from RS
//               (receive) at the same address
//   Command     write-only strobe (CMDR): a read does not give the command
//
// Addresses that are not in the table are reserved or their meaning is not
// known to us: they keep separate read and write banks, like Status.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace sim {

enum class RegKind : uint8_t { Reserved, Control, Status, Latch, Fifo, Signalling, Command };
inline constexpr std::array<const char*, 7> kRegKindNames = {"reserved", "control",    "status", "latch",
                                                             "fifo",     "signalling", "command"};
constexpr const char* reg_kind_name(RegKind k) {
    return kRegKindNames[static_cast<size_t>(k)];
}

struct FramerReg {
    uint8_t addr;
    const char* name;  // "write/read" where the two sides have their own names
    RegKind kind;
};

// Framer registers the driver reaches as byte counts 0..240.
inline constexpr size_t kFramerRegisters = 241;

// clang-format off
inline constexpr FramerReg kFramerRegMap[] = {
    {0x00, "XFIFO/RFIFO", RegKind::Fifo},
    {0x01, "XFIFO/RFIFO", RegKind::Fifo},
    {0x02, "CMDR",  RegKind::Command},
    {0x03, "MODE",  RegKind::Control},
    {0x04, "RAH1",  RegKind::Control},
    {0x05, "RAH2",  RegKind::Control},
    {0x06, "RAL1",  RegKind::Control},
    {0x07, "RAL2",  RegKind::Control},
    {0x08, "IPC",   RegKind::Control},
    {0x09, "CCR1",  RegKind::Control},
    {0x0A, "CCR2",  RegKind::Control},
    {0x0C, "RTR1",  RegKind::Control},
    {0x0D, "RTR2",  RegKind::Control},
    {0x0E, "RTR3",  RegKind::Control},
    {0x0F, "RTR4",  RegKind::Control},
    {0x10, "TTR1",  RegKind::Control},
    {0x11, "TTR2",  RegKind::Control},
    {0x12, "TTR3",  RegKind::Control},
    {0x13, "TTR4",  RegKind::Control},
    {0x14, "IMR0",  RegKind::Control},
    {0x15, "IMR1",  RegKind::Control},
    {0x16, "IMR2",  RegKind::Control},
    {0x17, "IMR3",  RegKind::Control},
    {0x18, "IMR4",  RegKind::Control},
    {0x19, "IMR5",  RegKind::Control},
    {0x1B, "IERR",  RegKind::Control},
    {0x1C, "FMR0",  RegKind::Control},
    {0x1D, "FMR1",  RegKind::Control},
    {0x1E, "FMR2",  RegKind::Control},
    {0x1F, "LOOP",  RegKind::Control},
    {0x20, "XSW",   RegKind::Control},
    {0x21, "XSP",   RegKind::Control},
    {0x22, "XC0",   RegKind::Control},
    {0x23, "XC1",   RegKind::Control},
    {0x24, "RC0",   RegKind::Control},
    {0x25, "RC1",   RegKind::Control},
    {0x26, "XPM0",  RegKind::Control},
    {0x27, "XPM1",  RegKind::Control},
    {0x28, "XPM2",  RegKind::Control},
    {0x29, "TSWM",  RegKind::Control},
    {0x2B, "IDLE",  RegKind::Control},
    {0x2C, "XSA4",  RegKind::Control},
    {0x2D, "XSA5",  RegKind::Control},
    {0x2E, "XSA6",  RegKind::Control},
    {0x2F, "XSA7",  RegKind::Control},
    {0x30, "XSA8",  RegKind::Control},
    {0x31, "FMR3",  RegKind::Control},
    {0x32, "ICB1",  RegKind::Control},
    {0x33, "ICB2",  RegKind::Control},
    {0x34, "ICB3",  RegKind::Control},
    {0x35, "ICB4",  RegKind::Control},
    {0x36, "LIM0",  RegKind::Control},
    {0x37, "LIM1",  RegKind::Control},
    {0x38, "PCD",   RegKind::Control},
    {0x39, "PCR",   RegKind::Control},
    {0x3A, "LIM2",  RegKind::Control},
    {0x3B, "LCR1",  RegKind::Control},
    {0x3C, "LCR2",  RegKind::Control},
    {0x3D, "LCR3",  RegKind::Control},
    {0x3E, "SIC1",  RegKind::Control},
    {0x3F, "SIC2",  RegKind::Control},
    {0x40, "SIC3",  RegKind::Control},
    {0x44, "CMR1",  RegKind::Control},
    {0x45, "CMR2",  RegKind::Control},
    {0x46, "GCR",   RegKind::Control},
    {0x47, "ESM",   RegKind::Control},
    {0x48, "CMR3",  RegKind::Control},
    {0x49, "RBD",   RegKind::Status},
    {0x4A, "VSTR",  RegKind::Status},
    {0x4B, "RES",   RegKind::Status},
    {0x4C, "FRS0",  RegKind::Status},
    {0x4D, "FRS1",  RegKind::Status},
    {0x4E, "RSW",   RegKind::Status},
    {0x4F, "RSP",   RegKind::Status},
    {0x50, "FECL",  RegKind::Status},
    {0x51, "FECH",  RegKind::Status},
    {0x52, "CVCL",  RegKind::Status},
    {0x53, "CVCH",  RegKind::Status},
    {0x54, "CEC1L", RegKind::Status},
    {0x55, "CEC1H", RegKind::Status},
    {0x56, "EBCL",  RegKind::Status},
    {0x57, "EBCH",  RegKind::Status},
    {0x58, "CEC2L", RegKind::Status},
    {0x59, "CEC2H", RegKind::Status},
    {0x5A, "CEC3L", RegKind::Status},
    {0x5B, "CEC3H", RegKind::Status},
    {0x5C, "RSA4",  RegKind::Status},
    {0x5D, "RSA5",  RegKind::Status},
    {0x5E, "RSA6",  RegKind::Status},
    {0x5F, "RSA7",  RegKind::Status},
    {0x60, "RSA8",  RegKind::Status},
    {0x61, "RSA6S", RegKind::Status},
    {0x62, "RSP1",  RegKind::Status},
    {0x63, "RSP2",  RegKind::Status},
    {0x64, "SIS",   RegKind::Status},
    {0x65, "RSIS",  RegKind::Status},
    {0x66, "RBCL",  RegKind::Status},
    {0x67, "RBCH",  RegKind::Status},
    {0x68, "ISR0",  RegKind::Latch},
    {0x69, "ISR1",  RegKind::Latch},
    {0x6A, "ISR2",  RegKind::Latch},
    {0x6B, "ISR3",  RegKind::Latch},
    {0x6C, "ISR4",  RegKind::Latch},
    {0x6D, "ISR5",  RegKind::Latch},
    {0x6E, "GIS",   RegKind::Status},
    {0x70, "XS1/RS1",   RegKind::Signalling},
    {0x71, "XS2/RS2",   RegKind::Signalling},
    {0x72, "XS3/RS3",   RegKind::Signalling},
    {0x73, "XS4/RS4",   RegKind::Signalling},
    {0x74, "XS5/RS5",   RegKind::Signalling},
    {0x75, "XS6/RS6",   RegKind::Signalling},
    {0x76, "XS7/RS7",   RegKind::Signalling},
    {0x77, "XS8/RS8",   RegKind::Signalling},
    {0x78, "XS9/RS9",   RegKind::Signalling},
    {0x79, "XS10/RS10", RegKind::Signalling},
    {0x7A, "XS11/RS11", RegKind::Signalling},
    {0x7B, "XS12/RS12", RegKind::Signalling},
    {0x7C, "XS13/RS13", RegKind::Signalling},
    {0x7D, "XS14/RS14", RegKind::Signalling},
    {0x7E, "XS15/RS15", RegKind::Signalling},
    {0x7F, "XS16/RS16", RegKind::Signalling},
    {0x80, "PC1",   RegKind::Control},
    {0x81, "PC2",   RegKind::Control},
    {0x82, "PC3",   RegKind::Control},
    {0x83, "PC4",   RegKind::Control},
    {0x84, "PC5",   RegKind::Control},
    {0x85, "GPC1",  RegKind::Control},
    {0x86, "PC6",   RegKind::Control},
    {0x8B, "CCR3",  RegKind::Control},
    {0x8C, "CCR4",  RegKind::Control},
    {0x8D, "CCR5",  RegKind::Control},
    {0x8E, "MODE2", RegKind::Control},
    {0x8F, "MODE3", RegKind::Control},
    {0x92, "GCM1",  RegKind::Control},
    {0x93, "GCM2",  RegKind::Control},
    {0x94, "GCM3",  RegKind::Control},
    {0x95, "GCM4",  RegKind::Control},
    {0x96, "GCM5",  RegKind::Control},
    {0x97, "GCM6",  RegKind::Control},
    {0x98, "GCM7",  RegKind::Control},
    {0x99, "GCM8",  RegKind::Control},
    {0x9C, "XFIFO2/RFIFO2", RegKind::Fifo},
    {0x9D, "XFIFO2/RFIFO2", RegKind::Fifo},
    {0x9E, "XFIFO3/RFIFO3", RegKind::Fifo},
    {0x9F, "XFIFO3/RFIFO3", RegKind::Fifo},
    {0xA0, "TSEO",  RegKind::Control},
    {0xA1, "TSBS1", RegKind::Control},
    {0xA2, "TSBS2", RegKind::Control},
    {0xA3, "TSBS3", RegKind::Control},
    {0xA4, "TSS2",  RegKind::Control},
    {0xA5, "TSS3",  RegKind::Control},
    {0xA8, "TPC0",  RegKind::Control},
    {0xEC, "WID",   RegKind::Status},
};
// clang-format on

namespace detail {
constexpr std::array<int16_t, kFramerRegisters> framer_reg_index() {
    std::array<int16_t, kFramerRegisters> idx{};
    idx.fill(-1);
    for (size_t i = 0; i < std::size(kFramerRegMap); ++i)
        idx[kFramerRegMap[i].addr] = static_cast<int16_t>(i);
    return idx;
}
inline constexpr auto kFramerRegIndex = framer_reg_index();

constexpr bool framer_map_sorted() {
    for (size_t i = 1; i < std::size(kFramerRegMap); ++i)
        if (kFramerRegMap[i - 1].addr >= kFramerRegMap[i].addr) return false;
    return true;
}
static_assert(framer_map_sorted(), "one row per address, in rising order");
}  // namespace detail

// The row of an address, or nullptr for a reserved one.
constexpr const FramerReg* framer_reg(size_t addr) {
    if (addr >= kFramerRegisters) return nullptr;
    const int16_t i = detail::kFramerRegIndex[addr];
    return i < 0 ? nullptr : &kFramerRegMap[i];
}
constexpr RegKind framer_reg_kind(size_t addr) {
    const FramerReg* r = framer_reg(addr);
    return r ? r->kind : RegKind::Reserved;
}
constexpr const char* framer_reg_name(size_t addr) {
    const FramerReg* r = framer_reg(addr);
    return r ? r->name : "";
}

}  // namespace sim
