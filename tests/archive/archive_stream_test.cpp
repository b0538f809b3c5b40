// The streams of an archive named "-": the input never hands the bytes it
// holds back to the reader before the input has ended, and then only the
// body; the output's position is the count of bytes written.
#include "archive/archive_stream.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include <cstdio>
#include <string>
#include <thread>

namespace zerva {
namespace {

std::string patternBytes(size_t n) {
    std::string bytes(n, '\0');
    for (size_t i = 0; i < n; ++i) bytes[i] = char((i * 7 + i / 251) & 255);
    return bytes;
}

// Feeds `bytes` into a pipe from a thread, in chunks, and gives the read end.
class PipeFeed {
public:
    explicit PipeFeed(const std::string& bytes) {
        if (pipe(ends_) != 0) std::abort();
        writer_ = std::thread([this, bytes] {
            for (size_t at = 0; at < bytes.size();) {
                const ssize_t n = write(ends_[1], bytes.data() + at, std::min<size_t>(1000, bytes.size() - at));
                if (n <= 0) break;
                at += size_t(n);
            }
            close(ends_[1]);
        });
    }
    ~PipeFeed() {
        writer_.join();
        close(ends_[0]);
    }
    int readEnd() const { return ends_[0]; }

private:
    int ends_[2];
    std::thread writer_;
};

TEST(ArchiveInput, HeldBackBytesReachTheReaderOnlyAsFarAsTheTrailerAllows) {
    struct Case {
        size_t size, header, holdBack, trailer;
        bool buffered;  // the body through startBody's stream, else byte by byte
    };
    const Case cases[] = {
        {200000, 30, 500, 500, true},                                 // the trailer as long as what is held back
        {200000, 30, 500, 500, false}, {200000, 30, 100, 700, true},  // longer: the reader may have had some of it
        {200000, 30, 100, 700, false}, {200000, 30, 500, 0, true},    // none found: the reader gets everything
        {300, 20, 100, 60, false},                                    // the whole input read with the header
    };
    for (const Case& c : cases) {
        const std::string bytes = patternBytes(c.size);
        PipeFeed feed(bytes);
        ArchiveInput input(feed.readEnd());
        std::string header(c.header, '\0');
        ASSERT_EQ(std::fread(&header[0], 1, c.header, input.file()), c.header);
        int64_t handedOutAtEnd = -1;
        input.holdBack(int64_t(c.holdBack), [&] {
            handedOutAtEnd = input.handedOut();
            EXPECT_EQ(input.bytesFrom(int64_t(c.size - c.trailer)), bytes.substr(c.size - c.trailer));
            return int64_t(c.trailer);
        });
        std::FILE* body = c.buffered ? input.startBody() : input.file();
        ASSERT_NE(body, nullptr);
        std::string got;
        for (int ch; (ch = std::getc(body)) != EOF;) got.push_back(char(ch));
        // The body, and past it at most what was not held back while the
        // input went on.
        const size_t bodyEnd = c.size - c.trailer, had = header.size() + got.size();
        EXPECT_GE(had, bodyEnd) << c.size << " " << c.trailer;
        EXPECT_LE(had, std::max(bodyEnd, c.size - c.holdBack)) << c.size << " " << c.trailer;
        EXPECT_EQ(header + got, bytes.substr(0, had)) << c.size << " " << c.trailer;
        // Until the input had ended, nothing held back had been handed out.
        EXPECT_LE(handedOutAtEnd, int64_t(c.size - c.holdBack)) << c.size << " " << c.trailer;
        EXPECT_TRUE(input.readToEnd());
        EXPECT_EQ(input.total(), int64_t(c.size));
        EXPECT_EQ(input.trailerLength(), int64_t(c.trailer));
        std::fclose(body);
    }
}

TEST(ArchiveInput, TheOnlySeeksAreToWhereItIsAndToTheEnd) {
    const std::string bytes = patternBytes(5000);
    PipeFeed feed(bytes);
    ArchiveInput input(feed.readEnd());
    std::FILE* body = input.startBody();
    char buffer[100];
    ASSERT_EQ(std::fread(buffer, 1, sizeof buffer, body), sizeof buffer);
    EXPECT_EQ(ftello(body), 100);
    EXPECT_NE(fseeko(body, 10, SEEK_SET), 0);
    EXPECT_EQ(fseeko(body, 0, SEEK_END), 0);
    EXPECT_EQ(ftello(body), 5000);
    std::fclose(body);
}

TEST(ArchiveOutput, ItsPositionIsTheCountOfBytesWritten) {
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    std::string received;
    std::thread reader([&] {
        char buffer[4096];
        for (ssize_t n; (n = read(ends[0], buffer, sizeof buffer)) > 0;) received.append(buffer, size_t(n));
    });
    std::FILE* output = openArchiveOutput(ends[1]);
    ASSERT_NE(output, nullptr);
    const std::string bytes = patternBytes(100000);
    ASSERT_EQ(std::fwrite(bytes.data(), 1, 70000, output), 70000u);
    EXPECT_EQ(ftello(output), 70000);
    EXPECT_EQ(fseeko(output, 70000, SEEK_SET), 0);
    EXPECT_NE(fseeko(output, 10, SEEK_SET), 0);
    ASSERT_EQ(std::fwrite(bytes.data() + 70000, 1, 30000, output), 30000u);
    EXPECT_EQ(fseeko(output, 0, SEEK_END), 0);
    EXPECT_EQ(ftello(output), 100000);
    EXPECT_EQ(std::fclose(output), 0);
    close(ends[1]);
    reader.join();
    close(ends[0]);
    EXPECT_EQ(received, bytes);
}

TEST(MemoryFile, HoldsTheBytesWithASizeOfItsOwn) {
    const std::string bytes = patternBytes(3000);
    std::FILE* file = memoryFile(bytes);
    ASSERT_NE(file, nullptr);
    struct stat info;
    ASSERT_EQ(fstat(fileno(file), &info), 0);
    EXPECT_EQ(info.st_size, 3000);
    std::string back(3000, '\0');
    EXPECT_EQ(std::fread(&back[0], 1, 3000, file), 3000u);
    EXPECT_EQ(back, bytes);
    std::fclose(file);
}

}  // namespace
}  // namespace zerva
