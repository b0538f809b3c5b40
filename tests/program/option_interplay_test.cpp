// Where the options and the outputs meet: chosen names with -t and -l and
// with a cut archive, header lines with a bad size in a listing, stored
// and listed names with control bytes on every line the program prints,
// and options that need an archive given without one.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "archive_trailer_check.h"
#include "failure_lines.h"
#include "program_runner.h"
#include "test_inputs.h"

namespace zerva {
namespace {

using namespace programtest;
using namespace std::string_literals;

// The lines of a run's output that describe a file (they hold a TAB).
std::vector<std::string> fileLines(const std::string& out) {
    std::vector<std::string> lines;
    for (size_t start = 0; start < out.size();) {
        size_t end = out.find('\n', start);
        if (end == std::string::npos) end = out.size();
        const std::string line = out.substr(start, end - start);
        if (line.find('\t') != std::string::npos) lines.push_back(line);
        start = end + 1;
    }
    return lines;
}

TEST(OptionInterplay, NamesAfterTheArchiveChooseWhatIsTestedOrListed) {
    struct Case {
        std::vector<std::string> args;
        std::string out;  // -t: the file lines; -l: everything
        std::string err;
        int status;
    };
    const std::string listed = "a.zrv: level 0, checksums for every file\n";
    const Case cases[] = {
        {{"-t", "a.zrv", "two.ini"}, "3\ttwo.ini: ok", "", 0},
        {{"-t", "a.zrv", "bad.ini"}, "3\tbad.ini: checksum mismatch", "", 1},
        {{"--test", "a.zrv", "two.ini", "nothere"}, "3\ttwo.ini: ok", "nothere: not in the archive\n", 1},
        {{"-l", "a.zrv", "two.ini"},
         listed + madeUpListingPrefix + "         3  two.ini\n1 file, 3 bytes, 0 directories, 0 links\n",
         "",
         0},
        {{"-l", "a.zrv", "two.ini", "one.ini"},
         listed + madeUpListingPrefix + "         3  one.ini\n" + madeUpListingPrefix +
             "         3  two.ini\n2 files, 6 bytes, 0 directories, 0 links\n",
         "",
         0},
        {{"--list", "a.zrv", "nothere"},
         listed + "0 files, 0 bytes, 0 directories, 0 links\n",
         "nothere: not in the archive\n",
         1},
    };
    for (const Case& c : cases) {
        ScratchDirectory dir;
        writeFile(dir / "a.zrv", checkedLevelZeroArchive({{"one.ini", "one"}, {"bad.ini", "bad"}, {"two.ini", "two"}},
                                                         {"one", "BAD", "two"}));
        const RunResult r = runZerva(dir.path(), c.args);
        const std::string what = c.args[0] + " " + c.args[2];
        EXPECT_EQ(r.status, c.status) << what;
        if (c.args[0] == "-t" || c.args[0] == "--test") {
            EXPECT_EQ(fileLines(r.out), std::vector<std::string>{c.out}) << what;
        } else {
            EXPECT_EQ(r.out, c.out) << what;
        }
        EXPECT_EQ(r.err, c.err + failuresOnLines(r.out)) << what;
        EXPECT_EQ(entriesOf(dir.path()), std::vector<std::string>{"a.zrv"}) << what;
    }
}

// The list ends at a header line with a bad size when it is extracted; the
// listing stops there too and says so, and the summary of an extraction
// counts only the files before it.
TEST(OptionInterplay, BadSizeEndsTheListingWithStatusOne) {
    const std::string archive = "zerva -0\r\n3\tone.ini\r\n-1\tbad\x1b[2J.ini\r\n3\ttwo.ini\r\n\x1a\0one\0two"s;
    ScratchDirectory dir;
    writeFile(dir / "a.zrv", archive);
    const RunResult listed = runZerva(dir.path(), {"-l", "a.zrv"});
    EXPECT_EQ(listed.status, 1);
    EXPECT_EQ(listed.out, "a.zrv: level 0, no checksums\n         3  one.ini\n1 file, 3 bytes\n");
    EXPECT_EQ(listed.err, "a.zrv: bad size for bad\\x1b[2J.ini\n");

    const RunResult extracted = runZerva(dir.path(), {"a.zrv"});
    EXPECT_EQ(extracted.status, 1);
    EXPECT_EQ(fileLines(extracted.out),
              (std::vector<std::string>{"3\tone.ini: extracted  ", "-1\tbad\\x1b[2J.ini: bad size"}));
    EXPECT_NE(extracted.out.find(std::to_string(archive.size()) + " -> 3"), std::string::npos) << extracted.out;
}

// A chosen file whose data lies beyond the end of a cut body is in the
// archive: the cut is reported, not a missing name.
TEST(OptionInterplay, ChosenFileBeyondACutIsTruncatedNotMissing) {
    const std::string cut = "zerva -0\r\n6\tfirst.ini\r\n4\tlast.ini\r\n\x1a\0fir"s;
    for (const char* option : {"", "-t"}) {
        ScratchDirectory dir;
        writeFile(dir / "a.zrv", cut);
        std::vector<std::string> args{"a.zrv", "last.ini", "nothere"};
        if (*option) args.insert(args.begin(), option);
        const RunResult r = runZerva(dir.path(), args);
        EXPECT_EQ(r.status, 1) << option;
        EXPECT_EQ(fileLines(r.out), std::vector<std::string>{"6\tfirst.ini: archive is truncated"}) << option;
        // The missing name is said before decoding starts.
        EXPECT_EQ(r.err, "nothere: not in the archive\nfirst.ini: archive is truncated\n") << option;
        EXPECT_EQ(entriesOf(dir.path()), std::vector<std::string>{"a.zrv"}) << option;
    }
}

// Names come from elsewhere: an archive made by someone else, a directory
// others can write to.  Whatever the run, their control bytes are shown
// escaped, on standard output as on standard error.
TEST(OptionInterplay, NamesWithControlBytesReachNoOutputRaw) {
    const std::string name = "e\x1b[2Jx.ini";
    const std::string shown = "e\\x1b[2Jx.ini";
    ScratchDirectory source, target;
    writeFile(source / name, "escape");
    writeFile(source / "plain.ini", "plain");
    const std::string absolute = source / ("abs\x07"
                                           ".ini");
    writeFile(absolute, "bell");
    const std::string archive = target / "a.zrv";
    const std::string cut = target / "cut.zrv";
    writeFile(cut, "zerva -0\r\n6\t"s + name + "\r\n1\tz.ini\r\n\x1a\0esc"s);
    writeFile(source / ("cut" + name), "zerva -c0\r\n1\tz.ini\r\n\x1a\0z"s);  // marked, no trailer

    struct Case {
        const char* what;
        std::string directory;
        std::vector<std::string> args;
        std::string expected;  // a part of standard output or error, escaped
    };
    const Case cases[] = {
        {"create", source.path(), {"-0", archive, name, "plain.ini", absolute}, "6\t" + shown},
        {"extract", target.path(), {"a.zrv", name}, "6\t" + shown + ": extracted"},
        {"compare", target.path(), {"a.zrv", name}, "6\t" + shown + ": identical"},
        {"test", target.path(), {"-t", "a.zrv"}, "6\t" + shown + ": ok"},
        {"list", target.path(), {"-l", "a.zrv"}, "6  " + shown},
        {"not in the archive", target.path(), {"a.zrv", "no" + name}, "no" + shown + ": not in the archive"},
        {"truncated while passed over", target.path(), {"cut.zrv", "z.ini"}, "6\t" + shown + ": archive is truncated"},
        {"archive's own name, extracting", source.path(), {name}, shown + ": not a zerva file"},
        {"archive's own name, testing", source.path(), {"-t", name}, shown + ": not a zerva file"},
        {"archive's own name, listing", source.path(), {"-l", name}, shown + ": not a zerva file"},
        {"archive's own name, trailer", source.path(), {"-l", "cut" + name}, "Archive cut" + shown + " is truncated"},
    };
    for (const Case& c : cases) {
        const RunResult r = runZerva(c.directory, c.args);
        const std::string output = r.out + r.err;
        EXPECT_NE(output.find(c.expected), std::string::npos) << c.what << ":\n" << output;
        EXPECT_EQ(output.find('\x1b'), std::string::npos) << c.what;
        EXPECT_EQ(output.find('\x07'), std::string::npos) << c.what;
    }
}

// A script whose archive variable came out empty must not take the usage
// text for a test that passed; -C, which only extraction uses, is refused
// with -t and -l as it is when creating.
TEST(OptionInterplay, OptionsWithoutWhatTheyApplyToAreRefused) {
    struct Case {
        std::vector<std::string> args;
        std::string err;
    };
    const Case cases[] = {
        {{"-t"}, "No archive to test\n"},
        {{"--list"}, "No archive to list\n"},
        {{"-C", "out"}, "No archive to extract into out\n"},
        {{"--directory=out", "-t"}, "No archive to test\n"},
        {{"-C", "out", "-t", "a.zrv"}, "out: -C applies only to creating, extracting or comparing\n"},
        {{"-l", "--directory", "out", "a.zrv"}, "out: -C applies only to creating, extracting or comparing\n"},
    };
    for (const Case& c : cases) {
        ScratchDirectory dir;
        const RunResult r = runZerva(dir.path(), c.args);
        EXPECT_EQ(r.status, 1) << c.args[0];
        EXPECT_EQ(r.out, "") << c.args[0];
        EXPECT_EQ(r.err, c.err) << c.args[0];
        EXPECT_EQ(entriesOf(dir.path()), std::vector<std::string>{}) << c.args[0];
    }
}

}  // namespace
}  // namespace zerva
