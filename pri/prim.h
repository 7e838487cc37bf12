// The record the PRI layers exchange (layer 1, LAPD, layer 3, call control
// and the MP side) and the three sets of primitive codes it carries.
#pragma once

#include <cstddef>
#include <cstdint>

// Every PrimMsg buffer in the system has room for 266 data bytes.
inline constexpr int PRIM_DATA_MAX = 266;

// Layer message record. Byte layout as the LAPD I-frame ring stores it:
// [0] primitive, [1] line or channel, [2] extra, [4..5] length, [6..] data.
struct PrimMsg {
    uint8_t primitive = 0;  // code below; no meaning in records for the MP
    uint8_t chan = 0;       // line 0 (layer 1, LAPD) or B-channel 1..30 (layer 3 and above)
    uint8_t extra = 0;      // carried through; the call state in indications to call control
    uint16_t length = 0;    // data bytes
    uint8_t data[PRIM_DATA_MAX] = {};
};
static_assert(sizeof(PrimMsg) == 272 && offsetof(PrimMsg, length) == 4 && offsetof(PrimMsg, data) == 6);

// Layer primitives: the primitive byte of a PrimMsg and the second byte of a
// layer-1 event.
enum LayerPrim : uint8_t {
    PH_AI = 1,
    PH_DI = 2,
    DL_EST_IND = 4,
    DL_EST_REQ = 6,
    DL_EST_CONF = 8,
    DL_REL_IND = 10,
    DL_REL_REQ = 12,
    DL_REL_CONF = 14,
    DL_DATA_IND = 16,
    DL_DATA_REQ = 18,
    DL_UDATA_IND = 20,
    DL_UDATA_REQ = 22,
};

// Call-control requests (call control to layer 3).
enum CcReqPrim : uint8_t {
    CC_ALERT_REQ = 0x61,
    CC_PROC_REQ = 0x63,
    CC_PROG_REQ = 0x65,
    CC_DISC_REQ = 0x71,
    CC_REL_REQ = 0x73,
    CC_RELCOMP_REQ = 0x78,
    CC_INFO_REQ = 0x81,
    CC_SETUPACK_REQ = 0x83,
    CC_REJ_REQ = 0x85,
    CC_SETUP_REQ = 0x87,
    CC_CONN_REQ = 0x89,
    CC_CONNACK_REQ = 0x8E,
    CC_USERINFO_REQ = 0xA1,
    CC_NOTIFY_REQ = 0xA3,
    CC_LINK_EST_REQ = 0xA5,
    CC_FACILITY_REQ = 0xB4,
    CC_STATUS_REQ = 0xB5,
};

// Call-control indications (layer 3 to call control).
enum CcIndPrim : uint8_t {
    CC_ALERT_IND = 0x62,
    CC_PROC_IND = 0x64,
    CC_PROG_IND = 0x66,
    CC_DISC_IND = 0x72,
    CC_REL_IND = 0x74,
    CC_RELCOMP_IND = 0x75,
    CC_DLF_IND = 0x76,
    CC_DLR_IND = 0x77,
    CC_INFO_IND = 0x82,
    CC_SETUPACK_IND = 0x84,
    CC_REJ_IND = 0x86,
    CC_SETUP_IND = 0x88,
    CC_CONN_IND = 0x8A,
    CC_TMOUT_IND = 0x8B,
    CC_T313OUT_IND = 0x8C,
    CC_CONNACK_IND = 0x8D,
    CC_USERINFO_IND = 0xA2,
    CC_NOTIFY_IND = 0xA4,
    CC_T309_DLF_IND = 0xA7,
    CC_DLE_IND = 0xA9,
    CC_RESTART_IND = 0xAB,
    CC_PHAI_IND = 0xAC,
    CC_PHDI_IND = 0xAD,
    CC_STATUS_ERR_IND = 0xB2,
    CC_FACILITY_IND = 0xB3,
    CC_T302OUT_IND = 0xF2,
};

// Name of any primitive code above ("PH_AI", "CC_SETUP_IND", ...); "?" for
// a code that is none of them.
const char* prim_name(uint8_t code);
