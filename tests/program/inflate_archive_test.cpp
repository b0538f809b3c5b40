// Archives with the inflate filter as a user makes them: files with deflate
// streams come back exactly from single-stream and segmented archives, the
// first line names the filter only when a file is chosen for it, the older
// format is written with --no-extensions and at level 0, and a damaged
// type-5 stream never gives a wrong file that counts as good.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "filters/deflate_containers.h"
#include "program/program_runner.h"

namespace zerva {
namespace {

using namespace programtest;
using namespace containers;

std::string asString(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

// Everything before the first carriage return. If there is none, find gives npos and substr
// returns the whole archive, so the comparison with an expected line fails instead of throwing.
std::string firstLineOf(const std::string& archive) { return archive.substr(0, archive.find('\r')); }

struct InputCase {
    const char* name;
    // Called in the test body, so a case's bytes are built only when that case runs. The lambdas
    // in the table capture nothing, which lets them convert to this plain function pointer; they
    // can still use text because it has static storage.
    Bytes (*make)();
    bool inflated;  // the filter's label is on its line
};

const Bytes text = sampleText(30000, 11);

// clang-format off
const InputCase inputCases[] = {
    {"page.1.gz", [] { return gzipOf(text, {9, 15, 8, DeflateStrategy::Default}); }, true},
    {"notes.zz", [] { return zlibOf(text); }, true},
    {"bundle.zip", [] { return zipOf({{"a.txt", text}, {"b.txt", sampleText(9000, 12)}}); }, true},
    {"image.png", [] { return pngOf(400, 300); }, true},
    {"manual.pdf", [] { return pdfOf(6); }, true},
    {"two.gz", [] { Bytes b = gzipOf(text); append(b, gzipOf(sampleText(8000, 13), {1, 15, 8, DeflateStrategy::Default})); return b; }, true},
    {"flushed.gz", [] { return gzipAround(text, zlibRawDeflate(text, 6, Z_FULL_FLUSH, 3000)); }, false},
    {"cut.gz", [] { Bytes b = gzipOf(text); b.resize(b.size() - 100); return b; }, false},
};
// clang-format on

class InflateArchive : public testing::TestWithParam<InputCase> {};

// Archives one generated file in one directory, then extracts and tests the archive in another
// that holds nothing else. The original is absent there, so the file read back can only have come
// from the archive.
TEST_P(InflateArchive, RoundTripsAndNamesTheFilter) {
    const InputCase& c = GetParam();
    const std::string content = asString(c.make());
    ScratchDirectory dir;
    writeFile(dir / c.name, content);
    const RunResult made = runZerva(dir.path(), {"-1", "a.zrv", c.name});
    ASSERT_EQ(made.status, 0) << made.err;
    EXPECT_EQ(made.out.find("(inflate)") != std::string::npos, c.inflated) << made.out;
    // Expected for every case, including flushed.gz and cut.gz, whose own output must lack the
    // "(inflate)" label. The first line and the label are thus checked independently.
    EXPECT_EQ(firstLineOf(readFile(dir / "a.zrv")), "zerva inflate -c1");

    ScratchDirectory elsewhere;
    writeFile(elsewhere / "a.zrv", readFile(dir / "a.zrv"));
    const RunResult extracted = runZerva(elsewhere.path(), {"a.zrv"});
    ASSERT_EQ(extracted.status, 0) << extracted.out << extracted.err;
    // Compared inside EXPECT_TRUE so that a failure does not print two binary files.
    EXPECT_TRUE(readFile(elsewhere / c.name) == content);
    const RunResult tested = runZerva(elsewhere.path(), {"-t", "a.zrv"});
    EXPECT_EQ(tested.status, 0) << tested.out;
}

INSTANTIATE_TEST_SUITE_P(Inputs, InflateArchive, testing::ValuesIn(inputCases),
                         [](const testing::TestParamInfo<InputCase>& param) {
                             // GoogleTest accepts only letters, digits and underscores here, so
                             // page.1.gz becomes page_1_gz. Names must also stay unique after the
                             // replacement: adding a page-1.gz would collide with it.
                             std::string name = param.param.name;
                             for (char& ch : name)
                                 if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                             return name;
                         });

TEST(InflateArchiveFormat, OlderFormatWithNoExtensionsAtLevelZeroAndWithoutStreams) {
    struct Case {
        std::vector<std::string> options;
        const char* file;
        std::string firstLine;
    };
    // The first two rows differ only in option order, which must not matter. The last two share a
    // level and differ only in the file, so the input alone decides whether the filter is named.
    const Case cases[] = {
        {{"--no-extensions", "-4"}, "page.1.gz", "zerva -c4"},
        {{"-4", "--no-extensions"}, "page.1.gz", "zerva -c4"},
        {{"-0"}, "page.1.gz", "zerva -c0"},
        {{"-2"}, "plain.txt", "zerva -c2"},
        {{"-2"}, "page.1.gz", "zerva inflate -c2"},
    };
    for (const Case& c : cases) {
        ScratchDirectory dir;
        // Both files exist in every case, but only c.file is passed to the program, so the unused
        // one must not influence the first line.
        writeFile(dir / "page.1.gz", asString(gzipOf(text)));
        writeFile(dir / "plain.txt", asString(text));
        std::vector<std::string> args = c.options;
        args.insert(args.end(), {"a.zrv", c.file});
        const RunResult made = runZerva(dir.path(), args);
        ASSERT_EQ(made.status, 0) << made.err;
        EXPECT_EQ(firstLineOf(readFile(dir / "a.zrv")), c.firstLine) << c.firstLine;
        // The label is expected exactly when the expected first line contains "inflate", so a new
        // row needs no separate flag.
        EXPECT_EQ(made.out.find("(inflate)") != std::string::npos, c.firstLine.find("inflate") != std::string::npos)
            << made.out;
    }
}

TEST(InflateArchiveFormat, BinBashPdfOfTheCorpusRoundTrips) {
    const std::string path = std::string(ZERVA_CORPUS_DIR) + "/bin-bash.pdf";
    if (!std::filesystem::exists(path)) GTEST_SKIP() << "no corpus at " << ZERVA_CORPUS_DIR;
    ScratchDirectory dir;
    const std::string content = readFile(path);
    writeFile(dir / "bin-bash.pdf", content);
    const RunResult made = runZerva(dir.path(), {"-1", "a.zrv", "bin-bash.pdf"});
    ASSERT_EQ(made.status, 0) << made.err;
    EXPECT_NE(made.out.find("(inflate)"), std::string::npos) << made.out;
    ScratchDirectory elsewhere;
    writeFile(elsewhere / "a.zrv", readFile(dir / "a.zrv"));
    ASSERT_EQ(runZerva(elsewhere.path(), {"a.zrv"}).status, 0);
    EXPECT_TRUE(readFile(elsewhere / "bin-bash.pdf") == content);
}

// The container and the members that hold a type-5 part name the filter;
// a member without one keeps "zerva -cN".
TEST(InflateArchiveFormat, SegmentedArchiveNamesItInTheContainerAndItsMembers) {
    ScratchDirectory dir;
    // At 1500000 bytes this file is larger than one segment of 1M, which the container's first
    // line gives as 1048576.
    const std::string big = asString(sampleText(1500000, 21));
    const std::string gz = asString(gzipOf(text));
    writeFile(dir / "big.txt", big);
    writeFile(dir / "page.1.gz", gz);
    const RunResult made = runZerva(dir.path(), {"-1", "--segment-size", "1M", "a.zrv", "big.txt", "page.1.gz"});
    ASSERT_EQ(made.status, 0) << made.err;
    const std::string archive = readFile(dir / "a.zrv");
    EXPECT_EQ(firstLineOf(archive), "zerva segments inflate -c1 2 1048576");
    // The container's own first line has "segments" after "zerva", so this text can match only
    // further on, at a member's first line.
    EXPECT_NE(archive.find("zerva inflate -c1\r\n"), std::string::npos);
    ScratchDirectory elsewhere;
    writeFile(elsewhere / "a.zrv", archive);
    const RunResult extracted = runZerva(elsewhere.path(), {"a.zrv"});
    ASSERT_EQ(extracted.status, 0) << extracted.out << extracted.err;
    EXPECT_TRUE(readFile(elsewhere / "page.1.gz") == gz);
    EXPECT_TRUE(readFile(elsewhere / "big.txt") == big);

    // Same inputs and segment size as before, written to b.zrv; only the added option can account
    // for the filter's name being gone from the container line.
    const RunResult older = runZerva(dir.path(), {"--no-extensions", "-1", "--segment-size", "1M", "b.zrv", "big.txt",
                                                  "page.1.gz"});
    ASSERT_EQ(older.status, 0) << older.err;
    EXPECT_EQ(firstLineOf(readFile(dir / "b.zrv")), "zerva segments -c1 2 1048576");
}

// Bytes changed in the body of a type-5 file: extraction and testing may
// fail, but a file they call good is the file stored.
TEST(InflateArchiveDamage, AChangedByteNeverGivesAWrongFileThatCountsAsGood) {
    ScratchDirectory dir;
    const std::string content = asString(pdfOf(3));
    writeFile(dir / "doc.pdf", content);
    ASSERT_EQ(runZerva(dir.path(), {"-1", "a.zrv", "doc.pdf"}).status, 0);
    const std::string archive = readFile(dir / "a.zrv");
    const size_t bodyStart = archive.find('\x1A') + 1;
    // The subtraction is unsigned, so the archive must hold over 100 bytes after the 0x1A byte;
    // otherwise the length wraps and the positions below fall outside the string.
    const size_t bodyLength = archive.size() - bodyStart - 100;  // the trailer's last bytes are left alone
    for (size_t step = 0; step < 12; ++step) {
        // Spreads twelve positions evenly, starting at the second body byte. With a bodyLength of
        // 1200 the offsets from bodyStart are 1, 101, 201 and so on up to 1101.
        const size_t at = bodyStart + 1 + step * (bodyLength / 12);
        std::string damaged = archive;
        // Even steps flip bit 6 and odd steps bit 0. XOR with a nonzero mask changes the byte
        // whatever its value, so no step runs on an intact archive.
        damaged[at] = char(damaged[at] ^ (step % 2 ? 0x01 : 0x40));
        ScratchDirectory work;
        writeFile(work / "a.zrv", damaged);
        const RunResult r = runZerva(work.path(), {"a.zrv"});
        // A file left on disk must be exact even if the run reported failure. With no file, the
        // status must be nonzero, so losing the file silently fails too.
        if (std::filesystem::exists(work / "doc.pdf")) {
            EXPECT_TRUE(readFile(work / "doc.pdf") == content) << "byte " << at;
        } else {
            EXPECT_NE(r.status, 0) << "byte " << at;
        }
        const RunResult tested = runZerva(work.path(), {"-t", "a.zrv"});
        // Checked in one direction only: testing may reject what extraction accepted, but not the
        // reverse. Together with the check above, a passing -t implies that extraction succeeded
        // and left the exact file.
        if (tested.status == 0) {
            EXPECT_EQ(r.status, 0) << "byte " << at << ": " << tested.out;
        }
    }
}

}  // namespace
}  // namespace zerva
