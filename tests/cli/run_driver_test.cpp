// The coding pass on hand-made archives, for the paths that a whole run can
// only reach through a race: a listed file that disappears between the
// header and the coding pass.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "archive/archive_reader.h"
#include "predict/coding_state.h"

namespace zerva {
namespace {

TEST(CodingPass, ListedFileMissingDuringCodingEndsThePassAndKeepsTheArchive) {
    char directory[] = "/tmp/zerva-run-XXXXXX";
    ASSERT_NE(mkdtemp(directory), nullptr);
    const std::string archiveName = std::string(directory) + "/a.zrv";
    const std::string missing = std::string(directory) + "/gone.ini";
    const std::string header = "zerva -0\r\n5\t" + missing + "\r\n\x1a";
    std::FILE* archive = std::fopen(archiveName.c_str(), "w+b");
    std::fputs(header.c_str(), archive);
    std::rewind(archive);

    testing::internal::CaptureStdout();
    const Expected<int> status = runCodingPass(archiveName.c_str(), archive, CoderMode::compress, {});
    testing::internal::GetCapturedStdout();
    ASSERT_FALSE(status.ok());
    EXPECT_EQ(status.failure().message, missing + ": No such file or directory\n");
    EXPECT_EQ(status.failure().status, 1);

    // The archive stays as it was: header only, incomplete.
    std::FILE* kept = std::fopen(archiveName.c_str(), "rb");
    ASSERT_NE(kept, nullptr);
    char buffer[256];
    const size_t n = std::fread(buffer, 1, sizeof buffer, kept);
    std::fclose(kept);
    EXPECT_EQ(std::string(buffer, n), header);
    unlink(archiveName.c_str());
    rmdir(directory);
}

}  // namespace
}  // namespace zerva
