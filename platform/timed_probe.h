// Trying a computation whose cost cannot be told beforehand in a child process, under a
// bound on its processor time, to learn whether it finishes within the bound.
#pragma once

namespace platform {

enum class ProbeOutcome {
  Finished,  // probe returned within the bound
  OverTime,  // the child was stopped (by the bound, or by anything else)
  NotRun,    // no child could be made
};

// Runs probe(arg) in a forked child that is stopped once it has used cpuMilliseconds of
// processor time (or, waiting on anything, five seconds have passed). The child does
// nothing but the probe and leaves no trace: signals take their default action in it, and
// it ends without flushing output or running exit handlers.
ProbeOutcome RunTimedProbe(void (*probe)(const void* arg), const void* arg, unsigned cpuMilliseconds);

}  // namespace platform
