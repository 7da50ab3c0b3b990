// The run's memory-fault handler, which returns to the restart point, and the start and
// end of a run's signal handling.
#pragma once

void FaultHandler(int);
// Installs the handler and the terminal's Esc polling for one run; EndRunSignals undoes it.
void BeginRunSignals();
void EndRunSignals();
