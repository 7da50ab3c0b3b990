// What the extension commands keep from one call to the next within a run.
#pragma once

// Forgets it all (compiled patterns, store listings); called when a run ends.
void ResetMailCommands();
