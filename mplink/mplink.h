// MP link protocol: link state, start-up and the main loop's link jobs.
#pragma once

// MP-link state, board addresses and MAC; -1 when reading the addresses failed.
int E1TRKM_InitVal();
// Starts the packet transport and opens the MP queues. Returns 0.
int Init_SUDEX_Link();
// One main-loop pass of the personality's link job.
void ProcessMpLinkPri();
void ProcessMpLinkR2();
