// What a fresh run starts from: the process-wide state of every layer put
// back to its value at program start, for callers that run the program's
// parts many times in one process (the fuzz targets, tests, tools).
#pragma once

namespace zerva {

// Resets the coding position (and frees its history buffer: the next run
// sizes it for its level), the random generator, the run state and the WRT
// object.  Tables that are the same in every run are kept.
void resetProcessState();

}  // namespace zerva
