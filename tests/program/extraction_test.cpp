// Extracting and comparing: archives written by hand (level 0, so the body
// is the plain bytes), every failure of the opening checks, and the rules
// that keep extraction from writing anywhere it should not.  Every later
// file must still come out right after a file that could not.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "archive_trailer_check.h"
#include "failure_lines.h"
#include "platform/platform.h"
#include "platform/temporary_file.h"
#include "program_runner.h"
#include "test_inputs.h"

namespace zerva {
namespace {

using namespace programtest;
using namespace std::string_literals;

// Runs the zerva program on small archives in scratch directories and checks four things after a
// run: exit status, standard output, standard error and what is on disk. Most archives are built
// at level 0, where a stored file is one type byte followed by its plain bytes, so expected sizes,
// offsets and cut points can be worked out by hand. Expected output is compared as a prefix in
// most tests, because a summary line holding " -> " follows the file lines. Where a file is
// refused or fails, a later file in the same archive usually shows whether the decoder stayed in
// step.
TEST(Extraction, ArchivesThatCannotBeReadAreNeverChanged) {
    struct Case {
        std::string bytes;
        const char* message;
    };
    // The program must find "zerva -N", then CR LF, then a 0x1A after the header lines. The last
    // case names ab.ini and carries bytes for it, so a reader that overlooked the absent 0x1A
    // could create the file that the loop checks for. Its s suffix matters: without it the string
    // would stop at the embedded NUL.
    const Case cases[] = {
        {"hello world\n", "a.zrv: not a zerva file\n"},
        {"", "a.zrv: not a zerva file\n"},
        {"zerva -4\x1a\r\n", "a.zrv: not a zerva file\n"},  // first line ended by 0x1A
        {"zerva -4", "a.zrv: not a zerva file\n"},          // nor by the end of the file
        {"zerv -4\r\n\x1a", "a.zrv: not a zerva file\n"},
        {"zerva -0\r\n3\tab.ini\r\n\0xyz"s, "Archive a.zrv is incomplete\n"},  // no 0x1A
    };
    for (const Case& c : cases) {
        ScratchDirectory dir;
        writeFile(dir / "a.zrv", c.bytes);
        const RunResult r = runZerva(dir.path(), {"a.zrv", "ab.ini"});
        EXPECT_EQ(r.status, 1) << c.message;
        EXPECT_EQ(r.err, c.message);
        EXPECT_EQ(r.out, "");
        // The archive is named together with a file, the same form of command that creates a new
        // archive when a.zrv does not exist. Comparing the bytes shows that a file which is
        // present but unreadable as an archive is not taken as free to overwrite.
        EXPECT_EQ(readFile(dir / "a.zrv"), c.bytes);
        EXPECT_FALSE(exists(dir / "ab.ini"));
    }
}

// One run covers both outcomes for a name: a missing file is written, an existing one is only
// compared. The second one.ini entry meets the file that the first entry has just written, so it
// reports "identical" instead of writing again.
TEST(Extraction, ExtractsThenComparesAndNeverOverwrites) {
    ScratchDirectory dir;
    writeFile(dir / "a.zrv", levelZeroArchive({{"one.ini", "first"}, {"one.ini", "first"}, {"two.ini", "second"}}));
    writeFile(dir / "two.ini", "SECOND!");
    RunResult r = runZerva(dir.path(), {"a.zrv"});
    EXPECT_EQ(r.status, 1) << "two.ini differs";
    // The number before the TAB is the stored size, 5 for "first" and 6 for "second". The two.ini
    // on disk starts with 'S' (83) where the archive has 's' (115), so the difference is reported
    // at offset 0, although the lengths, 7 and 6, differ too.
    const std::string lines =
        "5\tone.ini: extracted  \n"
        "5\tone.ini: identical  \n"
        "6\ttwo.ini: differ at 0: file=83 archive=115\n";
    EXPECT_EQ(r.out.substr(0, lines.size()), lines);
    EXPECT_EQ(readFile(dir / "one.ini"), "first");
    EXPECT_EQ(readFile(dir / "two.ini"), "SECOND!");
}

// Names after an existing archive choose the stored files to extract or
// compare; the others are decoded without a line.  A name the archive does
// not hold is reported and makes the status 1.
TEST(Extraction, ChosenNamesOnly) {
    struct Case {
        std::vector<std::string> names;
        std::string lines;
        std::string err;
        int status;
        std::vector<std::string> entries;
    };
    // Lines come in archive order, not in the order of the arguments: three.ini is asked for first
    // but listed after one.ini. Names must match whole, so "one" does not select one.ini. A name
    // stored twice selects both entries, and the second is compared with the file the first one
    // wrote.
    const Case cases[] = {
        {{"three.ini", "one.ini"},
         "3\tone.ini: extracted  \n5\tthree.ini: extracted  \n",
         "",
         0,
         {"a.zrv", "one.ini", "three.ini"}},
        {{"two.ini", "nothere.ini", "one"},
         "3\ttwo.ini: extracted  \n",
         "nothere.ini: not in the archive\none: not in the archive\n",
         1,
         {"a.zrv", "two.ini"}},
        {{"twice.ini"}, "5\ttwice.ini: extracted  \n5\ttwice.ini: identical  \n", "", 0, {"a.zrv", "twice.ini"}},
    };
    for (const Case& c : cases) {
        ScratchDirectory dir;
        writeFile(dir / "a.zrv", levelZeroArchive({{"one.ini", "one"},
                                                   {"twice.ini", "first"},
                                                   {"two.ini", "two"},
                                                   {"twice.ini", "first"},
                                                   {"three.ini", "three"}}));
        std::vector<std::string> args{"a.zrv"};
        args.insert(args.end(), c.names.begin(), c.names.end());
        const RunResult r = runZerva(dir.path(), args);
        EXPECT_EQ(r.status, c.status) << c.names[0];
        EXPECT_EQ(r.out.substr(0, c.lines.size()), c.lines) << c.names[0];
        // A file line has a TAB after its size and the summary has none, so a TAB found beyond the
        // expected lines would mean that a file not asked for was reported.
        EXPECT_EQ(r.out.find('\t', c.lines.size()), std::string::npos) << "no line for the files passed over";
        EXPECT_EQ(r.err, c.err) << c.names[0];
        // Comparing the whole directory listing also catches a passed-over file that was written
        // to disk without a line.
        EXPECT_EQ(entriesOf(dir.path()), c.entries) << c.names[0];
    }
}

// The files passed over are still decoded: a chosen file after them,
// through the predictor and the text transform, comes out exactly.
TEST(Extraction, ChosenFileAfterOthersAtAModellingLevel) {
    std::string text;
    for (int i = 0; i < 300; ++i) text += "Every stored file is decoded, line " + std::to_string(i) + " of the text.\n";
    ScratchDirectory source, target;
    writeFile(source / "notes.txt", text);
    writeFile(source / "data.bin", std::string(5000, '\x5a'));
    writeFile(source / "last.ini", "the last one\n");
    // The archive is written straight into the other directory, so the extraction below starts
    // with a.zrv alone and cannot find the source files already there to compare with.
    const RunResult created = runZerva(source.path(), {"-2", target / "a.zrv", "notes.txt", "data.bin", "last.ini"});
    ASSERT_EQ(created.status, 0) << created.err;
    // The test means something only if last.ini is coded after both other files, since only then
    // does decoding it depend on theirs. The program picks the storage order itself, so it is
    // checked here and not assumed.
    ASSERT_GT(created.out.find("\tlast.ini"), created.out.find("\tdata.bin")) << "stored last";
    ASSERT_GT(created.out.find("\tlast.ini"), created.out.find("\tnotes.txt")) << "stored last";
    const RunResult r = runZerva(target.path(), {"a.zrv", "last.ini"});
    EXPECT_EQ(r.status, 0) << r.err;
    // rfind with position 0 matches only at the start, so no line for notes.txt or data.bin may
    // come before this one. "the last one" and its newline make 13 bytes.
    EXPECT_EQ(r.out.rfind("13\tlast.ini: extracted  \n", 0), 0u) << r.out;
    EXPECT_EQ(readFile(target / "last.ini"), "the last one\n");
    EXPECT_EQ(entriesOf(target.path()), (std::vector<std::string>{"a.zrv", "last.ini"}));
}

// A comparison ends like cmp: status 0 only when every file is identical.
TEST(Extraction, ComparisonStatusSaysWhetherEveryFileIsIdentical) {
    struct Case {
        std::string existing;
        std::string line;
        int status;
    };
    // The stored text is "stored". With "stored!" all 6 bytes match and one is left over, so the
    // file is longer. With "store" the file ends at offset 5, where the archive holds 'd' (100).
    // With "Stored" the first byte already differs, 83 against 115.
    const Case cases[] = {
        {"stored", "6\tf.ini: identical  \n", 0},
        {"stored!", "6\tf.ini: file is longer\n", 1},
        {"store", "6\tf.ini: differ at 5: file ends there, archive=100\n", 1},
        {"Stored", "6\tf.ini: differ at 0: file=83 archive=115\n", 1},
    };
    for (const Case& c : cases) {
        ScratchDirectory dir;
        // same.ini always matches and comes first, so a status of 1 can come only from f.ini, and
        // one identical file must not hide a differing one.
        writeFile(dir / "a.zrv", levelZeroArchive({{"same.ini", "same"}, {"f.ini", "stored"}}));
        writeFile(dir / "same.ini", "same");
        writeFile(dir / "f.ini", c.existing);
        const RunResult r = runZerva(dir.path(), {"a.zrv"});
        EXPECT_EQ(r.status, c.status) << c.existing;
        const std::string lines = "4\tsame.ini: identical  \n" + c.line;
        EXPECT_EQ(r.out.substr(0, lines.size()), lines) << c.existing;
        // The expected standard error is derived from the output itself: "identical" lines and the
        // summary give nothing, while "6\tf.ini: file is longer" must come again as "f.ini: file
        // is longer".
        EXPECT_EQ(r.err, failuresOnLines(r.out));
    }
}

// Three names that cannot be written in three different ways come before a plain one. Their
// contents must still be read past in the body, or last.ini would come out with the wrong bytes.
TEST(Extraction, FileThatCannotBeCreatedIsSkippedAndTheRestExtracted) {
    ScratchDirectory dir;
    writeFile(dir / "outside", "untouched");
    writeFile(dir / "plain", "a file, not a directory");
    // Both link targets are relative, so they resolve inside the scratch directory. Writing
    // through existing-link.ini would change "outside", and writing through dangling.ini would
    // create "nowhere"; the checks at the end look for both.
    ASSERT_EQ(symlink("outside", (dir / "existing-link.ini").c_str()), 0);
    ASSERT_EQ(symlink("nowhere", (dir / "dangling.ini").c_str()), 0);
    writeFile(dir / "a.zrv", levelZeroArchive({{"plain/x.ini", "lost"},
                                               {"dangling.ini", "through a link"},
                                               {"existing-link.ini", "different"},
                                               {"last.ini", "still here"}}));
    const RunResult r = runZerva(dir.path(), {"a.zrv"});
    EXPECT_EQ(r.status, 1) << "a skipped file ends the run with status 1";
    EXPECT_EQ(r.err,
              "plain/x.ini: Not a directory\n"
              "dangling.ini: File exists\n"
              "existing-link.ini: differ at 0: file=117 archive=100\n");
    // A skipped file gives only "skipped" here, and its reason goes to standard error. A
    // difference is printed in full on both. The link to "outside" is followed for reading, hence
    // 'u' (117) from "untouched" against 'd' (100) from "different".
    const std::string lines =
        "4\tplain/x.ini: skipped    \n"
        "14\tdangling.ini: skipped    \n"
        "9\texisting-link.ini: differ at 0: file=117 archive=100\n"
        "10\tlast.ini: extracted  \n";
    EXPECT_EQ(r.out.substr(0, lines.size()), lines);
    EXPECT_FALSE(exists(dir / "nowhere"));
    EXPECT_EQ(readFile(dir / "outside"), "untouched");
    EXPECT_EQ(readFile(dir / "plain"), "a file, not a directory");
    EXPECT_EQ(readFile(dir / "last.ini"), "still here");
}

// An existing name that cannot be compared is skipped with the reason it
// could not be read, not a bare "File exists" (which is left for a
// dangling link, where the name is all there is).
TEST(Extraction, ExistingNameThatCannotBeComparedSaysWhy) {
    if (const std::string why = unprivilegedRunUnavailable(); !why.empty()) GTEST_SKIP() << why;
    ScratchDirectory dir;
    ASSERT_EQ(chmod(dir.path().c_str(), 0777), 0);  // the unprivileged run writes last.ini
    writeFile(dir / "locked.ini", "same");
    ASSERT_EQ(chmod((dir / "locked.ini").c_str(), 0), 0);
    ASSERT_EQ(mkdir((dir / "folder.ini").c_str(), 0755), 0);
    ASSERT_EQ(mkfifo((dir / "pipe.ini").c_str(), 0644), 0);
    ASSERT_EQ(symlink("nowhere", (dir / "dangling.ini").c_str()), 0);
    // The stored bytes of locked.ini equal those on disk, so if the permission did not take effect
    // the line would say "identical" and the test would fail.
    writeFile(dir / "a.zrv", levelZeroArchive({{"locked.ini", "same"},
                                               {"folder.ini", "x"},
                                               {"pipe.ini", "y"},
                                               {"dangling.ini", "z"},
                                               {"last.ini", "still here"}}));
    RunOptions options;
    options.unprivileged = true;  // root reads any file
    options.seconds = 30;         // a pipe is never waited for
    const RunResult r = runZerva(dir.path(), {"a.zrv"}, options);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err,
              "locked.ini: Permission denied\n"
              "folder.ini: Is a directory\n"
              "pipe.ini: not a regular file\n"
              "dangling.ini: File exists\n");
    EXPECT_NE(r.out.find("4\tlocked.ini: skipped    \n"), std::string::npos) << r.out;
    EXPECT_EQ(readFile(dir / "last.ini"), "still here");
}

// The archive is unpacked in a directory inside the scratch one, so a name that climbs one level
// out lands in "outer", where the test can look for it.
TEST(Extraction, UnsafeStoredNamesAreSkipped) {
    ScratchDirectory outer;
    const std::string work = outer / "work";
    ASSERT_EQ(mkdir(work.c_str(), 0755), 0);
    const std::string absolute = outer / "absolute.ini";
    // "sub/../../x.ini" goes down one level and up two, ending at outer/x.ini, so a check for a
    // leading ".." alone would miss it. In "ok..name.ini" the dots are only part of a longer name,
    // so it must be extracted.
    writeFile(work + "/a.zrv",
              levelZeroArchive(
                  {{"../escape.ini", "up"}, {absolute, "abs"}, {"sub/../../x.ini", "mid"}, {"ok..name.ini", "fine"}}));
    const RunResult r = runZerva(work, {"a.zrv"});
    EXPECT_EQ(r.status, 1) << "a skipped file ends the run with status 1";
    EXPECT_EQ(
        r.err,
        "../escape.ini: unsafe path\na.zrv: leading '/' removed from stored names\nsub/../../x.ini: unsafe path\n");
    const std::string lines = "2\t../escape.ini: skipped    \n3\t" + absolute +
                              ": extracted  \n3\tsub/../../x.ini: skipped    \n4\tok..name.ini: extracted  \n";
    EXPECT_EQ(r.out.substr(0, lines.size()), lines);
    EXPECT_FALSE(exists(outer / "escape.ini"));
    EXPECT_FALSE(exists(absolute));
    // Only the leading '/' is dropped and the rest of the path is kept, so the file lands at
    // "work" followed by the full absolute path, with the directories between created on the way.
    EXPECT_EQ(readFile(work + absolute), "abs") << "below the target, as tar does";
    EXPECT_FALSE(exists(outer / "x.ini"));
    EXPECT_EQ(readFile(work + "/ok..name.ini"), "fine");
}

TEST(Extraction, HeaderLinesOfOddShapes) {
    struct Case {
        const char* what;
        std::string archive;
        std::string out;  // up to the summary
        std::string err;
    };
    // After 0x1A each file has a type byte and then its data: in the second case NUL "xy", then
    // NUL "ab". The nameless file is skipped but its 3 bytes are still consumed, or ab.ini would
    // not decode. In the last case the literal is split because a hex escape takes in all hex
    // digits after it, and "\xc8ab" would be read as one escape.
    const Case cases[] = {
        {"negative size ends the list", "zerva -0\r\n-5\tneg.ini\r\n2\tab.ini\r\n\x1a\0ab"s, "-5\tneg.ini: bad size\n",
         "a.zrv: bad size for neg.ini\n"},
        {"line without TAB: empty name", "zerva -0\r\n2\r\n2\tab.ini\r\n\x1a\0xy\0ab"s,
         "2\t: skipped    \n2\tab.ini: extracted  \n", ": No such file or directory\n"},
        {"stored type 200 is passed through",
         "zerva -0\r\n2\tab.ini\r\n\x1a\xc8"
         "ab"s,
         "2\tab.ini: extracted  \n", ""},
    };
    for (const Case& c : cases) {
        ScratchDirectory dir;
        writeFile(dir / "a.zrv", c.archive);
        const RunResult r = runZerva(dir.path(), {"a.zrv"});
        EXPECT_EQ(r.status, c.err.empty() ? 0 : 1) << c.what;  // a skipped file, a bad size: 1
        EXPECT_EQ(r.out.substr(0, c.out.size()), c.out) << c.what;
        EXPECT_EQ(r.err, c.err) << c.what;
        const std::string summary = r.out.substr(c.out.size());
        EXPECT_NE(summary.find(" -> "), std::string::npos) << c.what << ": " << summary;
    }
}

// A body that ends before its files do: the file in work is not kept, no
// later file is decoded, and the run fails after its summary.
TEST(Extraction, TruncatedBodyStopsTheRun) {
    ScratchDirectory source;
    writeFile(source / "one.ini", std::string(3000, 'a'));
    writeFile(source / "two.ini", std::string(3000, 'b'));
    writeFile(source / "three.ini", "c");
    struct Case {
        std::string level;
        size_t keep;  // bytes of the archive that remain
        std::string lines;
    };
    std::vector<Case> cases;
    for (const std::string level : {"-0", "-1"}) {
        const std::string archive = source / ("a" + level + ".zrv");
        const RunResult r = runZerva(source.path(), {level, archive, "one.ini", "two.ini", "three.ini"});
        ASSERT_EQ(r.status, 0) << r.err;
        const std::string bytes = readFile(archive);
        // The first 0x1A ends the header, as none of the stored names contains one, so the body
        // starts at the next byte.
        const size_t bodyStart = bytes.find('\x1a') + 1;
        // Cut in the middle of two.ini at level 0; at level 1 keep only the
        // first few bytes of the body.
        cases.push_back({level, level == "-0" ? bodyStart + 3001 + 1500 : bodyStart + 4,
                         level == "-0" ? "3000\tone.ini: extracted, not checked\n3000\ttwo.ini: archive is truncated\n"
                                       : "3000\tone.ini: archive is truncated\n"});
    }
    for (const Case& c : cases) {
        ScratchDirectory target;
        writeFile(target / "a.zrv", readFile(source / ("a" + c.level + ".zrv")).substr(0, c.keep));
        const RunResult r = runZerva(target.path(), {"a.zrv"});
        EXPECT_EQ(r.status, 1) << c.level;
        // The cut also removes the trailer, which gives the first message. "extracted, not
        // checked" is not repeated, because failuresOnLines looks for ": not checked" and here a
        // comma stands before the words; only the truncated file's line comes again.
        EXPECT_EQ(r.err, missingTrailerMessage + failuresOnLines(r.out)) << c.level;
        EXPECT_EQ(r.out.substr(0, c.lines.size()), c.lines) << c.level;
        EXPECT_NE(r.out.find(" -> ", c.lines.size()), std::string::npos) << c.level << ": the summary follows";
        EXPECT_EQ(r.out.find("three.ini"), std::string::npos) << c.level << ": no later file";
        EXPECT_FALSE(exists(target / "two.ini")) << c.level;
        EXPECT_FALSE(exists(target / "three.ini")) << c.level;
        if (c.level == "-0") {
            // one.ini was complete before the cut, so it is kept although the run fails. Only the
            // file being written when the data ran out is removed.
            EXPECT_EQ(readFile(target / "one.ini"), std::string(3000, 'a'));
        } else {
            EXPECT_FALSE(exists(target / "one.ini"));
        }
    }
}

TEST(Extraction, FatalErrorWhileExtractingLeavesNoPartialFile) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the sanitizers need descriptors of their own at exit";
#else
    ScratchDirectory source;
    writeFile(source / "story.txt", "Once upon a time there was a story that was told again and again.\n");
    RunResult r = runZerva(source.path(), {"-0", "a.zrv", "story.txt"});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string archive = readFile(source / "a.zrv");
    // The byte after 0x1A is the first file's type, and 4 is the text transform. Only with that
    // type does decoding need the temporary file that is made to fail below.
    if (archive[archive.find('\x1a') + 1] != 4) GTEST_SKIP() << "not stored with the text transform";

    // Descriptors 0 to 2, the archive and the new file: the text decoder's
    // temporary copy of its stream gets none.
    ScratchDirectory target;
    writeFile(target / "a.zrv", archive);
    RunOptions options;
    // A limit of 5 allows descriptors 0 to 4: the three standard ones, 3 for the archive and 4 for
    // story.txt. The next open fails after story.txt has been created, which is why its absence at
    // the end shows that it was removed.
    options.openFileLimit = 5;
    r = runZerva(target.path(), {"a.zrv"}, options);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, scratchFilePlace() + ": Too many open files\n");
    EXPECT_FALSE(exists(target / "story.txt"));
#endif
}

TEST(Extraction, LevelZeroSummaryCountsArchiveAndFileBytes) {
    ScratchDirectory dir;
    // The 23 in the summary is the whole archive: 10 bytes for "zerva -0" with CR LF, 12 for the
    // line of neg.ini with its CR LF, and 1 for the 0x1A.
    writeFile(dir / "a.zrv", "zerva -0\r\n-5\tneg.ini\r\n\x1a"s);
    const RunResult r = runZerva(dir.path(), {"a.zrv"});
    // The bad size is not added: no rates with a total below 1.
    EXPECT_EQ(r.out, "-5\tneg.ini: bad size\n23 -> 0; the archive carries no checksums\n");
}

TEST(Extraction, FileThatCannotBeWrittenCompletelyIsRemovedAndTheRunFails) {
    ScratchDirectory dir;
    // big.ini passes the limit of 200000 bytes part way through its 300000, so writing fails when
    // much of it is already on disk. The rest of its data must still be read past for small.ini to
    // come out right.
    writeFile(dir / "a.zrv", levelZeroArchive({{"big.ini", std::string(300000, 'b')}, {"small.ini", "small"}}));
    RunOptions options;
    options.fileSizeLimit = 200000;  // the archive itself is only read
    const RunResult r = runZerva(dir.path(), {"a.zrv"}, options);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "big.ini: File too large\n");
    const std::string lines = "300000\tbig.ini: skipped    \n5\tsmall.ini: extracted  \n";
    EXPECT_EQ(r.out.substr(0, lines.size()), lines);
    EXPECT_NE(r.out.find(" -> ", lines.size()), std::string::npos) << "the summary still follows";
    EXPECT_FALSE(exists(dir / "big.ini"));
    EXPECT_EQ(readFile(dir / "small.ini"), "small");
}

}  // namespace
}  // namespace zerva
