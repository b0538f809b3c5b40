// How many segments may be coded at once: each needs the level's model
// tables, and the program never takes more than three quarters of the
// memory available to it for them, leaving the rest to the system.
#pragma once

#include <cstdint>

#include "platform/available_resources.h"  // availableMemory(), the memory the process may use

namespace zerva {

// The peak memory of one stream at `level` (0 to 9), in MiB, as measured
// with /usr/bin/time -v (the README's table).
uint64_t streamMemoryMiB(int level);

// How many streams of `level` fit in three quarters of `memory` bytes:
// at least 1, at most `wanted`.
uint32_t streamsThatFit(uint32_t wanted, int level, uint64_t memory);

}  // namespace zerva
