// The command line: [OPTION...] [--] archive [names...].  The usage text,
// the table of options with their checks, and the taking apart of the
// arguments live here; what the arguments mean for a run is the run
// driver's business.
#pragma once

#include <cstdint>

#include "platform/failure.h"

namespace zerva {

// The default level option when none is given.
constexpr char defaultOption = '4';

// What the run is asked to do.  `automatic`: read the archive when it
// exists, create it otherwise.
enum class Action { automatic, create, extract, test, list, help, version };

// The arguments of a run, taken apart.
struct CommandLine {
    Action action = Action::automatic;
    char option = defaultOption;        // the level digit
    bool levelGiven = false;            // a level -0 to -9 was given (not the default)
    bool optionsEnded = false;          // "--" came before the archive: every name after it is a name
    bool force = false;                 // -f: a new archive may replace an existing one
    bool nullSeparated = false;         // --null: names on standard input end with NUL bytes
    bool extensions = true;             // false: --no-extensions, a new archive of the older format only
    bool quiet = false;                 // -q / --quiet: no file lines (failures and the summary stay)
    bool overwrite = false;             // --overwrite: existing regular files that differ are replaced
    bool noRecursion = false;           // --no-recursion: directories given are stored as entries, not walked
    const char* directory = nullptr;    // -C DIR, -CDIR, --directory DIR or --directory=DIR
    bool filter = false;                // --filter: standard input coded to standard output, no archive name
    bool decompress = false;            // -d / --decompress with --filter: an archive decoded to standard output
    const char* dataName = nullptr;     // --name NAME: the stored name of standard input's data ("-" if not given)
    int threads = -1;                   // -T N / --threads N (0 to 256), -1 when not given
    uint64_t segmentSize = 0;           // --segment-size SIZE in bytes, 0 when not given
    // A segmented archive made by member jobs (member_jobs.h): --plan PLAN
    // writes the plan of the archive named; --member K codes member K of
    // the plan named as the archive (into -o FILE, or PLAN.K); --assemble
    // writes the archive from the plan named and its members' files.
    const char* planName = nullptr;
    const char* planShown = nullptr;    // --plan's name as given (planName may be made absolute)
    int64_t memberNumber = -1;          // --member K, -1 when not given
    const char* outputName = nullptr;   // -o FILE / --output FILE with --member
    bool assemble = false;
    const char* archiveName = nullptr;  // nullptr: print the usage text
    int firstName = 0;                  // index of the first name after the archive
};

// Options come before the archive name, in any order; "--" ends them (the
// next argument is the archive even when it begins with "-"), and "-" alone
// is the archive (standard input or output).  At most one of a level -0 to
// -9, -c, -x, -t, -l, --help and --version; -f only with -c; --null only
// when names may be read.  Anything else is refused with a message naming
// the argument (status 1), before anything is read or written.
Expected<CommandLine> parseCommandLine(int argc, char** argv);

// True when `argument` is one of the program's options as written before
// the archive name ("-C", "-CDIR", "--directory=DIR", "-4", "--test", ...):
// a chosen name of that form is most likely an option put after the archive.
bool isOptionWord(const char* argument);

// Prints the usage text to standard output.
void printUsage();

// Prints "zerva archiver" and the version to standard output.
void printVersion();

}  // namespace zerva
