// Fuzz target: the deflate layer on any file.  The candidate scan stays in
// the file; each candidate inflates within its limits or is refused; a
// stream the search says it reproduces is reproduced exactly; the input as
// a raw stream inflates or is refused; and the input deflated with
// parameters picked by its first bytes inflates back to it.
#include <algorithm>
#include <cstdint>
#include <optional>
#include <vector>

#include "deflate/deflate_candidates.h"
#include "deflate/deflate_encoder.h"
#include "deflate/first_block_shape.h"
#include "deflate/inflate_stream.h"
#include "deflate/stream_reproduction.h"
#include "fuzz_support.h"

namespace {

using namespace zerva;

// The candidates past the first 16 still have their offsets and order checked; they are just not
// inflated.
constexpr size_t kCandidatesInflated = 16;
// Inflated streams above 65536 bytes skip the parameter search, though smallLimits sets
// maxInflated at 4 MiB.
constexpr size_t kLargestSearched = 1 << 16;

InflateLimits smallLimits() {
    InflateLimits limits;
    limits.maxRatio = 16;
    limits.minAllowance = 1 << 16;
    limits.maxInflated = 1 << 22;
    return limits;
}

// Finding no parameters is an accepted result; only a found set is held to its claim, by deflating
// again and comparing byte for byte. Callers pass the compressedSize of a stream that inflated, so
// bytes after its end take no part.
void requireReproduction(const std::vector<uint8_t>& inflated, const uint8_t* stream, size_t streamSize) {
    if (inflated.size() > kLargestSearched) return;
    ReproductionSearch search;
    ReproductionLimits limits;
    limits.workPerInflatedByte = 4;
    limits.workAllowance = 1 << 16;
    const std::optional<DeflateParameters> found =
        findReproducingParameters(search, inflated.data(), inflated.size(), stream, streamSize, limits);
    if (!found) return;
    DeflateEncoder encoder;
    std::vector<uint8_t> again;
    fuzz::require(deflateRaw(encoder, inflated.data(), inflated.size(), *found, again) == DeflateResult::Done,
                  "the parameters found are refused");
    // The sizes are compared first because std::equal reads as many bytes from stream as again
    // holds, and a longer result would run past its end.
    fuzz::require(again.size() == streamSize && std::equal(again.begin(), again.end(), stream),
                  "the parameters found do not make the stream again");
}

void scanCandidates(const uint8_t* data, size_t size) {
    std::vector<DeflateCandidate> candidates;
    CandidateScanLimits limits;
    limits.maxCandidates = 256;
    findDeflateCandidates(data, size, limits, candidates);
    fuzz::require(candidates.size() <= limits.maxCandidates, "more candidates than the limit");
    InflatedStream inflated;
    for (size_t i = 0; i < candidates.size(); ++i) {
        const DeflateCandidate& c = candidates[i];
        // The bound also keeps size - c.streamOffset below from wrapping around. An offset equal
        // to size passes and leaves zero bytes to inflate.
        fuzz::require(c.streamOffset == c.offset + c.headerLength && c.streamOffset <= size,
                      "a candidate's stream is not after its header inside the file");
        // The comparison is strict, so two candidates at one offset fail as well.
        fuzz::require(i == 0 || candidates[i - 1].offset < c.offset, "candidates out of order");
        if (i >= kCandidatesInflated) continue;
        inflateRawStream(data + c.streamOffset, size - c.streamOffset, smallLimits(), inflated);
        if (inflated.status != InflateStatus::Inflated) continue;
        fuzz::require(inflated.compressedSize <= size - c.streamOffset, "the stream took more bytes than there are");
        // The answer is not looked at: a match and a mismatch are both fine for arbitrary input.
        containerCheckMatches(data, size, c, inflated.bytes.data(), inflated.bytes.size(), inflated.compressedSize);
        requireReproduction(inflated.bytes, data + c.streamOffset, inflated.compressedSize);
    }
}

void inflateWhole(const uint8_t* data, size_t size) {
    InflatedStream inflated;
    inflateRawStream(data, size, smallLimits(), inflated);
    readFirstBlockShape(data, size, 1 << 15);
    if (inflated.status == InflateStatus::Inflated) requireReproduction(inflated.bytes, data, inflated.compressedSize);
}

// Remainder and quotient by 9 take two settings from each byte. With data[0] = 100 the level is 1
// + 1 = 2 and windowBits is 8 + 11 % 8 = 11; with data[1] = 200 memoryLevel is 1 + 2 = 3 and the
// strategy is 22 % 5 = 2. Both bytes also stay part of the input that is deflated.
void deflateAndInflate(const uint8_t* data, size_t size) {
    if (size < 2) return;
    DeflateParameters p;
    p.level = 1 + data[0] % 9;
    p.windowBits = 8 + (data[0] / 9) % 8;
    p.memoryLevel = 1 + data[1] % 9;
    p.strategy = static_cast<DeflateStrategy>((data[1] / 9) % 5);
    DeflateEncoder encoder;
    std::vector<uint8_t> stream;
    fuzz::require(deflateRaw(encoder, data, size, p, stream) == DeflateResult::Done, "valid parameters refused");
    InflatedStream inflated;
    // The default limits stand here because a refusal counts as a failure, and long runs can
    // deflate far beyond the ratio of 16 in smallLimits.
    InflateLimits limits;
    inflateRawStream(stream.data(), stream.size(), limits, inflated);
    fuzz::require(inflated.status == InflateStatus::Inflated, "the encoder's stream does not inflate");
    fuzz::require(inflated.compressedSize == stream.size(), "the encoder's stream ends before its bytes do");
    fuzz::require(inflated.bytes.size() == size && std::equal(inflated.bytes.begin(), inflated.bytes.end(), data),
                  "the encoder's stream inflates to other bytes");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    zerva::fuzz::makePathArgumentsAbsolute(argc, argv);
    return 0;
}

// The three checks share only the input; each builds its own buffers and encoders, so nothing
// carries over between them or to the next run.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    scanCandidates(data, size);
    inflateWhole(data, size);
    deflateAndInflate(data, size);
    return 0;
}
