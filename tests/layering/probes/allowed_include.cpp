// A runtime/ file that uses the platform below it: compiles (the control of
// the wrong-way probe).
#include "platform/settings.h"

int layer_probe_allowed_include() {
    return settings::ipc_key(0);
}
