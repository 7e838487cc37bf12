// Boot-loader environment and the inner network set-up.
#pragma once

// Start-up configuration of the Ethernet interface from the inner address plan.
void inner_ip_setup();
