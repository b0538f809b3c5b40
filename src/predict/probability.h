// The two integer probability domains of the predictor and the helpers that
// every model shares: logistic/logit between 12-bit probabilities and
// stretched values, the integer logarithm scaledLog, the context hash and the
// one lagged random generator.  All of it is part of the archive format.
#pragma once

#include <cstdint>

namespace zerva {

// Tables built once by initProbabilityTables() (idempotent; called at start-up).
extern int16_t logitTable[4096];
extern uint8_t scaledLogTable[65536];
void initProbabilityTables();

// Stretched value (any int) -> probability 0..4095, piecewise linear.
int logistic(int x);
// Probability 0..4095 -> stretched value -2047..2047.
inline int logit(int p) { return logitTable[p]; }
// n 0..65535 -> about 16*log2(n), 0..255.
inline int scaledLog(int n) { return scaledLogTable[n]; }

// Hash of context value x for context number i of a model.
inline uint32_t contextHash(uint32_t x, uint32_t i) {
    uint32_t a = x * 123456791u + i;
    a = (a >> 16) | (a << 16);
    return a * 987654323u + i;
}

// The one lagged-Fibonacci generator of the process (used only by
// advanceState).  next() advances it.
struct LaggedRandom {
    uint32_t r[64];
    int32_t k;
    LaggedRandom() { reset(); }
    void reset();
    uint32_t next() {
        ++k;
        r[k & 63] = r[(k - 24) & 63] ^ r[(k - 55) & 63];
        return r[k & 63];
    }
};
extern LaggedRandom laggedRandom;

}  // namespace zerva
