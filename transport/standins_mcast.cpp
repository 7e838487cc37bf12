// Least stand-in until the transport's address blocks exist: the group
// address block (element 2 = 239.20.19.50, element 7 = port 6254, host order).
#include <cstring>

#include "runtime/ptmsg.h"

int ptMcastAddrBlock(uint8_t* buffer) {
    static constexpr uint8_t kBlock[10] = {0x02, 0x04, 0x32, 0x13, 0x14, 0xEF, 0x07, 0x02, 0x6E, 0x18};
    if (!buffer) return 0;
    std::memcpy(buffer, kBlock, sizeof kBlock);
    return sizeof kBlock;
}
