// Text files through the program: real texts are stored with the text
// transform and extract exactly at levels 0, 1 and 4; a stored text stream
// that cannot be restored is reported as such, its partial output removed,
// and the run goes on with the later files and ends with status 1.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "archive_trailer_check.h"
#include "program_runner.h"

namespace {

namespace fs = std::filesystem;
using namespace zerva::programtest;

// Runs the program in `dir` with `args`; what it wrote to standard output,
// then what it wrote to standard error.
RunResult runAndCollect(const std::string& dir, const std::vector<std::string>& args) {
    RunResult r = runZerva(dir, args);
    r.out += r.err;
    return r;
}

size_t countOf(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

// The start of a corpus file, cut after a line end near `bytes` (0: whole).
std::string corpusPart(const std::string& name, size_t bytes) {
    std::string all = readFile(fs::path(ZERVA_CORPUS_DIR) / name);
    if (bytes == 0 || all.size() <= bytes) return all;
    size_t cut = all.find('\n', bytes);
    return all.substr(0, cut == std::string::npos ? all.size() : cut + 1);
}

// The corpus files that the text transform shortens (Japanese text, whose
// high bytes it would all escape, is stored without it).
const std::vector<std::string> textFiles = {
    "text-kjv.txt",
    "text-devils-dictionary.txt",
    "text-debian-faq.txt",
    "mail-spamassassin-1.mbox",
    "html-bashref.html",
    "xml-libxml2-api.xml",
    "src-libstdcxx-bits.txt",
    "src-sqlite3-pager-btree.c",
    "utf8-fr-debian-reference.txt",
};

// The name a corpus file is archived under: ".c" is an extension that is
// never examined, so the C source goes in as ".c.txt" to be transformed.
std::string storedName(size_t i) {
    const std::string& name = textFiles[i];
    return name.size() > 2 && name.compare(name.size() - 2, 2, ".c") == 0 ? name + ".txt" : name;
}

struct LevelCase {
    int level;
    size_t partBytes;  // 0: whole files
    size_t fileCount;
};

class WrtProgramRoundTrip : public ::testing::TestWithParam<LevelCase> {};

// Every file is stored as text (the read-back check passed) and comes back
// exactly.  Level 0 takes whole files; the modelling levels take the first
// kilobytes of each, so that the suite stays fast.
TEST_P(WrtProgramRoundTrip, CorpusTextsAreStoredAsTextAndExtractExactly) {
    if (!fs::exists(fs::path(ZERVA_CORPUS_DIR) / textFiles[0]))
        GTEST_SKIP() << "corpus file " << textFiles[0] << " not found in " << ZERVA_CORPUS_DIR;
    const LevelCase c = GetParam();
    ScratchDirectory in, out;
    std::vector<std::string> args{"-" + std::to_string(c.level), "a.zrv"};
    std::vector<std::string> contents;
    for (size_t i = 0; i < c.fileCount; ++i) {
        contents.push_back(corpusPart(textFiles[i], c.partBytes));
        writeFile(in / storedName(i), contents.back());
        args.push_back(storedName(i));
    }
    RunResult made = runAndCollect(in.path(), args);
    ASSERT_EQ(made.status, 0) << made.out;
    EXPECT_EQ(countOf(made.out, "(text)"), c.fileCount) << made.out;
    EXPECT_EQ(countOf(made.out, "skipping"), 0u) << made.out;
    expectValidTrailer(readFile(in / "a.zrv"), [&](const std::string& name) { return readFile(in / name); });

    writeFile(out / "a.zrv", readFile(in / "a.zrv"));
    RunResult extracted = runAndCollect(out.path(), {"a.zrv"});
    ASSERT_EQ(extracted.status, 0) << extracted.out;
    EXPECT_EQ(countOf(extracted.out, "extracted"), c.fileCount) << extracted.out;
    for (size_t i = 0; i < c.fileCount; ++i)
        EXPECT_TRUE(readFile(out / storedName(i)) == contents[i]) << textFiles[i] << " differs";
}

INSTANTIATE_TEST_SUITE_P(Levels, WrtProgramRoundTrip,
                         ::testing::Values(LevelCase{0, 0, 9}, LevelCase{1, 16384, 9}, LevelCase{4, 16384, 3}),
                         [](const ::testing::TestParamInfo<LevelCase>& test) {
                             return "Level" + std::to_string(test.param.level);
                         });

// Offset of the main tag "1" of the first text stream in a level-0 archive:
// FilterType 4, length, flag bytes, charset 0, no short tag, tag length 1.
size_t builtinTagOffset(const std::string& archive) {
    for (size_t p = 11; p < archive.size(); ++p) {
        if (archive.compare(p - 3, 4,
                            std::string("\0\0\x01"
                                        "1",
                                        4)) == 0 &&
            archive[p - 10] == 4 && (archive[p - 5] == 0x5B || archive[p - 5] == 0x4B))
            return p;
    }
    return std::string::npos;
}

TEST(WrtProgramDamage, TextThatCannotBeRestoredIsNotReportedAsExtracted) {
    const std::string text =
        "The first file is plain English text, and the transform codes its words with the built-in "
        "dictionary; when the stored stream is damaged it cannot be restored.\n";
    struct Case {
        const char* what;
        int patchOffset;  // from the main tag byte
        std::string patch;
        const char* message;
        size_t unrestored;  // files reported as not restored
    };
    const Case cases[] = {
        {"unknown dictionary tag", 0, "9", "Can't open dictionary ", 1},
        // A two-byte lead followed by a space: a bad word code.  The second
        // text file's stream is intact and comes out whole.
        {"bad word code", 1, "\xD0 ", "File is corrupted!", 1},
    };
    for (const Case& c : cases) {
        ScratchDirectory in, out;
        writeFile(in / "first.txt", text);
        writeFile(in / "second.txt", text + text);
        writeFile(in / "third.ini", text + "[ini]\n");  // excluded extension: stored as it is
        RunResult made = runAndCollect(in.path(), {"-0", "a.zrv", "first.txt", "second.txt", "third.ini"});
        ASSERT_EQ(made.status, 0) << made.out;
        std::string archive = readFile(in / "a.zrv");
        size_t tag = builtinTagOffset(archive);
        ASSERT_NE(tag, std::string::npos);
        archive.replace(tag + c.patchOffset, c.patch.size(), c.patch);
        writeFile(out / "a.zrv", archive);

        RunResult extracted = runAndCollect(out.path(), {"a.zrv"});
        EXPECT_EQ(extracted.status, 1) << c.what << "\n" << extracted.out;
        EXPECT_NE(extracted.out.find(c.message), std::string::npos) << c.what << "\n" << extracted.out;
        // Each on its line and on standard error.
        EXPECT_EQ(countOf(extracted.out, "cannot be restored"), 2 * c.unrestored) << c.what << "\n" << extracted.out;
        EXPECT_FALSE(fs::exists(out / "first.txt")) << c.what;
        EXPECT_EQ(readFile(out / "second.txt"), text + text) << c.what;
        EXPECT_EQ(readFile(out / "third.ini"), text + "[ini]\n") << c.what;
    }
}

}  // namespace
