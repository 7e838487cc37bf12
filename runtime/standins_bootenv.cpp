// Least stand-in until the boot environment and inner IP set-up are built.
#include "runtime/bootenv.h"

void inner_ip_setup() {}
