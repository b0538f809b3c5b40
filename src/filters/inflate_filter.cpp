// The inflate filter's stream, byte for byte (all numbers big-endian):
//   file length (4), entry count N (4);
//   N entries of 16 bytes: offset (4), compressed length (4), inflated
//   length (4), level (with 0x80 for GNU gzip's flavour), window bits,
//   memory level, strategy (1 each);
//   the inflated bytes of the N streams, one after another;
//   the file's other bytes: the file without the N streams' raw deflate
//   bytes, in order.
// encode() finds the streams and keeps those the encoder makes again bit
// for bit; decode() holds the table and the inflated bytes in memory and
// rebuilds the file in order, deflating each stream when its offset comes.
#include "filters/inflate_filter.h"

#include <cstring>

#include "deflate/deflate_candidates.h"
#include "deflate/inflate_stream.h"
#include "deflate/stream_reproduction.h"
#include "platform/byte_order.h"

namespace zerva {

namespace {

// The per-stream bound: 64 inflated bytes for each byte from the stream's
// start to the file's end, at least 1 MiB.
InflateLimits streamLimits(uint64_t inflatedLeft) {
    InflateLimits limits;
    if (limits.maxInflated > inflatedLeft) limits.maxInflated = inflatedLeft;
    return limits;
}

constexpr int kGzipFlavourBit = 0x80;

int levelByte(const DeflateParameters& p) {
    return p.level | (p.flavour == DeflateFlavour::Gzip ? kGzipFlavourBit : 0);
}

void putEntry(std::FILE* out, const InflatedEntry& entry) {
    putBigEndian32(out, entry.offset);
    putBigEndian32(out, entry.compressedLength);
    putBigEndian32(out, entry.inflatedLength);
    putc_unlocked(levelByte(entry.parameters), out);
    putc_unlocked(entry.parameters.windowBits, out);
    putc_unlocked(entry.parameters.memoryLevel, out);
    putc_unlocked(int(entry.parameters.strategy), out);
}

// The file's bytes, read whole; fewer than `length` when it ended early.
std::vector<uint8_t> readWhole(std::FILE* input, int32_t length) {
    std::vector<uint8_t> data(static_cast<size_t>(length));
    data.resize(std::fread(data.data(), 1, data.size(), input));
    return data;
}

// The streams of `data` that the encoder makes again, in order of offset,
// never overlapping; their inflated bytes appended to `inflated`.
std::vector<InflatedEntry> reproduceStreams(const std::vector<uint8_t>& data, std::vector<uint8_t>& inflated) {
    std::vector<DeflateCandidate> candidates;
    CandidateScanLimits scanLimits;
    scanLimits.maxCandidates = inflateMaxStreams;
    findDeflateCandidates(data.data(), data.size(), scanLimits, candidates);

    std::vector<InflatedEntry> entries;
    ReproductionSearch search;
    const ReproductionLimits reproductionLimits;
    InflatedStream stream;
    uint64_t previousEnd = 0;
    for (const DeflateCandidate& candidate : candidates) {
        // A stream inside one already taken (a header in its bytes) is not
        // followed: nested streams stay as they are.
        if (candidate.streamOffset < previousEnd) continue;
        const uint64_t inflatedLeft = inflateMaxInflatedBytes - inflated.size();
        const uint8_t* start = data.data() + candidate.streamOffset;
        const size_t available = data.size() - size_t(candidate.streamOffset);
        inflateRawStream(start, available, streamLimits(inflatedLeft), stream);
        if (stream.status != InflateStatus::Inflated || stream.compressedSize == 0) continue;
        const DeflateFlavour likely =
            candidate.kind == DeflateContainer::Gzip ? DeflateFlavour::Gzip : DeflateFlavour::Zlib;
        const std::optional<DeflateParameters> found =
            findReproducingParameters(search, stream.bytes.data(), stream.bytes.size(), start, stream.compressedSize,
                                      reproductionLimits, likely);
        if (!found) continue;
        InflatedEntry entry;
        entry.offset = uint32_t(candidate.streamOffset);
        entry.compressedLength = uint32_t(stream.compressedSize);
        entry.inflatedLength = uint32_t(stream.bytes.size());
        entry.parameters = *found;
        if (!inflateEntryIsPlausible(entry, uint32_t(data.size()), previousEnd, inflated.size())) continue;
        inflated.insert(inflated.end(), stream.bytes.begin(), stream.bytes.end());
        previousEnd = uint64_t(entry.offset) + entry.compressedLength;
        entries.push_back(entry);
    }
    return entries;
}

uint64_t reproducedBytes(const std::vector<InflatedEntry>& entries) {
    uint64_t total = 0;
    for (const InflatedEntry& entry : entries) total += entry.compressedLength;
    return total;
}

}  // namespace

bool inflateEntryIsPlausible(const InflatedEntry& entry, uint32_t fileLength, uint64_t previousEnd,
                             uint64_t inflatedSoFar) {
    const uint64_t end = uint64_t(entry.offset) + entry.compressedLength;
    if (entry.offset < previousEnd || entry.compressedLength == 0 || end > fileLength) return false;
    if (!deflateParametersAreValid(entry.parameters)) return false;
    if (inflatedSoFar + entry.inflatedLength > inflateMaxInflatedBytes) return false;
    return entry.inflatedLength <= inflatedSizeAllowed(InflateLimits(), fileLength - entry.offset);
}

void InflateFilter::encode(std::FILE* input, int32_t length) {
    std::FILE* out = scratchFile_;
    declined_ = true;
    entries_.clear();
    if (length <= 0 || length > inflateMaxFileBytes) return;
    const std::vector<uint8_t> data = readWhole(input, length);
    if (data.size() != size_t(length)) return;  // the file shrank: stored as it is
    std::vector<uint8_t> inflated;
    entries_ = reproduceStreams(data, inflated);
    if (reproducedBytes(entries_) < inflateMinReproducedBytes) return;
    declined_ = false;

    putBigEndian32(out, uint32_t(length));
    putBigEndian32(out, uint32_t(entries_.size()));
    for (const InflatedEntry& entry : entries_) putEntry(out, entry);
    std::fwrite(inflated.data(), 1, inflated.size(), out);
    uint64_t at = 0;
    for (const InflatedEntry& entry : entries_) {
        std::fwrite(data.data() + at, 1, size_t(entry.offset - at), out);
        at = uint64_t(entry.offset) + entry.compressedLength;
    }
    std::fwrite(data.data() + at, 1, data.size() - size_t(at), out);
}

int InflateFilter::fail() {
    failed_ = true;
    return -1;
}

// Reads the head and the table, each entry checked before the next is
// read; false at the first that no encoder writes.
bool InflateFilter::readTable() {
    uint8_t head[inflateHeadBytes];
    for (uint8_t& b : head) b = uint8_t(pullByte());
    fileLength_ = uint32_t(head[0]) << 24 | uint32_t(head[1]) << 16 | uint32_t(head[2]) << 8 | head[3];
    const uint32_t count = uint32_t(head[4]) << 24 | uint32_t(head[5]) << 16 | uint32_t(head[6]) << 8 | head[7];
    if (fileLength_ > uint32_t(inflateMaxFileBytes) || count == 0 || count > inflateMaxStreams) return false;
    uint64_t previousEnd = 0, inflatedTotal = 0;
    for (uint32_t i = 0; i < count; ++i) {
        uint8_t bytes[inflateEntryBytes];
        for (uint8_t& b : bytes) b = uint8_t(pullByte());
        if (bodyExhausted()) return false;
        const auto field = [&bytes](int at) {
            return uint32_t(bytes[at]) << 24 | uint32_t(bytes[at + 1]) << 16 | uint32_t(bytes[at + 2]) << 8 |
                   bytes[at + 3];
        };
        InflatedEntry entry;
        entry.offset = field(0);
        entry.compressedLength = field(4);
        entry.inflatedLength = field(8);
        entry.parameters.level = bytes[12] & ~kGzipFlavourBit;
        entry.parameters.flavour = (bytes[12] & kGzipFlavourBit) != 0 ? DeflateFlavour::Gzip : DeflateFlavour::Zlib;
        entry.parameters.windowBits = bytes[13];
        entry.parameters.memoryLevel = bytes[14];
        if (bytes[15] > uint8_t(DeflateStrategy::Fixed)) return false;
        entry.parameters.strategy = DeflateStrategy(bytes[15]);
        if (!inflateEntryIsPlausible(entry, fileLength_, previousEnd, inflatedTotal)) return false;
        previousEnd = uint64_t(entry.offset) + entry.compressedLength;
        inflatedTotal += entry.inflatedLength;
        entries_.push_back(entry);
    }
    inflated_.resize(size_t(inflatedTotal));
    return true;
}

bool InflateFilter::readInflatedRun() {
    for (size_t i = 0; i < inflated_.size(); ++i) {
        const int c = pullByte();
        if (c < 0 || bodyExhausted()) return false;
        inflated_[i] = uint8_t(c);
    }
    return true;
}

// Deflates the next entry's bytes again; false when they do not come out
// as long as the stored stream was (the file cannot be restored).
bool InflateFilter::startEntry() {
    const InflatedEntry& entry = entries_[nextEntry_];
    const DeflateResult result = deflateRaw(encoder_, inflated_.data() + inflatedAt_, entry.inflatedLength,
                                            entry.parameters, rebuilt_);
    if (result != DeflateResult::Done || rebuilt_.size() != entry.compressedLength) return false;
    inflatedAt_ += entry.inflatedLength;
    rebuiltAt_ = 0;
    ++nextEntry_;
    return true;
}

int InflateFilter::decode() {
    if (failed_) return -1;
    if (!started_) {
        started_ = true;
        if (!readTable() || !readInflatedRun()) return fail();
    }
    if (position_ >= fileLength_) return -1;
    if (rebuiltAt_ >= rebuilt_.size() && nextEntry_ < entries_.size() && entries_[nextEntry_].offset == position_) {
        if (!startEntry()) return fail();
    }
    ++position_;
    if (rebuiltAt_ < rebuilt_.size()) return rebuilt_[rebuiltAt_++];
    return pullByte();
}

}  // namespace zerva
