// Least stand-ins until the TDM switch, DTMF service and DSP loader are built.
#include "runtime/dsp_loader.h"
#include "runtime/dtmf.h"
#include "runtime/tdm.h"

void TDM_InitSwitch() {}
void TDM_InitSlotMaps() {}
void TDM_InitPortMaps() {}
void TDM_InitDspPaths() {}
void ACT2DSP_DtmfCmdInit() {}
void C5402_Boot() {}
