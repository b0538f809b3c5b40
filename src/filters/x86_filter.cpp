// The x86 CALL/JMP filter.  encode() writes an 8-byte header (length, limit)
// and the file with near E8/E9 operands made absolute, block by block and
// backwards; decode() undoes the rewrites forwards through a 5-byte window.
#include "filters/x86_filter.h"

#include "platform/byte_order.h"
#include "platform/platform.h"

namespace zerva {

namespace {

constexpr int32_t blockSize = 65536;

// The eight bytes FF E0 00 10 "JFIF" (the APP0 segment of a JPEG image),
// seen as two 32-bit words; nothing from its first byte on is rewritten.
constexpr uint32_t jfifHigh = 0xFFE00010u;
constexpr uint32_t jfifLow = 0x4A464946u;

inline bool isCallOrJump(uint8_t opcode) { return opcode == 0xE8 || opcode == 0xE9; }

// A near operand lies between -2^24 and 2^24 - 1: its top byte is 00 or FF.
inline bool isNearTopByte(uint8_t top) { return top == 0x00 || top == 0xFF; }

// Bits 25 to 31 become copies of bit 24.
inline uint32_t signExtend25(uint32_t value) { return ((value & 0x1FFFFFFu) ^ 0x1000000u) - 0x1000000u; }

// Relative operand -> absolute target, for an instruction ending at `end`.
inline uint32_t absoluteTarget(uint32_t operand, int32_t end) { return signExtend25(operand + uint32_t(end)); }

// Absolute target -> relative operand: the inverse of absoluteTarget.
inline uint32_t relativeOperand(uint32_t target, int32_t end) { return signExtend25(target - uint32_t(end)); }

// Position just before the first embedded JFIF header, or `length` when there
// is none.  Reads `length` bytes; past the end of the input every byte reads
// as -1 (all bits set), which the header scan relies on.
int32_t findRewriteLimit(std::FILE* input, int32_t length) {
    uint32_t hi = 0, lo = 0;
    for (int32_t j = 0; j < length; ++j) {
        int b = getc_unlocked(input);
        hi = (hi << 8) | (lo >> 24);
        lo = (lo << 8) | uint32_t(b == EOF ? -1 : b);
        if (hi == jfifHigh && lo == jfifLow) return j - 8;
    }
    return length;
}

// One block of `count` bytes starting at file offset `offset`, rewritten from
// its end down, so that overlapping candidates see the bytes the later
// rewrites left.  Only candidates wholly inside the block are considered.
void rewriteBlock(uint8_t* block, int32_t count, int32_t offset, int32_t limit) {
    for (int32_t i = count - 1; i >= 4; --i) {
        if (!isCallOrJump(block[i - 4]) || !isNearTopByte(block[i])) continue;
        int32_t end = offset + i + 1;
        if (end >= limit) continue;
        uint32_t operand = uint32_t(block[i - 3]) | uint32_t(block[i - 2]) << 8 | uint32_t(block[i - 1]) << 16 |
                           uint32_t(block[i]) << 24;
        uint32_t target = absoluteTarget(operand, end);
        block[i - 3] = uint8_t(target);
        block[i - 2] = uint8_t(target >> 8);
        block[i - 1] = uint8_t(target >> 16);
        block[i] = uint8_t(target >> 24);
    }
}

}  // namespace

void X86Filter::encode(std::FILE* input, int32_t length) {
    std::FILE* out = scratchFile_;
    if (length < 0) length = 0;
    putBigEndian32(out, uint32_t(length));
    std::rewind(input);
    int32_t limit = findRewriteLimit(input, length);
    putBigEndian32(out, uint32_t(limit));
    std::rewind(input);

    auto* block = static_cast<uint8_t*>(allocateTable(blockSize, 64));
    for (int32_t offset = 0; offset < length; offset += blockSize) {
        // Never more than `length` bytes in all: a file that grew since its
        // size was taken is transformed up to that size only.
        int32_t wanted = length - offset < blockSize ? length - offset : blockSize;
        int32_t count = int32_t(std::fread(block, 1, size_t(wanted), input));
        rewriteBlock(block, count, offset, limit);
        std::fwrite(block, 1, size_t(count), out);
        if (count < wanted) break;  // the input ended early
    }
    freeTable(block);
}

int X86Filter::decode() {
    while (position_ < -4) {
        length_ = int32_t((uint32_t(length_) << 8) + uint32_t(pullByte()));
        ++position_;
    }
    while (position_ < 0) {
        limit_ = int32_t((uint32_t(limit_) << 8) + uint32_t(pullByte()));
        ++position_;
    }
    while (position_ < length_ && held_ < 5) {
        window_[4] = window_[3];
        window_[3] = window_[2];
        window_[2] = window_[1];
        window_[1] = window_[0];
        window_[0] = uint8_t(pullByte());
        ++held_;
        ++position_;
    }
    // window_[4] is the byte at position_ - 5, window_[0] the one at
    // position_ - 1: a candidate ending at position_.
    if (held_ == 5 && isCallOrJump(window_[4]) && isNearTopByte(window_[0]) &&
        ((position_ - 5) >> 16) == ((position_ - 1) >> 16) && position_ < limit_) {
        uint32_t target =
            uint32_t(window_[0]) << 24 | uint32_t(window_[1]) << 16 | uint32_t(window_[2]) << 8 | uint32_t(window_[3]);
        uint32_t operand = relativeOperand(target, position_);
        window_[3] = uint8_t(operand);
        window_[2] = uint8_t(operand >> 8);
        window_[1] = uint8_t(operand >> 16);
        window_[0] = uint8_t(operand >> 24);
    }
    // Called more often than the stream holds bytes (a damaged archive).
    if (held_ == 0) return -1;
    --held_;
    return window_[held_];
}

}  // namespace zerva
