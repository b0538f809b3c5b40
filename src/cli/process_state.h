// What a fresh run starts from: the process-wide state of every layer put
// back to its value at program start, for callers that run the program's
// parts many times in one process (the fuzz targets, tests, tools).
#pragma once

namespace zerva {

// Resets the run state (the coding position, the random sequence and the
// text transform's state belong to each stream's engine, made fresh with
// it, and the dictionaries found to each plan of storage).  Tables that are
// the same in every run are kept.
void resetProcessState();

}  // namespace zerva
