// A second definition of a function the PRI personality already defines, as
// a stand-in left beside its real function would be: must not link.
#include <cstdint>

void Cmd_SettingsPri(uint16_t, const uint8_t*) {}

int main() {
    return 0;
}
