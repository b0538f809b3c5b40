// The engine of one coded stream: its coder with the predictor, models,
// coding position and random sequence, its text transform's state and the
// sink its files report through.  Every path that codes or decodes a
// stream (the single-stream writer and readers, the segmented members) owns
// one engine and codes through its per-file steps, which give their results
// back as values.  Engines of different streams share only what is read
// while they run (constant tables, the mixer kernels chosen once); each
// file's FilterChoice names the dictionaries it is coded with, so they may
// run on different threads.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "format/archive_header.h"
#include "framework/output_sink.h"
#include "models/archive_coder.h"
#include "wrt/filter_choice.h"
#include "wrt/wrt_state.h"

namespace zerva {

// What coding one input stored.
struct CodedInput {
    int32_t filterType = 0;  // the stored type (0 when its transform did not read back)
    uint64_t digest = 0;     // of the input's bytes as stored
    int64_t codedBytes = 0;  // how far the archive's position moved while it was coded
};

// What a decoded file is for.
enum class FileAction {
    extract,   // written to `file`, a file just created
    compare,   // compared with `file`, an existing file
    test,      // decoded and checked, written nowhere
    skip,      // decoded and discarded: a chosen file that cannot come out
    passOver,  // decoded and discarded without a word: a file not asked for
};

// How one file is decoded: what for, and how its verdict is reached.
struct FileDecoding {
    FileAction action = FileAction::passOver;
    std::FILE* file = nullptr;  // extract: the new file; compare: the existing one
    int32_t length = 0;
    const char* shownName = nullptr;  // the name in messages (outlives the call); none: failures unnamed
    // What a body that runs out inside the file means ("archive is
    // truncated" or "archive is damaged"), read when it happens.
    const char* const* bodyEndVerdict = nullptr;
    bool digestExpected = false;  // the archive carries the file's checksum
    uint64_t expectedDigest = 0;
    const char* missingDigestVerdict = nullptr;  // see StreamFilter::expectNoDigest
    const char* withheldVerdict = nullptr;       // see StreamFilter::withholdApproval
    const char* approvalCaveat = nullptr;        // see StreamFilter::approveWithCaveat
    bool changedWhileStored = false;             // the archive flags the file
    bool deferVerdict = false;                   // the checksum is checked later (a pipe)
    int64_t fileOffset = 0;                      // of the first byte, in a file stored in parts
    std::FILE* keepCopy = nullptr;               // every decoded byte also goes there, when set
};

// What decoding one file found.
struct DecodedFile {
    bool sound = false;   // extracted whole / identical / ok (before a deferred verdict)
    uint64_t digest = 0;  // of the bytes decoded
    std::string deferredDifference;  // compare, deferred: the difference whose words wait for the checksum
};

class StreamEngine {
public:
    // `archive`: the stream's own FILE*, positioned at the body's start
    // (read or written with the unlocked byte calls: no other thread may
    // use it meanwhile).  In decompress mode above level 0 reads four
    // bytes.  What the filters say of the files goes to `sink`.
    StreamEngine(CoderMode mode, std::FILE* archive, int level, OutputSink& sink,
                 int64_t bodyLength = ArithmeticCoder::bodyToEndOfFile)
        : coder_(mode, archive, level, bodyLength), archive_(archive), sink_(&sink) {}
    StreamEngine(const StreamEngine&) = delete;
    StreamEngine& operator=(const StreamEngine&) = delete;

    // Creating: codes `length` bytes of `input` from its position (an input
    // that ends early goes on as bytes 255) with `choice`.
    CodedInput codeInput(std::FILE* input, int32_t length, const FilterChoice& choice);
    // Creating: the coder's last bytes, after the last input.
    void flush() { coder_.flush(); }
    // Creating: the errno of the first failed write to the archive, 0 when
    // there was none.
    int writeError() const { return coder_.writeError(); }

    // Reading: decodes the next file's type byte; false when the body ran
    // out before it (nothing of the file is there).
    bool beginFile();
    // Reading, after beginFile: decodes the file as `how` says.
    DecodedFile decodeFile(const FileDecoding& how);

    // Reading: decodes, as `how` says, a file whose bytes were kept (with
    // FileDecoding::keepCopy) in `kept` from `offset` on, as a file of
    // FilterType 0 of the body would be: the same actions, checks and
    // verdicts.  The engine's coder is not used.
    DecodedFile decodeKeptBytes(std::FILE* kept, int64_t offset, const FileDecoding& how);

    // Reading: the extensions the archive's first line names
    // (archive_header.h); a file of FilterType 5 in an archive that does
    // not name "inflate" is not restored.  All known ones until set.
    void acceptExtensions(uint32_t extensions) { extensions_ = extensions; }

    // Where later files' lines and messages go (a coordinator may give
    // each member's files a sink of their own).
    void setSink(OutputSink& sink) { sink_ = &sink; }
    OutputSink& sink() { return *sink_; }
    // Where the engine counts the file bytes it codes, for the run's
    // progress line (each file's start and end, its progress between).
    void meterProgress(ProgressMeter& meter) { meter_ = &meter; }
    ArithmeticCoder& coder() { return coder_; }
    const ArithmeticCoder& coder() const { return coder_; }
    bool bodyExhausted() const { return coder_.bodyExhausted(); }

private:
    ArithmeticCoder coder_;
    WrtState text_;
    std::FILE* archive_;
    OutputSink* sink_;
    ProgressMeter* meter_ = nullptr;
    int32_t storedType_ = 0;  // reading: of the file begun
    uint32_t extensions_ = knownExtensions;
};

}  // namespace zerva
