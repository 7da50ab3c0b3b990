// The run's signal handlers: script errors and memory faults return to the restart point.
#pragma once

void ErrorSignalHandler(int);
void FaultHandler(int);
// Installs both handlers and the terminal's Esc polling for one run; EndRunSignals undoes it.
void BeginRunSignals();
void EndRunSignals();
