// The platform layer: wildcard matching and directory listings (their order
// numbers the dictionaries), the program's directory, temporary files and
// zero-filled aligned tables.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "platform/temporary_file.h"

namespace zerva {
namespace {

TEST(Wildcard, MatchesLikeADirectoryPattern) {
    struct Case {
        const char* pattern;
        const char* name;
        bool ignoreCase;
        bool matches;
    };
    const Case cases[] = {
        {"temp_VRKT_dict*.dic", "temp_VRKT_dict1.dic", false, true},
        {"temp_VRKT_dict*.dic", "temp_VRKT_dict_sh1.dic", false, true},
        {"temp_VRKT_dict*.dic", "temp_VRKT_dict.dic", false, true},  // '*' may be empty
        {"temp_VRKT_dict*.dic", "temp_VRKT_dict1.dic.bak", false, false},
        {"temp_VRKT_dict*.dic", "TEMP_vrkt_DICT1.DIC", false, false},
        {"temp_VRKT_dict*.dic", "TEMP_vrkt_DICT1.DIC", true, true},
        {"a?c", "abc", false, true},
        {"a?c", "ac", false, false},
        {"*a*b*", "xxaxxbxx", false, true},
        {"*a*b", "xxaxxbxxc", false, false},
        {"*", "", false, true},
        {"", "", false, true},
        {"", "x", false, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(wildcardMatch(c.pattern, c.name, c.ignoreCase), c.matches) << c.pattern << " / " << c.name;
}

TEST(ListDirectory, MatchingNamesInByteOrder) {
    char pattern[] = "/tmp/zerva-platform-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::string dir = pattern;
    for (const char* name : {"d_b.dic", "d_a.dic", "D_C.DIC", "other.txt"}) std::ofstream(dir + "/" + name) << "x";
    mkdir((dir + "/d_dir.dic").c_str(), 0755);

    EXPECT_EQ(listDirectory(dir + "/", "d_*.dic", false),
              (std::vector<std::string>{"d_a.dic", "d_b.dic", "d_dir.dic"}));
    EXPECT_EQ(listDirectory(dir, "d_*.dic", true),
              (std::vector<std::string>{"D_C.DIC", "d_a.dic", "d_b.dic", "d_dir.dic"}));
    EXPECT_TRUE(listDirectory(dir + "/missing/", "*", false).empty());
    std::filesystem::remove_all(dir);
}

TEST(ProgramDirectory, IsTheDirectoryOfTheRunningProgram) {
    const std::string dir = programDirectory();
    ASSERT_FALSE(dir.empty());
    EXPECT_EQ(dir.back(), '/');
    struct stat self;
    ASSERT_EQ(stat((dir + "test_platform").c_str(), &self), 0);
}

TEST(TemporaryFile, ReadsBackWhatWasWritten) {
    std::FILE* f = openTemporaryFile();
    ASSERT_NE(f, nullptr);
    std::fputs("scratch", f);
    std::rewind(f);
    char buffer[16] = {};
    EXPECT_EQ(std::fread(buffer, 1, sizeof buffer, f), 7u);
    EXPECT_STREQ(buffer, "scratch");
    std::fclose(f);
}

TEST(AllocateTable, ZeroFilledAndAligned) {
    for (uint64_t alignment : {16u, 64u, 4096u}) {
        auto* table = static_cast<uint8_t*>(allocateTable(100000, alignment));
        EXPECT_EQ(reinterpret_cast<uintptr_t>(table) % alignment, 0u);
        bool allZero = true;
        for (int i = 0; i < 100000; ++i) allZero &= table[i] == 0;
        EXPECT_TRUE(allZero);
        freeTable(table);
    }
}

// Tables of 2 MiB and more come from their own mappings: zero-filled over
// their whole length (also when made again after one was written and
// freed), aligned as asked, and usable to the last byte.
TEST(AllocateTable, LargeTablesZeroFilledAlignedAndReusable) {
    for (uint64_t bytes : {uint64_t(2) << 20, (uint64_t(5) << 20) + 3}) {
        for (uint64_t alignment : {64u, 8192u}) {
            for (int round = 0; round < 2; ++round) {
                auto* table = static_cast<uint8_t*>(allocateTable(bytes, alignment));
                EXPECT_EQ(reinterpret_cast<uintptr_t>(table) % alignment, 0u);
                bool allZero = true;
                for (uint64_t i = 0; i < bytes; ++i) allZero &= table[i] == 0;
                EXPECT_TRUE(allZero) << bytes << " bytes, round " << round;
                std::memset(table, 0xA5, bytes);
                freeTable(table);
            }
        }
    }
}

// Memory is had by the engines of streams: an impossible size ends the
// stream, not the process, and the program ends as on any fatal error.
TEST(AllocateTableDeathTest, ImpossibleSizeFailsTheStreamOutOfMemory) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "AddressSanitizer stops at an impossible allocation by itself";
#endif
    std::string message;
    try {
        allocateTable(uint64_t(1) << 62);
    } catch (const StreamFailure& failure) {
        message = failure.message;
    }
    EXPECT_EQ(message, "Out of memory\n");
}

TEST(RunClock, CountsMillisecondsFromTheStart) {
    const RunClock clock;
    EXPECT_GE(clock.elapsedMilliseconds(), 0);
    usleep(20000);
    EXPECT_GE(clock.elapsedMilliseconds(), 20);
}

}  // namespace
}  // namespace zerva
