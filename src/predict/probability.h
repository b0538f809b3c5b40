// The two integer probability domains of the predictor and the helpers that
// every model shares: logistic/logit between 12-bit probabilities and
// stretched values, the integer logarithm scaledLog, the context hash and the
// lagged random generator (one per stream, in its CodingState).  All of it is part of the archive format.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace zerva {

// Tables made at compile time (probability.cpp).
extern const std::array<int16_t, 4096> logitTable;
extern const std::array<uint8_t, 65536> scaledLogTable;

// Values of logistic at the stretched values (k - 16) * 128, k = 0..32.
inline constexpr int32_t logisticKnot[33] = {1,    2,    3,    6,    10,   16,   27,   45,   73,   120,  194,
                                             310,  488,  747,  1101, 1546, 2047, 2549, 2994, 3348, 3607, 3785,
                                             3901, 3975, 4022, 4050, 4068, 4079, 4085, 4089, 4092, 4093, 4094};

// Stretched value (any int) -> probability 0..4095: rounded linear
// interpolation between the two knots around x, clamped outside +-2047.
constexpr int logistic(int x) {
    if (x > 2047) return 4095;
    if (x < -2047) return 0;
    const int w = x & 127;
    const int k = (x >> 7) + 16;
    return (logisticKnot[k] * (128 - w) + logisticKnot[k + 1] * w + 64) >> 7;
}
// Probability 0..4095 -> stretched value -2047..2047.
inline int logit(int p) { return logitTable[size_t(p)]; }
// n 0..65535 -> about 16*log2(n), 0..255.
inline int scaledLog(int n) { return scaledLogTable[size_t(n)]; }

// Hash of context value x for context number i of a model.
inline uint32_t contextHash(uint32_t x, uint32_t i) {
    uint32_t a = x * 123456791u + i;
    a = (a >> 16) | (a << 16);
    return a * 987654323u + i;
}

// The lagged-Fibonacci generator of a stream (used only by advanceState).
// next() advances it.
struct LaggedRandom {
    uint32_t r[64];
    int32_t k;
    constexpr LaggedRandom() : r{}, k(0) { reset(); }
    constexpr void reset() {
        r[0] = 123456789;
        r[1] = 987654321;
        for (int i = 2; i < 64; ++i) r[i] = ((r[i - 2] * 23u) >> 4) + r[i - 1] * 11u;
        k = 0;
    }
    uint32_t next() {
        // Only the low 6 bits of k are ever used; stepping it as unsigned
        // keeps a very long run free of signed overflow.
        const uint32_t n = uint32_t(k) + 1;
        k = int32_t(n & 0x7fffffff);
        r[n & 63] = r[(n - 24) & 63] ^ r[(n - 55) & 63];
        return r[n & 63];
    }
};

}  // namespace zerva
