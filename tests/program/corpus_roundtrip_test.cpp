// Round trips of real files through the whole program: every corpus file in
// one level-0 archive (names on the command line, and again from standard
// input), extracted in a fresh directory and compared where they exist;
// and small slices of them at modelling levels.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "archive_trailer_check.h"
#include "program_runner.h"

namespace zerva {
namespace {

using namespace programtest;

std::vector<std::string> corpusFiles() {
    std::vector<std::string> names;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(ZERVA_CORPUS_DIR, error))
        if (entry.is_regular_file()) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

size_t countOf(const std::string& text, const std::string& piece) {
    size_t count = 0;
    for (size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1)) ++count;
    return count;
}

// Extracts `archive` in a fresh directory that has an empty corpus/ folder
// and checks every file against the original.
void expectExtractsExactly(const std::string& archive, const std::vector<std::string>& names) {
    ScratchDirectory target;
    ASSERT_EQ(mkdir((target / "corpus").c_str(), 0755), 0);
    const RunResult r = runZerva(target.path(), {archive});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    for (const std::string& name : names) {
        EXPECT_TRUE(readFile(target / ("corpus/" + name)) == readFile(std::string(ZERVA_CORPUS_DIR) + "/" + name))
            << name << " differs after extraction";
    }
}

TEST(CorpusRoundTrip, EveryFileAtLevelZero) {
    const std::vector<std::string> names = corpusFiles();
    if (names.empty()) GTEST_SKIP() << "no corpus at " << ZERVA_CORPUS_DIR;
    ScratchDirectory source;
    ASSERT_EQ(symlink(ZERVA_CORPUS_DIR, (source / "corpus").c_str()), 0);

    // Names on the command line; the first one twice, which is stored once.
    std::vector<std::string> args = {"-0", "listed.zrv"};
    for (const std::string& name : names) args.push_back("corpus/" + name);
    args.push_back("corpus/" + names[0]);
    RunResult r = runZerva(source.path(), args);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(countOf(readFile(source / "listed.zrv").substr(0, 4096), "\tcorpus/" + names[0] + "\r\n"), 1u);

    // The same names from standard input.
    RunOptions options;
    for (const std::string& name : names) options.input += "corpus/" + name + "\n";
    options.input += "\n";
    r = runZerva(source.path(), {"-0", "piped.zrv"}, options);
    ASSERT_EQ(r.status, 0) << r.err;
    for (const char* archive : {"listed.zrv", "piped.zrv"})
        expectValidTrailer(readFile(source / archive),
                           [&](const std::string& name) { return readFile(source / name); });

    expectExtractsExactly(source / "listed.zrv", names);
    expectExtractsExactly(source / "piped.zrv", names);

    // Where the files exist, the archive compares them.
    r = runZerva(source.path(), {"listed.zrv"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(countOf(r.out, ": identical  \n"), names.size()) << r.out;
}

TEST(CorpusRoundTrip, SlicesAtModellingLevels) {
    const std::vector<std::string> names = corpusFiles();
    if (names.empty()) GTEST_SKIP() << "no corpus at " << ZERVA_CORPUS_DIR;
    // Small pieces: text, an executable (its "MZ" start kept), other binary.
    struct Slice {
        const char* from;
        const char* as;
        size_t size;
    };
    const Slice slices[] = {
        {"text-kjv.txt", "kjv.txt", 12000},
        {"exe-7za.exe", "7za.exe", 12000},
        {"bin-tar.elf", "tar.elf", 6000},
        {"xml-libxml2-api.xml", "api.xml", 6000},
    };
    for (const char* level : {"-1", "-2"}) {
        ScratchDirectory source;
        std::vector<std::string> args = {level, "s.zrv"};
        for (const Slice& s : slices) {
            writeFile(source / s.as, readFile(std::string(ZERVA_CORPUS_DIR) + "/" + s.from).substr(0, s.size));
            args.push_back(s.as);
        }
        RunResult r = runZerva(source.path(), args);
        ASSERT_EQ(r.status, 0) << level << r.err;
        EXPECT_EQ(readFile(source / "s.zrv").substr(0, 11), std::string("zerva -c") + (level + 1) + "\r\n");
        // The archive is a function of the files alone: a second run makes the same bytes.
        args[1] = "again.zrv";
        r = runZerva(source.path(), args);
        ASSERT_EQ(r.status, 0) << level << r.err;
        EXPECT_TRUE(readFile(source / "again.zrv") == readFile(source / "s.zrv")) << level;
        expectValidTrailer(readFile(source / "s.zrv"),
                           [&](const std::string& name) { return readFile(source / name); });

        ScratchDirectory target;
        ASSERT_EQ(symlink((source / "s.zrv").c_str(), (target / "s.zrv").c_str()), 0);
        r = runZerva(target.path(), {"s.zrv"});
        EXPECT_EQ(r.status, 0) << level << r.err;
        for (const Slice& s : slices)
            EXPECT_TRUE(readFile(target / s.as) == readFile(source / s.as)) << level << " " << s.as;
    }
}

}  // namespace
}  // namespace zerva
