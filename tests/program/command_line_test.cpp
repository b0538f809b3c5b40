// The program's command line as a user meets it: the usage text, the level
// option check, and runs that leave nothing behind but the archive or the
// extracted files.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "program_runner.h"
#include "test_inputs.h"

namespace zerva {
namespace {

using namespace programtest;

const char* const usageText =
    "zerva archiver 1.0\n"
    "\n"
    "To compress:\n"
    "  zerva -level archive files... (archive will be created)\n"
    "or:\n"
    "  find DIR -type f | zerva ARCHIVE  (file names read from input)\n"
    "\n"
    "level: -0 = store, -1 -2 -3 = faster (uses 47, 53, 64 MB)\n"
    "-4 -5 -6 -7 -8 = smaller (uses 150, 253, 459, 871, 1695 MB)\n"
    "level -4 is default\n"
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
    "zerva --help shows this text, zerva --version the version.\n";

// The name under which older versions wrote the built-in dictionary into
// the current directory at every start.
const std::string dictionaryName = "temp_VRKT_dict1.dic";

TEST(CommandLine, NoArgumentsPrintTheUsageText) {
    ScratchDirectory dir;
    const RunResult r = runZerva(dir.path(), {});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, usageText);
    EXPECT_EQ(r.err, "");
    EXPECT_FALSE(exists(dir / dictionaryName));
}

TEST(CommandLine, HelpAndVersionAnswerWithStatusZeroAndTouchNothing) {
    struct Case {
        std::vector<std::string> args;
        std::string out;
    };
    const Case cases[] = {
        {{"--help"}, usageText},
        {{"-h"}, usageText},
        {{"--help", "a.zrv", "f"}, usageText},
        {{"--version"}, "zerva archiver 1.0\n"},
        {{"--version", "a.zrv", "f"}, "zerva archiver 1.0\n"},
    };
    for (const Case& c : cases) {
        ScratchDirectory dir;
        writeFile(dir / "f", "f");
        const RunResult r = runZerva(dir.path(), c.args);
        EXPECT_EQ(r.status, 0) << c.args[0];
        EXPECT_EQ(r.out, c.out) << c.args[0];
        EXPECT_EQ(r.err, "") << c.args[0];
        EXPECT_EQ(entriesOf(dir.path()), std::vector<std::string>{"f"}) << c.args[0];
    }
}

TEST(CommandLine, OptionWithoutArchivePrintsTheUsageAndWritesNothing) {
    ScratchDirectory dir;
    const RunResult r = runZerva(dir.path(), {"-7"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, usageText);
    EXPECT_EQ(entriesOf(dir.path()), std::vector<std::string>{});
}

TEST(CommandLine, BadOptionsAreRefusedBeforeAnythingIsWritten) {
    struct Case {
        std::string argument;
        const char* message;
    };
    const Case cases[] = {
        {"-x", "Bad option -x (use -0 to -9)\n"},
        {"-", "Bad option -  (use -0 to -9)\n"},      // end of the argument shown as a space
        {"-\x01", "Bad option -  (use -0 to -9)\n"},  // control character
        {"-\xe9", "Bad option -  (use -0 to -9)\n"},  // byte from 128 up
        {"--4", "Bad option -- (use -0 to -9)\n"},
        {"-a5", "Bad option -a (use -0 to -9)\n"},
    };
    for (const Case& c : cases) {
        ScratchDirectory dir;
        const RunResult r = runZerva(dir.path(), {c.argument, "a.zrv", "f"});
        EXPECT_EQ(r.status, 1) << c.argument;
        EXPECT_EQ(r.err, c.message) << c.argument;
        EXPECT_EQ(r.out, "") << c.argument;
        EXPECT_FALSE(exists(dir / dictionaryName)) << c.argument;
        EXPECT_FALSE(exists(dir / "a.zrv")) << c.argument;
    }
}

// A second option is the archive's name only when it is a level: a mode
// after another ("-4 -t a.zrv") is refused instead of creating an archive
// named "-t" or reading names for one called "--help".
TEST(CommandLine, ModeOptionAfterAnotherIsRefusedNotTakenAsTheArchive) {
    struct Case {
        std::vector<std::string> args;
        std::string err;
    };
    const Case cases[] = {
        {{"-4", "-t", "f"}, "Options -4 and -t cannot be combined\n"},
        {{"-1", "--help", "f"}, "Options -1 and --help cannot be combined\n"},
        {{"-t", "--list", "f"}, "Options -t and --list cannot be combined\n"},
        {{"-C", "d", "-l", "--version", "f"}, "Options -l and --version cannot be combined\n"},
    };
    for (const Case& c : cases) {
        ScratchDirectory dir;
        writeFile(dir / "f", "f");
        const RunResult r = runZerva(dir.path(), c.args);
        EXPECT_EQ(r.status, 1) << c.err;
        EXPECT_EQ(r.out, "") << c.err;
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(entriesOf(dir.path()), std::vector<std::string>{"f"}) << c.err;
    }
}

TEST(CommandLine, OnlyTheSecondCharacterOfTheOptionCounts) {
    ScratchDirectory dir;
    writeFile(dir / "f", "f");
    const RunResult r = runZerva(dir.path(), {"-57", "a.zrv", "f"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(readFile(dir / "a.zrv").substr(0, 11), "zerva -c5\r\n");
}

TEST(CommandLine, RunsInEmptyDirectoriesLeaveOnlyTheArchiveOrTheExtractedFiles) {
    ScratchDirectory source, target, extracted;
    const std::string text = englishProse();
    writeFile(source / "notes.txt", text);
    writeFile(source / "empty", "");
    const std::string archive = target / "a.zrv";

    const RunResult created = runZerva(source.path(), {"-1", archive, "notes.txt", "empty"});
    ASSERT_EQ(created.status, 0) << created.err;
    EXPECT_NE(created.out.find("(text)"), std::string::npos) << created.out;  // examined
    EXPECT_EQ(entriesOf(target.path()), std::vector<std::string>{"a.zrv"});
    EXPECT_EQ(entriesOf(source.path()), (std::vector<std::string>{"empty", "notes.txt"}));

    const RunResult restored = runZerva(extracted.path(), {archive});
    ASSERT_EQ(restored.status, 0) << restored.err;
    EXPECT_EQ(entriesOf(extracted.path()), (std::vector<std::string>{"empty", "notes.txt"}));
    EXPECT_EQ(readFile(extracted / "notes.txt"), text);
}

TEST(CommandLine, AFileNamedLikeTheBuiltinDictionaryIsLeftAlone) {
    ScratchDirectory dir;
    writeFile(dir / dictionaryName, "the user's own file");
    writeFile(dir / "notes.txt", englishProse());
    const RunResult r = runZerva(dir.path(), {"-1", "a.zrv", "notes.txt"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(readFile(dir / dictionaryName), "the user's own file");
    EXPECT_EQ(entriesOf(dir.path()), (std::vector<std::string>{"a.zrv", "notes.txt", dictionaryName}));
}

}  // namespace
}  // namespace zerva
