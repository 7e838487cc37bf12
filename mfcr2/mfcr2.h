// MFC-R2 register signalling: entry points used by the R2 personality and
// the MP link.
#pragma once

// The relay-mode reports to the MP, once per main-loop pass.
void ProcessRelayReports();
