// The program's command line as a user meets it: the usage text, the level
// option check, and runs that leave nothing behind but the archive or the
// extracted files.
#include <gtest/gtest.h>

#include <sys/stat.h>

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
    "  find DIR -type f -print0 | zerva --null ARCHIVE  (names ending with NUL)\n"
    "  zerva -c archive files...  (or --create: stop if archive exists)\n"
    "  zerva -c -f archive files...  (or --force: replace an existing archive)\n"
    "  zerva - files... > archive  (archive written to standard output)\n"
    "\n"
    "level: -0 = store, -1 -2 -3 = faster (uses 47, 53, 64 MB)\n"
    "-4 -5 -6 -7 -8 = smaller (uses 150, 253, 459, 871, 1695 MB)\n"
    "level -4 is default\n"
    "\n"
    "To use several processors (a segmented archive, coded and read in parallel):\n"
    "  zerva -T N archive files...  (or --threads N: N segments at once, 0 = one per processor)\n"
    "  zerva --segment-size SIZE archive files...  (SIZE 1M to 1G; K, M, G suffixes)\n"
    "  e.g. zerva -4 -T 8 backup.zrv docs/*  (-T N also limits extracting, testing)\n"
    "  measured with -T 8 (76 MB tar, level 4): 2.8x as fast to compress, 6.4x to extract,\n"
    "  archive 2.1% larger than the single stream\n"
    "\n"
    "To extract or compare:\n"
    "  zerva archive  (extracts to stored names)\n"
    "  zerva archive NAME...  (only the files stored under these names)\n"
    "  zerva -C DIR archive  (inside DIR; or -CDIR, --directory DIR)\n"
    "  zerva -x archive  (or --extract: never create, archive must exist)\n"
    "  zerva - < archive  (archive read from standard input)\n"
    "\n"
    "To test (decode and check every file, write nothing):\n"
    "  zerva -t archive [NAME...]  (or --test)\n"
    "To list the stored files: zerva -l archive [NAME...]  (or --list)\n"
    "To view contents: more < archive\n"
    "\n"
    "Options go before the archive name; -- ends them.\n"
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

// Every argument that is not an option is named in its message: a level
// of two digits is not taken as its first one, nor an unknown long option
// as a bad level.
TEST(CommandLine, BadOptionsAreRefusedBeforeAnythingIsWritten) {
    struct Case {
        std::string argument;
        const char* message;
    };
    const Case cases[] = {
        {"-y", "Unknown option -y (zerva --help lists the options)\n"},
        {"-\x01", "Unknown option -\\x01 (zerva --help lists the options)\n"},  // control character escaped
        {"--4", "Unknown option --4 (zerva --help lists the options)\n"},
        {"-a5", "Unknown option -a5 (zerva --help lists the options)\n"},
        {"--jobs", "Unknown option --jobs (zerva --help lists the options)\n"},
        {"--jobs=4", "Unknown option --jobs=4 (zerva --help lists the options)\n"},
        {"-cf", "Unknown option -cf (zerva --help lists the options)\n"},  // one option per argument
        {"-12", "Bad option -12 (a level is one digit: -0 to -9)\n"},
        {"-57", "Bad option -57 (a level is one digit: -0 to -9)\n"},
        {"--create=yes", "Option --create takes no value\n"},
    };
    for (const Case& c : cases) {
        ScratchDirectory dir;
        writeFile(dir / "f", "f");
        const RunResult r = runZerva(dir.path(), {c.argument, "a.zrv", "f"});
        EXPECT_EQ(r.status, 1) << c.argument;
        EXPECT_EQ(r.err, c.message) << c.argument;
        EXPECT_EQ(r.out, "") << c.argument;
        EXPECT_EQ(entriesOf(dir.path()), std::vector<std::string>{"f"}) << c.argument;
    }
}

// Options that ask for two things are refused instead of one being taken as
// the archive's name ("-4 -6 a.zrv" made an archive named "-6"), and
// options that need another are refused without it.
TEST(CommandLine, OptionsThatCannotGoTogetherAreRefused) {
    struct Case {
        std::vector<std::string> args;
        std::string err;
    };
    const Case cases[] = {
        {{"-4", "-t", "f"}, "Options -4 and -t cannot be combined\n"},
        {{"-1", "--help", "f"}, "Options -1 and --help cannot be combined\n"},
        {{"-t", "--list", "f"}, "Options -t and --list cannot be combined\n"},
        {{"-C", "d", "-l", "--version", "f"}, "Options -l and --version cannot be combined\n"},
        {{"-4", "-6", "a.zrv", "f"}, "Options -4 and -6 cannot be combined\n"},
        {{"-t", "-1", "a.zrv"}, "Options -t and -1 cannot be combined\n"},
        {{"-c", "-x", "a.zrv"}, "Options -c and -x cannot be combined\n"},
        {{"--extract", "-4", "a.zrv"}, "Options --extract and -4 cannot be combined\n"},
        {{"-x", "--null", "a.zrv"}, "Options -x and --null cannot be combined\n"},
        {{"-f", "a.zrv", "f"}, "Option -f goes with -c (--create): it lets a new archive replace an existing one\n"},
        {{"--force", "-x", "a.zrv"},
         "Option --force goes with -c (--create): it lets a new archive replace an existing one\n"},
        {{"-c", "-C", "d", "a.zrv", "f"}, "d: -C applies only to extracting or comparing\n"},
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

// "--" ends the options, so that an archive or a file whose name begins
// with "-" can be named; the directory may be attached to -C.
TEST(CommandLine, DoubleDashEndsTheOptionsAndTheDirectoryMayBeAttached) {
    ScratchDirectory dir;
    writeFile(dir / "-f", "dash file");
    writeFile(dir / "-6", "six");
    const RunResult created = runZerva(dir.path(), {"-0", "--", "-a.zrv", "-f", "-6"});
    ASSERT_EQ(created.status, 0) << created.err;
    EXPECT_TRUE(exists(dir / "-a.zrv"));
    ASSERT_EQ(mkdir((dir / "out").c_str(), 0755), 0);
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"-Cout", "--", "-a.zrv"}, std::vector<std::string>{"-x", "-Cout", "--", "-a.zrv"}}) {
        const RunResult r = runZerva(dir.path(), args);
        EXPECT_EQ(r.status, 0) << args[0] << ": " << r.err;
        EXPECT_EQ(readFile(dir / "out/-f"), "dash file") << args[0];
        EXPECT_EQ(readFile(dir / "out/-6"), "six") << args[0];
    }
    // A chosen name that is an option stands after the archive: the hint
    // says where options go.
    const RunResult late = runZerva(dir.path(), {"--", "-a.zrv", "-C", "out", "--", "-4"});
    EXPECT_EQ(late.status, 1);
    EXPECT_EQ(late.err,
              "-C: not in the archive (options go before the archive name)\n"
              "out: not in the archive\n"
              "--: not in the archive (options go before the archive name)\n"
              "-4: not in the archive (options go before the archive name)\n");
}

// An empty name is said to be one, wherever it stands.
TEST(CommandLine, EmptyNamesAreCalledSo) {
    struct Case {
        std::vector<std::string> args;
        std::string err;
    };
    const Case cases[] = {
        {{"-0", "new.zrv", "f", ""}, "empty name\n"},  // left out, f stored
        {{"old.zrv", "g", ""}, "empty name\n"},        // chosen: refused before reading
        {{"-t", "old.zrv", ""}, "empty name\n"},
        {{""}, "empty name given as the archive\n"},
        {{"-x", ""}, "empty name given as the archive\n"},
    };
    for (const Case& c : cases) {
        ScratchDirectory dir;
        writeFile(dir / "f", "f");
        writeFile(dir / "old.zrv", levelZeroArchive({{"g", "g"}}));
        const RunResult r = runZerva(dir.path(), c.args);
        EXPECT_EQ(r.status, 1) << c.args[0];
        EXPECT_EQ(r.err, c.err) << c.args[0];
    }
    ScratchDirectory dir;
    writeFile(dir / "f", "f");
    ASSERT_EQ(runZerva(dir.path(), {"-0", "new.zrv", "f", ""}).status, 1);
    EXPECT_NE(readFile(dir / "new.zrv").find("\r\n1\tf\r\n\x1a"), std::string::npos);
}

// -c always creates and -x always reads, so that a command run a second
// time cannot silently do the other thing; -f lets -c replace an archive.
TEST(ExplicitMode, CreateAndExtractDoOnlyWhatTheySay) {
    const std::string oldArchive = levelZeroArchive({{"g", "old"}});
    struct Case {
        std::vector<std::string> args;
        bool archiveThere;
        int status;
        std::string err;
        std::string archiveStarts;  // the archive afterwards ("" when there is none)
    };
    const std::string made = "zerva -c0\r\n3\tf\r\n\x1a";
    const Case cases[] = {
        {{"-0", "-c", "a.zrv", "f"}, false, 0, "", made},
        {{"--create", "-0", "a.zrv", "f"}, false, 0, "", made},
        {{"-c", "a.zrv", "f"}, true, 1, "a.zrv: archive exists (use -f to replace it)\n", oldArchive},
        {{"-c", "-0", "-f", "a.zrv", "f"}, true, 0, "", made},
        {{"--force", "-0", "--create", "a.zrv", "f"}, true, 0, "", made},
        {{"-c", "-f", "-0", "a.zrv", "f"}, false, 0, "", made},
        {{"-x", "a.zrv"}, false, 1, "a.zrv: No such file or directory\n", ""},
        {{"--extract", "a.zrv", "f"}, false, 1, "a.zrv: No such file or directory\n", ""},
        {{"-x", "a.zrv"}, true, 0, "", oldArchive},
    };
    for (const Case& c : cases) {
        ScratchDirectory dir;
        writeFile(dir / "f", "new");
        if (c.archiveThere) writeFile(dir / "a.zrv", oldArchive);
        RunOptions options;
        options.input = "f\n";  // names -c must not read when it stops
        const RunResult r = runZerva(dir.path(), c.args, options);
        const std::string what = c.args[0] + " " + c.args[1] + (c.archiveThere ? " (archive there)" : "");
        EXPECT_EQ(r.status, c.status) << what << ": " << r.err;
        EXPECT_EQ(r.err, c.err) << what;
        const std::string archive = exists(dir / "a.zrv") ? readFile(dir / "a.zrv") : "";
        EXPECT_EQ(archive.substr(0, c.archiveStarts.size()), c.archiveStarts) << what;
        EXPECT_EQ(c.archiveStarts.empty(), archive.empty()) << what;
    }
    // -x reads the archive: g comes out.
    ScratchDirectory dir;
    writeFile(dir / "a.zrv", oldArchive);
    ASSERT_EQ(runZerva(dir.path(), {"-x", "a.zrv"}).status, 0);
    EXPECT_EQ(readFile(dir / "g"), "old");
}

// A replacing run that fails leaves the old archive as it was: the new one
// is written beside it and takes its name only when complete.
TEST(ExplicitMode, FailedReplacementKeepsTheOldArchive) {
    ScratchDirectory dir;
    const std::string oldArchive = levelZeroArchive({{"g", "old"}});
    writeFile(dir / "a.zrv", oldArchive);
    writeFile(dir / "big", noiseBytes(200000, 3));
    RunOptions options;
    options.fileSizeLimit = 50000;
    const RunResult r = runZerva(dir.path(), {"-c", "-f", "-0", "a.zrv", "big"}, options);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("a.zrv: "), std::string::npos) << r.err;
    EXPECT_EQ(readFile(dir / "a.zrv"), oldArchive);
    EXPECT_EQ(entriesOf(dir.path()), (std::vector<std::string>{"a.zrv", "big"}));
    // Nor does -f replace a directory.
    ASSERT_EQ(mkdir((dir / "d.zrv").c_str(), 0755), 0);
    const RunResult onDirectory = runZerva(dir.path(), {"-c", "-f", "-0", "d.zrv", "big"});
    EXPECT_EQ(onDirectory.status, 1);
    EXPECT_EQ(onDirectory.err, "d.zrv: Is a directory\n");
}

// Replacing through a symbolic link writes the new archive in place of the
// link's target, as a shell's > does: the link stays, the old archive is
// gone, and a dangling link gets its target made.
TEST(ExplicitMode, ReplacingThroughASymbolicLinkWritesItsTarget) {
    const std::string made = "zerva -c0\r\n3\tf\r\n\x1a";
    for (const bool dangling : {false, true}) {
        ScratchDirectory dir;
        writeFile(dir / "f", "new");
        ASSERT_EQ(mkdir((dir / "kept").c_str(), 0755), 0);
        if (!dangling) writeFile(dir / "kept/old.zrv", levelZeroArchive({{"g", "old"}}));
        ASSERT_EQ(symlink("kept/old.zrv", (dir / "a.zrv").c_str()), 0);
        const RunResult r = runZerva(dir.path(), {"-c", "-f", "-0", "a.zrv", "f"});
        const char* what = dangling ? "dangling link" : "link to an archive";
        EXPECT_EQ(r.status, 0) << what << ": " << r.err;
        struct stat info;
        ASSERT_EQ(lstat((dir / "a.zrv").c_str(), &info), 0) << what;
        EXPECT_TRUE(S_ISLNK(info.st_mode)) << what << ": the link stays";
        EXPECT_EQ(readFile(dir / "kept/old.zrv").substr(0, made.size()), made) << what;
        EXPECT_EQ(entriesOf(dir / "kept"), std::vector<std::string>{"old.zrv"}) << what;
    }
}

// An existing archive is read when no mode is given; when standard input
// holds names that a new archive would have taken, the run says once that
// it reads the archive instead.
TEST(ExplicitMode, ReadingAnExistingArchiveSaysThatTheNamesOnInputAreNotRead) {
    struct Case {
        std::vector<std::string> args;
        std::string input;
        bool notice;
    };
    const Case cases[] = {
        {{"a.zrv"}, "f\ng\n", true},
        {{"a.zrv"}, "", false},           // nothing there a user meant
        {{"a.zrv", "g"}, "f\n", false},   // names given: input is never read for them
        {{"-x", "a.zrv"}, "f\n", false},  // reading asked for
    };
    for (const Case& c : cases) {
        ScratchDirectory dir;
        writeFile(dir / "a.zrv", levelZeroArchive({{"g", "old"}}));
        writeFile(dir / "f", "f");
        RunOptions options;
        options.input = c.input;
        const RunResult r = runZerva(dir.path(), c.args, options);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, c.notice
                             ? "a.zrv: the archive exists and is read; the names on standard input are not (use -c -f "
                               "to make it anew)\n"
                             : "")
            << c.args.size() << " " << c.input;
        EXPECT_EQ(readFile(dir / "g"), "old");
    }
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
