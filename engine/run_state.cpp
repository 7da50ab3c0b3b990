// The one run state of the process. Zero until the first run resets it.
#include "engine/run_state.h"

RunState gRun;
