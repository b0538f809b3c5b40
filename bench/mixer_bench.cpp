// Times the weight mixer's inner loops: one dotProduct plus one
// adjustWeights over 416 inputs, for each version this build and processor
// can run, and one whole mixer bit (train, 412 inputs, 6 weight sets,
// predict) as the predictor drives it.  Usage: mixer_bench [iterations]
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

#include "predict/mixer_kernels.h"
#include "predict/probability.h"
#include "predict/weight_mixer.h"

namespace {

using namespace zerva;

constexpr int kInputs = 416;

using DotFunction = int32_t (*)(const int16_t*, const int16_t*, int);
using AdjustFunction = void (*)(const int16_t*, int16_t*, int, int);

struct Version {
    const char* name;
    DotFunction dot;
    AdjustFunction adjust;
    bool available;
};

volatile int32_t sink;

double secondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Inputs in the stretched range, a bit sequence to train towards, and the
// error the mixer would compute from each dot product.
double timeKernels(const Version& v, long iterations) {
    std::mt19937 rng(1);
    std::vector<int16_t> x(kInputs), w(kInputs);
    for (auto& e : x) e = int16_t(std::uniform_int_distribution<int>(-2047, 2047)(rng));
    for (auto& e : w) e = int16_t(std::uniform_int_distribution<int>(-4000, 4000)(rng));
    const auto start = std::chrono::steady_clock::now();
    int32_t total = 0;
    uint32_t bits = 0x9E3779B9u;
    for (long i = 0; i < iterations; ++i) {
        const int32_t dot = v.dot(x.data(), w.data(), kInputs);
        total += dot;
        bits = bits * 1664525u + 1013904223u;
        const int err = (int((bits >> 31) << 12) - logistic(dot >> 5)) * 7;
        v.adjust(x.data(), w.data(), kInputs, err);
    }
    sink = total;
    return secondsSince(start) * 1e9 / double(iterations);
}

// The predictor's first layer: 412 inputs, 6 of 10504 weight sets per bit.
double timeMixerBit(long bits) {
    WeightMixer mixer(412, 10504, 6, 192);
    std::mt19937 rng(2);
    std::vector<int16_t> inputs(size_t(412) * 64);
    for (auto& e : inputs) e = int16_t(std::uniform_int_distribution<int>(-2047, 2047)(rng));
    const int ranges[6] = {1024, 2048, 2048, 1536, 1792, 2048};
    const auto start = std::chrono::steady_clock::now();
    int32_t total = 0;
    for (long i = 0; i < bits; ++i) {
        mixer.train(int(rng() & 1));
        const int16_t* in = inputs.data() + size_t(i & 63) * 412;
        for (int j = 0; j < 412; ++j) mixer.add(in[j]);
        for (int s = 0; s < 6; ++s) mixer.select(int(rng() % uint32_t(ranges[s])), ranges[s]);
        total += mixer.predict();
    }
    sink = total;
    return secondsSince(start) * 1e9 / double(bits);
}

}  // namespace

int main(int argc, char** argv) {
    const long iterations = argc > 1 ? std::atol(argv[1]) : 2000000;
    const Version versions[] = {
        {"scalar", dotProductScalar, adjustWeightsScalar, true},
        {"SSE2", dotProductSse2, adjustWeightsSse2, haveSse2()},
        {"AVX2", dotProductAvx2, adjustWeightsAvx2, haveAvx2()},
        {"dispatched", dotProduct, adjustWeights, true},
    };
    std::printf("dotProduct + adjustWeights, %d inputs, %ld calls each\n", kInputs, iterations);
    for (const Version& v : versions) {
        if (!v.available) {
            std::printf("  %-10s  not available in this build or on this processor\n", v.name);
            continue;
        }
        std::printf("  %-10s  %8.1f ns per call pair\n", v.name, timeKernels(v, iterations));
    }
    const long bits = iterations / 10 > 0 ? iterations / 10 : 1;
    std::printf("WeightMixer(412, 10504, 6, 192), %ld bits: %.1f ns per bit\n", bits, timeMixerBit(bits));
    return 0;
}
