// Least stand-ins until the R2 personality is built; the MP link's entry
// points record what they were given.
#include "r2/r2.h"
#include "runtime/standin.h"

uint8_t alarm_sup_on = 0;
uint8_t trk_state[30] = {};
uint8_t r2_state[30] = {};
uint8_t R2_Send_wait[30] = {};
uint8_t cur_ckt = 0;
uint8_t cur_trk_state = 0;
std::mutex trunk_lock;

void r2_app_init() {
    for (auto& s : trk_state) s = TRK_INIT;
}
void r2_rx_tdm_clear() {}
int alarm_led_thread_start() {
    return 0;
}
int thread_actpoll_start() {
    return 0;
}

void trunk_ie_msg_process(uint8_t port, uint16_t n, const uint8_t* m) {
    standin_record("trunk_ie_msg_process", {port, n}, m, 3u + n);
}
void ckt_level_cmd_dispatch(uint8_t port, const uint8_t* m) {
    standin_record("ckt_level_cmd_dispatch", {port}, m, 3u + (m[1] << 8 | m[2]));
}
#define R2_DIGIT_STANDIN(name)                          \
    void name(uint8_t n, const uint8_t* m) {            \
        standin_record(#name, {cur_ckt, n}, m, 3u + n); \
    }
R2_DIGIT_STANDIN(dgt_msg_process)
R2_DIGIT_STANDIN(korea_dgt_msg_process)
R2_DIGIT_STANDIN(brazil_dgt_msg_process)
R2_DIGIT_STANDIN(mexico_dgt_msg_process)
R2_DIGIT_STANDIN(argen_dgt_msg_process)
R2_DIGIT_STANDIN(chile_dgt_msg_process)
R2_DIGIT_STANDIN(thai_dgt_msg_process)
int peb2256_cas_init() {
    standin_record("peb2256_cas_init", {});
    return 0;
}
// The settings handler gets the message from its code byte: the code, the two
// length bytes and the n payload bytes.
void Cmd_SettingsR2(uint16_t n, const uint8_t* m) {
    standin_record("Cmd_SettingsR2", {n}, m, 3u + n);
}
