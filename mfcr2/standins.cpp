// Stand-ins of the country registers the register issue builds: each records
// its call and does nothing else.
#include "mfcr2/mfcr2.h"
#include "r2/trunk.h"
#include "runtime/standin.h"

#define STEP_STANDIN(fn)            \
    void fn() {                     \
        standin_record(#fn, {ckt}); \
    }
STEP_STANDIN(korea_incoming_r2_process)
STEP_STANDIN(thai_incoming_r2_process)
STEP_STANDIN(mexico_incoming_r2_process)
STEP_STANDIN(brazil_incoming_r2_process)
STEP_STANDIN(argen_incoming_r2_process)
STEP_STANDIN(chile_incoming_r2_process)
STEP_STANDIN(default_incoming_r2_process)
STEP_STANDIN(korea_outgoing_r2_process)
STEP_STANDIN(thai_outgoing_r2_process)
STEP_STANDIN(mexico_outgoing_r2_process)
STEP_STANDIN(brazil_outgoing_r2_process)
STEP_STANDIN(argen_outgoing_r2_process)
STEP_STANDIN(chile_outgoing_r2_process)
STEP_STANDIN(default_outgoing_r2_process)
