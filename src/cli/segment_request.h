// Whether a new archive is segmented, and how: from -T, --segment-size and
// the total size of the files the walk found.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "cli/command_line.h"
#include "segments/segmented_writer.h"

namespace zerva {

// The single-stream limit: totals from it on are segmented automatically.
// 2^31; a test may lower it with ZERVA_TEST_SINGLE_STREAM_LIMIT.
uint64_t singleStreamLimit();

// Decides from -T, --segment-size and the total size of the files (as the
// walk gives them; those that cannot be read count 0) whether a new
// archive is segmented.
SegmentRequest segmentRequestFor(const CommandLine& line, const std::vector<std::string>& files);

}  // namespace zerva
