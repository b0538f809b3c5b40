// Inline body of BasicArithmeticCoder (included from arithmetic_coder.h).
#pragma once

#include <cerrno>
#include <type_traits>

#include "platform/debug_check.h"

namespace zerva {

// A predictor made for the level when it takes one (the program's), else
// made plain (the tests' simple predictors).  Returned as a value that
// initialises the coder's member in place: predictors need not be movable.
template <class Predictor>
Predictor predictorForLevel(int level) {
    if constexpr (std::is_constructible_v<Predictor, int>)
        return Predictor(level);
    else
        return Predictor();
}

template <class Predictor>
BasicArithmeticCoder<Predictor>::BasicArithmeticCoder(CoderMode mode, std::FILE* archive, int level, int64_t bodyLength)
    : predictor_(predictorForLevel<Predictor>(level)),
      mode_(mode),
      archive_(archive),
      level_(level),
      bodyLeft_(bodyLength) {
    // The first bit is coded at even odds whatever the predictor's constructor left here; coder
    // and decoder must start from the same value.
    predictor_.probability = 2048;
    if (mode_ == CoderMode::decompress && level_ > 0) {
        for (int i = 0; i < 4; ++i) received_ = (received_ << 8) + uint32_t(nextArchiveByte());
    }
}

template <class Predictor>
inline int BasicArithmeticCoder<Predictor>::nextArchiveByte() {
    // The length test comes first, so bytes after the body are never taken from the stream.
    const int c = bodyLeft_ > 0 ? getc_unlocked(archive_) : EOF;
    if (c == EOF) {
        ++pastEnd_;
        return 255;
    }
    --bodyLeft_;
    return c;
}

template <class Predictor>
inline void BasicArithmeticCoder<Predictor>::writeArchiveByte(int byte) {
    // Only the first failure is kept, with EIO standing in for an errno of 0, which would read as
    // no error.
    if (putc_unlocked(byte, archive_) == EOF && writeError_ == 0) writeError_ = errno ? errno : EIO;
}

template <class Predictor>
inline int BasicArithmeticCoder<Predictor>::codeBit(int bit) {
    int pr = predictor_.probability;
    ZERVA_DEBUG_CHECK(pr >= 0 && pr < 4096, "the predictor's probability is outside 0..4095");
    // Keeps p within 1..4095 (0 becomes 1, 2047 becomes 2048), so neither bit value ever gets an
    // empty part of the interval.
    uint32_t p = uint32_t(pr < 2048 ? pr + 1 : pr);
    uint32_t range = high_ - low_;
    // This is low + range * p / 4096 without 32-bit overflow. For the first bit, with p = 2048,
    // mid is 0x7FFFFFFF.
    uint32_t mid = low_ + (range >> 12) * p + (((range & 0xFFF) * p) >> 12);
    if (mode_ == CoderMode::decompress) bit = received_ <= mid ? 1 : 0;
    if (bit)
        high_ = mid;
    else
        low_ = mid + 1;
    ZERVA_DEBUG_CHECK(low_ <= high_, "the coder's interval is empty");
    predictor_.update(bit);
    // Leading bytes that agree can no longer change, so they are shifted out. Afterwards low_ and
    // high_ differ in their top byte, which keeps low_ < high_ for the next split.
    while (((low_ ^ high_) & 0xFF000000u) == 0) {
        if (mode_ == CoderMode::compress) writeArchiveByte(int(high_ >> 24));
        low_ <<= 8;
        high_ = (high_ << 8) + 255;
        if (mode_ == CoderMode::decompress) received_ = (received_ << 8) + uint32_t(nextArchiveByte());
    }
    return bit;
}

template <class Predictor>
inline void BasicArithmeticCoder<Predictor>::compressByte(int value) {
    if (level_ == 0) {
        writeArchiveByte(value & 255);
        return;
    }
    for (int i = 7; i >= 0; --i) codeBit((value >> i) & 1);
}

template <class Predictor>
inline int BasicArithmeticCoder<Predictor>::decompressByte() {
    if (level_ == 0) {
        // A stored 255 and a missing byte look alike, so the count of missing bytes tells them
        // apart.
        const int64_t pastEndBefore = pastEnd_;
        const int c = nextArchiveByte();
        return pastEnd_ != pastEndBefore ? -1 : c;
    }
    int c = 0;
    for (int i = 0; i < 8; ++i) c = (c << 1) | codeBit(0);
    return c;
}

template <class Predictor>
void BasicArithmeticCoder<Predictor>::flush() {
    // One byte is enough: the decoder reads the missing ones as 255, giving a value at least low_
    // and below high_, whose top byte is larger.
    if (mode_ == CoderMode::compress && level_ > 0) writeArchiveByte(int(low_ >> 24));
}

}  // namespace zerva
