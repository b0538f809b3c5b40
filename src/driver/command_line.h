// The command line: [-N] archive [files...], -t archive (test) and
// -l archive (list).  The usage text and the check of the options live here; what the arguments mean for a run is the
// run driver's business.
#pragma once

namespace zerva {

// The default level option when none is given.
constexpr char defaultOption = '4';

// Prints the usage text to standard output.
void printUsage();

// What the first argument asks for when it begins with "-": a level
// (checkedOption), test mode ("-t", "--test") or a listing ("-l", "--list").
enum class OptionKind { level, test, list };
OptionKind kindOfOption(const char* argument);

// The option character of an option argument ("-N": its second character).
// When it is not a digit 0 to 9, reports "Bad option -c (use -0 to -9)"
// and ends the run with status 1.
char checkedOption(const char* argument);

}  // namespace zerva
