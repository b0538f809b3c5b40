// The program's command line as a user meets it: the usage text, the level
// option check, and the dictionary file that every run past the option
// check leaves in the current directory.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "program_runner.h"

namespace zerva {
namespace {

using namespace programtest;

const char* const usageText =
    "zerva archiver 1.0\n"
    "\n"
    "To compress:\n"
    "  zerva -level archive files... (archive will be created)\n"
    "or (Windows):\n"
    "  dir/b | zerva archive  (file names read from input)\n"
    "\n"
    "level: -0 = store, -1 -2 -3 = faster (uses 21, 28, 42 MB)\n"
    "-4 -5 -6 -7 -8 = smaller (uses 120, 225, 450, 900, 1800 MB)\n"
    "level -4 is default\n"
    "\n"
    "To extract or compare:\n"
    "  zerva archive  (extracts to stored names)\n"
    "\n"
    "To view contents: more < archive\n"
    "\n";

const std::string dictionaryName = "temp_VRKT_dict1.dic";

std::string builtinDictionary() { return readFile(std::string(ZERVA_SOURCE_DIR) + "/data/english.dic"); }

TEST(CommandLine, NoArgumentsPrintTheUsageText) {
    ScratchDirectory dir;
    const RunResult r = runZerva(dir.path(), {});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, usageText);
    EXPECT_EQ(r.err, "");
    EXPECT_FALSE(exists(dir / dictionaryName));
}

TEST(CommandLine, OptionWithoutArchivePrintsTheUsageAfterWritingTheDictionary) {
    ScratchDirectory dir;
    const RunResult r = runZerva(dir.path(), {"-7"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, usageText);
    EXPECT_EQ(readFile(dir / dictionaryName), builtinDictionary());
}

TEST(CommandLine, BadOptionsAreRefusedBeforeAnythingIsWritten) {
    struct Case {
        std::string argument;
        const char* message;
    };
    const Case cases[] = {
        {"-x", "Bad option -x (use -0 to -9)\n"},
        {"-", "Bad option -  (use -0 to -9)\n"},        // end of the argument shown as a space
        {"-\x01", "Bad option -  (use -0 to -9)\n"},    // control character
        {"-\xe9", "Bad option -  (use -0 to -9)\n"},    // byte from 128 up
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

TEST(CommandLine, OnlyTheSecondCharacterOfTheOptionCounts) {
    ScratchDirectory dir;
    const RunResult r = runZerva(dir.path(), {"-57", "a.zrv"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(readFile(dir / "a.zrv").substr(0, 10), "zerva -5\r\n");
}

TEST(CommandLine, DictionaryFileReplacesASymbolicLinkWithoutWritingThroughIt) {
    ScratchDirectory dir;
    writeFile(dir / "victim", "keep me");
    ASSERT_EQ(symlink("victim", (dir / dictionaryName).c_str()), 0);
    const RunResult r = runZerva(dir.path(), {"a.zrv"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(readFile(dir / "victim"), "keep me");
    struct stat info;
    ASSERT_EQ(lstat((dir / dictionaryName).c_str(), &info), 0);
    EXPECT_TRUE(S_ISREG(info.st_mode));
    EXPECT_EQ(readFile(dir / dictionaryName), builtinDictionary());
}

TEST(CommandLine, DictionaryFileThatCannotBeWrittenIsPassedOverSilently) {
    ScratchDirectory dir;
    ASSERT_EQ(mkdir((dir / dictionaryName).c_str(), 0755), 0);  // rename cannot replace it
    writeFile(dir / "f.ini", "data");
    const RunResult r = runZerva(dir.path(), {"-0", "a.zrv", "f.ini"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    // Nothing is left over beside it.
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"a.zrv", "f.ini", dictionaryName}));
}

}  // namespace
}  // namespace zerva
