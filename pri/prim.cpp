/*
 * Turns a primitive code into its name for display. A constant table pairs the codes of all three
 * enums in prim.h with their names, and a linear search over it answers each lookup. Nothing is
 * written at run time, so threads can call it without a lock.
 */
#include "pri/prim.h"

namespace {

struct PrimName {
    uint8_t code;
    const char* name;
};

// The three enums share no value, so one table serves them all and the order of rows does not
// affect the result. A code added to prim.h needs a row here, or it shows as "?".
constexpr PrimName kPrimNames[] = {
    {PH_AI, "PH_AI"},
    {PH_DI, "PH_DI"},
    {DL_EST_IND, "DL_EST_IND"},
    {DL_EST_REQ, "DL_EST_REQ"},
    {DL_EST_CONF, "DL_EST_CONF"},
    {DL_REL_IND, "DL_REL_IND"},
    {DL_REL_REQ, "DL_REL_REQ"},
    {DL_REL_CONF, "DL_REL_CONF"},
    {DL_DATA_IND, "DL_DATA_IND"},
    {DL_DATA_REQ, "DL_DATA_REQ"},
    {DL_UDATA_IND, "DL_UDATA_IND"},
    {DL_UDATA_REQ, "DL_UDATA_REQ"},
    {CC_ALERT_REQ, "CC_ALERT_REQ"},
    {CC_PROC_REQ, "CC_PROC_REQ"},
    {CC_PROG_REQ, "CC_PROG_REQ"},
    {CC_DISC_REQ, "CC_DISC_REQ"},
    {CC_REL_REQ, "CC_REL_REQ"},
    {CC_RELCOMP_REQ, "CC_RELCOMP_REQ"},
    {CC_INFO_REQ, "CC_INFO_REQ"},
    {CC_SETUPACK_REQ, "CC_SETUPACK_REQ"},
    {CC_REJ_REQ, "CC_REJ_REQ"},
    {CC_SETUP_REQ, "CC_SETUP_REQ"},
    {CC_CONN_REQ, "CC_CONN_REQ"},
    {CC_CONNACK_REQ, "CC_CONNACK_REQ"},
    {CC_USERINFO_REQ, "CC_USERINFO_REQ"},
    {CC_NOTIFY_REQ, "CC_NOTIFY_REQ"},
    {CC_LINK_EST_REQ, "CC_LINK_EST_REQ"},
    {CC_FACILITY_REQ, "CC_FACILITY_REQ"},
    {CC_STATUS_REQ, "CC_STATUS_REQ"},
    {CC_ALERT_IND, "CC_ALERT_IND"},
    {CC_PROC_IND, "CC_PROC_IND"},
    {CC_PROG_IND, "CC_PROG_IND"},
    {CC_DISC_IND, "CC_DISC_IND"},
    {CC_REL_IND, "CC_REL_IND"},
    {CC_RELCOMP_IND, "CC_RELCOMP_IND"},
    {CC_DLF_IND, "CC_DLF_IND"},
    {CC_DLR_IND, "CC_DLR_IND"},
    {CC_INFO_IND, "CC_INFO_IND"},
    {CC_SETUPACK_IND, "CC_SETUPACK_IND"},
    {CC_REJ_IND, "CC_REJ_IND"},
    {CC_SETUP_IND, "CC_SETUP_IND"},
    {CC_CONN_IND, "CC_CONN_IND"},
    {CC_TMOUT_IND, "CC_TMOUT_IND"},
    {CC_T313OUT_IND, "CC_T313OUT_IND"},
    {CC_CONNACK_IND, "CC_CONNACK_IND"},
    {CC_USERINFO_IND, "CC_USERINFO_IND"},
    {CC_NOTIFY_IND, "CC_NOTIFY_IND"},
    {CC_T309_DLF_IND, "CC_T309_DLF_IND"},
    {CC_DLE_IND, "CC_DLE_IND"},
    {CC_RESTART_IND, "CC_RESTART_IND"},
    {CC_PHAI_IND, "CC_PHAI_IND"},
    {CC_PHDI_IND, "CC_PHDI_IND"},
    {CC_STATUS_ERR_IND, "CC_STATUS_ERR_IND"},
    {CC_FACILITY_IND, "CC_FACILITY_IND"},
    {CC_T302OUT_IND, "CC_T302OUT_IND"},
};

}  // namespace

const char* prim_name(uint8_t code) {
    // For example, 0x88 matches the CC_SETUP_IND row, while 3 matches none and falls through.
    for (const PrimName& p : kPrimNames)
        if (p.code == code) return p.name;
    // Never null, so the result can go straight to a %s; like the names, it is a string literal
    // the caller must not free.
    return "?";
}
