// The coding pass on hand-made archives, for the paths that a whole run can
// only reach through a race: a listed file that disappears between the
// header and the coding pass.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "archive/archive_reader.h"
#include "format/archive_header.h"
#include "predict/coding_state.h"

namespace zerva {
namespace {

TEST(CodingPass, ListedFileMissingDuringCodingIsStoredAsVanishedAndTheArchiveCompleted) {
    char directory[] = "/tmp/zerva-run-XXXXXX";
    ASSERT_NE(mkdtemp(directory), nullptr);
    const std::string archiveName = std::string(directory) + "/a.zrv";
    const std::string missing = std::string(directory) + "/gone.ini";
    const std::string header = "zerva -c0\r\n5\t" + missing + "\r\n\x1a";
    std::FILE* archive = std::fopen(archiveName.c_str(), "w+b");
    std::fputs(header.c_str(), archive);
    std::rewind(archive);

    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    const Expected<int> status = runCodingPass(archiveName.c_str(), archive, CoderMode::compress, {});
    testing::internal::GetCapturedStdout();
    const std::string said = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(status.ok());
    EXPECT_EQ(*status, 1);
    EXPECT_EQ(said, missing + ": vanished while it was stored (No such file or directory)\n");

    // The archive is complete: its body (five bytes of padding at level 0)
    // and its trailer follow the header.
    std::FILE* kept = std::fopen(archiveName.c_str(), "rb");
    ASSERT_NE(kept, nullptr);
    char buffer[4096];
    const size_t n = std::fread(buffer, 1, sizeof buffer, kept);
    std::fclose(kept);
    const std::string bytes(buffer, n);
    EXPECT_EQ(bytes.substr(0, header.size()), header);
    EXPECT_EQ(bytes.substr(header.size(), 6), std::string("\0\xff\xff\xff\xff\xff", 6));
    EXPECT_GT(bytes.size(), header.size() + 6);
    unlink(archiveName.c_str());
    rmdir(directory);
}

}  // namespace
}  // namespace zerva
