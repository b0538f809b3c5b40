// Compiler spellings the hot paths share, written once: a hint to start
// loading a cache line, and the attribute that compiles a function for AVX2
// (called only after the processor has been checked for it).
#pragma once

#define ZERVA_TARGET_AVX2 __attribute__((target("avx2")))

namespace zerva {

// Starts loading the cache line of p for reading; never faults.  On x86 it
// is an instruction the compiler must keep: GCC drops the built-in from a
// loop that does nothing else and from a helper that holds nothing else.
inline void prefetch(const void* p) {
#if defined(__x86_64__) || defined(__i386__)
    asm volatile("prefetcht0 %0" : : "m"(*static_cast<const char*>(p)));
#else
    __builtin_prefetch(p);
#endif
}

}  // namespace zerva
