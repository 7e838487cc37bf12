// Stand-ins of the country processes of the seize, answer, flash, release
// and ready-signal commands, which the country issues build: each records
// its call (name, circuit, state on arrival) and does nothing else.
#include "runtime/standin.h"
#include "r2/commands.h"

#define SEIZE_STANDIN(fn)         \
    void fn(uint8_t c) {          \
        standin_record(#fn, {c}); \
    }
#define CUR_STANDIN(fn)                                \
    void fn() {                                        \
        standin_record(#fn, {cur_ckt, cur_trk_state}); \
    }
#define READY_STANDIN(fn)                \
    void fn(uint8_t c, uint8_t state) {  \
        standin_record(#fn, {c, state}); \
    }

SEIZE_STANDIN(brazil_seize_process)
SEIZE_STANDIN(argen_seize_process)
SEIZE_STANDIN(chile_seize_process)
CUR_STANDIN(brazil_answer_cmd_process)
CUR_STANDIN(argen_answer_cmd_process)
CUR_STANDIN(chile_answer_cmd_process)
CUR_STANDIN(brazil_release_process)
CUR_STANDIN(chile_release_process)
CUR_STANDIN(argen_release_process)
READY_STANDIN(brazil_ready_sig_cmd_process)
READY_STANDIN(chile_ready_sig_cmd_process)
READY_STANDIN(argen_ready_sig_cmd_process)
