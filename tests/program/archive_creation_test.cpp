// Creating archives: the exact bytes of small level-0 archives, names from
// standard input, and every way creation can refuse a file or fail.
// Names ending in ".ini" are never transformed, so their archives can be
// written down byte for byte.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "archive_trailer_check.h"
#include "program_runner.h"

namespace zerva {
namespace {

using namespace programtest;
using namespace std::string_literals;

TEST(ArchiveCreation, LevelZeroArchiveIsHeaderEndByteAndPlainBody) {
    ScratchDirectory dir;
    writeFile(dir / "ab.ini", "xyz");
    writeFile(dir / "empty.ini", "");
    writeFile(dir / "c.ini", "\x1a\r\n");
    const RunResult r = runZerva(dir.path(), {"-0", "a.zrv", "ab.ini", "empty.ini", "c.ini"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(readFile(dir / "a.zrv"), withTrailer("zerva -c0\r\n3\tab.ini\r\n0\tempty.ini\r\n3\tc.ini\r\n\x1a"
                                                   "\0xyz"s
                                                   "\0"s
                                                   "\0\x1a\r\n"s,
                                                   {"xyz", "", "\x1a\r\n"}, dir.path()));
    const std::string lines =
        "3\tab.ini:  ->    4   \n"
        "0\tempty.ini:  ->    1   \n"
        "3\tc.ini:  ->    4   \n";
    EXPECT_EQ(r.out.substr(0, lines.size()), lines);
    EXPECT_EQ(r.out.substr(lines.size(), 8), "6 -> 192") << "summary: total, then archive size (with the trailer)";
}

// No names at all is most likely a mistyped extraction: nothing is written.
TEST(ArchiveCreation, EmptyNameListWritesNoArchive) {
    struct Case {
        std::vector<std::string> args;
        std::string input;
    };
    const Case cases[] = {
        {{"a.zrv"}, ""}, {{"-0", "a.zrv"}, "\n"},  // the first line is already the blank one
    };
    for (const Case& c : cases) {
        ScratchDirectory dir;
        writeFile(dir / "f.ini", "f");
        RunOptions options;
        options.input = c.input;
        const RunResult r = runZerva(dir.path(), c.args, options);
        EXPECT_EQ(r.status, 1) << c.args[0];
        EXPECT_EQ(r.err, "a.zrv: no files to store (no archive of that name)\n");
        EXPECT_FALSE(exists(dir / "a.zrv")) << c.args[0];
    }
}

// When every listed file is left out there is nothing to store: no
// archive is written, so the same command, or the corrected one, creates
// it instead of extracting an empty one.
TEST(ArchiveCreation, ListOfWhichNothingCanBeStoredWritesNoArchive) {
    struct Case {
        std::vector<std::string> args;
        std::string input;
        std::string err;
    };
    const Case cases[] = {
        {{"a.zrv", "missing"}, "", "missing: No such file or directory\n"},
        {{"-0", "a.zrv", "missing", "pipe"}, "", "missing: No such file or directory\npipe: not a regular file\n"},
        {{"-9", "a.zrv"}, "missing\npipe\n\n", "missing: No such file or directory\npipe: not a regular file\n"},
        {{"-1", "a.zrv"},
         "b\x1a"
         "c\n\n",
         "b\\x1ac: name cannot be stored\n"},
    };
    for (const Case& c : cases) {
        ScratchDirectory dir;
        ASSERT_EQ(mkfifo((dir / "pipe").c_str(), 0644), 0);
        RunOptions options;
        options.input = c.input;
        for (int run = 0; run < 2; ++run) {
            const RunResult r = runZerva(dir.path(), c.args, options);
            EXPECT_EQ(r.status, 1) << c.args[1];
            EXPECT_EQ(r.err, c.err + "a.zrv: no files to store\n") << c.args[1];
            EXPECT_EQ(r.out, "") << c.args[1];
            EXPECT_EQ(entriesOf(dir.path()), std::vector<std::string>{"pipe"}) << c.args[1];
        }
    }
}

// An archive without files, as another writer may make it (the first
// line, the end byte, at levels 1 to 9 the coder's flush byte, and the
// trailer for no files), is read as one.
TEST(ArchiveCreation, ArchiveWithoutFilesIsReadAsOne) {
    struct Case {
        std::string bytes;
        std::string summary;
    };
    const Case cases[] = {
        {withTrailer("zerva -c4\r\n\x1a\0"s, {}), "44 -> 0\n"},
        {withTrailer("zerva -c0\r\n\x1a", {}), "43 -> 0\n"},
        {"zerva -9\r\n\x1a\0"s, "12 -> 0; the archive carries no checksums\n"},
    };
    for (const Case& c : cases) {
        ScratchDirectory dir;
        writeFile(dir / "a.zrv", c.bytes);
        const RunResult r = runZerva(dir.path(), {"a.zrv"});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, c.summary);
        EXPECT_EQ(entriesOf(dir.path()), std::vector<std::string>{"a.zrv"});
    }
}

// Names from a file or a pipe are read to the end of the input: an empty
// line is a gap, not the end (the names after it would be lost), and a
// last line without its line feed is a name too.  Typed on a terminal, an
// empty line ends the list, as the prompt says.  With --null the names end
// with NUL bytes instead (find -print0), and may hold line feeds, which no
// header line can carry.
TEST(ArchiveCreation, NamesFromStandardInputAreReadToTheEnd) {
    struct Case {
        const char* what;
        std::vector<std::string> options;
        std::string input;
        bool terminal;
        std::string header;
        int status;
        std::string err;
    };
    const Case cases[] = {
        {"blank lines skipped",
         {},
         "a.ini\r\n\nb.ini\n\n\nc.ini\n",
         false,
         "1\ta.ini\r\n2\tb.ini\r\n3\tc.ini\r\n",
         0,
         ""},
        {"last line unended", {}, "a.ini\nc.ini", false, "1\ta.ini\r\n3\tc.ini\r\n", 0, ""},
        {"stored once, with a note",
         {},
         "a.ini\na.ini\n",
         false,
         "1\ta.ini\r\n",
         0,
         "1 name given more than once, stored once\n"},
        // find prints a name ending in CR as it is: "x\r\n" means that
        // file when only it exists, and no header line can carry its name.
        {"CR before LF where only the name with it exists",
         {},
         "a.ini\nx\r\n",
         false,
         "1\ta.ini\r\n",
         1,
         "x\\x0d: name cannot be stored\n"},
        {"CR before LF where the name without it exists",
         {},
         "b.ini\r\nc.ini\r\n",
         false,
         "2\tb.ini\r\n3\tc.ini\r\n",
         0,
         ""},
        {"typed: blank line ends", {}, "a.ini\n\nb.ini\n", true, "1\ta.ini\r\n", 0, ""},
        {"--null", {"--null"}, "a.ini\0b.ini\0"s, false, "1\ta.ini\r\n2\tb.ini\r\n", 0, ""},
        {"--null: empty names skipped, last one unended",
         {"--null"},
         "a.ini\0\0c.ini"s,
         false,
         "1\ta.ini\r\n3\tc.ini\r\n",
         0,
         ""},
        {"--null: a CR or LF is part of the name",
         {"--null"},
         "a.ini\r\0b\nc.ini\0b.ini\0"s,
         false,
         "2\tb.ini\r\n",
         1,
         "a.ini\\x0d: name cannot be stored\nb\\x0ac.ini: name cannot be stored\n"},
    };
    for (const Case& c : cases) {
        ScratchDirectory dir;
        writeFile(dir / "a.ini", "A");
        writeFile(dir / "b.ini", "BB");
        writeFile(dir / "c.ini", "CCC");
        writeFile(dir / "x\r", "X");
        writeFile(dir / "b.ini\r", "not this one");
        RunOptions options;
        options.input = c.input;
        options.inputFromTerminal = c.terminal;
        std::vector<std::string> args = c.options;
        args.insert(args.end(), {"-0", "a.zrv"});
        const RunResult r = runZerva(dir.path(), args, options);
        EXPECT_EQ(r.status, c.status) << c.what << ": " << r.err;
        EXPECT_EQ(r.err, c.err) << c.what;
        const std::string header = "zerva -c0\r\n" + c.header + "\x1a";
        EXPECT_EQ(readFile(dir / "a.zrv").substr(0, header.size()), header) << c.what;
    }
}

// A name from standard input follows the rule of the command line: one
// that a header line cannot carry is reported and left out whole (status
// 1), and the names after it are still read.
TEST(ArchiveCreation, NamesFromStandardInputThatCannotBeStoredAreLeftOutWhole) {
    const std::string longName = std::string(600, 'n') + ".ini";
    const std::string tail = longName.substr(511 - 2);  // what the 511-byte line reader left for a next line
    struct Case {
        const char* what;
        std::string line;
        std::string message;
    };
    const Case cases[] = {
        {"0x1A inside",
         "b\x1a"
         "a.ini",
         "b\\x1aa.ini: name cannot be stored\n"},
        {"CR inside", "b\ra.ini", "b\\x0da.ini: name cannot be stored\n"},
        {"NUL inside", "b\0a.ini"s, "b\\x00a.ini: name cannot be stored\n"},  // not the name "b"
        {"600 characters", longName, longName + ": name cannot be stored\n"},
        // Storable, but missing: its control bytes are not sent to the terminal.
        {"escape sequence", "\x1b[2Jb.ini", "\\x1b[2Jb.ini: No such file or directory\n"},
    };
    for (const Case& c : cases) {
        ScratchDirectory dir;
        writeFile(dir / "a.ini", "A");
        writeFile(dir / "b.ini", "BB");
        writeFile(dir / "ba.ini", "pieces");
        writeFile(dir / "b", "piece");
        writeFile(dir / tail, "tail");
        RunOptions options;
        options.input = "a.ini\n" + c.line + "\r\nb.ini\r\n\n";
        const RunResult r = runZerva(dir.path(), {"-0", "a.zrv"}, options);
        EXPECT_EQ(r.status, 1) << c.what;
        EXPECT_EQ(r.err, c.message) << c.what;
        const std::string archive = readFile(dir / "a.zrv");
        EXPECT_EQ(archive.substr(0, archive.find('\x1a') + 1), "zerva -c0\r\n1\ta.ini\r\n2\tb.ini\r\n\x1a") << c.what;
    }
}

TEST(ArchiveCreation, FilesThatCannotBeOpenedOrNamedAreLeftOut) {
    ScratchDirectory dir;
    writeFile(dir / "ok.ini", "ok");
    ASSERT_EQ(mkfifo((dir / "pipe.ini").c_str(), 0644), 0);
    writeFile(dir / "line\nfeed.ini", "x");
    writeFile(dir / "carriage\rreturn.ini", "x");
    const RunResult r = runZerva(
        dir.path(), {"-0", "a.zrv", "missing.ini", "pipe.ini", "line\nfeed.ini", "carriage\rreturn.ini", "ok.ini"});
    EXPECT_EQ(r.status, 1) << "the archive lacks files the user listed";
    EXPECT_EQ(r.err,
              "missing.ini: No such file or directory\n"
              "pipe.ini: not a regular file\n"
              "line\\x0afeed.ini: name cannot be stored\n"
              "carriage\\x0dreturn.ini: name cannot be stored\n");
    EXPECT_EQ(readFile(dir / "a.zrv"), withTrailer("zerva -c0\r\n2\tok.ini\r\n\x1a\0ok"s, {"ok"}, dir.path()));
}

TEST(ArchiveCreation, LongestStorableLineRoundTripsAndOneMoreIsRefused) {
    // A size of one digit, a TAB and the name: 511 characters in all.
    const std::string parent = std::string(200, 'p') + "/" + std::string(200, 'q');
    const std::string fits = parent + "/" + std::string(509 - 402 - 4, 'n') + ".ini";
    const std::string tooLong = parent + "/" + std::string(510 - 402 - 4, 'm') + ".ini";
    ASSERT_EQ(fits.size(), 509u);
    ScratchDirectory dir;
    std::filesystem::create_directories(dir / parent);
    writeFile(dir / fits, "F");
    writeFile(dir / tooLong, "T");
    RunResult r = runZerva(dir.path(), {"-0", "a.zrv", tooLong, fits});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, tooLong + ": name cannot be stored\n");
    EXPECT_EQ(readFile(dir / "a.zrv"), withTrailer("zerva -c0\r\n1\t" + fits + "\r\n\x1a\0F"s, {"F"}, dir.path()));

    ScratchDirectory other;
    std::filesystem::create_directories(other / parent);
    ASSERT_EQ(symlink((dir / "a.zrv").c_str(), (other / "a.zrv").c_str()), 0);
    r = runZerva(other.path(), {"a.zrv"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(readFile(other / fits), "F");
}

TEST(ArchiveCreation, ArchiveThatCannotBeCreated) {
    ScratchDirectory dir;
    writeFile(dir / "f.ini", "x");
    RunResult r = runZerva(dir.path(), {"-0", "nodir/a.zrv", "f.ini"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "nodir/a.zrv: No such file or directory\n");
    EXPECT_EQ(r.out, "");

    // A dangling symbolic link is not followed to create its target.
    ASSERT_EQ(symlink("elsewhere.zrv", (dir / "link.zrv").c_str()), 0);
    r = runZerva(dir.path(), {"-0", "link.zrv", "f.ini"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "link.zrv: File exists\n");
    EXPECT_FALSE(exists(dir / "elsewhere.zrv"));
}

// Sparse files make the 2 GB limit cheap to reach.
void makeSparseFile(const std::string& path, off_t size) {
    writeFile(path, "");
    ASSERT_EQ(truncate(path.c_str(), size), 0);
}

// A single stream holds less than 2 GB; larger totals are segmented (see
// segmented_archive_test.cpp, which lowers the limit).  Here the archive's
// size is limited so that the run stops early: the point is that the
// total is taken (not refused for its size), and that the failed run
// leaves nothing.
TEST(ArchiveCreation, SizesReachingTwoGigabytesAreTakenAndAFailedRunLeavesNothing) {
    struct Case {
        std::vector<off_t> sizes;
    };
    const Case cases[] = {
        {{off_t(1) << 31}},  // one file too long for a single stream
        {{off_t(1) << 30, off_t(1) << 30}},
    };
    for (const Case& c : cases) {
        ScratchDirectory dir;
        std::vector<std::string> args = {"-0", "-T", "1", "a.zrv"};
        for (size_t i = 0; i < c.sizes.size(); ++i) {
            const std::string name = "f" + std::to_string(i) + ".ini";
            makeSparseFile(dir / name, c.sizes[i]);
            args.push_back(name);
        }
        RunOptions options;
        options.fileSizeLimit = 1 << 20;
        const RunResult r = runZerva(dir.path(), args, options);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err.find("2 gigabytes"), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("File too large"), std::string::npos) << r.err;
        EXPECT_FALSE(exists(dir / "a.zrv")) << "no archive is left behind";
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), long(c.sizes.size()))
            << "nor a temporary file";
    }
}

TEST(ArchiveCreation, ArchiveThatCannotBeWrittenCompletelyIsReportedAndRemoved) {
    ScratchDirectory dir;
    writeFile(dir / "big.ini", std::string(300000, 'b'));
    RunOptions options;
    options.fileSizeLimit = 100000;
    const RunResult r = runZerva(dir.path(), {"-0", "a.zrv", "big.ini"}, options);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "a.zrv: File too large\n");
    EXPECT_EQ(r.out.find(" -> "), r.out.rfind(" -> ")) << "no summary line: " << r.out;
    EXPECT_FALSE(exists(dir / "a.zrv"));
}

TEST(ArchiveCreation, MemoryThatCannotBeHadEndsTheRun) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "AddressSanitizer reserves more address space than the limit allows";
#else
    ScratchDirectory dir;
    writeFile(dir / "f.ini", "x");
    RunOptions options;
    options.addressSpaceLimit = rlim_t(128) << 20;  // the level-9 history buffer alone is 256 MiB
    const RunResult r = runZerva(dir.path(), {"-9", "a.zrv", "f.ini"}, options);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Out of memory\n");
#endif
}

// Names that extraction refuses or changes are stored as given and the
// user is told so at once (absolute ones and leading ".." once each); the
// status is not affected.  The older format, so that every name has its
// file line (two of the names are copies of the other two).
TEST(ArchiveCreation, NamesThatExtractionRefusesOrChangesAreStoredWithAWarning) {
    ScratchDirectory outer;
    const std::string work = outer / "work";
    ASSERT_EQ(mkdir(work.c_str(), 0755), 0);
    ASSERT_EQ(mkdir((work + "/sub").c_str(), 0755), 0);
    writeFile(outer / "up.ini", "U");
    writeFile(work + "/plain.ini", "P");
    const std::string absolute = outer / "up.ini";
    const RunResult r =
        runZerva(work, {"--no-extensions", "-0", "a.zrv", "../up.ini", "plain.ini", absolute, "sub/../plain.ini"});
    EXPECT_EQ(r.status, 0) << r.err;
    const std::string warning = ": .. names are never extracted\n";
    EXPECT_EQ(r.err, "leading '../' is removed from stored names when they are extracted or compared\n"
                     "leading '/' is removed from stored names when they are extracted or compared\n"
                         "sub/../plain.ini" +
                         warning);
    EXPECT_EQ(readFile(work + "/a.zrv"), withTrailer("zerva -c0\r\n1\t../up.ini\r\n1\tplain.ini\r\n1\t" + absolute +
                                                         "\r\n1\tsub/../plain.ini\r\n\x1a\0U\0P\0U\0P"s,
                                                     {"U", "P", "U", "P"}, work));
}

}  // namespace
}  // namespace zerva
