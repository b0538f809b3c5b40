// Compiler spellings the hot paths share, written once: a hint to start
// loading a cache line, and the attribute that compiles a function for AVX2
// (called only after the processor has been checked for it).
#pragma once

#define ZERVA_TARGET_AVX2 __attribute__((target("avx2")))

namespace zerva {

// Starts loading the cache line of p for reading; never faults.
inline void prefetch(const void* p) { __builtin_prefetch(p); }

}  // namespace zerva
