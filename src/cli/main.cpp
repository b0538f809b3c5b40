// The program's entry point: make sure descriptors 0 to 2 are taken, start
// the run clock, then one run; the one place that ends the process.
#include <cstdio>
#include <new>

#include "cli/run_driver.h"
#include "platform/platform.h"

int main(int argc, char** argv) {
    zerva::ProgramStart start;
    if (!zerva::openClosedStandardDescriptors(start.descriptors)) return 1;
    try {
        return zerva::runProgram(argc, argv, start);
    } catch (const std::bad_alloc&) {
        std::fflush(stdout);
        std::fputs("Out of memory\n", stderr);
        return 1;
    }
}
