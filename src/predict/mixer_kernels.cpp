// The mixer's two inner loops in a portable scalar form and in SSE2 and AVX2
// forms that give bit-identical results: one fixed-count kernel per form and
// operation (a single set is the one-set case), one driver that runs it over
// the chosen sets, and the one dispatch point.
#include "predict/mixer_kernels.h"

#include <cstdlib>
#include <cstring>
#include <type_traits>

#include "platform/compiler.h"
#include "platform/debug_check.h"

#if defined(__x86_64__) && !defined(ZERVA_SCALAR)
#define ZERVA_PACKED_KERNELS 1
#include <immintrin.h>
#endif

namespace zerva {

namespace {

inline int32_t saturate16(int32_t v) { return v < -32768 ? -32768 : (v > 32767 ? 32767 : v); }

// The predictor's first layer chooses six sets: the packed kernels take six
// at a time (their sums stay in registers), then the rest one by one.
constexpr int setsPerBlock = 6;

// Runs kernel(sets, w, i) over the chosen sets: w holds the addresses of
// sets i .. i + sets - 1, sets being setsPerBlock or 1 (a compile-time
// count, as std::integral_constant).
template <class Weight, class Kernel>
void forChosenSets(Weight* weights, int64_t stride, const int32_t* selected, int count, Kernel kernel) {
    Weight* w[setsPerBlock];
    int i = 0;
    for (; i + setsPerBlock <= count; i += setsPerBlock) {
        for (int j = 0; j < setsPerBlock; ++j) w[j] = weights + selected[i + j] * stride;
        kernel(std::integral_constant<int, setsPerBlock>(), w, i);
    }
    for (; i < count; ++i) {
        w[0] = weights + selected[i] * stride;
        kernel(std::integral_constant<int, 1>(), w, i);
    }
}

}  // namespace

// Sum over pairs of ((x0*w0 + x1*w1) >> 8): each pair sum wraps as a 32-bit
// value (as a packed multiply-add does) and is shifted on its own.
int32_t dotProductScalar(const int16_t* __restrict x, const int16_t* __restrict w, int n) {
    uint32_t sum = 0;
    for (int k = 0; k < n; k += 2) {
        const uint32_t pair = uint32_t(int32_t(x[k]) * w[k]) + uint32_t(int32_t(x[k + 1]) * w[k + 1]);
        sum += uint32_t(int32_t(pair) >> 8);
    }
    return int32_t(sum);
}

// w += round(sat(2x) * err / 2^17), saturating: the high half of the 16x16
// product, then a rounding halving, then a saturating add.
// The blocks of 8 (n is a multiple of 8) and the promise that x and w do not
// overlap let the compiler vectorise this loop even at -O2.
void adjustWeightsScalar(const int16_t* __restrict x, int16_t* __restrict w, int n, int err) {
    const int32_t e = int16_t(err);
    for (int k = 0; k < n; k += 8) {
        for (int j = k; j < k + 8; ++j) {
            const int32_t t = saturate16(2 * int32_t(x[j]));
            int32_t d = (t * e) >> 16;
            d = (d + 1) >> 1;
            w[j] = int16_t(saturate16(w[j] + d));
        }
    }
}

void dotProductsScalar(const int16_t* x, const int16_t* weights, int64_t stride, const int32_t* selected, int count,
                       int n, int32_t* out) {
    for (int i = 0; i < count; ++i) out[i] = dotProductScalar(x, weights + selected[i] * stride, n);
}

void adjustWeightSetsScalar(const int16_t* x, int16_t* weights, int64_t stride, const int32_t* selected,
                            const int32_t* err, int count, int n) {
    for (int i = 0; i < count; ++i) adjustWeightsScalar(x, weights + selected[i] * stride, n, err[i]);
}

#ifdef ZERVA_PACKED_KERNELS

namespace {

inline int32_t horizontalSum(__m128i v) {
    v = _mm_add_epi32(v, _mm_shuffle_epi32(v, _MM_SHUFFLE(1, 0, 3, 2)));
    v = _mm_add_epi32(v, _mm_shuffle_epi32(v, _MM_SHUFFLE(2, 3, 0, 1)));
    return _mm_cvtsi128_si32(v);
}

// One block of 8 inputs on 8 lanes: the shifted pair sums of a dot product,
// and the update of 8 weights by t = sat(2x) and the error e.
inline __m128i pairSums8(__m128i x, const int16_t* w) {
    return _mm_srai_epi32(_mm_madd_epi16(x, _mm_loadu_si128(reinterpret_cast<const __m128i*>(w))), 8);
}
inline void adjust8(__m128i t, int16_t* w, __m128i e, __m128i one) {
    __m128i* wk = reinterpret_cast<__m128i*>(w);
    const __m128i d = _mm_srai_epi16(_mm_add_epi16(_mm_mulhi_epi16(t, e), one), 1);
    _mm_storeu_si128(wk, _mm_adds_epi16(_mm_loadu_si128(wk), d));
}

inline __m128i load8(const int16_t* x) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(x)); }

template <int sets>
void dotProductsSse2Fixed(const int16_t* x, const int16_t* const* w, int n, int32_t* out) {
    __m128i sum[sets];
    for (int i = 0; i < sets; ++i) sum[i] = _mm_setzero_si128();
    for (int k = 0; k < n; k += 8) {
        const __m128i a = load8(x + k);
#pragma GCC unroll 8
        for (int i = 0; i < sets; ++i) sum[i] = _mm_add_epi32(sum[i], pairSums8(a, w[i] + k));
    }
    for (int i = 0; i < sets; ++i) out[i] = horizontalSum(sum[i]);
}

template <int sets>
void adjustWeightSetsSse2Fixed(const int16_t* x, int16_t* const* w, const int32_t* err, int n) {
    __m128i e[sets];
    for (int i = 0; i < sets; ++i) e[i] = _mm_set1_epi16(int16_t(err[i]));
    const __m128i one = _mm_set1_epi16(1);
    for (int k = 0; k < n; k += 8) {
        const __m128i a = load8(x + k);
        const __m128i t = _mm_adds_epi16(a, a);
#pragma GCC unroll 8
        for (int i = 0; i < sets; ++i) adjust8(t, w[i] + k, e[i], one);
    }
}

// AVX2: blocks of 16 inputs; n is a multiple of 8, so at most one block of 8
// is left, which the 8-lane steps above finish (read only when it is there).
template <int sets>
ZERVA_TARGET_AVX2 void dotProductsAvx2Fixed(const int16_t* x, const int16_t* const* w, int n, int32_t* out) {
    __m256i sum[sets];
    for (int i = 0; i < sets; ++i) sum[i] = _mm256_setzero_si256();
    int k = 0;
    for (; k + 16 <= n; k += 16) {
        const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(x + k));
#pragma GCC unroll 8
        for (int i = 0; i < sets; ++i) {
            const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(w[i] + k));
            sum[i] = _mm256_add_epi32(sum[i], _mm256_srai_epi32(_mm256_madd_epi16(a, b), 8));
        }
    }
    const bool lastBlockOf8 = k < n;
    const __m128i a = lastBlockOf8 ? load8(x + k) : _mm_setzero_si128();
    for (int i = 0; i < sets; ++i) {
        __m128i half = _mm_add_epi32(_mm256_castsi256_si128(sum[i]), _mm256_extracti128_si256(sum[i], 1));
        if (lastBlockOf8) half = _mm_add_epi32(half, pairSums8(a, w[i] + k));
        out[i] = horizontalSum(half);
    }
}

template <int sets>
ZERVA_TARGET_AVX2 void adjustWeightSetsAvx2Fixed(const int16_t* x, int16_t* const* w, const int32_t* err, int n) {
    __m256i e[sets];
    for (int i = 0; i < sets; ++i) e[i] = _mm256_set1_epi16(int16_t(err[i]));
    const __m256i one = _mm256_set1_epi16(1);
    int k = 0;
    for (; k + 16 <= n; k += 16) {
        const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(x + k));
        const __m256i t = _mm256_adds_epi16(a, a);
#pragma GCC unroll 8
        for (int i = 0; i < sets; ++i) {
            __m256i* wk = reinterpret_cast<__m256i*>(w[i] + k);
            const __m256i d = _mm256_srai_epi16(_mm256_add_epi16(_mm256_mulhi_epi16(t, e[i]), one), 1);
            _mm256_storeu_si256(wk, _mm256_adds_epi16(_mm256_loadu_si256(wk), d));
        }
    }
    if (k < n) {
        const __m128i a = load8(x + k);
        const __m128i t = _mm_adds_epi16(a, a);
        const __m128i one8 = _mm_set1_epi16(1);
        for (int i = 0; i < sets; ++i) adjust8(t, w[i] + k, _mm256_castsi256_si128(e[i]), one8);
    }
}

}  // namespace

int32_t dotProductSse2(const int16_t* x, const int16_t* w, int n) {
    int32_t out;
    dotProductsSse2Fixed<1>(x, &w, n, &out);
    return out;
}

void adjustWeightsSse2(const int16_t* x, int16_t* w, int n, int err) {
    const int32_t e = err;
    adjustWeightSetsSse2Fixed<1>(x, &w, &e, n);
}

int32_t dotProductAvx2(const int16_t* x, const int16_t* w, int n) {
    int32_t out;
    dotProductsAvx2Fixed<1>(x, &w, n, &out);
    return out;
}

void adjustWeightsAvx2(const int16_t* x, int16_t* w, int n, int err) {
    const int32_t e = err;
    adjustWeightSetsAvx2Fixed<1>(x, &w, &e, n);
}

void dotProductsSse2(const int16_t* x, const int16_t* weights, int64_t stride, const int32_t* selected, int count,
                     int n, int32_t* out) {
    forChosenSets(weights, stride, selected, count, [&](auto sets, const int16_t* const* w, int i) {
        dotProductsSse2Fixed<decltype(sets)::value>(x, w, n, out + i);
    });
}

void adjustWeightSetsSse2(const int16_t* x, int16_t* weights, int64_t stride, const int32_t* selected,
                          const int32_t* err, int count, int n) {
    forChosenSets(weights, stride, selected, count, [&](auto sets, int16_t* const* w, int i) {
        adjustWeightSetsSse2Fixed<decltype(sets)::value>(x, w, err + i, n);
    });
}

void dotProductsAvx2(const int16_t* x, const int16_t* weights, int64_t stride, const int32_t* selected, int count,
                     int n, int32_t* out) {
    forChosenSets(weights, stride, selected, count, [&](auto sets, const int16_t* const* w, int i) {
        dotProductsAvx2Fixed<decltype(sets)::value>(x, w, n, out + i);
    });
}

void adjustWeightSetsAvx2(const int16_t* x, int16_t* weights, int64_t stride, const int32_t* selected,
                          const int32_t* err, int count, int n) {
    forChosenSets(weights, stride, selected, count, [&](auto sets, int16_t* const* w, int i) {
        adjustWeightSetsAvx2Fixed<decltype(sets)::value>(x, w, err + i, n);
    });
}

bool haveSse2() { return true; }  // part of baseline x86-64
bool haveAvx2() {
    static const bool available = __builtin_cpu_supports("avx2");
    return available;
}

#else  // scalar-only build: the packed names run the scalar loops

int32_t dotProductSse2(const int16_t* x, const int16_t* w, int n) { return dotProductScalar(x, w, n); }
void adjustWeightsSse2(const int16_t* x, int16_t* w, int n, int err) { adjustWeightsScalar(x, w, n, err); }
int32_t dotProductAvx2(const int16_t* x, const int16_t* w, int n) { return dotProductScalar(x, w, n); }
void adjustWeightsAvx2(const int16_t* x, int16_t* w, int n, int err) { adjustWeightsScalar(x, w, n, err); }
void dotProductsSse2(const int16_t* x, const int16_t* weights, int64_t stride, const int32_t* selected, int count,
                     int n, int32_t* out) {
    dotProductsScalar(x, weights, stride, selected, count, n, out);
}
void adjustWeightSetsSse2(const int16_t* x, int16_t* weights, int64_t stride, const int32_t* selected,
                          const int32_t* err, int count, int n) {
    adjustWeightSetsScalar(x, weights, stride, selected, err, count, n);
}
void dotProductsAvx2(const int16_t* x, const int16_t* weights, int64_t stride, const int32_t* selected, int count,
                     int n, int32_t* out) {
    dotProductsScalar(x, weights, stride, selected, count, n, out);
}
void adjustWeightSetsAvx2(const int16_t* x, int16_t* weights, int64_t stride, const int32_t* selected,
                          const int32_t* err, int count, int n) {
    adjustWeightSetsScalar(x, weights, stride, selected, err, count, n);
}
bool haveSse2() { return false; }
bool haveAvx2() { return false; }

#endif

namespace {

// The dispatch point.  The pointers start at versions every build can run
// and are upgraded once by chooseMixerKernels; all versions give identical
// results.
struct MixerKernels {
    int32_t (*dot)(const int16_t*, const int16_t*, int);
    void (*adjust)(const int16_t*, int16_t*, int, int);
    DotProductsKernel dots;
    AdjustWeightSetsKernel adjustSets;
};

#ifdef ZERVA_PACKED_KERNELS
MixerKernels kernels = {dotProductSse2, adjustWeightsSse2, dotProductsSse2, adjustWeightSetsSse2};
#else
MixerKernels kernels = {dotProductScalar, adjustWeightsScalar, dotProductsScalar, adjustWeightSetsScalar};
#endif

void pickKernels() {
    const char* cap = std::getenv("ZERVA_MIXER_KERNEL");
    const bool allowSse2 = !cap || std::strcmp(cap, "scalar") != 0;
    const bool allowAvx2 = allowSse2 && (!cap || std::strcmp(cap, "sse2") != 0);
    if (!allowSse2) {
        kernels = {dotProductScalar, adjustWeightsScalar, dotProductsScalar, adjustWeightSetsScalar};
    } else if (allowAvx2 && haveAvx2()) {
        kernels = {dotProductAvx2, adjustWeightsAvx2, dotProductsAvx2, adjustWeightSetsAvx2};
    }
}

}  // namespace

void chooseMixerKernels() {
    // Once per process, whichever thread makes the first mixer: the others
    // wait here until the table is written, and read it only after that.
    static const bool chosen = (pickKernels(), true);
    (void)chosen;
}

// Every kernel reads and writes whole blocks of 8 (none when no set is chosen).
#define ZERVA_CHECK_BLOCKS(n) \
    ZERVA_DEBUG_CHECK((n) % 8 == 0, "a mixer kernel given a count that is not a multiple of 8")
#define ZERVA_CHECK_BLOCKS_OF_SETS(n, count) \
    ZERVA_DEBUG_CHECK((count) == 0 || (n) % 8 == 0, "a mixer kernel given a count that is not a multiple of 8")

int32_t dotProduct(const int16_t* x, const int16_t* w, int n) {
    ZERVA_CHECK_BLOCKS(n);
    return kernels.dot(x, w, n);
}
void adjustWeights(const int16_t* x, int16_t* w, int n, int err) {
    ZERVA_CHECK_BLOCKS(n);
    kernels.adjust(x, w, n, err);
}
void dotProducts(const int16_t* x, const int16_t* weights, int64_t stride, const int32_t* selected, int count, int n,
                 int32_t* out) {
    ZERVA_CHECK_BLOCKS_OF_SETS(n, count);
    kernels.dots(x, weights, stride, selected, count, n, out);
}
void adjustWeightSets(const int16_t* x, int16_t* weights, int64_t stride, const int32_t* selected, const int32_t* err,
                      int count, int n) {
    ZERVA_CHECK_BLOCKS_OF_SETS(n, count);
    kernels.adjustSets(x, weights, stride, selected, err, count, n);
}

}  // namespace zerva
