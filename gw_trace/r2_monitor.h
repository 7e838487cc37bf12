// The R2 monitor's commands: circuits' line signals and states, the framer's
// registers, the DTMF detector DSP's memory, talk paths, metering pulses and
// trace options. Every command runs on the monitor thread and answers on the
// asking port; whatever reads or writes the trunk record, or goes through the
// DSP host port, holds trunk_lock only while it does, never while it prints.
#pragma once

#include <cstdint>
#include <span>

#include "gw_trace/monitor_shared.h"

// ---- monitor data ------------------------------------------------------------

// The DIP switch as "diprd" last read it (bits 3-0 = switches 3-0).
extern uint8_t dip_sw;
// The circuit "tr tch" stored.
extern uint8_t r2_trace_ch;

// The R2 command table.
std::span<const mon_cmd> e1r2_mon_cmds();

// ---- commands without a display table ------------------------------------------

void e1r2_mon_help(uint32_t port);
void e1r2_mon_ver(uint32_t port);
void e1r2_mon_diprd(uint32_t port, const mon_cmdline* line);
void e1r2_mon_meter(uint32_t port, const mon_cmdline* line);
void e1r2_mon_conch(uint32_t port, const mon_cmdline* line);
void e1r2_mon_disconch(uint32_t port, const mon_cmdline* line);
void e1r2_mon_trace(uint32_t port, const mon_cmdline* line);
void e1r2_mon_trace_tch(uint32_t port, const mon_cmdline* line);
void e1r2_mon_r2test(uint32_t port, const mon_cmdline* line);

// Decimal digits to a value; -1 when a character is not a digit or the value
// would not fit in 31 bits. A NUL ends the text early; an empty text is 0.
int32_t e1r2_parse_dec(const char* text, uint8_t length);

// ---- DTMF detector DSP memory and framer registers --------------------------------

uint16_t e1r2_dsp_read_word(uint16_t address);
void e1r2_dsp_write_word(uint16_t address, uint16_t value);
void e1r2_dsp_version_clear();
void e1r2_mon_dspver(uint32_t port);
void e1r2_mon_rd(uint32_t port, const mon_cmdline* line);
void e1r2_mon_rrd(uint32_t port, const mon_cmdline* line);
void e1r2_mon_wd(uint32_t port, const mon_cmdline* line);
void e1r2_dsp_mem_dump(uint32_t port, uint16_t start, uint16_t end);
void e1r2_mon_dumps(uint32_t port);
void e1r2_mon_dumpc(uint32_t port);

// Hex digits into *out (modulo 2^32); the digit count, or -1 at a character
// that is not a hex digit (then *out is left alone).
int32_t e1r2_parse_hex(uint32_t* out, const char* text, uint8_t length);

// The pause between the version request and the read of the answer (a busy
// count on the board). Tests: fn runs instead; nullptr restores the count.
using e1r2_dsp_wait_fn = void (*)();
void e1r2_dsp_set_wait(e1r2_dsp_wait_fn fn);

// ---- line-signal, alarm and trunk displays ---------------------------------------

void e1r2_mon_rxsig(uint32_t port);
void e1r2_mon_txsig(uint32_t port);
void e1r2_mon_alarm(uint32_t port);
void e1r2_mon_trunk(uint32_t port);
