// The program's entry point: make sure descriptors 0 to 2 are taken, start
// the run clock, then one run.
#include <new>

#include "cli/run_driver.h"
#include "platform/platform.h"

int main(int argc, char** argv) {
    zerva::openClosedStandardDescriptors();
    zerva::startRunClock();
    try {
        return zerva::runProgram(argc, argv);
    } catch (const std::bad_alloc&) {
        zerva::fatalOutOfMemory();
    }
}
