// The binary arithmetic coder: a carry-free coder on a 32-bit interval with
// 12-bit probabilities, one bit at a time, MSB first.  It is a template over
// its predictor so that the hot path has no virtual calls and tests can drive
// it with simple predictors; the program uses ArithmeticCoder
// (models/archive_coder.h).  At level 0 it passes bytes through and never
// asks the predictor.
#pragma once

#include <cstdint>
#include <cstdio>

namespace zerva {

enum class CoderMode { compress = 0, decompress = 1 };

// Predictor concept: `int probability` (0..4095, chance of a 1 in 1/4096)
// and `void update(int bit)`, called after each coded bit; made with the
// level when it has a constructor that takes one.  The coder holds it by
// value, so that the state it reaches for on every bit is the coder's own.
template <class Predictor>
class BasicArithmeticCoder {
public:
    // Bytes past the end that decoding a complete body reads above level 0.
    static constexpr int64_t completeBodyOverread = 3;

    // A body that runs to the end of the archive file.
    static constexpr int64_t bodyToEndOfFile = INT64_MAX;

    // `level` is the compression level of the body (0 stores bytes as they
    // are).  In decompress mode at a level above 0 reads four bytes of
    // `archive`.  Decoding takes at most `bodyLength` bytes from the archive (those
    // after the body, a checksum trailer, are not the body's): beyond them
    // it reads as it does past the end of the file.
    BasicArithmeticCoder(CoderMode mode, std::FILE* archive, int level, int64_t bodyLength = bodyToEndOfFile);

    int codeBit(int bit);
    void compressByte(int value);
    int decompressByte();
    void flush();

    Predictor& predictor() { return predictor_; }
    uint32_t low() const { return low_; }
    uint32_t high() const { return high_; }
    // Bytes read past the end of the body so far (missing bytes read as 255).
    int64_t bytesPastEnd() const { return pastEnd_; }
    // True once decoding has asked for more than a complete body holds.  A
    // complete body is never read more than 3 bytes past its end at levels 1
    // to 9 (four bytes of look-ahead, one of them the byte of flush) and
    // never past it at level 0; asking for more means that the archive is
    // truncated or that a damaged header line declares more than it holds.
    bool bodyExhausted() const { return pastEnd_ > (level_ == 0 ? 0 : overreadAllowed_); }
    // Decoding may not read past the end of the body at all: for a body
    // that should be followed by bytes which are missing (an archive whose
    // trailer is gone), so that a cut within its last three bytes is not
    // decoded as if they were there.
    void requireWholeBody() { overreadAllowed_ = 0; }
    // True when decoding has taken exactly a complete body of the length
    // given: every byte of it, and past it only the look-ahead a complete
    // body is read past (none at level 0).
    bool bodyTakenExactly() const { return bodyLeft_ == 0 && pastEnd_ == (level_ == 0 ? 0 : completeBodyOverread); }
    // The errno of the first archive write that failed, 0 while none has.
    // The coded stream does not depend on it; the driver reports it.
    int writeError() const { return writeError_; }

private:
    int nextArchiveByte();
    void writeArchiveByte(int byte);

    Predictor predictor_;
    CoderMode mode_;
    std::FILE* archive_;
    int level_;
    uint32_t low_ = 0;
    uint32_t high_ = 0xFFFFFFFFu;
    uint32_t received_ = 0;
    int64_t bodyLeft_;
    int64_t pastEnd_ = 0;
    int64_t overreadAllowed_ = completeBodyOverread;
    int writeError_ = 0;
};

}  // namespace zerva

#include "coder/arithmetic_coder_impl.h"
