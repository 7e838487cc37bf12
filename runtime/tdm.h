// TDM switch: start-up writes and connections.
#pragma once

void TDM_InitSwitch();
void TDM_InitSlotMaps();
void TDM_InitPortMaps();
void TDM_InitDspPaths();
