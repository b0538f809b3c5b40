// The mixer's two inner loops (dot product, weight update) over one or
// several weight sets, in a portable scalar form and in SSE2 and AVX2 forms
// that give bit-identical results, behind one dispatch point.
#pragma once

#include <cstdint>

namespace zerva {

// The two inner loops, exactly as the format defines them; n is a multiple
// of 8.  The dispatching versions pick AVX2, SSE2 or scalar once (see
// chooseMixerKernels); the named versions exist so that tests can hold them
// against each other.
int32_t dotProduct(const int16_t* x, const int16_t* w, int n);
void adjustWeights(const int16_t* x, int16_t* w, int n, int err);

// The same for several weight sets against one input vector, which is read
// once per block: weight set j of a table starts at weights + j * stride;
// out[i] (dot) or err[i] (adjust) belongs to set selected[i].  The sets are
// trained in the order given, so that a set chosen twice is trained twice.
void dotProducts(const int16_t* x, const int16_t* weights, int64_t stride, const int32_t* selected, int count, int n,
                 int32_t* out);
void adjustWeightSets(const int16_t* x, int16_t* weights, int64_t stride, const int32_t* selected, const int32_t* err,
                      int count, int n);

// Picks the fastest kernels this build and processor can run, capped by
// ZERVA_MIXER_KERNEL=scalar|sse2|avx2 when set (tests run every kernel on
// one machine with it).  Called by every mixer's constructor; the choice is
// made once per process, safely when mixers are made on several threads at
// once.  Until then the dispatching versions run kernels every build can
// run.
void chooseMixerKernels();

int32_t dotProductScalar(const int16_t* x, const int16_t* w, int n);
void adjustWeightsScalar(const int16_t* x, int16_t* w, int n, int err);
int32_t dotProductSse2(const int16_t* x, const int16_t* w, int n);
void adjustWeightsSse2(const int16_t* x, int16_t* w, int n, int err);
int32_t dotProductAvx2(const int16_t* x, const int16_t* w, int n);
void adjustWeightsAvx2(const int16_t* x, int16_t* w, int n, int err);
using DotProductsKernel = void (*)(const int16_t*, const int16_t*, int64_t, const int32_t*, int, int, int32_t*);
using AdjustWeightSetsKernel = void (*)(const int16_t*, int16_t*, int64_t, const int32_t*, const int32_t*, int, int);
void dotProductsScalar(const int16_t* x, const int16_t* weights, int64_t stride, const int32_t* selected, int count,
                       int n, int32_t* out);
void adjustWeightSetsScalar(const int16_t* x, int16_t* weights, int64_t stride, const int32_t* selected,
                            const int32_t* err, int count, int n);
void dotProductsSse2(const int16_t* x, const int16_t* weights, int64_t stride, const int32_t* selected, int count,
                     int n, int32_t* out);
void adjustWeightSetsSse2(const int16_t* x, int16_t* weights, int64_t stride, const int32_t* selected,
                          const int32_t* err, int count, int n);
void dotProductsAvx2(const int16_t* x, const int16_t* weights, int64_t stride, const int32_t* selected, int count,
                     int n, int32_t* out);
void adjustWeightSetsAvx2(const int16_t* x, int16_t* weights, int64_t stride, const int32_t* selected,
                          const int32_t* err, int count, int n);
// Which packed versions this build and processor can run.
bool haveSse2();
bool haveAvx2();

}  // namespace zerva
