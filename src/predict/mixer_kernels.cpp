// The mixer's two inner loops (dotProduct, adjustWeights) in a portable
// scalar form and in SSE2 and AVX2 forms that give bit-identical results,
// with the one dispatch point that picks the best available version.
#include "predict/weight_mixer.h"

#include <cstdlib>
#include <cstring>

#if defined(__x86_64__) && !defined(ZERVA_SCALAR)
#define ZERVA_PACKED_KERNELS 1
#include <immintrin.h>
#endif

namespace zerva {

namespace {

inline int32_t saturate16(int32_t v) { return v < -32768 ? -32768 : (v > 32767 ? 32767 : v); }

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

void dotProductsScalar(const int16_t* x, const int16_t* weights, int64_t stride, const int32_t* selected,
                       int count, int n, int32_t* out) {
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

// One step of the weight update on 8 lanes.
inline __m128i adjustedWeights8(__m128i x, __m128i w, __m128i e, __m128i one) {
    const __m128i t = _mm_adds_epi16(x, x);
    __m128i d = _mm_mulhi_epi16(t, e);
    d = _mm_srai_epi16(_mm_add_epi16(d, one), 1);
    return _mm_adds_epi16(w, d);
}

}  // namespace

int32_t dotProductSse2(const int16_t* x, const int16_t* w, int n) {
    __m128i sum = _mm_setzero_si128();
    for (int k = 0; k < n; k += 8) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(x + k));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(w + k));
        sum = _mm_add_epi32(sum, _mm_srai_epi32(_mm_madd_epi16(a, b), 8));
    }
    return horizontalSum(sum);
}

void adjustWeightsSse2(const int16_t* x, int16_t* w, int n, int err) {
    const __m128i e = _mm_set1_epi16(int16_t(err));
    const __m128i one = _mm_set1_epi16(1);
    for (int k = 0; k < n; k += 8) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(x + k));
        __m128i* wk = reinterpret_cast<__m128i*>(w + k);
        _mm_storeu_si128(wk, adjustedWeights8(a, _mm_loadu_si128(wk), e, one));
    }
}

__attribute__((target("avx2"))) int32_t dotProductAvx2(const int16_t* x, const int16_t* w, int n) {
    __m256i sum = _mm256_setzero_si256();
    int k = 0;
    for (; k + 16 <= n; k += 16) {
        const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(x + k));
        const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(w + k));
        sum = _mm256_add_epi32(sum, _mm256_srai_epi32(_mm256_madd_epi16(a, b), 8));
    }
    __m128i half = _mm_add_epi32(_mm256_castsi256_si128(sum), _mm256_extracti128_si256(sum, 1));
    if (k < n) {  // n is a multiple of 8: at most one group of 8 is left
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(x + k));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(w + k));
        half = _mm_add_epi32(half, _mm_srai_epi32(_mm_madd_epi16(a, b), 8));
    }
    half = _mm_add_epi32(half, _mm_shuffle_epi32(half, _MM_SHUFFLE(1, 0, 3, 2)));
    half = _mm_add_epi32(half, _mm_shuffle_epi32(half, _MM_SHUFFLE(2, 3, 0, 1)));
    return _mm_cvtsi128_si32(half);
}

__attribute__((target("avx2"))) void adjustWeightsAvx2(const int16_t* x, int16_t* w, int n, int err) {
    const __m256i e = _mm256_set1_epi16(int16_t(err));
    const __m256i one = _mm256_set1_epi16(1);
    int k = 0;
    for (; k + 16 <= n; k += 16) {
        const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(x + k));
        __m256i* wk = reinterpret_cast<__m256i*>(w + k);
        const __m256i t = _mm256_adds_epi16(a, a);
        __m256i d = _mm256_mulhi_epi16(t, e);
        d = _mm256_srai_epi16(_mm256_add_epi16(d, one), 1);
        _mm256_storeu_si256(wk, _mm256_adds_epi16(_mm256_loadu_si256(wk), d));
    }
    if (k < n) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(x + k));
        __m128i* wk = reinterpret_cast<__m128i*>(w + k);
        const __m128i e8 = _mm256_castsi256_si128(e);
        const __m128i one8 = _mm256_castsi256_si128(one);
        _mm_storeu_si128(wk, adjustedWeights8(a, _mm_loadu_si128(wk), e8, one8));
    }
}

namespace {

// Up to `sets` weight sets (a compile-time count, so that the sums stay in
// registers) against one input vector, 8 lanes at a time.
template <int sets>
void dotProductsSse2Fixed(const int16_t* x, const int16_t* const* w, int n, int32_t* out) {
    __m128i sum[sets];
    for (int i = 0; i < sets; ++i) sum[i] = _mm_setzero_si128();
    for (int k = 0; k < n; k += 8) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(x + k));
#pragma GCC unroll 8
        for (int i = 0; i < sets; ++i) {
            const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(w[i] + k));
            sum[i] = _mm_add_epi32(sum[i], _mm_srai_epi32(_mm_madd_epi16(a, b), 8));
        }
    }
    for (int i = 0; i < sets; ++i) out[i] = horizontalSum(sum[i]);
}

template <int sets>
void adjustWeightSetsSse2Fixed(const int16_t* x, int16_t* const* w, const int32_t* err, int n) {
    __m128i e[sets];
    for (int i = 0; i < sets; ++i) e[i] = _mm_set1_epi16(int16_t(err[i]));
    const __m128i one = _mm_set1_epi16(1);
    for (int k = 0; k < n; k += 8) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(x + k));
        const __m128i t = _mm_adds_epi16(a, a);
#pragma GCC unroll 8
        for (int i = 0; i < sets; ++i) {
            __m128i* wk = reinterpret_cast<__m128i*>(w[i] + k);
            const __m128i d = _mm_srai_epi16(_mm_add_epi16(_mm_mulhi_epi16(t, e[i]), one), 1);
            _mm_storeu_si128(wk, _mm_adds_epi16(_mm_loadu_si128(wk), d));
        }
    }
}

template <int sets>
__attribute__((target("avx2"))) void dotProductsAvx2Fixed(const int16_t* x, const int16_t* const* w, int n,
                                                         int32_t* out) {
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
    // n is a multiple of 8: at most one group of 8 is left (read only when it is there).
    const __m128i a = k < n ? _mm_loadu_si128(reinterpret_cast<const __m128i*>(x + k)) : _mm_setzero_si128();
    for (int i = 0; i < sets; ++i) {
        __m128i half = _mm_add_epi32(_mm256_castsi256_si128(sum[i]), _mm256_extracti128_si256(sum[i], 1));
        if (k < n) {
            const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(w[i] + k));
            half = _mm_add_epi32(half, _mm_srai_epi32(_mm_madd_epi16(a, b), 8));
        }
        out[i] = horizontalSum(half);
    }
}

template <int sets>
__attribute__((target("avx2"))) void adjustWeightSetsAvx2Fixed(const int16_t* x, int16_t* const* w,
                                                              const int32_t* err, int n) {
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
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(x + k));
        const __m128i t = _mm_adds_epi16(a, a);
        const __m128i one8 = _mm_set1_epi16(1);
        for (int i = 0; i < sets; ++i) {
            __m128i* wk = reinterpret_cast<__m128i*>(w[i] + k);
            const __m128i e8 = _mm256_castsi256_si128(e[i]);
            const __m128i d = _mm_srai_epi16(_mm_add_epi16(_mm_mulhi_epi16(t, e8), one8), 1);
            _mm_storeu_si128(wk, _mm_adds_epi16(_mm_loadu_si128(wk), d));
        }
    }
}

// Runs a fixed-count kernel over the chosen sets, six at a time (the
// predictor's first layer chooses six), then the rest one by one.
template <class Six, class One>
void forChosenSets(int count, Six six, One one) {
    int i = 0;
    for (; i + 6 <= count; i += 6) six(i);
    for (; i < count; ++i) one(i);
}

}  // namespace

void dotProductsSse2(const int16_t* x, const int16_t* weights, int64_t stride, const int32_t* selected,
                     int count, int n, int32_t* out) {
    const int16_t* w[6];
    forChosenSets(
        count,
        [&](int i) {
            for (int j = 0; j < 6; ++j) w[j] = weights + selected[i + j] * stride;
            dotProductsSse2Fixed<6>(x, w, n, out + i);
        },
        [&](int i) {
            w[0] = weights + selected[i] * stride;
            dotProductsSse2Fixed<1>(x, w, n, out + i);
        });
}

void adjustWeightSetsSse2(const int16_t* x, int16_t* weights, int64_t stride, const int32_t* selected,
                          const int32_t* err, int count, int n) {
    int16_t* w[6];
    forChosenSets(
        count,
        [&](int i) {
            for (int j = 0; j < 6; ++j) w[j] = weights + selected[i + j] * stride;
            adjustWeightSetsSse2Fixed<6>(x, w, err + i, n);
        },
        [&](int i) {
            w[0] = weights + selected[i] * stride;
            adjustWeightSetsSse2Fixed<1>(x, w, err + i, n);
        });
}

void dotProductsAvx2(const int16_t* x, const int16_t* weights, int64_t stride, const int32_t* selected,
                     int count, int n, int32_t* out) {
    const int16_t* w[6];
    forChosenSets(
        count,
        [&](int i) {
            for (int j = 0; j < 6; ++j) w[j] = weights + selected[i + j] * stride;
            dotProductsAvx2Fixed<6>(x, w, n, out + i);
        },
        [&](int i) {
            w[0] = weights + selected[i] * stride;
            dotProductsAvx2Fixed<1>(x, w, n, out + i);
        });
}

void adjustWeightSetsAvx2(const int16_t* x, int16_t* weights, int64_t stride, const int32_t* selected,
                          const int32_t* err, int count, int n) {
    int16_t* w[6];
    forChosenSets(
        count,
        [&](int i) {
            for (int j = 0; j < 6; ++j) w[j] = weights + selected[i + j] * stride;
            adjustWeightSetsAvx2Fixed<6>(x, w, err + i, n);
        },
        [&](int i) {
            w[0] = weights + selected[i] * stride;
            adjustWeightSetsAvx2Fixed<1>(x, w, err + i, n);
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
void dotProductsSse2(const int16_t* x, const int16_t* weights, int64_t stride, const int32_t* selected,
                     int count, int n, int32_t* out) {
    dotProductsScalar(x, weights, stride, selected, count, n, out);
}
void adjustWeightSetsSse2(const int16_t* x, int16_t* weights, int64_t stride, const int32_t* selected,
                          const int32_t* err, int count, int n) {
    adjustWeightSetsScalar(x, weights, stride, selected, err, count, n);
}
void dotProductsAvx2(const int16_t* x, const int16_t* weights, int64_t stride, const int32_t* selected,
                     int count, int n, int32_t* out) {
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
// (so calls from other static initialisers are correct) and are upgraded
// once at start-up; all versions give identical results.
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

// ZERVA_MIXER_KERNEL=scalar, sse2 or avx2 caps the choice (tests run every
// kernel on one machine with it); unset, the fastest available one runs.
struct ChooseKernels {
    ChooseKernels() {
        const char* cap = std::getenv("ZERVA_MIXER_KERNEL");
        const bool allowSse2 = !cap || std::strcmp(cap, "scalar") != 0;
        const bool allowAvx2 = allowSse2 && (!cap || std::strcmp(cap, "sse2") != 0);
        if (!allowSse2) {
            kernels = {dotProductScalar, adjustWeightsScalar, dotProductsScalar, adjustWeightSetsScalar};
        } else if (allowAvx2 && haveAvx2()) {
            kernels = {dotProductAvx2, adjustWeightsAvx2, dotProductsAvx2, adjustWeightSetsAvx2};
        }
    }
} chooseKernels;

}  // namespace

int32_t dotProduct(const int16_t* x, const int16_t* w, int n) { return kernels.dot(x, w, n); }
void adjustWeights(const int16_t* x, int16_t* w, int n, int err) { kernels.adjust(x, w, n, err); }
void dotProducts(const int16_t* x, const int16_t* weights, int64_t stride, const int32_t* selected, int count,
                 int n, int32_t* out) {
    kernels.dots(x, weights, stride, selected, count, n, out);
}
void adjustWeightSets(const int16_t* x, int16_t* weights, int64_t stride, const int32_t* selected,
                      const int32_t* err, int count, int n) {
    kernels.adjustSets(x, weights, stride, selected, err, count, n);
}

}  // namespace zerva
