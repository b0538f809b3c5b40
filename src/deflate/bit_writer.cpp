// The bit writer's byte alignment and its copying of stored bytes; the
// per-code write is inline in the header.
#include "deflate/bit_writer.h"

namespace zerva {

void startBitWriter(BitWriter& writer, std::vector<uint8_t>& out) {
    writer.out = &out;
    writer.pending = 0;
    writer.pendingCount = 0;
}

void alignToByte(BitWriter& writer) {
    if (writer.pendingCount > 0) writer.out->push_back(static_cast<uint8_t>(writer.pending & 0xFF));
    writer.pending = 0;
    writer.pendingCount = 0;
}

void writeAlignedBytes(BitWriter& writer, const uint8_t* data, size_t size) {
    writer.out->insert(writer.out->end(), data, data + size);
}

}  // namespace zerva
