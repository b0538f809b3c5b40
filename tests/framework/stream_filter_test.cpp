// The filter framework's per-file operations, on a level-0 coder so that the
// archive bytes can be read directly: the read-back check and its fallback,
// the labels and messages, compare/extract/skip results, and that every
// operation leaves the coded stream in step for the next file.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "framework/pass_through_filter.h"
#include "framework/filter_type.h"
#include "framework/stream_filter.h"
#include "models/archive_coder.h"
#include "platform/platform.h"
#include "platform/temporary_file.h"
#include "predict/coding_state.h"

namespace zerva {
namespace {

using Bytes = std::vector<uint8_t>;

std::FILE* fileWith(const Bytes& bytes) {
    std::FILE* f = std::tmpfile();
    if (!bytes.empty()) std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::rewind(f);
    return f;
}

Bytes contentsOf(std::FILE* f) {
    std::fflush(f);
    std::rewind(f);
    Bytes bytes;
    int c;
    while ((c = std::getc(f)) != EOF) bytes.push_back(uint8_t(c));
    return bytes;
}

Bytes bytesOf(const std::string& s) { return Bytes(s.begin(), s.end()); }

// A reversible test transform: a header ("HD", or the first headerLength
// bytes of it), then every byte plus one.  Knobs make it break the
// framework's contract in the ways the read-back check must catch.
class OffsetFilter : public StreamFilter {
public:
    using StreamFilter::StreamFilter;
    int headerLength = 2;   // 0 to 2: the stream is the file's length plus this
    int wrongAt = -1;       // decode returns a wrong byte at this index
    int unreadTrailer = 0;  // bytes encode writes that decode never pulls
    bool failsToRestore = false;

    void encode(std::FILE* input, int32_t length) override {
        for (int i = 0; i < headerLength; ++i) std::putc("HD"[i], scratchFile_);
        for (int32_t i = 0; i < length; ++i) std::putc((std::getc(input) + 1) & 255, scratchFile_);
        for (int i = 0; i < unreadTrailer; ++i) std::putc('T', scratchFile_);
    }
    int decode() override {
        if (index_ == 0) {
            for (int i = 0; i < headerLength; ++i) pullByte();
        }
        const int c = (pullByte() - 1) & 255;
        return index_++ == wrongAt ? c ^ 1 : c;
    }
    bool restoreFailed() const override { return failsToRestore; }

private:
    int index_ = 0;
};

class FrameworkTest : public ::testing::Test {
protected:
    void SetUp() override { archive_ = std::tmpfile(); }
    void TearDown() override { std::fclose(archive_); }

    // Compresses `data` with a filter for type `type` and returns what was
    // printed; archiveBytes() holds what was coded, storedType_ the type
    // compressFile stored.
    template <class Setup>
    std::string compress(const Bytes& data, int32_t type, Setup setup) {
        std::FILE* input = fileWith(data);
        ArithmeticCoder coder(CoderMode::compress, archive_, 0);
        OffsetFilter filter(coder, type);
        setup(filter);
        testing::internal::CaptureStdout();
        storedType_ = filter.compressFile(input, int32_t(data.size()));
        std::fclose(input);
        EXPECT_EQ(filter.scratchFile(), nullptr);
        return testing::internal::GetCapturedStdout();
    }
    std::string compress(const Bytes& data, int32_t type) {
        return compress(data, type, [](OffsetFilter&) {});
    }
    Bytes archiveBytes() { return contentsOf(archive_); }

    std::FILE* archive_ = nullptr;
    int32_t storedType_ = -1;
};

TEST_F(FrameworkTest, TypeZeroIsTheTypeByteAndTheFileWithoutScratchFile) {
    const std::string out = compress(bytesOf("abc"), filterNone);
    EXPECT_EQ(out, "");
    EXPECT_EQ(archiveBytes(), bytesOf(std::string("\0abc", 4)));
}

TEST_F(FrameworkTest, TransformThatReadsBackIsStoredWithItsLabel) {
    struct Case {
        int32_t type;
        int headerLength;
        const char* label;
    };
    const Case cases[] = {
        {filterX86, 2, "-> 5 (x86) "},    // a longer stream is kept for the x86 filter
        {filterText, 0, "-> 3 (text) "},  // text streams as long as the file are kept
        {filterBinaryText, 0, "-> 3 (binary+text) "},
        {7, 2, ""},  // a type without its own filter prints no label
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        std::fclose(archive_);
        archive_ = std::tmpfile();
        EXPECT_EQ(compress(bytesOf("xyz"), c.type, [&](OffsetFilter& f) { f.headerLength = c.headerLength; }), c.label);
        EXPECT_EQ(storedType_, c.type);
        Bytes expected = {uint8_t(c.type), 'H', 'D', 'y', 'z', '{'};
        expected.erase(expected.begin() + 1 + c.headerLength, expected.begin() + 3);
        EXPECT_EQ(archiveBytes(), expected);
    }
}

TEST_F(FrameworkTest, TextStreamLongerThanTheFileIsStoredAsTypeZeroWithoutAMessage) {
    for (int32_t type : {filterText, filterBinaryText}) {
        SCOPED_TRACE(type);
        std::rewind(archive_);
        EXPECT_EQ(compress(bytesOf("xyz"), type, [](OffsetFilter& f) { f.headerLength = 1; }), "");
        EXPECT_EQ(storedType_, filterNone);
        EXPECT_EQ(archiveBytes(), bytesOf(std::string("\0xyz", 4)));
    }
}

TEST_F(FrameworkTest, TransformThatDecodesWronglyFallsBackToTypeZero) {
    const std::string out = compress(bytesOf("hello"), filterX86, [](OffsetFilter& f) { f.wrongAt = 2; });
    EXPECT_EQ(out, "filter 2 failed at 2: 108 -> 109, skipping\n");
    EXPECT_EQ(storedType_, filterNone);
    EXPECT_EQ(archiveBytes(), bytesOf(std::string("\0hello", 6)));
}

TEST_F(FrameworkTest, TransformThatLeavesBytesUnreadFallsBackToTypeZero) {
    const std::string out = compress(bytesOf("hello"), filterText, [](OffsetFilter& f) { f.unreadTrailer = 1; });
    EXPECT_EQ(out, "filter 4 reads 7/8 bytes, skipping\n");
    EXPECT_EQ(archiveBytes(), bytesOf(std::string("\0hello", 6)));
}

TEST_F(FrameworkTest, EmptyFileWithAStreamHeaderIsStoredAsTypeZero) {
    const std::string out = compress({}, filterX86);
    EXPECT_EQ(out, "") << "an empty file's line reads like any other's";
    EXPECT_EQ(archiveBytes(), Bytes{0});
}

TEST_F(FrameworkTest, InputIsCodedToItsStoredLengthExactly) {
    // Shorter than its header line says: goes on as bytes 0xFF; longer: cut.
    struct Case {
        std::string data;
        int32_t length;
        Bytes coded;
    };
    const Case cases[] = {
        {"ab", 4, {0, 'a', 'b', 255, 255}},
        {"abcdef", 3, {0, 'a', 'b', 'c'}},
    };
    for (const Case& c : cases) {
        std::fclose(archive_);
        archive_ = std::tmpfile();
        std::FILE* input = fileWith(bytesOf(c.data));
        ArithmeticCoder coder(CoderMode::compress, archive_, 0);
        PassThroughFilter filter(coder, filterNone);
        EXPECT_EQ(filter.compressFile(input, c.length), filterNone);
        std::fclose(input);
        EXPECT_EQ(archiveBytes(), c.coded) << c.data;
    }
}

// The share of the file in percent, looked at every 16384 bytes, on a
// terminal only.
TEST_F(FrameworkTest, ProgressCounterShowsTheShareDoneOnATerminal) {
    EXPECT_EQ(compress(Bytes(40000, 'q'), filterNone), "") << "not a terminal";
    OutputSink terminal(OutputSink::Kind::direct, true);
    const auto onTerminal = [&](OffsetFilter& f) { f.setSink(terminal); };
    const std::string out = compress(Bytes(40000, 'q'), filterNone, onTerminal);
    const std::string bs(4, '\b');
    EXPECT_EQ(out, " 40%" + bs + " 81%" + bs);
    EXPECT_EQ(compress(Bytes(16384, 'q'), filterNone, onTerminal), "") << "index 16384 is never reached";
}

// Decoding side: the archive holds the stored bytes followed by "NEXT", which
// must be the next thing decoded after any operation.
class DecodeTest : public FrameworkTest {
protected:
    void store(const std::string& stored) {
        std::fclose(archive_);
        archive_ = fileWith(bytesOf(stored + "NEXT"));
        coder_ = std::make_unique<ArithmeticCoder>(CoderMode::decompress, archive_, 0);
        filter_ = std::make_unique<PassThroughFilter>(*coder_, filterNone);
    }
    void expectInStep() { EXPECT_EQ(coder_->decompressByte(), 'N'); }

    std::unique_ptr<ArithmeticCoder> coder_;
    std::unique_ptr<PassThroughFilter> filter_;
};

TEST_F(DecodeTest, CompareFileResults) {
    struct Case {
        std::string stored, existing, printed;
    };
    const Case cases[] = {
        {"hello", "hello", "identical  \n"},
        {"hello", "hello!", "file is longer\n"},
        {"hello", "hel", "differ at 3: file ends there, archive=108\n"},
        {"hello", "hxllo", "differ at 1: file=120 archive=101\n"},
        {"hello", "", "differ at 0: file ends there, archive=104\n"},
        {"", "", "identical  \n"},
        {"", "x", "file is longer\n"},
    };
    for (const Case& c : cases) {
        store(c.stored);
        std::FILE* existing = fileWith(bytesOf(c.existing));
        testing::internal::CaptureStdout();
        filter_->compareFile(existing, int32_t(c.stored.size()));
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.printed) << c.stored << " vs " << c.existing;
        std::fclose(existing);
        expectInStep();
    }
}

TEST_F(DecodeTest, ExtractFileWritesTheStoredBytes) {
    for (const std::string stored : {"hello", ""}) {
        store(stored);
        std::FILE* out = std::tmpfile();
        testing::internal::CaptureStdout();
        EXPECT_TRUE(filter_->extractFile(out, "out.txt", int32_t(stored.size())));
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << "the caller says extracted once the file is kept";
        EXPECT_EQ(contentsOf(out), bytesOf(stored));
        std::fclose(out);
        expectInStep();
    }
}

TEST_F(DecodeTest, ExtractFileReportsAWriteErrorAndStaysInStep) {
    std::FILE* full = std::fopen("/dev/full", "wb");
    if (!full) GTEST_SKIP() << "no /dev/full";
    store(std::string(10000, 'w'));
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    EXPECT_FALSE(filter_->extractFile(full, "out.bin", 10000));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "out.bin: No space left on device\n");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "skipped    \n");
    std::fclose(full);
    expectInStep();
}

TEST_F(DecodeTest, ExtractFileOfAStreamThatCannotBeRestored) {
    store("ab");
    OffsetFilter failing(*coder_, filterX86);
    failing.failsToRestore = true;
    std::FILE* out = std::tmpfile();
    testing::internal::CaptureStdout();
    EXPECT_FALSE(failing.extractFile(out, "t.txt", 0));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "cannot be restored\n");
    std::fclose(out);
}

TEST_F(DecodeTest, SkipFileDecodesAndDiscards) {
    store("skip me");
    testing::internal::CaptureStdout();
    filter_->skipFile(7);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "skipped    \n");
    expectInStep();
}

TEST_F(DecodeTest, TransformedStreamRoundTrip) {
    // compressFile with the test transform, then decode that archive.
    compress(bytesOf("round trip"), filterX86);
    Bytes stored = archiveBytes();
    ASSERT_EQ(stored[0], filterX86);
    store(std::string(stored.begin() + 1, stored.end()));
    OffsetFilter decoder(*coder_, filterX86);
    std::FILE* out = std::tmpfile();
    testing::internal::CaptureStdout();
    EXPECT_TRUE(decoder.extractFile(out, "rt", 10));
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(contentsOf(out), bytesOf("round trip"));
    EXPECT_EQ(decoder.bytesPulled(), 12);
    std::fclose(out);
    expectInStep();
}

// A transform without a scratch file to write its stream to is a fault of
// the system: the file is stored as it is, with the error and its place.
TEST(FrameworkDeathTest, TemporaryFileThatCannotBeMadeStoresTheFileAsItIs) {
#if defined(__SANITIZE_ADDRESS__)
    // The sanitizers' own checks need descriptors too (pipes, /proc reads).
    GTEST_SKIP() << "needs a process without free file descriptors";
#endif
    std::FILE* archive = std::tmpfile();
    std::FILE* input = fileWith(bytesOf("data"));
    auto compressWithoutDescriptors = [&] {
        ArithmeticCoder coder(CoderMode::compress, archive, 0);
        OffsetFilter filter(coder, filterX86);
        // No descriptor is left for the temporary file.
        const int lowestFree = dup(0);
        close(lowestFree);
        struct rlimit limit = {rlim_t(lowestFree), rlim_t(lowestFree)};
        setrlimit(RLIMIT_NOFILE, &limit);
        const int32_t stored = filter.compressFile(input, 4);
        std::exit(stored == filterNone ? 0 : 2);
    };
    EXPECT_EXIT(compressWithoutDescriptors(), testing::ExitedWithCode(0),
                "^scratch file in " + temporaryDirectory() +
                    ": Too many open files \\(the x86 transform was not used: the file is stored as it is\\)\n$");
    std::fclose(input);
    std::fclose(archive);
}

}  // namespace
}  // namespace zerva
