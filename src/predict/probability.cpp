// The tables of the probability domains (logit and scaledLog), made at
// compile time, and the process-wide lagged random generator.  The
// constructions below are integer-only and define the exact table contents.
#include "predict/probability.h"

namespace zerva {

namespace {

// logit(p) is the smallest x in -2047..2047 with logistic(x) >= p; the last
// entry, which logistic never reaches, is 2047.
constexpr std::array<int16_t, 4096> buildLogitTable() {
    std::array<int16_t, 4096> table{};
    int next = 0;
    for (int x = -2047; x <= 2047; ++x) {
        const int v = logistic(x);
        for (int j = next; j <= v; ++j) table[size_t(j)] = int16_t(x);
        next = v + 1;
    }
    table[4095] = 2047;
    return table;
}

// Running sum of 774541002 / (2n - 1) from the starting value 0xD80000: an
// integer series for 16 * log2(n) in the top 8 bits of a 32-bit accumulator.
constexpr std::array<uint8_t, 65536> buildScaledLogTable() {
    std::array<uint8_t, 65536> table{};
    uint32_t a = 14155776;
    for (uint32_t n = 2; n < 65536; ++n) {
        a += 774541002u / (2 * n - 1);
        table[n] = uint8_t(a >> 24);
    }
    return table;
}

}  // namespace

// Worked out by the compiler: nothing to build at start-up, and every use,
// even from another static initialiser, finds them ready.
constexpr std::array<int16_t, 4096> logitTable = buildLogitTable();
constexpr std::array<uint8_t, 65536> scaledLogTable = buildScaledLogTable();

}  // namespace zerva
