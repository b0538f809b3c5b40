// Helpers for driving the bit predictor in-process: feeding whole bytes bit by bit the way the coder does, coder round trips
// through a temporary file, and slices of the real corpus files.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "models/archive_coder.h"
#include "models/bit_predictor.h"
#include "models/model_set.h"
#include "predict/coding_state.h"
#include "predict/probability.h"

namespace zerva {
namespace modeltest {

using Bytes = std::vector<uint8_t>;

// Feeds the bits of `byte`, most significant first, as the coder would.
inline void feedByte(BitPredictor& predictor, int byte) {
    for (int i = 7; i >= 0; --i) {
        predictor.update((byte >> i) & 1);
    }
}

inline void feedBytes(BitPredictor& predictor, const std::string& text) {
    for (unsigned char c : text) feedByte(predictor, c);
}

inline void feedBytes(BitPredictor& predictor, const Bytes& bytes) {
    for (uint8_t c : bytes) feedByte(predictor, c);
}

// Deterministic pseudo-random bytes (not the predictor's generator).
inline Bytes noiseBytes(size_t count, uint32_t seed) {
    Bytes out(count);
    for (auto& b : out) {
        seed = seed * 1664525u + 1013904223u;
        b = uint8_t(seed >> 24);
    }
    return out;
}

// Up to `count` bytes from `offset` of a file that the repository holds
// (`path` relative to its top directory), so the tests run on any clone.
inline Bytes repositorySlice(const char* path, long offset, size_t count) {
    const std::string full = std::string(ZERVA_SOURCE_DIR) + "/" + path;
    Bytes out;
    std::FILE* f = std::fopen(full.c_str(), "rb");
    if (!f) return out;
    if (std::fseek(f, offset, SEEK_SET) == 0) {
        out.resize(count);
        out.resize(std::fread(out.data(), 1, count, f));
    }
    std::fclose(f);
    return out;
}

struct RoundTrip {
    size_t compressedSize = 0;
    Bytes decoded;
};

// Compresses `input` at `level` with a fresh coder into a temporary file,
// then decompresses it with another fresh coder.
inline RoundTrip roundTrip(const Bytes& input, int level) {
    RoundTrip result;
    std::FILE* archive = std::tmpfile();
    EXPECT_NE(archive, nullptr);
    if (!archive) return result;
    {
        // Bit by bit, so that a probability out of range stops the test
        // before it can wedge the coder's interval.
        ArithmeticCoder encoder(CoderMode::compress, archive, level);
        for (uint8_t c : input) {
            for (int i = 7; i >= 0; --i) {
                const int pr = encoder.predictor().probability;
                if (pr < 0 || pr > 4095) {
                    ADD_FAILURE() << "probability " << pr << " at byte " << encoder.codingState().streamPosition;
                    std::fclose(archive);
                    return result;
                }
                encoder.codeBit((c >> i) & 1);
            }
        }
        encoder.flush();
    }
    std::fflush(archive);
    result.compressedSize = size_t(std::ftell(archive));
    std::rewind(archive);
    {
        ArithmeticCoder decoder(CoderMode::decompress, archive, level);
        result.decoded.reserve(input.size());
        for (size_t i = 0; i < input.size(); ++i) result.decoded.push_back(uint8_t(decoder.decompressByte()));
    }
    std::fclose(archive);
    return result;
}

}  // namespace modeltest
}  // namespace zerva
