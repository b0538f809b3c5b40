// The checksum trailer through the program: each stored file's checksum is
// the XXH64 of its bytes, a file whose decoded bytes do not match it is
// never kept or called identical, a damaged trailer is reported once, and
// test mode (-t) and the listing (-l) say what they find.  Names ending in
// ".ini" are never transformed, so a level-0 body holds the files' bytes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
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

const std::vector<StoredFile> threeFiles = {
    {"one.ini", "the first file\n"}, {"two.ini", "the second file, a little longer\n"}, {"three.ini", "third\n"}};

// Standard output up to the summary line.
std::string fileLines(const RunResult& r) {
    const std::string out = r.out;
    const size_t summary = out.rfind('\n', out.size() - 2);
    return summary == std::string::npos ? "" : out.substr(0, summary + 1);
}

// Where a file's bytes begin in a level-0 body of files stored without a
// transform, in header order.
size_t levelZeroDataOf(const std::string& archive, const std::vector<StoredFile>& inHeaderOrder, size_t index) {
    size_t at = archive.find('\x1a') + 1;
    for (size_t i = 0; i < index; ++i) at += 1 + inHeaderOrder[i].bytes.size();
    return at + 1;
}

TEST(Integrity, TrailerHoldsTheXxhsumOfEveryFile) {
    ScratchDirectory dir;
    const std::string text = "A file whose checksum another program computes.\n";
    writeFile(dir / "f.txt", text);
    writeFile(dir / "g.ini", "");
    const RunResult r = runZerva(dir.path(), {"-1", "a.zrv", "f.txt", "g.ini"});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string archive = readFile(dir / "a.zrv");
    expectValidTrailer(archive, [&](const std::string& name) { return readFile(dir / name); });

    // XXH64 of the empty input, and of the text by the xxhsum tool.
    EXPECT_EQ(xxh64(""), 0xEF46DB3751D8E999ull);
    std::FILE* tool = popen(("xxhsum -H1 '" + dir / "f.txt" + "' 2>/dev/null").c_str(), "r");
    char line[256] = "";
    const bool got = tool && std::fgets(line, sizeof line, tool);
    if (tool) pclose(tool);
    if (!got || std::string(line).size() < 16) GTEST_SKIP() << "xxhsum (Debian package xxhash) is not installed";
    const uint64_t fromTool = std::stoull(std::string(line, 16), nullptr, 16);
    const size_t start = archive.size() - trailerLength(archive);
    const size_t textIndex = archive.find("\tf.txt") < archive.find("\tg.ini") ? 0 : 1;
    EXPECT_EQ(littleEndianAt(archive, start + 7 + 8 * textIndex, 8), fromTool);
}

TEST(Integrity, FileWhoseBytesDoNotMatchItsChecksumIsNeverKeptOrIdentical) {
    std::string archive = makeArchive("-0", threeFiles);
    const size_t two = levelZeroDataOf(archive, threeFiles, 1);
    ASSERT_EQ(archive.substr(two, 10), "the second");
    archive[two + 4] = 'S';  // the archive now says "the Second file"
    std::string damagedTwo = threeFiles[1].bytes;
    damagedTwo[4] = 'S';

    struct Case {
        const char* what;
        std::string existingTwo;  // none when empty
        std::string line;
    };
    const Case cases[] = {
        {"extracting", "", "33\ttwo.ini: checksum mismatch\n"},
        {"comparing with the damaged bytes", damagedTwo, "33\ttwo.ini: checksum mismatch\n"},
        {"comparing with the file", threeFiles[1].bytes,
         "33\ttwo.ini: differ at 4: file=115 archive=83, checksum mismatch\n"},
    };
    for (const Case& c : cases) {
        ScratchDirectory dir;
        writeFile(dir / "a.zrv", archive);
        if (!c.existingTwo.empty()) writeFile(dir / "two.ini", c.existingTwo);
        const RunResult r = runZerva(dir.path(), {"a.zrv"});
        EXPECT_EQ(r.status, 1) << c.what;
        EXPECT_EQ(r.err, failuresOnLines(r.out)) << c.what;
        EXPECT_EQ(fileLines(r), "15\tone.ini: extracted  \n" + c.line + "6\tthree.ini: extracted  \n") << c.what;
        EXPECT_EQ(readFile(dir / "one.ini"), threeFiles[0].bytes) << c.what;
        EXPECT_EQ(readFile(dir / "three.ini"), threeFiles[2].bytes) << c.what;
        if (c.existingTwo.empty())
            EXPECT_FALSE(exists(dir / "two.ini")) << c.what << ": the damaged file was kept";
        else
            EXPECT_EQ(readFile(dir / "two.ini"), c.existingTwo) << c.what << ": the existing file was changed";
    }
}

// A damaged trailer is said once, and each file is checked against its
// own checksum: one that matches is kept, one that does not is not;
// when the trailer counts other files than the header lists, none is kept
// (which name is whose is not known).
TEST(Integrity, DamagedTrailerIsReportedOnceAndEachFileIsCheckedAgainstItsOwnChecksum) {
    // A kept file's name is vouched for by no checksum, which its line says.
    const std::string keptName = "extracted, but the header or trailer is damaged: its name is not checked";
    const std::string archive = makeArchive("-0", threeFiles);
    const size_t trailer = archive.size() - trailerLength(archive);
    std::string flippedChecksum = archive;
    flippedChecksum[trailer + 7 + 8] ^= 0x01;  // the second file's checksum
    // A trailer that counts one file fewer than the header lists, whole
    // and with a final checksum that matches it.
    const std::string headerAndBody = archive.substr(0, trailer);
    const std::string countsTwo = withTrailer(headerAndBody, {threeFiles[0].bytes, threeFiles[1].bytes});
    std::string flippedFinal = archive;
    flippedFinal[archive.size() - 1] = char(flippedFinal[archive.size() - 1] ^ 0x80);
    struct Case {
        const char* what;
        std::string archive;
        std::string lines;
        std::string failed;  // on standard error after the damage
        std::vector<std::string> kept;
    };
    const Case cases[] = {
        {"a file's checksum flipped",
         flippedChecksum,
         "15\tone.ini: " + keptName + "\n33\ttwo.ini: checksum mismatch\n6\tthree.ini: " + keptName + "\n",
         "two.ini: checksum mismatch\n",
         {"one.ini", "three.ini"}},
        {"one file fewer in the trailer",
         countsTwo,
         "15\tone.ini: header does not fit the trailer, not kept\n33\ttwo.ini: header does not fit the trailer, "
         "not kept\n6\tthree.ini: header does not fit the trailer, not kept\n",
         "one.ini: header does not fit the trailer, not kept\ntwo.ini: header does not fit the trailer, not kept\n"
         "three.ini: header does not fit the trailer, not kept\n",
         {}},
        {"final checksum flipped",
         flippedFinal,
         "15\tone.ini: " + keptName + "\n33\ttwo.ini: " + keptName + "\n6\tthree.ini: " + keptName + "\n",
         "",
         {"one.ini", "three.ini", "two.ini"}},
    };
    for (const Case& c : cases) {
        ScratchDirectory dir;
        writeFile(dir / "a.zrv", c.archive);
        const RunResult r = runZerva(dir.path(), {"a.zrv"});
        EXPECT_EQ(r.status, 1) << c.what;
        EXPECT_EQ(r.err, "Archive a.zrv: header or trailer damaged\n" + c.failed) << c.what;
        EXPECT_EQ(fileLines(r), c.lines) << c.what;
        std::vector<std::string> kept = c.kept;
        kept.push_back("a.zrv");
        std::sort(kept.begin(), kept.end());
        EXPECT_EQ(entriesOf(dir.path()), kept) << c.what;
        for (const StoredFile& f : threeFiles) {
            if (exists(dir / f.name)) {
                EXPECT_EQ(readFile(dir / f.name), f.bytes) << c.what;
            }
        }
        // Testing, from the file or a pipe, says of each file what
        // extracting it says, in its own words.
        std::string tested = c.lines;
        for (size_t at; (at = tested.find(keptName)) != std::string::npos;)
            tested.replace(at, keptName.size(), "ok, but the header or trailer is damaged: its name is not checked");
        for (size_t at; (at = tested.find(", not kept")) != std::string::npos;) tested.erase(at, 10);
        RunOptions fromPipe;
        fromPipe.input = c.archive;
        for (const RunResult& t : {runZerva(dir.path(), {"-t", "a.zrv"}), runZerva(dir.path(), {"-t", "-"}, fromPipe)}) {
            EXPECT_EQ(t.status, 1) << c.what;
            EXPECT_EQ(fileLines(t), tested) << c.what;
        }
    }
}

TEST(Integrity, TestModeChecksEveryFileAndWritesNothing) {
    const std::string good = makeArchive("-1", threeFiles);
    const std::string level0 = makeArchive("-0", threeFiles);
    std::string damagedBody = level0;
    damagedBody[levelZeroDataOf(level0, threeFiles, 2)] ^= 0x20;
    struct Case {
        const char* what;
        std::string archive;
        int status;
        std::string lines;
        std::string err;
        bool plain;  // the summary says that the archive carries no checksums
    };
    const std::string allOk = "15\tone.ini: ok\n33\ttwo.ini: ok\n6\tthree.ini: ok\n";
    const Case cases[] = {
        {"good", good, 0, allOk, "", false},
        {"damaged body", damagedBody, 1, "15\tone.ini: ok\n33\ttwo.ini: ok\n6\tthree.ini: checksum mismatch\n", "",
         false},
        // Without the trailer the body's last bytes cannot be told from a
        // cut within them, so the file decoded from them is not vouched for.
        {"trailer cut off", good.substr(0, bodyEnd(good)), 1,
         "15\tone.ini: not checked\n33\ttwo.ini: not checked\n6\tthree.ini: archive is truncated\n",
         missingTrailerMessage, false},
        {"cut in the body", level0.substr(0, levelZeroDataOf(level0, threeFiles, 1) + 5), 1,
         "15\tone.ini: not checked\n33\ttwo.ini: archive is truncated\n", missingTrailerMessage, false},
        {"plain format", asPlainArchive(good), 0,
         "15\tone.ini: ok, not checked\n33\ttwo.ini: ok, not checked\n6\tthree.ini: ok, not checked\n", "", true},
        {"plain format, cut", asPlainArchive(level0).substr(0, levelZeroDataOf(level0, threeFiles, 2) + 2), 1,
         "15\tone.ini: ok, not checked\n33\ttwo.ini: ok, not checked\n6\tthree.ini: archive is truncated\n", "", true},
    };
    for (const Case& c : cases) {
        for (const char* option : {"-t", "--test"}) {
            ScratchDirectory dir;
            writeFile(dir / "a.zrv", c.archive);
            const RunResult r = runZerva(dir.path(), {option, "a.zrv"});
            EXPECT_EQ(r.status, c.status) << c.what;
            EXPECT_EQ(fileLines(r), c.lines) << c.what;
            EXPECT_EQ(r.err, c.err + failuresOnLines(r.out)) << c.what;
            const std::string summary = r.out.substr(fileLines(r).size());
            EXPECT_EQ(summary.find(" -> "), summary.find_first_of(" ")) << c.what << ": " << summary;
            EXPECT_EQ(summary.find("; the archive carries no checksums\n") != std::string::npos, c.plain) << c.what;
            EXPECT_EQ(entriesOf(dir.path()), std::vector<std::string>{"a.zrv"}) << c.what;
        }
    }
}

TEST(Integrity, ListingShowsLevelChecksumsAndFilesWithoutDecoding) {
    // Made up, with the same metadata for every file; a whole trailer of
    // the second kind lists them in the form of ls -l, by name.
    const std::string good = checkedLevelZeroArchive(threeFiles);
    const std::string files = "        15  one.ini\n        33  two.ini\n         6  three.ini\n3 files, 54 bytes\n";
    const std::string longFiles = madeUpListingPrefix + "        15  one.ini\n" + madeUpListingPrefix +
                                  "         6  three.ini\n" + madeUpListingPrefix +
                                  "        33  two.ini\n3 files, 54 bytes, 0 directories, 0 links\n";
    std::string damagedBody = good;
    damagedBody[levelZeroDataOf(good, threeFiles, 0)] ^= 1;  // not looked at
    std::string damagedChecksum = good;
    damagedChecksum[good.size() - 1] ^= 1;  // the final checksum
    std::string damagedCount = good;
    damagedCount[good.size() - 12] ^= 1;  // the trailer is still found where the header's count places it
    struct Case {
        const char* what;
        std::string archive;
        int status;
        std::string out;
        std::string err;
    };
    const Case cases[] = {
        {"good", good, 0, "a.zrv: level 0, checksums for every file\n" + longFiles, ""},
        {"damaged body", damagedBody, 0, "a.zrv: level 0, checksums for every file\n" + longFiles, ""},
        {"plain format", asPlainArchive(good), 0, "a.zrv: level 0, no checksums\n" + files, ""},
        {"trailer cut", good.substr(0, good.size() - 1), 1, "a.zrv: level 0, checksum trailer missing\n" + files,
         "Archive a.zrv is truncated or its end is damaged (no checksum trailer)\n"},
        {"damaged checksums", damagedChecksum, 1, "a.zrv: level 0, header or trailer damaged\n" + files,
         "Archive a.zrv: header or trailer damaged\n"},
        {"damaged count", damagedCount, 1, "a.zrv: level 0, header or trailer damaged\n" + files,
         "Archive a.zrv: header or trailer damaged\n"},
        {"bad size ends the list", "zerva -3\r\n-1\tx\r\n\x1a", 1, "a.zrv: level 3, no checksums\n0 files, 0 bytes\n",
         "a.zrv: bad size for x\n"},
        {"line longer than 511 bytes ends the list",
         "zerva -0\r\n1\ta\r\n1\t" + std::string(600, 'n') + "\r\n\x1a\0a\0b", 1,
         "a.zrv: level 0, no checksums\n         1  a\n1 file, 1 byte\n",
         "a.zrv: bad header line (longer than 511 bytes)\n"},
        {"name with control bytes", "zerva -0\r\n1\tbell\a\x1b[2J\r\n\x1a\0x", 0,
         "a.zrv: level 0, no checksums\n         1  bell\\x07\\x1b[2J\n1 file, 1 byte\n", ""},
        {"not an archive", "hello\n", 1, "", "a.zrv: not a zerva file\n"},
        {"no end byte", "zerva -c0\r\n3\tx\r\n", 1, "", "Archive a.zrv is incomplete\n"},
    };
    for (const Case& c : cases) {
        for (const char* option : {"-l", "--list"}) {
            ScratchDirectory dir;
            writeFile(dir / "a.zrv", c.archive);
            const RunResult r = runZerva(dir.path(), {option, "a.zrv"});
            EXPECT_EQ(r.status, c.status) << c.what;
            EXPECT_EQ(r.out, c.out) << c.what;
            EXPECT_EQ(r.err, c.err) << c.what;
            EXPECT_EQ(readFile(dir / "a.zrv"), c.archive) << c.what;
            EXPECT_EQ(entriesOf(dir.path()), std::vector<std::string>{"a.zrv"}) << c.what;
        }
    }
}

TEST(Integrity, TestingOrListingAnArchiveThatIsNotThereCreatesNothing) {
    for (const char* option : {"-t", "-l"}) {
        ScratchDirectory dir;
        writeFile(dir / "f.ini", "f");
        const RunResult r = runZerva(dir.path(), {option, "a.zrv", "f.ini"});
        EXPECT_EQ(r.status, 1) << option;
        EXPECT_EQ(r.err, "a.zrv: No such file or directory\n") << option;
        EXPECT_FALSE(exists(dir / "a.zrv")) << option;
    }
}

// Damage of every kind to a small archive at levels 0, 1 and 4: single-bit
// flips in the header, the body and the trailer, and cuts to shorter
// lengths.  Whenever a run ends with status 0, every file came out (or was
// found identical) exactly.  The suite tries a sample of positions;
// ZERVA_EXHAUSTIVE_DAMAGE=1 tries every position and every length and
// prints the counts.
struct DamageCounts {
    int runs = 0, succeeded = 0;
};

const std::vector<StoredFile> damageFiles = {{"a.txt", wordText(400, 99)},
                                             {"b.bin", std::string("\x01\x02\xff\x00\x7f", 5) + wordText(150, 99)},
                                             {"c.ini", "short\n"}};

// Extracts (or, with `compare`, compares against the original files) and
// checks that status 0 means every file is exact; counts the run.  With
// `eachLine`, also that every file whose line says "extracted" is exact,
// whatever the status (an archive cut anywhere, its trailer gone with it).
void expectNoDamageReportedAsGood(const std::string& archive, bool compare, const std::string& what,
                                  DamageCounts& counts, bool eachLine = false) {
    ScratchDirectory dir;
    writeFile(dir / "a.zrv", archive);
    if (compare)
        for (const StoredFile& f : damageFiles) writeFile(dir / f.name, f.bytes);
    const RunResult r = runZerva(dir.path(), {"a.zrv"});
    ++counts.runs;
    ASSERT_TRUE(r.status == 0 || r.status == 1) << what << ": status " << r.status;
    for (const StoredFile& f : damageFiles) {
        if (!eachLine || r.out.find("\t" + f.name + ": extracted") == std::string::npos) continue;
        EXPECT_TRUE(readFile(dir / f.name) == f.bytes) << what << ": " << f.name << " is said extracted but wrong\n"
                                                       << r.out;
    }
    if (r.status != 0) return;
    ++counts.succeeded;
    for (const StoredFile& f : damageFiles) {
        EXPECT_TRUE(readFile(dir / f.name) == f.bytes) << what << ": " << f.name << " is wrong with status 0\n"
                                                       << r.out;
    }
    EXPECT_EQ(entriesOf(dir.path()).size(), damageFiles.size() + 1) << what << ": " << r.out;
}

TEST(Integrity, NoDamagedFileIsReportedAsGoodWithStatusZero) {
    const bool exhaustive = std::getenv("ZERVA_EXHAUSTIVE_DAMAGE") != nullptr;
    for (const std::string level : {"-0", "-1", "-4"}) {
        const std::string archive = makeArchive(level, damageFiles);
        const size_t body = archive.find('\x1a') + 1, end = bodyEnd(archive), size = archive.size();
        const size_t step = exhaustive ? 1 : size / 12;
        DamageCounts header, inBody, trailer, cuts, compared;
        std::vector<size_t> positions;
        for (size_t p = 0; p < size; p += step) positions.push_back(p);
        if (!exhaustive) positions.insert(positions.end(), {7, body - 1, body, end - 1, end, size - 12, size - 1});
        for (size_t p : positions) {
            std::string damaged = archive;
            damaged[p] = char(damaged[p] ^ (1 << (p % 8)));
            const std::string what = level + ", bit " + std::to_string(p % 8) + " of byte " + std::to_string(p);
            DamageCounts& counts = p < body ? header : p < end ? inBody : trailer;
            expectNoDamageReportedAsGood(damaged, false, what, counts);
            expectNoDamageReportedAsGood(damaged, true, what + ", comparing", compared);
        }
        std::vector<size_t> lengths;
        for (size_t n = 0; n < size; n += step) lengths.push_back(n);
        if (!exhaustive) lengths.insert(lengths.end(), {body, end - 3, end - 2, end - 1, end, end + 3, size - 1});
        for (size_t n : lengths)
            expectNoDamageReportedAsGood(archive.substr(0, n), false, level + ", cut to " + std::to_string(n), cuts,
                                         true);
        if (exhaustive) {
            std::printf("level %s, %zu bytes (header %zu, body %zu, trailer %zu):\n", level.c_str() + 1, size, body,
                        end - body, size - end);
            const std::pair<const char*, const DamageCounts*> rows[] = {{"flips in the header", &header},
                                                                        {"flips in the body", &inBody},
                                                                        {"flips in the trailer", &trailer},
                                                                        {"flips, comparing", &compared},
                                                                        {"cuts", &cuts}};
            for (const auto& [name, c] : rows)
                std::printf("  %-22s %5d runs, %5d with status 0 (all exact)\n", name, c->runs, c->succeeded);
        }
    }
}

}  // namespace
}  // namespace zerva
