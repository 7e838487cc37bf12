// Boot-loader environment (through fw_printenv / fw_setenv) and the inner
// network set-up: the board's address, mask, gateway and MAC follow from its
// rack and slot and from the boot variable "dualip" (type A 10.1.1.x, type B
// 172.31.1.x).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

inline constexpr uint16_t DUALIP_TYPE_B = 0xBBBB;

// Value of a boot variable (the text after the last '=' of the reader's
// output, line end included; empty when unset); nullptr when the reader
// could not run. Points into one static buffer overwritten by the next read.
const char* get_bootenv(const char* name);
int set_bootenv(const char* name, const char* value);
// "dualip" read as hex, cut to 16 bits; 0 when unset or unreadable.
uint16_t get_dualip();
// Writes bbbb for 0xBBBB, ffff for anything else.
int set_dualip(uint16_t type);

// The inner address plan.
struct InnerNet {
    uint8_t addr[4];
    uint8_t mask[4];
    uint8_t gw[4];
};
InnerNet inner_net_plan(bool type_b, uint8_t rack, uint8_t slot);
// MAC of the plan; false when rack or slot lies outside the table (default MAC).
bool inner_mac_plan(uint8_t rack, uint8_t slot, uint8_t mac[6]);
// "ipaddr", "gatewayip" or "netmask" of the current type for brd_rack/brd_slot,
// in network order: 1; any other key: 0, out untouched.
int get_inner_ip_env(const char* key, uint8_t out[4]);
int get_inner_mac(uint8_t out[6]);
// The two commands inner_ip_setup runs for a plan.
std::vector<std::vector<std::string>> inner_ip_commands(const InnerNet& net);

// Start-up configuration of the Ethernet interface from the inner address plan.
void inner_ip_setup();
// The console's "ddr" display of the memory-training results.
void show_ddr_training(int port);
