// The usage text and the option checks.
#include "driver/command_line.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/platform.h"

namespace zerva {

void printUsage() {
    std::printf(
        "zerva archiver 1.0\n"
        "\n"
        "To compress:\n"
        "  zerva -level archive files... (archive will be created)\n"
        "or (Windows):\n"
        "  dir/b | zerva archive  (file names read from input)\n"
        "\n"
        "level: -0 = store, -1 -2 -3 = faster (uses 21, 28, 42 MB)\n"
        "-4 -5 -6 -7 -8 = smaller (uses 120, 225, 450, 900, 1800 MB)\n"
        "level -%d is default\n"
        "\n"
        "To extract or compare:\n"
        "  zerva archive  (extracts to stored names)\n"
        "\n"
        "To test (decode and check every file, write nothing):\n"
        "  zerva -t archive  (or --test)\n"
        "To list the stored files: zerva -l archive  (or --list)\n"
        "To view contents: more < archive\n"
        "\n",
        defaultOption - '0');
}

OptionKind kindOfOption(const char* argument) {
    if (std::strcmp(argument, "-t") == 0 || std::strcmp(argument, "--test") == 0) return OptionKind::test;
    if (std::strcmp(argument, "-l") == 0 || std::strcmp(argument, "--list") == 0) return OptionKind::list;
    return OptionKind::level;
}

char checkedOption(const char* argument) {
    const char option = argument[1];
    if (option >= '0' && option <= '9') return option;
    // Control characters, bytes from 128 up (negative as signed 8-bit) and
    // the end of a lone "-" are shown as a space.
    const char shown = static_cast<signed char>(option) < 32 ? ' ' : option;
    reportError("Bad option -%c (use -0 to -9)\n", shown);
    std::exit(1);
}

}  // namespace zerva
