// How many segments may be coded at once: each needs the level's model
// tables (and the inflate filter's buffers where it may be used), and the
// program never takes more than three quarters of the memory available to
// it for them, leaving the rest to the system.
#pragma once

#include <cstdint>

#include "platform/available_resources.h"  // availableMemory(), the memory the process may use

namespace zerva {

// The peak memory of one stream at `level` (0 to 9), in MiB, as measured
// with /usr/bin/time -v (the README's table).
uint64_t streamMemoryMiB(int level);

// The inflate filter's memory beside the models', in MiB: its inflated
// bytes at their bound (32 MiB) and its deflate encoder's tables.
uint64_t inflateFilterMemoryMiB();

// The memory of one member at `level`, in MiB: the stream's, and the
// inflate filter's when the member may use it (an archive naming the
// inflate extension, at a level above 0, where the filter is ever used).
uint64_t memberMemoryMiB(int level, bool inflateFilter);

// How many members of `level` fit in three quarters of `memory` bytes:
// at least 1, at most `wanted`.
uint32_t streamsThatFit(uint32_t wanted, int level, uint64_t memory, bool inflateFilter = false);

}  // namespace zerva
