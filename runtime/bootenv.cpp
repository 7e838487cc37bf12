// Boot environment and the inner network set-up.
#include "runtime/bootenv.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/program.h"
#include "runtime/board.h"
#include "runtime/console_out.h"

namespace {

char bootenv_value[64];
constexpr size_t kReadMax = 255;

bool in_table(uint8_t rack, uint8_t slot) {
    return rack < 3 && slot < 6;
}

void dotted(const uint8_t a[4], char out[16]) {
    std::snprintf(out, 16, "%d.%d.%d.%d", a[0], a[1], a[2], a[3]);
}

}  // namespace

const char* get_bootenv(const char* name) {
    std::string out;
    const int rc = platform::prog_run({"fw_printenv", name}, &out);
    if (rc < 0) {
        std::printf("[BINFO] ERROR to execute popen(fw_printenv %s) \n", name);
        return nullptr;
    }
    if (out.size() > kReadMax) out.resize(kReadMax);
    std::memset(bootenv_value, 0, sizeof bootenv_value);
    // Each piece between '=' in turn: the one after the last remains.
    size_t start = 0;
    for (;;) {
        const size_t eq = out.find('=', start);
        const std::string piece = out.substr(start, eq == std::string::npos ? std::string::npos : eq - start);
        std::memset(bootenv_value, 0, sizeof bootenv_value);
        std::strncpy(bootenv_value, piece.c_str(), sizeof bootenv_value - 1);
        if (eq == std::string::npos) break;
        start = eq + 1;
    }
    return bootenv_value;
}

int set_bootenv(const char* name, const char* value) {
    platform::prog_run({"fw_setenv", name, value});
    return 0;
}

uint16_t get_dualip() {
    const char* v = get_bootenv("dualip");
    if (!v || !*v) return 0;
    return static_cast<uint16_t>(std::strtoul(v, nullptr, 16));
}

int set_dualip(uint16_t type) {
    char text[8];
    std::snprintf(text, sizeof text, "%x", type == DUALIP_TYPE_B ? 0xBBBB : 0xFFFF);
    return set_bootenv("dualip", text);
}

InnerNet inner_net_plan(bool type_b, uint8_t rack, uint8_t slot) {
    const uint8_t n = in_table(rack, slot) ? static_cast<uint8_t>(6 * rack + slot + 1) : 19;
    InnerNet net{};
    const uint8_t a = type_b ? 172 : 10;
    const uint8_t b = type_b ? 31 : 1;
    const uint8_t addr[4] = {a, b, 1, n};
    const uint8_t mask[4] = {255, 255, 255, 0};
    const uint8_t gw[4] = {a, b, 1, 254};
    std::memcpy(net.addr, addr, 4);
    std::memcpy(net.mask, mask, 4);
    std::memcpy(net.gw, gw, 4);
    return net;
}

bool inner_mac_plan(uint8_t rack, uint8_t slot, uint8_t mac[6]) {
    const bool ok = in_table(rack, slot);
    const uint8_t base[5] = {0x02, 0x4A, 0x7C, 0x29, 0x63};
    std::memcpy(mac, base, 5);
    mac[5] = ok ? static_cast<uint8_t>(0xAA + 6 * rack + slot) : 0xBC;
    return ok;
}

int get_inner_ip_env(const char* key, uint8_t out[4]) {
    const uint8_t* src;
    const InnerNet net = inner_net_plan(get_dualip() == DUALIP_TYPE_B, brd_rack, brd_slot);
    if (!std::strcmp(key, "ipaddr"))
        src = net.addr;
    else if (!std::strcmp(key, "gatewayip"))
        src = net.gw;
    else if (!std::strcmp(key, "netmask"))
        src = net.mask;
    else
        return 0;
    std::memcpy(out, src, 4);
    return 1;
}

int get_inner_mac(uint8_t out[6]) {
    return inner_mac_plan(brd_rack, brd_slot, out) ? 1 : 0;
}

std::vector<std::vector<std::string>> inner_ip_commands(const InnerNet& net) {
    char addr[16], mask[16], gw[16];
    dotted(net.addr, addr);
    dotted(net.mask, mask);
    dotted(net.gw, gw);
    return {{"ifconfig", "eth0", addr, "netmask", mask}, {"route", "add", "default", "gw", gw}};
}

void inner_ip_setup() {
    const uint16_t type = get_dualip();
    std::printf("IPsel_read = %x \r\n", type);
    std::printf("Rack %d, Slot %d \r\n", brd_rack + 1, brd_slot + 1);
    const InnerNet net = inner_net_plan(type == DUALIP_TYPE_B, brd_rack, brd_slot);
    for (const auto& argv : inner_ip_commands(net)) platform::prog_run(argv);
    char addr[16], mask[16], gw[16];
    dotted(net.addr, addr);
    dotted(net.mask, mask);
    dotted(net.gw, gw);
    std::printf("ipaddr %s, netmask %s, gw %s \r\n", addr, mask, gw);
}

void show_ddr_training(int port) {
    console_printf(port, "DDR training failed?  (Y:failed, N:passed)\r\n");
    char first[2] = {0, 0};
    const char* v = get_bootenv("ddrfail");
    if (v) first[0] = v[0];
    console_printf(port, "%s  ", first);
    first[0] = 0;
    v = get_bootenv("ddrftmp");
    if (v) first[0] = v[0];
    console_printf(port, "%s", first);
}
