// One run of the program, from its arguments to its exit status.
#pragma once

#include "platform/platform.h"

namespace zerva {

// The whole run for the arguments after the program name; returns the exit
// status.  A failure that ends the run early is printed here, its status
// returned.
struct ProgramStart {
    StandardDescriptors descriptors;  // which standard descriptors the program found closed
    RunClock clock;                   // when it began
};
int runProgram(int argc, char** argv, const ProgramStart& start);

}  // namespace zerva
