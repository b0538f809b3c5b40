// The header checks of the candidate scan and the containers' checksum
// checks.  The scan looks at each byte once and parses a header only where
// its first bytes fit, so that a file without streams costs one pass.
#include "deflate/deflate_candidates.h"

#include <zlib.h>

#include <cstring>

#include "deflate/first_block_shape.h"

namespace zerva {
namespace {

constexpr uint8_t kGzipId1 = 0x1F;
constexpr uint8_t kGzipId2 = 0x8B;
constexpr uint8_t kMethodDeflate = 8;
constexpr size_t kGzipFixedHeader = 10;
constexpr uint8_t kGzipHeaderCrc = 0x02;
constexpr uint8_t kGzipExtra = 0x04;
constexpr uint8_t kGzipName = 0x08;
constexpr uint8_t kGzipComment = 0x10;
constexpr uint8_t kGzipReservedFlags = 0xE0;
constexpr size_t kGzipTrailer = 8;

constexpr size_t kZlibHeader = 2;
constexpr uint8_t kZlibMaxWindowInfo = 7;
constexpr uint8_t kZlibPresetDictionary = 0x20;
constexpr unsigned kZlibCheckDivisor = 31;
constexpr size_t kZlibTrailer = 4;

constexpr uint8_t kZipSignature[4] = {'P', 'K', 3, 4};
constexpr uint8_t kZipDescriptorSignature[4] = {'P', 'K', 7, 8};
constexpr size_t kZipFixedHeader = 30;
constexpr uint16_t kZipEncrypted = 0x0001;
constexpr uint16_t kZipHasDescriptor = 0x0008;
constexpr uint32_t kZip64Marker = 0xFFFFFFFF;

constexpr uint32_t kSymbolsCheckedAtStart = 32;

uint16_t littleEndian16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t littleEndian32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
           (static_cast<uint32_t>(p[3]) << 24);
}
uint64_t littleEndian64(const uint8_t* p) {
    return static_cast<uint64_t>(littleEndian32(p)) | (static_cast<uint64_t>(littleEndian32(p + 4)) << 32);
}
uint32_t bigEndian32(const uint8_t* p) {
    return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
           (static_cast<uint32_t>(p[2]) << 8) | static_cast<uint32_t>(p[3]);
}

uint32_t crc32Of(const uint8_t* data, size_t size) {
    return static_cast<uint32_t>(crc32_z(crc32_z(0, nullptr, 0), data, size));
}

// A raw stream can start at `at`: its first block's header and first
// symbols are valid.
bool streamCanStartAt(const uint8_t* data, size_t size, size_t at) {
    return at < size && firstBlockCanStart(data + at, size - at, kSymbolsCheckedAtStart);
}

// The end of a zero-terminated field from `at`, just past its zero, or 0
// when none ends within the limit.  Remembers the last zero found, so that
// the fields of many false headers close together are not searched again.
struct ZeroFinder {
    size_t searchedFrom = 0;
    size_t zeroAt = 0;
    bool known = false;
};

size_t endOfTextField(const uint8_t* data, size_t size, size_t at, size_t limit, ZeroFinder& finder) {
    if (!(finder.known && at >= finder.searchedFrom && at <= finder.zeroAt)) {
        const void* zero = std::memchr(data + at, 0, size - at);
        finder.searchedFrom = at;
        finder.known = true;
        finder.zeroAt = zero != nullptr ? static_cast<size_t>(static_cast<const uint8_t*>(zero) - data) : size;
    }
    if (finder.zeroAt >= size || finder.zeroAt - at > limit) return 0;
    return finder.zeroAt + 1;
}

// The length of a gzip member's header at `at`, or 0 when it is none.
size_t gzipHeaderLength(const uint8_t* data, size_t size, size_t at, const CandidateScanLimits& limits,
                        ZeroFinder& finder) {
    if (size - at < kGzipFixedHeader || data[at + 1] != kGzipId2 || data[at + 2] != kMethodDeflate) return 0;
    const uint8_t flags = data[at + 3];
    if ((flags & kGzipReservedFlags) != 0) return 0;
    size_t end = at + kGzipFixedHeader;
    if ((flags & kGzipExtra) != 0) {
        if (size - end < 2) return 0;
        const size_t extraLength = littleEndian16(data + end);
        if (size - end - 2 < extraLength) return 0;
        end += 2 + extraLength;
    }
    for (uint8_t field : {kGzipName, kGzipComment}) {
        if ((flags & field) == 0) continue;
        if (end >= size) return 0;
        end = endOfTextField(data, size, end, limits.maxTextFieldLength, finder);
        if (end == 0) return 0;
    }
    // The header's own CRC-16 is skipped, not checked: checking it would cost
    // the header's length for every false header, and the member's CRC-32
    // after the stream is checked anyway.
    if ((flags & kGzipHeaderCrc) != 0) {
        if (size - end < 2) return 0;
        end += 2;
    }
    return streamCanStartAt(data, size, end) ? end - at : 0;
}

bool isZlibHeader(const uint8_t* data, size_t size, size_t at) {
    if (size - at < kZlibHeader + 1) return false;
    const uint8_t method = data[at];
    const uint8_t flags = data[at + 1];
    if ((method & 0x0F) != kMethodDeflate || (method >> 4) > kZlibMaxWindowInfo) return false;
    if ((static_cast<unsigned>(method) * 256 + flags) % kZlibCheckDivisor != 0) return false;
    if ((flags & kZlibPresetDictionary) != 0) return false;
    return streamCanStartAt(data, size, at + kZlibHeader);
}

// The length of a ZIP local header of a deflated, unencrypted entry at
// `at`, or 0 when it is none.
size_t zipHeaderLength(const uint8_t* data, size_t size, size_t at) {
    if (size - at < kZipFixedHeader || std::memcmp(data + at, kZipSignature, sizeof kZipSignature) != 0) return 0;
    const uint16_t flags = littleEndian16(data + at + 6);
    if (littleEndian16(data + at + 8) != kMethodDeflate || (flags & kZipEncrypted) != 0) return 0;
    const size_t length = kZipFixedHeader + littleEndian16(data + at + 26) + littleEndian16(data + at + 28);
    if (size - at < length) return 0;
    return streamCanStartAt(data, size, at + length) ? length : 0;
}

bool gzipTrailerMatches(const uint8_t* data, size_t size, size_t end, const uint8_t* inflated, size_t inflatedSize) {
    if (size - end < kGzipTrailer) return false;
    return littleEndian32(data + end) == crc32Of(inflated, inflatedSize) &&
           littleEndian32(data + end + 4) == static_cast<uint32_t>(inflatedSize);
}

bool zlibTrailerMatches(const uint8_t* data, size_t size, size_t end, const uint8_t* inflated, size_t inflatedSize) {
    if (size - end < kZlibTrailer) return false;
    const uint32_t adler = static_cast<uint32_t>(adler32_z(adler32_z(0, nullptr, 0), inflated, inflatedSize));
    return bigEndian32(data + end) == adler;
}

bool sizeFieldMatches(uint32_t field, size_t actual) {
    return field == kZip64Marker || field == static_cast<uint32_t>(actual);
}

// A data descriptor after the entry: its optional signature, the CRC-32,
// then the sizes in 4 bytes each or, for ZIP64, 8.
bool zipDescriptorMatches(const uint8_t* data, size_t size, size_t end, uint32_t crc, size_t compressedSize,
                          size_t inflatedSize) {
    if (size - end >= 4 && std::memcmp(data + end, kZipDescriptorSignature, 4) == 0) end += 4;
    if (size - end < 12 || littleEndian32(data + end) != crc) return false;
    if (littleEndian32(data + end + 4) == static_cast<uint32_t>(compressedSize) &&
        littleEndian32(data + end + 8) == static_cast<uint32_t>(inflatedSize)) {
        return true;
    }
    return size - end >= 20 && littleEndian64(data + end + 4) == compressedSize &&
           littleEndian64(data + end + 12) == inflatedSize;
}

bool zipEntryMatches(const uint8_t* data, size_t size, const DeflateCandidate& candidate, size_t end,
                     const uint8_t* inflated, size_t inflatedSize, size_t compressedSize) {
    const uint8_t* header = data + candidate.offset;
    const uint32_t crc = crc32Of(inflated, inflatedSize);
    if ((littleEndian16(header + 6) & kZipHasDescriptor) != 0) {
        return zipDescriptorMatches(data, size, end, crc, compressedSize, inflatedSize);
    }
    return littleEndian32(header + 14) == crc && sizeFieldMatches(littleEndian32(header + 18), compressedSize) &&
           sizeFieldMatches(littleEndian32(header + 22), inflatedSize);
}

}  // namespace

void findDeflateCandidates(const uint8_t* data, size_t size, const CandidateScanLimits& limits,
                           std::vector<DeflateCandidate>& out) {
    ZeroFinder finder;
    size_t found = 0;
    for (size_t at = 0; at < size && found < limits.maxCandidates; ++at) {
        const uint8_t byte = data[at];
        size_t headerLength = 0;
        DeflateContainer kind = DeflateContainer::Gzip;
        if (byte == kGzipId1) {
            headerLength = gzipHeaderLength(data, size, at, limits, finder);
        } else if (byte == kZipSignature[0]) {
            headerLength = zipHeaderLength(data, size, at);
            kind = DeflateContainer::ZipEntry;
        } else if ((byte & 0x8F) == kMethodDeflate && isZlibHeader(data, size, at)) {
            headerLength = kZlibHeader;
            kind = DeflateContainer::Zlib;
        }
        if (headerLength == 0) continue;
        out.push_back({at, static_cast<uint32_t>(headerLength), at + headerLength, kind});
        ++found;
    }
}

bool containerCheckMatches(const uint8_t* data, size_t size, const DeflateCandidate& candidate, const uint8_t* inflated,
                           size_t inflatedSize, size_t compressedSize) {
    if (candidate.streamOffset > size || size - candidate.streamOffset < compressedSize) return false;
    const size_t end = static_cast<size_t>(candidate.streamOffset) + compressedSize;
    switch (candidate.kind) {
    case DeflateContainer::Gzip: return gzipTrailerMatches(data, size, end, inflated, inflatedSize);
    case DeflateContainer::Zlib: return zlibTrailerMatches(data, size, end, inflated, inflatedSize);
    case DeflateContainer::ZipEntry:
        return zipEntryMatches(data, size, candidate, end, inflated, inflatedSize, compressedSize);
    }
    return false;
}

}  // namespace zerva
