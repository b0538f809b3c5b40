// The bit writer of a deflate stream: codes go out least significant bit
// first and fill bytes from their low bit up (RFC 1951, 3.1.1); stored
// blocks and the stream's end align to a byte boundary with zero bits.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace zerva {

struct BitWriter {
    std::vector<uint8_t>* out = nullptr;
    uint64_t pending = 0;       // bits not yet written, the oldest lowest
    unsigned pendingCount = 0;  // fewer than 8 between calls
};

void startBitWriter(BitWriter& writer, std::vector<uint8_t>& out);

// Writes the low `count` bits of value (count <= 32).
inline void writeBits(BitWriter& writer, uint32_t value, unsigned count) {
    writer.pending |= static_cast<uint64_t>(value) << writer.pendingCount;
    writer.pendingCount += count;
    while (writer.pendingCount >= 8) {
        writer.out->push_back(static_cast<uint8_t>(writer.pending & 0xFF));
        writer.pending >>= 8;
        writer.pendingCount -= 8;
    }
}

// Pads the last byte with zero bits and writes it.
void alignToByte(BitWriter& writer);

// Writes bytes as they are (after alignToByte).
void writeAlignedBytes(BitWriter& writer, const uint8_t* data, size_t size);

}  // namespace zerva
