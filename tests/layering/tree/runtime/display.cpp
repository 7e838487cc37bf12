// Probe tree of the include check: runtime/ may use platform/ only.
#include "platform/settings.h"
#include "gw_trace/console.h"
