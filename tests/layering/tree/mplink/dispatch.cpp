// Probe tree of the include check: allowed includes only.
#include <cstdio>

#include "mplink/mplink.h"
#include "runtime/trace.h"
#include "transport/transport.h"
