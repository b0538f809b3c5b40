// FilterType 5: deflate streams inside a file (gzip members, zlib streams,
// ZIP entries) inflated, so that the models see their bytes, and deflated
// again on extraction with the program's own encoder and stored parameters.
#pragma once

#include <cstdint>
#include <vector>

#include "deflate/deflate_encoder.h"
#include "deflate/deflate_parameters.h"
#include "framework/stream_filter.h"

namespace zerva {

// The bounds of the filter, the same for encoder and decoder: a decoder
// refuses a table that goes past them before it allocates anything.
// A file larger than maxFileBytes is not given the filter; one stream may
// inflate to 64 times the bytes from its start to the file's end (at least
// 1 MiB), all streams of a file to maxInflatedBytes together.
constexpr int32_t inflateMaxFileBytes = int32_t{32} << 20;
constexpr uint64_t inflateMaxInflatedBytes = uint64_t{32} << 20;
constexpr uint32_t inflateMaxStreams = 65536;
// Reproduced streams whose compressed bytes total less than this are not
// worth their table entries: the file goes as it is.
constexpr uint64_t inflateMinReproducedBytes = 64;

// One reproduced stream: where its raw deflate bytes lie in the file, how
// many there are, how many they inflate to, and the parameters that make
// them again.
struct InflatedEntry {
    uint32_t offset = 0;
    uint32_t compressedLength = 0;
    uint32_t inflatedLength = 0;
    DeflateParameters parameters;
};

// The bytes of one table entry in the stream, and of the stream's head
// (file length, entry count).
constexpr int32_t inflateEntryBytes = 16;
constexpr int32_t inflateHeadBytes = 8;

// Whether an entry read from a stream of a file of fileLength bytes can be
// one an encoder wrote after an entry ending at previousEnd, with
// inflatedSoFar bytes inflated before it.
bool inflateEntryIsPlausible(const InflatedEntry& entry, uint32_t fileLength, uint64_t previousEnd,
                             uint64_t inflatedSoFar);

class InflateFilter final : public StreamFilter {
public:
    explicit InflateFilter(ArithmeticCoder& coder) : StreamFilter(coder, filterDeflate) {}
    void encode(std::FILE* input, int32_t length) override;
    int decode() override;
    bool restoreFailed() const override { return failed_ || refused_; }
    bool encodeDeclined() const override { return declined_; }

    // Decoding: the archive's first line does not name the filter, so a
    // stream of this type is damage: it is decoded to keep the coder in
    // step, and the file is not restored.
    void refuseRestoring() { refused_ = true; }

    // Encoding: the streams reproduced in the last encode.
    const std::vector<InflatedEntry>& entries() const { return entries_; }

private:
    bool readTable();
    bool readInflatedRun();
    bool startEntry();
    int fail();

    // Decoding state: the table, the inflated run, and where the file's
    // rebuilding stands.
    std::vector<InflatedEntry> entries_;
    std::vector<uint8_t> inflated_;
    std::vector<uint8_t> rebuilt_;  // the current stream's deflated bytes
    DeflateEncoder encoder_;
    uint32_t fileLength_ = 0;
    uint32_t position_ = 0;     // file bytes given so far
    size_t nextEntry_ = 0;      // the next entry not yet rebuilt
    size_t rebuiltAt_ = 0;      // bytes of rebuilt_ given
    uint64_t inflatedAt_ = 0;   // the next entry's first byte in inflated_
    bool started_ = false;
    bool failed_ = false;
    bool refused_ = false;
    bool declined_ = false;
};

}  // namespace zerva
