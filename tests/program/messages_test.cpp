// Messages a script can rely on: every file that fails is named on
// standard error too, "archive is truncated" only for an archive that is
// really short, "archive is damaged" when decoding breaks down inside a
// complete one, and chosen names the header lacks said before decoding.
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

const std::vector<StoredFile> threeFiles = {{"one.ini", "first file"}, {"two.ini", "second"}, {"three.ini", "third"}};

// `2>log` catches every failure: each failed line of standard output comes
// again on standard error as "NAME: verdict", whatever the mode.
TEST(Messages, EveryFailedFileIsNamedOnStandardError) {
    // two.ini's checksum is that of other bytes.
    const std::string mismatched = checkedLevelZeroArchive(threeFiles, {"first file", "SECOND", "third"});
    struct Case {
        const char* what;
        std::vector<std::string> args;
        std::vector<StoredFile> existing;
        std::string err;
    };
    const Case cases[] = {
        {"extracting", {"a.zrv"}, {}, "two.ini: checksum mismatch\n"},
        {"testing", {"-t", "a.zrv"}, {}, "two.ini: checksum mismatch\n"},
        {"comparing",
         {"a.zrv"},
         {{"one.ini", "first File"}, {"two.ini", "second"}, {"three.ini", "third and more"}},
         "one.ini: differ at 6: file=70 archive=102\ntwo.ini: checksum mismatch\nthree.ini: file is longer\n"},
    };
    for (const Case& c : cases) {
        ScratchDirectory dir;
        writeFile(dir / "a.zrv", mismatched);
        for (const StoredFile& f : c.existing) writeFile(dir / f.name, f.bytes);
        const RunResult r = runZerva(dir.path(), c.args);
        EXPECT_EQ(r.status, 1) << c.what;
        EXPECT_EQ(r.err, c.err) << c.what;
        EXPECT_EQ(failuresOnLines(r.out), c.err) << c.what << ": " << r.out;
    }
}

// Truncated means short: the trailer lost, the archive cut.  An archive
// whose trailer is in place is whole in length, so a body that runs out
// inside it was decoded from damaged bytes.
TEST(Messages, TruncatedOnlyWhenTheArchiveIsShortDamagedWhenDecodingBreaksDown) {
    const std::string made = makeArchive("-1", {{"a.txt", wordText(3000, 5)}, {"b.ini", wordText(2000, 9)}});
    const size_t body = made.find('\x1a') + 1, end = bodyEnd(made);
    struct Case {
        const char* what;
        std::string archive;
        const char* verdict;
    };
    std::vector<Case> cases = {
        {"cut inside the body", made.substr(0, body + (end - body) / 2), "archive is truncated"},
        {"trailer cut off", made.substr(0, end), "archive is truncated"},
        // A level-0 body shorter than its line says, sealed with a whole
        // trailer: complete, so damaged.
        {"whole trailer, short body", withTrailer("zerva -c0\r\n10\ta.ini\r\n\x1a\0abcde"s, {"abcdefghij"}),
         "archive is damaged"},
    };
    // Flipped bytes all over the body: never "truncated".
    for (size_t at = body; at < end; at += 41) {
        std::string flipped = made;
        flipped[at] = char(flipped[at] ^ 0x10);
        cases.push_back({"a byte flipped", flipped, nullptr});
    }
    for (const Case& c : cases) {
        for (const char* mode : {"-x", "-t"}) {
            ScratchDirectory dir;
            writeFile(dir / "a.zrv", c.archive);
            const RunResult r = runZerva(dir.path(), {mode, "a.zrv"});
            const std::string what = std::string(c.what) + " " + mode;
            EXPECT_EQ(r.status, 1) << what;
            if (c.verdict) {
                EXPECT_NE(r.out.find(std::string(": ") + c.verdict + "\n"), std::string::npos) << what << ": " << r.out;
            } else {
                EXPECT_EQ(r.out.find("truncated"), std::string::npos) << what << ": " << r.out;
            }
            EXPECT_NE(failuresOnLines(r.out), "") << what << ": " << r.out;
            EXPECT_NE(r.err.find(failuresOnLines(r.out)), std::string::npos) << what << ": " << r.err;
            // Nothing that failed is kept.
            for (const char* name : {"a.txt", "b.ini"}) {
                if (exists(dir / name)) {
                    EXPECT_NE(r.out.find(std::string(name) + ": extracted"), std::string::npos) << what;
                }
            }
        }
    }
}

// A chosen name that the header does not hold is said at once, before the
// files are decoded, not after the whole archive, also from a pipe (where
// the directory and link entries, at the end, may still hold it).
TEST(Messages, ChosenNamesTheHeaderLacksAreSaidBeforeDecoding) {
    const std::string mismatched = checkedLevelZeroArchive(threeFiles, {"FIRST", "second", "third"});
    // An unsafe name is said while the body is decoded.
    const std::string unsafe = checkedLevelZeroArchive({{"in/../../up.ini", "up"}, {"one.ini", "first"}}, {"up", "first"});
    struct Case {
        const std::string& archive;
        std::vector<std::string> args;
        bool piped;  // the archive on standard input
        std::string err;
    };
    const Case cases[] = {
        {mismatched,
         {"a.zrv", "one.ini", "nothere"},
         false,
         "nothere: not in the archive\none.ini: checksum mismatch\n"},
        {mismatched,
         {"-t", "a.zrv", "nothere", "one.ini"},
         false,
         "nothere: not in the archive\none.ini: checksum mismatch\n"},
        {unsafe,
         {"-x", "a.zrv", "in/../../up.ini", "nothere"},
         false,
         "nothere: not in the archive\nin/../../up.ini: unsafe path\n"},
        {mismatched,
         {"-t", "-", "nothere", "one.ini"},
         true,
         "nothere: not in the archive's header\none.ini: checksum mismatch\n"},
        {unsafe,
         {"-x", "-", "in/../../up.ini", "nothere"},
         true,
         "nothere: not in the archive's header\nin/../../up.ini: unsafe path\n"},
    };
    for (const Case& c : cases) {
        ScratchDirectory dir;
        writeFile(dir / "a.zrv", c.archive);
        RunOptions options;
        if (c.piped) options.input = c.archive;
        const RunResult r = runZerva(dir.path(), c.args, options);
        EXPECT_EQ(r.status, 1) << c.err;
        EXPECT_EQ(r.err, c.err);
    }
}

}  // namespace
}  // namespace zerva
