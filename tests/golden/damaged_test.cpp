// The damaged golden archives of tests/golden/damaged (made by
// tools/make_damaged_archives.py from one.ini, two.ini and three.ini): one
// for each rule of reading a header or trailer that is damaged, with what
// extracting, testing and listing each must say.  Whatever the damage, no
// file is kept that does not match its checksum, and none is called good
// without one.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "program/program_runner.h"

namespace zerva {
namespace {

using namespace programtest;

const std::string damagedDirectory = std::string(ZERVA_SOURCE_DIR) + "/tests/golden/damaged";

const std::vector<std::pair<std::string, std::string>> storedFiles = {
    {"one.ini", "the first file\n"}, {"two.ini", "the second file, a little longer\n"}, {"three.ini", "third\n"}};

// Standard output up to the summary line.
std::string fileLines(const std::string& out) {
    const size_t summary = out.rfind('\n', out.size() - 2);
    return summary == std::string::npos ? "" : out.substr(0, summary + 1);
}

const std::string damaged = "Archive a.zrv: header or trailer damaged\n";
const std::string missing =
    "Archive a.zrv is truncated or its end is damaged (no checksum trailer): files are not checked\n";
const std::string unknownKind =
    "Archive a.zrv: unknown kind of archive (first line \"zerva -x0\"), read as far as it can be\n";
// Testing: each file that cannot be vouched for fails, on standard error too.
const std::string notChecked = "one.ini: not checked\ntwo.ini: not checked\n";
// A file that matches its checksum is kept, but no checksum vouches for its name.
const std::string keptName = "extracted, but the header or trailer is damaged: its name is not checked";
const std::string allExtracted =
    "15\tone.ini: " + keptName + "\n33\ttwo.ini: " + keptName + "\n6\tthree.ini: " + keptName + "\n";
const std::string notFit = "header does not fit the trailer";
// Testing says the same of such a file.
const std::string okName = "ok, but the header or trailer is damaged: its name is not checked";
const std::string allOk = "15\tone.ini: " + okName + "\n33\ttwo.ini: " + okName + "\n6\tthree.ini: " + okName + "\n";

struct DamagedCase {
    const char* archive;  // in tests/golden/damaged, without ".zrv"
    std::string extracted;
    std::string err;  // extracting, and testing with "extracted" lines as test lines
    std::vector<std::string> kept;
    std::string tested;
    std::string testErr;
    std::string listed;  // the listing's first line
    int listStatus;
};

// clang-format off
const DamagedCase cases[] = {
    // The first line loses its "c" (or gets an unknown letter) and a body
    // byte is damaged: the trailer is found all the same and checks every file.
    {"first-line-without-c",
     "15\tone.ini: " + keptName + "\n33\ttwo.ini: checksum mismatch\n6\tthree.ini: " + keptName + "\n",
     damaged + "two.ini: checksum mismatch\n", {"one.ini", "three.ini"},
     "15\tone.ini: " + okName + "\n33\ttwo.ini: checksum mismatch\n6\tthree.ini: " + okName + "\n", damaged + "two.ini: checksum mismatch\n",
     "a.zrv: level 0, header or trailer damaged", 1},
    {"first-line-unknown",
     "15\tone.ini: " + keptName + "\n33\ttwo.ini: checksum mismatch\n6\tthree.ini: " + keptName + "\n",
     unknownKind + damaged + "two.ini: checksum mismatch\n", {"one.ini", "three.ini"},
     "15\tone.ini: " + okName + "\n33\ttwo.ini: checksum mismatch\n6\tthree.ini: " + okName + "\n",
     unknownKind + damaged + "two.ini: checksum mismatch\n", "a.zrv: level 0, header or trailer damaged", 1},
    // A failed final checksum: every file that matches its own is good.
    {"final-checksum", allExtracted, damaged, {"one.ini", "three.ini", "two.ini"}, allOk, damaged,
     "a.zrv: level 0, header or trailer damaged", 1},
    // Header sizes and names that do not fit: only what matches is kept
    // (a name's damage cannot be told from a file's, and the bytes match).
    {"size-digit",
     "15\tone.ini: " + keptName + "\n23\ttwo.ini: checksum mismatch\n6\tthree.ini: checksum mismatch\n",
     damaged + "two.ini: checksum mismatch\nthree.ini: checksum mismatch\n", {"one.ini"},
     "15\tone.ini: " + okName + "\n23\ttwo.ini: checksum mismatch\n6\tthree.ini: checksum mismatch\n",
     damaged + "two.ini: checksum mismatch\nthree.ini: checksum mismatch\n",
     "a.zrv: level 0, header or trailer damaged", 1},
    {"name-byte", "15\tone.ini: " + keptName + "\n33\ttxo.ini: " + keptName + "\n6\tthree.ini: " + keptName + "\n", damaged,
     {"one.ini", "three.ini", "txo.ini"}, "15\tone.ini: " + okName + "\n33\ttxo.ini: " + okName + "\n6\tthree.ini: " + okName + "\n", damaged,
     "a.zrv: level 0, header or trailer damaged", 1},
    // One file line more than the trailer counts: which name is whose is no
    // longer known, so no file is kept or called good, even one whose bytes
    // match the checksum of its place.
    {"line-split",
     "15\tone.ini: " + notFit + ", not kept\n33\ttwo: " + notFit + ", not kept\n0\t: skipped    \n"
     "6\tthree.ini: archive is damaged\n",
     damaged + "one.ini: " + notFit + ", not kept\ntwo: " + notFit + ", not kept\n: No such file or directory\n"
     "three.ini: archive is damaged\n", {},
     "15\tone.ini: " + notFit + "\n33\ttwo: " + notFit + "\n0\t: checksum mismatch\n6\tthree.ini: archive is damaged\n",
     damaged + "one.ini: " + notFit + "\ntwo: " + notFit + "\n: checksum mismatch\nthree.ini: archive is damaged\n",
     "a.zrv: level 0, header or trailer damaged", 1},
    // Header and trailer agree, but the body holds more than the header
    // lists (the listing decodes nothing and cannot tell).
    {"file-line-dropped-resealed", "15\tone.ini: extracted  \n33\ttwo.ini: extracted  \n", damaged,
     {"one.ini", "two.ini"}, "15\tone.ini: ok\n33\ttwo.ini: ok\n", damaged, "a.zrv: level 0, checksums for every file", 0},
    // A damaged tag, length or count: the trailer is still located, and the
    // last file's bytes are not taken from it.
    {"tag-byte-level1", allExtracted, damaged, {"one.ini", "three.ini", "two.ini"}, allOk, damaged,
     "a.zrv: level 1, header or trailer damaged", 1},
    {"tag-byte-first-kind", allExtracted, damaged, {"one.ini", "three.ini", "two.ini"}, allOk, damaged,
     "a.zrv: level 1, header or trailer damaged", 1},
    {"length-field", allExtracted, damaged, {"one.ini", "three.ini", "two.ini"}, allOk, damaged,
     "a.zrv: level 0, header or trailer damaged", 1},
    {"count-field", allExtracted, damaged, {"one.ini", "three.ini", "two.ini"}, allOk, damaged,
     "a.zrv: level 0, header or trailer damaged", 1},
    // An extra entry whose name breaks the rules, sealed: nothing of it is
    // made, and each file is checked against its own checksum.
    {"bad-entry-resealed", allExtracted, damaged, {"one.ini", "three.ini", "two.ini"}, allOk, damaged,
     "a.zrv: level 0, header or trailer damaged", 1},
    // No trailer at all: what decodes is extracted, never as checked.
    {"cut-short-level1",
     "15\tone.ini: extracted, not checked\n33\ttwo.ini: extracted, not checked\n6\tthree.ini: archive is truncated\n",
     missing + "three.ini: archive is truncated\n", {"one.ini", "two.ini"},
     "15\tone.ini: not checked\n33\ttwo.ini: not checked\n6\tthree.ini: archive is truncated\n",
     missing + notChecked + "three.ini: archive is truncated\n", "a.zrv: level 1, checksum trailer missing", 1},
    {"cut-short-level0",
     "15\tone.ini: extracted, not checked\n33\ttwo.ini: extracted, not checked\n6\tthree.ini: archive is truncated\n",
     missing + "three.ini: archive is truncated\n", {"one.ini", "two.ini"},
     "15\tone.ini: not checked\n33\ttwo.ini: not checked\n6\tthree.ini: archive is truncated\n",
     missing + notChecked + "three.ini: archive is truncated\n", "a.zrv: level 0, checksum trailer missing", 1},
    // A first line of no known form and no trailer: read, with a warning.
    {"unknown-kind-no-trailer",
     "15\tone.ini: extracted, not checked\n33\ttwo.ini: extracted, not checked\n6\tthree.ini: extracted, not checked\n",
     unknownKind, {"one.ini", "three.ini", "two.ini"},
     "15\tone.ini: not checked\n33\ttwo.ini: not checked\n6\tthree.ini: not checked\n",
     unknownKind + notChecked + "three.ini: not checked\n",
     "a.zrv: level 0, checksum trailer missing", 1},
};
// clang-format on

// The bytes a kept file must hold: those of its stored file, also under
// the names that damage to "two.ini" in the header gives it.
std::string contentOf(const std::string& name) {
    const std::string stored = name == "txo.ini" || name == "two" ? "two.ini" : name;
    for (const auto& f : storedFiles)
        if (f.first == stored) return f.second;
    return "";
}

TEST(DamagedGolden, EachRuleSaysWhatItMust) {
    for (const DamagedCase& c : cases) {
        const std::string archive = readFile(damagedDirectory + "/" + c.archive + ".zrv");
        ASSERT_FALSE(archive.empty()) << c.archive << " is missing";
        ScratchDirectory dir;
        writeFile(dir / "a.zrv", archive);
        const RunResult extracted = runZerva(dir.path(), {"a.zrv"});
        EXPECT_EQ(extracted.status, 1) << c.archive;
        EXPECT_EQ(fileLines(extracted.out), c.extracted) << c.archive;
        EXPECT_EQ(extracted.err, c.err) << c.archive;
        std::vector<std::string> kept = c.kept;
        kept.push_back("a.zrv");
        std::sort(kept.begin(), kept.end());
        EXPECT_EQ(entriesOf(dir.path()), kept) << c.archive;
        for (const std::string& name : c.kept) EXPECT_EQ(readFile(dir / name), contentOf(name)) << c.archive;

        ScratchDirectory empty;
        writeFile(empty / "a.zrv", archive);
        const RunResult tested = runZerva(empty.path(), {"-t", "a.zrv"});
        EXPECT_EQ(tested.status, 1) << c.archive;
        EXPECT_EQ(fileLines(tested.out), c.tested) << c.archive;
        EXPECT_EQ(tested.err, c.testErr) << c.archive;
        const RunResult listed = runZerva(empty.path(), {"-l", "a.zrv"});
        EXPECT_EQ(listed.status, c.listStatus) << c.archive;
        EXPECT_EQ(listed.out.substr(0, listed.out.find('\n')), c.listed) << c.archive;
        EXPECT_EQ(entriesOf(empty.path()), std::vector<std::string>{"a.zrv"}) << c.archive;
    }
}

}  // namespace
}  // namespace zerva
