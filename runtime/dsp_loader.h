// C5402 DSP program loader (R2 board).
#pragma once

void C5402_Boot();
