// The usage text, the option checks and the taking apart of the arguments.
#include "driver/command_line.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "driver/archive_header.h"
#include "driver/segment_options.h"
#include "platform/platform.h"

namespace zerva {

namespace {
constexpr const char* banner = "zerva archiver " ZERVA_VERSION "\n";
}  // namespace

// The banner goes out through fputs, the rest is a printf format, so a literal percent sign added
// to this text must be doubled. Subtracting '0' turns the option character into its number: '4'
// prints as 4.
void printUsage() {
    std::fputs(banner, stdout);
    std::printf(
        "\n"
        "To compress:\n"
        "  zerva -level archive files... (archive will be created)\n"
        "or:\n"
        "  find DIR -type f | zerva ARCHIVE  (file names read from input)\n"
        "\n"
        "level: -0 = store, -1 -2 -3 = faster (uses 47, 53, 64 MB)\n"
        "-4 -5 -6 -7 -8 = smaller (uses 150, 253, 459, 871, 1695 MB)\n"
        "level -%d is default\n"
        "\n"
        "To extract or compare:\n"
        "  zerva archive  (extracts to stored names)\n"
        "  zerva archive NAME...  (only the files stored under these names)\n"
        "  zerva -C DIR archive  (inside DIR; or --directory DIR)\n"
        "\n"
        "To test (decode and check every file, write nothing):\n"
        "  zerva -t archive [NAME...]  (or --test)\n"
        "To list the stored files: zerva -l archive [NAME...]  (or --list)\n"
        "To view contents: more < archive\n"
        "\n"
        "zerva --help shows this text, zerva --version the version.\n",
        defaultOption - '0');
}

void printVersion() { std::fputs(banner, stdout); }

// Whole strings are compared, and whatever matches none of them counts as a level. So "-x" comes
// back as a level too, and it is checkedOption that turns it down.
OptionKind kindOfOption(const char* argument) {
    if (std::strcmp(argument, "-t") == 0 || std::strcmp(argument, "--test") == 0) return OptionKind::test;
    if (std::strcmp(argument, "-l") == 0 || std::strcmp(argument, "--list") == 0) return OptionKind::list;
    if (std::strcmp(argument, "-h") == 0 || std::strcmp(argument, "--help") == 0) return OptionKind::help;
    if (std::strcmp(argument, "--version") == 0) return OptionKind::version;
    return OptionKind::level;
}

namespace {
constexpr const char* directoryOption = "-C";
constexpr const char* longDirectoryOption = "--directory";
// Length of "--directory" without its terminator, and so the index where '=' stands in
// "--directory=DIR". It must change together with the string.
constexpr size_t longDirectoryLength = 11;

// The value of an option given as "NAME VALUE" or "NAME=VALUE" (long
// names) or "-XVALUE" (short ones), moving `next` past it; nullptr when
// `argument` is not that option.
const char* optionValue(int argc, char** argv, int& next, const char* shortName, const char* longName) {
    const char* argument = argv[next];
    const size_t longLength = std::strlen(longName);
    const char* value = nullptr;
    if ((shortName && std::strcmp(argument, shortName) == 0) || std::strcmp(argument, longName) == 0) {
        // The value must be an argument of its own, so an option that comes last is refused before
        // argv[next + 1] is used.
        if (next + 1 >= argc) fatalError("Option %s needs a value\n", argument);
        value = argv[next + 1];
        next += 2;
    } else if (std::strncmp(argument, longName, longLength) == 0 && argument[longLength] == '=') {
        // For "--segment-size=64M" the name is 14 long and the value starts at index 15. Nothing
        // after the '=' gives an empty string, not nullptr, so the option still counts as given.
        value = argument + longLength + 1;
        ++next;
    } else if (shortName && std::strncmp(argument, shortName, 2) == 0 && argument[2] != '\0') {
        // The short form with its value attached: "-T8" yields "8".
        value = argument + 2;
        ++next;
    }
    // `next` has moved only if a form matched, so after nullptr the caller can try another option
    // on the same argument.
    return value;
}

// -T N and --segment-size SIZE; false when `argv[next]` is neither.
bool takeSegmentOption(int argc, char** argv, int& next, CommandLine& line) {
    if (const char* threads = optionValue(argc, argv, next, "-T", "--threads")) {
        line.threads = parseThreadCount(threads);
        // Zero is a valid count, so only a negative result means a bad one.
        if (line.threads < 0)
            fatalError("Bad thread count %s (use -T 0 to -T %d)\n", printableName(threads).c_str(), maxThreadOption);
        return true;
    }
    if (const char* size = optionValue(argc, argv, next, nullptr, "--segment-size")) {
        line.segmentSize = parseSegmentSize(size);
        if (line.segmentSize == 0) fatalError("Bad segment size %s (use 1M to 1G)\n", printableName(size).c_str());
        return true;
    }
    return false;
}
}  // namespace

CommandLine parseCommandLine(int argc, char** argv) {
    CommandLine line;
    const char* modeGiven = nullptr;  // the argument that chose a level, -t or -l
    int next = 1;
    // Options end at the first argument without a leading '-'. An option placed after the archive
    // name is therefore taken as a file name.
    while (next < argc && argv[next][0] == '-') {
        const char* argument = argv[next];
        // This comes before the mode test, which would take "-T" for a level and end the run in
        // checkedOption. `next` has already been moved here.
        if (takeSegmentOption(argc, argv, next, line)) continue;
        if (std::strcmp(argument, directoryOption) == 0 || std::strcmp(argument, longDirectoryOption) == 0) {
            if (next + 1 >= argc) {
                fatalError("Option %s needs a directory\n", argument);
            }
            // A repeated directory option replaces the earlier one.
            line.directory = argv[next + 1];
            next += 2;
        } else if (std::strncmp(argument, longDirectoryOption, longDirectoryLength) == 0 &&
                   argument[longDirectoryLength] == '=') {
            line.directory = argument + longDirectoryLength + 1;
            ++next;
        } else if (!modeGiven) {
            line.kind = kindOfOption(argument);
            // Only a level is checked and stored; with -t or -l, `option` keeps its default.
            if (line.kind == OptionKind::level) line.option = checkedOption(argument);
            modeGiven = argument;
            ++next;
        } else if (kindOfOption(argument) != OptionKind::level) {
            // "-4 -t a.zrv" would otherwise create an archive named "-t".
            fatalError("Options %s and %s cannot be combined\n", modeGiven, argument);
        } else {
            // `next` stays on this argument, so "-4 -x" names the archive "-x" and checkedOption
            // never sees it.
            break;  // a second level option: the archive's name
        }
    }
    // When the options use up all arguments, archiveName stays nullptr. With no names after the
    // archive, firstName equals argc.
    if (next < argc) {
        line.archiveName = argv[next];
        line.firstName = next + 1;
    }
    return line;
}

// Later characters are ignored: "-42" gives '4'. A lone "-" gives the terminator, which fails the
// digit test.
char checkedOption(const char* argument) {
    const char option = argument[1];
    if (option >= '0' && option <= '9') return option;
    // Control characters, bytes from 128 up (negative as signed 8-bit) and
    // the end of a lone "-" are shown as a space.
    const char shown = static_cast<signed char>(option) < 32 ? ' ' : option;
    fatalError("Bad option -%c (use -0 to -9)\n", shown);
}

}  // namespace zerva
