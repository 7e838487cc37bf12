// Least stand-ins until the MP link is built.
#include "mplink/mplink.h"

int E1TRKM_InitVal() { return 0; }
int Init_SUDEX_Link() { return 0; }
void ProcessMpLinkPri() {}
void ProcessMpLinkR2() {}
