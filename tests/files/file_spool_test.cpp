// The spool of waiting files: bytes written one file after another come
// back out under each file's name, with its directories made, only when the
// copy matches the checksum of what was written, never in place of a file,
// and without keeping a descriptor per file.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "files/file_spool.h"
#include "framework/content_digest.h"

namespace zerva {
namespace {

// Owns a fresh directory and the one descriptor open on it. Copying is deleted because a second
// owner would close the same descriptor again and remove the directory while the first still uses
// it.
class TargetDirectory {
public:
    TargetDirectory() {
        // mkdtemp writes the chosen name over the X characters, so the pattern has to be a
        // writable array and not a pointer to a literal.
        char pattern[] = "/tmp/zerva-spool-XXXXXX";
        if (!mkdtemp(pattern)) std::abort();
        path_ = pattern;
        fd_ = open(path_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    }
    ~TargetDirectory() {
        close(fd_);
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    TargetDirectory(const TargetDirectory&) = delete;
    TargetDirectory& operator=(const TargetDirectory&) = delete;
    int fd() const { return fd_; }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
    int fd_ = -1;
};

// A file that cannot be opened gives the same empty string as an empty file, so a comparison with
// empty content does not show that the file exists.
std::string contentOf(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

uint64_t digestOf(const std::string& bytes) {
    ContentDigest digest;
    digest.add(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    return digest.value();
}

// The count includes the descriptor that the iteration itself holds on /proc/self/fd. Two counts
// are therefore comparable with each other, but neither is the exact number in use outside this
// function.
size_t openDescriptors() {
    size_t count = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        (void)entry;
        ++count;
    }
    return count;
}

// Appends `bytes` to the spool as the decoder does, flushed.
SpooledBytes spool(FileSpool& spool, int directory, const std::string& bytes) {
    std::FILE* stream = spool.stream(directory);
    EXPECT_NE(stream, nullptr);
    SpooledBytes spooled;
    // The start has to be read before the write. The length is then the growth of the spool's end,
    // taken after the flush has emptied the stream's buffer.
    spooled.start = spool.end();
    if (!bytes.empty()) std::fwrite(bytes.data(), 1, bytes.size(), stream);
    std::fflush(stream);
    spooled.length = spool.end() - spooled.start;
    spooled.digest = digestOf(bytes);
    return spooled;
}

struct Written {
    bool kept;
    bool restored;
};

Written writeOut(const TargetDirectory& dir, const std::string& name, const FileSpool& from,
                 const SpooledBytes& bytes) {
    bool restored = false;
    const bool kept =
        writeOutSpooledFile(dir.fd(), name.c_str(), name.c_str(), from, bytes, nullptr, RestoreRules{}, restored);
    return {kept, restored};
}

TEST(FileSpool, FilesComeOutUnderTheirNamesWithoutADescriptorEach) {
    TargetDirectory dir;
    FileSpool files;
    std::vector<std::pair<std::string, std::string>> stored;
    // Lengths run from 0 to 61889 bytes and three top directories are shared. For i = 4 the name
    // is "d1/sub/f4" and the content is 1244 times 'e'; i = 0 is the empty file.
    for (int i = 0; i < 200; ++i)
        stored.emplace_back("d" + std::to_string(i % 3) + "/sub/f" + std::to_string(i),
                            std::string(size_t(i) * 311, char('a' + i % 26)));
    std::vector<SpooledBytes> spooled;
    for (const auto& [name, bytes] : stored) spooled.push_back(spool(files, dir.fd(), bytes));
    // Counted once everything is spooled, so what the spool itself holds open is in both counts
    // and a difference can only come from writing out.
    const size_t before = openDescriptors();
    // Out of order: each file's bytes are its own, wherever they lie.
    for (size_t i = stored.size(); i-- > 0;) {
        const Written written = writeOut(dir, stored[i].first, files, spooled[i]);
        EXPECT_TRUE(written.kept) << stored[i].first;
        EXPECT_TRUE(written.restored) << stored[i].first;
        // A range is given back only after its copy has been made, since the write-out reads the
        // bytes from the spool.
        files.release(spooled[i].start, spooled[i].length);
    }
    EXPECT_EQ(openDescriptors(), before);
    // Read back after every range has been released, so the written files must not depend on the
    // spool any more.
    for (const auto& [name, bytes] : stored) EXPECT_EQ(contentOf(dir / name), bytes) << name;
}

TEST(FileSpool, ACopyThatIsNotTheBytesWrittenOrANameTakenLeavesNothing) {
    struct Case {
        const char* what;
        const char* name;
        bool wrongDigest;
        const char* existing;  // a file already of the name, or null
        const char* message;
    };
    const Case cases[] = {
        {"the copy does not match its checksum", "new.txt", true, nullptr, "new.txt: Input/output error\n"},
        {"the name is taken", "taken.txt", false, "mine", "taken.txt: File exists\n"},
        {"an unsafe name", "../outside.txt", false, nullptr, "../outside.txt: unsafe path\n"},
    };
    for (const Case& c : cases) {
        TargetDirectory dir;
        // The unnamed stream is destroyed at the end of the statement, which closes the file, so
        // its content is complete before the write-out meets it.
        if (c.existing) std::ofstream(dir / c.name) << c.existing;
        FileSpool files;
        SpooledBytes bytes = spool(files, dir.fd(), "the stored bytes");
        // Flipping one bit makes the recorded digest certainly differ while the spooled bytes stay
        // right, so only the comparison can fail.
        if (c.wrongDigest) bytes.digest ^= 1;
        testing::internal::CaptureStderr();
        const Written written = writeOut(dir, c.name, files, bytes);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.message) << c.what;
        EXPECT_FALSE(written.kept) << c.what;
        if (c.existing) {
            EXPECT_EQ(contentOf(dir / c.name), c.existing) << c.what;
        }
        size_t entries = 0;
        for (const auto& entry : std::filesystem::directory_iterator(dir / ".")) {
            (void)entry;
            ++entries;
        }
        // Counts whatever is in the directory, so a partial copy left under a different name fails
        // the test too.
        EXPECT_EQ(entries, c.existing ? 1u : 0u) << c.what;
    }
}

}  // namespace
}  // namespace zerva
