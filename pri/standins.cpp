// Least stand-ins until the PRI personality is built.
#include "pri/pri.h"

#include "runtime/board.h"

void L1_SetIndicator(uint8_t code, uint8_t value) {
    const uint8_t rec[2] = {code, value};
    PEB_WriteBlock(PEB_OP_INDICATOR, rec);
}
int PRI_Start() { return 0; }
