// Least stand-ins until the register signalling is built.
#include "mfcr2/mfcr2.h"

void ProcessRelayReports() {}
