// The command line: [-N] archive [files...].  The usage text and the check
// of the level option live here; what the arguments mean for a run is the
// run driver's business.
#pragma once

namespace zerva {

// The default level option when none is given.
constexpr char defaultOption = '4';

// Prints the usage text to standard output.
void printUsage();

// The option character of an option argument ("-N": its second character).
// When it is not a digit 0 to 9, reports "Bad option -c (use -0 to -9)"
// and ends the run with status 1.
char checkedOption(const char* argument);

}  // namespace zerva
