// The command line: [-N | -t | -l] [-C DIR] archive [files...]: create
// or extract, test (-t) or list (-l).  The usage text, the check of the
// options and the taking apart of the arguments live here; what the
// arguments mean for a run is the run driver's business.
#pragma once

#include <cstdint>

namespace zerva {

// The default level option when none is given.
constexpr char defaultOption = '4';

// What an option argument other than -C asks for: a level
// (checkedOption), test mode ("-t", "--test"), a listing ("-l", "--list"),
// the usage text ("-h", "--help") or the version ("--version").
enum class OptionKind { level, test, list, help, version };
OptionKind kindOfOption(const char* argument);

// The arguments of a run, taken apart.
struct CommandLine {
    OptionKind kind = OptionKind::level;
    char option = defaultOption;        // the level option character
    const char* directory = nullptr;    // -C DIR / --directory DIR, if given
    int threads = -1;                   // -T N / --threads N (0 to 256), -1 when not given
    uint64_t segmentSize = 0;           // --segment-size SIZE in bytes, 0 when not given
    const char* archiveName = nullptr;  // nullptr: print the usage text
    int firstName = 0;                  // index of the first name after the archive
};

// Options come before the archive name, in any order: "-C DIR",
// "--directory DIR" or "--directory=DIR", "-T N" ("-TN", "--threads N",
// "--threads=N"), "--segment-size SIZE" ("--segment-size=SIZE"), and one of a level option "-N"
// (only its second character counts; checkedOption), -t and -l.  A bad
// level option, a -C without its directory, or -t, -l, --help or --version
// after another of these or a level ends the run with status 1 (a second
// level option is the archive's name).
CommandLine parseCommandLine(int argc, char** argv);

// Prints the usage text to standard output.
void printUsage();

// Prints "zerva archiver" and the version to standard output.
void printVersion();

// The option character of an option argument ("-N": its second character).
// When it is not a digit 0 to 9, reports "Bad option -c (use -0 to -9)"
// and ends the run with status 1.
char checkedOption(const char* argument);

}  // namespace zerva
