// The engine of one coded stream, and the calls that code a list of inputs
// into one stream and decode it again.  An engine holds everything coding
// one stream needs and no other stream touches (its coder with the
// predictor, models, coding position and random sequence, and its text
// transform's state), so engines of different streams may run on different
// threads at the same time.  What they share is only read while they run:
// the constant tables and the mixer kernels chosen once; each file's
// FilterChoice names the dictionaries it is coded with (planStorage
// examines every file first).
#pragma once

#include <cstdint>
#include <cstdio>
#include <vector>

#include "framework/output_sink.h"
#include "models/archive_coder.h"
#include "wrt/filter_choice.h"
#include "wrt/wrt_state.h"

namespace zerva {

struct StreamEngine {
    // `archive`: the stream's own FILE*, positioned at the body's start
    // (read or written with the unlocked byte calls: no other thread may
    // use it meanwhile).  In decompress mode above level 0 reads four bytes.
    StreamEngine(CoderMode mode, std::FILE* archive, int level, int64_t bodyLength = ArithmeticCoder::bodyToEndOfFile)
        : coder(mode, archive, level, bodyLength) {}
    StreamEngine(const StreamEngine&) = delete;
    StreamEngine& operator=(const StreamEngine&) = delete;

    ArithmeticCoder coder;
    WrtState text;
};

// One input of a stream: `length` bytes read from the start of `file`
// (an input that ends early goes on as bytes 255), coded with `choice`.
struct StreamInput {
    std::FILE* file;
    int32_t length;
    FilterChoice choice;
};

// What coding one input stored: its FilterType (0 when its transform did
// not read back) and the checksum of its bytes.
struct StoredInput {
    int32_t filterType;
    uint64_t digest;
};

// Both calls raise StreamFailure (platform.h) when the stream cannot go on
// (memory that cannot be had); the caller decides what
// follows (the single-stream program ends the run with the message).

// Codes the inputs one after another as one stream's body at `level`,
// into `archive` from its position, then flushes the coder: exactly the
// body the coding pass writes for these files.  What the filters say of
// the files (the text after each file's name on its line, messages, the
// progress) goes to `sink`: the direct sink prints it as the coding pass
// does, a collecting one keeps it for the coordinator.  `writeError` gets
// the errno of the first failed write to `archive`, 0 when there was none.
std::vector<StoredInput> compressStream(std::FILE* archive, int level, const std::vector<StreamInput>& inputs,
                                        int& writeError, OutputSink& sink = OutputSink::direct());

// Decodes a body made by compressStream from `archive`'s position (at most
// `bodyLength` bytes) and writes the i-th input's `lengths[i]` bytes to
// outputs[i].  False when the body ran out or an input did not come back as
// stored.  What the filters say goes to `sink`.
bool decompressStream(std::FILE* archive, int level, int64_t bodyLength, const std::vector<int32_t>& lengths,
                      const std::vector<std::FILE*>& outputs, OutputSink& sink = OutputSink::direct());

}  // namespace zerva
