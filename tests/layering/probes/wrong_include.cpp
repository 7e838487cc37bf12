// A runtime/ file that reaches up into the MP link: must not compile.
#include "mplink/mplink.h"

int layer_probe_wrong_include() {
    return N_PORTS;
}
