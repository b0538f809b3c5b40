// The start-up tables of the probability domains (logit and scaledLog) and
// the process-wide lagged random generator.  The constructions below are
// integer-only and define the exact table contents.
#include "predict/probability.h"

namespace zerva {

int16_t logitTable[4096];
uint8_t scaledLogTable[65536];
LaggedRandom laggedRandom;  // constant-initialised

namespace {

bool tablesBuilt = false;  // constant-initialised, so safe before any constructor

// logit(p) is the smallest x in -2047..2047 with logistic(x) >= p; the last
// entry, which logistic never reaches, is 2047.
void buildLogitTable() {
    int next = 0;
    for (int x = -2047; x <= 2047; ++x) {
        const int v = logistic(x);
        for (int j = next; j <= v; ++j) logitTable[j] = int16_t(x);
        next = v + 1;
    }
    logitTable[4095] = 2047;
}

// Running sum of 774541002 / (2n - 1) from the starting value 0xD80000: an
// integer series for 16 * log2(n) in the top 8 bits of a 32-bit accumulator.
void buildScaledLogTable() {
    uint32_t a = 14155776;
    scaledLogTable[0] = 0;
    scaledLogTable[1] = 0;
    for (uint32_t n = 2; n < 65536; ++n) {
        a += 774541002u / (2 * n - 1);
        scaledLogTable[n] = uint8_t(a >> 24);
    }
}

// Built before main as well, so that code running from other static
// initialisers after this one finds the tables ready.
struct BuildAtStartUp {
    BuildAtStartUp() { initProbabilityTables(); }
} buildAtStartUp;

}  // namespace

void initProbabilityTables() {
    if (tablesBuilt) return;
    buildLogitTable();
    buildScaledLogTable();
    tablesBuilt = true;
}

}  // namespace zerva
