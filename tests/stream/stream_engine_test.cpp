// Engines of different streams share nothing they write: two streams coded
// and decoded on two threads at the same time give the bytes of coding them
// one after the other.  Built with ZERVA_TSAN this is the ThreadSanitizer's
// test of the engine.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "stream/file_order.h"
#include "stream/stream_engine.h"
#include "framework/output_sink.h"
#include "platform/platform.h"
#include "platform/temporary_file.h"

namespace zerva {
namespace {

std::string inputPath(const char* name) { return std::string(ZERVA_SOURCE_DIR) + "/tests/golden/inputs/" + name; }

std::string contentsOf(std::FILE* f) {
    std::string bytes;
    std::rewind(f);
    for (int c; (c = std::getc(f)) != EOF;) bytes.push_back(char(c));
    return bytes;
}

// The files of one stream, examined and ordered as a new archive's are.
struct StreamFiles {
    std::vector<PlannedFile> planned;
    std::vector<std::string> contents;
};

StreamFiles streamOf(const std::vector<const char*>& names) {
    std::vector<std::string> paths;
    for (const char* name : names) paths.push_back(inputPath(name));
    StreamFiles files;
    files.planned = planStorage(paths, [](const std::string&) { return true; });
    for (const PlannedFile& file : files.planned) {
        std::FILE* f = std::fopen(file.name.c_str(), "rb");
        files.contents.push_back(f ? contentsOf(f) : std::string());
        if (f) std::fclose(f);
    }
    return files;
}

// The body of the stream at `level`, coded by an engine of its own; what
// its filters say goes to `sink`.
std::string codedBody(const StreamFiles& files, int level, OutputSink& sink) {
    std::FILE* body = openTemporaryFile();
    StreamEngine engine(CoderMode::compress, body, level, sink);
    for (size_t i = 0; i < files.planned.size(); ++i) {
        std::FILE* input = std::fopen(files.planned[i].name.c_str(), "rb");
        engine.codeInput(input, int32_t(files.contents[i].size()), files.planned[i].choice);
        std::fclose(input);
    }
    engine.flush();
    EXPECT_EQ(engine.writeError(), 0);
    std::fflush(body);
    std::string bytes = contentsOf(body);
    std::fclose(body);
    return bytes;
}

// The stream's files as decoded from `body` by an engine of its own; empty
// when decoding failed.
std::vector<std::string> decodedFiles(const StreamFiles& files, const std::string& body, int level) {
    std::FILE* in = openTemporaryFile();
    std::fwrite(body.data(), 1, body.size(), in);
    std::rewind(in);
    OutputSink said;  // nothing to say of files that come back whole
    StreamEngine engine(CoderMode::decompress, in, level, said, int64_t(body.size()));
    std::vector<std::string> decoded;
    bool whole = true;
    for (const std::string& content : files.contents) {
        std::FILE* out = openTemporaryFile();
        FileDecoding how;
        how.action = FileAction::extract;
        how.file = out;
        how.length = int32_t(content.size());
        whole = whole && engine.beginFile() && engine.decodeFile(how).sound;
        decoded.push_back(contentsOf(out));
        std::fclose(out);
    }
    if (!whole || engine.bodyExhausted()) decoded.clear();
    EXPECT_EQ(said.collectedOutput(), "");
    std::fclose(in);
    return decoded;
}

TEST(StreamEngine, TwoStreamsAtOnceGiveTheBytesOfOneAfterTheOther) {
    // Texts (the text transform, its dictionary and decoder state) beside
    // executables and binary data (the x86 filter, stored bytes).
    const StreamFiles texts = streamOf({"text.txt", "page.html", "faq-ja.txt", "repeat.txt"});
    const StreamFiles binaries = streamOf({"prog.exe", "words.sqlite", "tool.elf", "calls.dat"});
    ASSERT_EQ(texts.planned.size(), 4u);
    ASSERT_EQ(binaries.planned.size(), 4u);
    const auto hasType = [](const StreamFiles& files, int32_t type) {
        for (const PlannedFile& file : files.planned)
            if (file.choice.filterType == type) return true;
        return false;
    };
    ASSERT_TRUE(hasType(texts, filterText));
    ASSERT_TRUE(hasType(binaries, filterX86));

    for (int level : {1, 4}) {
        SCOPED_TRACE(level);
        // One after the other, saying what they say at once.
        OutputSink direct(OutputSink::Kind::direct);
        testing::internal::CaptureStdout();
        const std::string textBody = codedBody(texts, level, direct);
        const std::string textSaid = testing::internal::GetCapturedStdout();
        testing::internal::CaptureStdout();
        const std::string binaryBody = codedBody(binaries, level, direct);
        const std::string binarySaid = testing::internal::GetCapturedStdout();
        ASSERT_FALSE(textBody.empty());
        ASSERT_FALSE(binaryBody.empty());
        EXPECT_NE(textSaid.find("(text)"), std::string::npos) << textSaid;
        EXPECT_NE(binarySaid.find("(x86)"), std::string::npos) << binarySaid;

        // At the same time, each saying it to a sink of its own.
        std::string textAtOnce, binaryAtOnce;
        OutputSink textSink, binarySink;
        std::thread textThread([&] { textAtOnce = codedBody(texts, level, textSink); });
        std::thread binaryThread([&] { binaryAtOnce = codedBody(binaries, level, binarySink); });
        textThread.join();
        binaryThread.join();
        EXPECT_TRUE(textAtOnce == textBody);
        EXPECT_TRUE(binaryAtOnce == binaryBody);
        EXPECT_EQ(textSink.collectedOutput(), textSaid);
        EXPECT_EQ(binarySink.collectedOutput(), binarySaid);

        std::vector<std::string> textsBack, binariesBack;
        std::thread textDecoder([&] { textsBack = decodedFiles(texts, textBody, level); });
        std::thread binaryDecoder([&] { binariesBack = decodedFiles(binaries, binaryBody, level); });
        textDecoder.join();
        binaryDecoder.join();
        EXPECT_TRUE(textsBack == texts.contents);
        EXPECT_TRUE(binariesBack == binaries.contents);
    }
}

}  // namespace
}  // namespace zerva
