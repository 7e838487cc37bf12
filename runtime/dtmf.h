// DTMF detector service.
#pragma once

// Clears all 30 command records.
void ACT2DSP_DtmfCmdInit();
