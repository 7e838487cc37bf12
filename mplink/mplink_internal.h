// MP link internals shared by its source files and its tests.
#pragma once

#include <bit>
#include <cstdint>

// An IPv4 address a.b.c.d as a 32-bit value holding the bytes in network order.
constexpr uint32_t net_addr(uint8_t a, uint8_t b, uint8_t c, uint8_t d) {
    if constexpr (std::endian::native == std::endian::little)
        return uint32_t{a} | (uint32_t{b} << 8) | (uint32_t{c} << 16) | (uint32_t{d} << 24);
    else
        return (uint32_t{a} << 24) | (uint32_t{b} << 16) | (uint32_t{c} << 8) | d;
}

void mac_to_text(const uint8_t mac[6], char out[13]);
void set_TEVP_ip(uint32_t net_order_addr);
void mplink_reset_addresses();

// The keep-alive watch's and the soft-restart announce's busy test.
bool channel_busy(uint8_t port);
