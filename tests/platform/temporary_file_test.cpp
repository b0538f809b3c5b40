// Temporary files: which directory TMPDIR names, files without a name made
// there or in any directory (nothing left behind; one that may be linked
// later), the errors of a directory that cannot be used, and fresh names.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <set>
#include <string>

#include "platform/temporary_file.h"

namespace zerva {
namespace {

namespace fs = std::filesystem;

// TMPDIR set (or unset, for nullptr) while the object lives, as it was after.
class TemporaryDirectoryVariable {
public:
    explicit TemporaryDirectoryVariable(const char* value) {
        if (const char* old = std::getenv("TMPDIR")) old_ = old, hadOne_ = true;
        if (value)
            setenv("TMPDIR", value, 1);
        else
            unsetenv("TMPDIR");
    }
    ~TemporaryDirectoryVariable() {
        if (hadOne_)
            setenv("TMPDIR", old_.c_str(), 1);
        else
            unsetenv("TMPDIR");
    }
    TemporaryDirectoryVariable(const TemporaryDirectoryVariable&) = delete;
    TemporaryDirectoryVariable& operator=(const TemporaryDirectoryVariable&) = delete;

private:
    std::string old_;
    bool hadOne_ = false;
};

// An empty directory of its own, removed with what it holds at the end.
class EmptyDirectory {
public:
    EmptyDirectory() {
        std::string pattern = (fs::temp_directory_path() / "zerva-temporary-XXXXXX").string();
        if (mkdtemp(pattern.data())) path_ = pattern;
    }
    ~EmptyDirectory() {
        std::error_code ignored;
        if (!path_.empty()) fs::remove_all(path_, ignored);
    }
    const std::string& path() const { return path_; }
    size_t entries() const { return size_t(std::distance(fs::directory_iterator(path_), fs::directory_iterator())); }

private:
    std::string path_;
};

TEST(TemporaryDirectory, IsTmpdirWhenSetAndNotEmpty) {
    const struct {
        const char* tmpdir;  // nullptr: unset
        const char* directory;
    } cases[] = {
        {nullptr, "/tmp"},
        {"", "/tmp"},
        {"/var/spool/scratch", "/var/spool/scratch"},
        {"relative/scratch", "relative/scratch"},
    };
    for (const auto& c : cases) {
        const TemporaryDirectoryVariable variable(c.tmpdir);
        EXPECT_EQ(temporaryDirectory(), c.directory) << (c.tmpdir ? c.tmpdir : "unset");
        EXPECT_EQ(scratchFilePlace(), std::string("scratch file in ") + c.directory);
    }
}

TEST(TemporaryFile, LeavesNothingInTmpdir) {
    EmptyDirectory dir;
    ASSERT_FALSE(dir.path().empty());
    const TemporaryDirectoryVariable variable(dir.path().c_str());
    std::FILE* f = openTemporaryFile();
    ASSERT_NE(f, nullptr) << std::strerror(errno);
    EXPECT_EQ(std::fputs("in passing", f), 1);
    EXPECT_EQ(dir.entries(), 0u);
    std::fclose(f);
    EXPECT_EQ(dir.entries(), 0u);
}

// A TMPDIR that cannot hold files fails with the system's reason, which the
// messages give after the directory's name.
TEST(TemporaryFile, UnusableTmpdirGivesTheReason) {
    EmptyDirectory dir;
    ASSERT_FALSE(dir.path().empty());
    const std::string file = dir.path() + "/a-file";
    std::FILE* plain = std::fopen(file.c_str(), "w");
    ASSERT_NE(plain, nullptr);
    std::fclose(plain);
    const struct {
        std::string tmpdir;
        int error;
    } cases[] = {
        {dir.path() + "/missing", ENOENT},
        {file, ENOTDIR},
    };
    for (const auto& c : cases) {
        const TemporaryDirectoryVariable variable(c.tmpdir.c_str());
        errno = 0;
        EXPECT_EQ(openTemporaryFile(), nullptr) << c.tmpdir;
        EXPECT_EQ(errno, c.error) << c.tmpdir << ": " << std::strerror(errno);
    }
}

// A file made without a fallback is one of O_TMPFILE's: it can be given a
// name later, with the permissions asked for (less the umask).
TEST(UnnamedFile, CanBeLinkedLaterWithItsMode) {
    EmptyDirectory dir;
    ASSERT_FALSE(dir.path().empty());
    const int directory = open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(directory, 0);
    const mode_t mask = umask(022);
    const int fd = openUnnamedFile(directory, 0640, UnnamedFallback::none);
    umask(mask);
    if (fd < 0) {
        close(directory);
        GTEST_SKIP() << "the file system of " << dir.path() << " has no unnamed files: " << std::strerror(errno);
    }
    EXPECT_EQ(write(fd, "kept", 4), 4);
    EXPECT_EQ(dir.entries(), 0u);
    const std::string byDescriptor = "/proc/self/fd/" + std::to_string(fd);
    ASSERT_EQ(linkat(AT_FDCWD, byDescriptor.c_str(), directory, "named", AT_SYMLINK_FOLLOW), 0)
        << std::strerror(errno);
    struct stat info;
    ASSERT_EQ(fstatat(directory, "named", &info, 0), 0);
    EXPECT_EQ(info.st_mode & 07777, 0640u);
    EXPECT_EQ(info.st_size, 4);
    EXPECT_NE(fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);
    close(fd);
    close(directory);
}

TEST(RandomNameSuffix, LettersAndDigitsFreshEachCall) {
    std::set<std::string> seen;
    for (int i = 0; i < 200; ++i) {
        const std::string suffix = randomNameSuffix(6);
        ASSERT_EQ(suffix.size(), 6u);
        for (char c : suffix) EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(c))) << suffix;
        seen.insert(suffix);
    }
    EXPECT_EQ(seen.size(), 200u);
    EXPECT_EQ(randomNameSuffix(25).size(), 25u);
}

}  // namespace
}  // namespace zerva
