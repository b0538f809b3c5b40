// Checks of the program's own invariants on hot paths, where a broken one
// would otherwise go unnoticed (a wedged coder interval once wrote gigabytes
// of zeros).  On in the sanitizer and fuzz builds (ZERVA_DEBUG_CHECKS=1),
// compiled out elsewhere; a failed check reports itself and aborts.
#pragma once

#include <cstdio>
#include <cstdlib>

#ifndef ZERVA_DEBUG_CHECKS
#define ZERVA_DEBUG_CHECKS 0
#endif

namespace zerva {

[[noreturn]] inline void debugCheckFailed(const char* what, const char* file, int line) {
    std::fflush(stdout);
    std::fprintf(stderr, "%s:%d: check failed: %s\n", file, line, what);
    std::abort();
}

}  // namespace zerva

#if ZERVA_DEBUG_CHECKS
#define ZERVA_DEBUG_CHECK(condition, what) \
    ((condition) ? static_cast<void>(0) : ::zerva::debugCheckFailed(what, __FILE__, __LINE__))
#else
#define ZERVA_DEBUG_CHECK(condition, what) static_cast<void>(0)
#endif
