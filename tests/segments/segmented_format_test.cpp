// The pieces of a segmented archive that need no coding: its header and
// index (written, read back, and every way a damaged one is refused), the
// cutting of the files into members, the option values and the memory
// budget.
#include <gtest/gtest.h>

#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

#include "segments/memory_budget.h"
#include "format/segment_index.h"
#include "segments/segment_options.h"
#include "format/segment_plan.h"
#include "format/archive_header.h"
#include "format/segmented_header.h"
#include "deflate/deflate_encoder.h"

namespace zerva {
namespace {

constexpr uint64_t MiB = uint64_t(1) << 20;

// The sizes add up to 2097157 bytes, 5 more than two segments of 1 MiB, so the count must be 3. It
// is typed in here, not derived, and a header whose count does not fit its sizes is refused when
// read; change the sizes and the count together.
SegmentedHeader sampleHeader() {
    SegmentedHeader header;
    header.level = 4;
    header.memberCount = 3;
    header.segmentSize = MiB;
    header.files = {{MiB + 5, "a.txt"}, {0, "empty"}, {MiB, "dir/b.bin"}};
    return header;
}

std::string sampleHeaderBytes() { return segmentedHeaderBytes(sampleHeader()); }

// The literal pins the byte layout itself: a round trip alone would still pass if writer and
// reader changed together. The same bytes are then read from memory and from a stream, where other
// data follows the header.
TEST(SegmentedHeader, WritesTheDocumentedBytesAndReadsThemBack) {
    const std::string bytes = segmentedHeaderBytes(sampleHeader());
    EXPECT_EQ(bytes, "zerva segments -c4 3 1048576\r\n1048581\ta.txt\r\n0\tempty\r\n1048576\tdir/b.bin\r\n\x1a");
    const SegmentedHeaderReading reading = parseSegmentedHeader(bytes);
    ASSERT_TRUE(reading.valid) << reading.problem;
    EXPECT_EQ(reading.header.level, 4);
    EXPECT_EQ(reading.header.memberCount, 3u);
    EXPECT_EQ(reading.header.segmentSize, MiB);
    ASSERT_EQ(reading.header.files.size(), 3u);
    EXPECT_EQ(reading.header.files[2].name, "dir/b.bin");
    EXPECT_EQ(reading.header.files[0].size, MiB + 5);
    EXPECT_EQ(reading.bytes, bytes);

    // The rewind is needed between writing and reading on one stream. The text behind the header
    // must not end up in the bytes the reading returns, so reading has to end at the 0x1a byte.
    std::FILE* f = std::tmpfile();
    std::fputs((bytes + "member bytes").c_str(), f);
    std::rewind(f);
    const SegmentedHeaderReading fromFile = readSegmentedHeader(f);
    EXPECT_TRUE(fromFile.valid) << fromFile.problem;
    EXPECT_EQ(fromFile.bytes, bytes);
    std::fclose(f);
}

TEST(SegmentedHeader, NamesTheInflateExtensionBeforeTheLevel) {
    SegmentedHeader header = sampleHeader();
    header.extensions = extensionInflate;
    const std::string bytes = segmentedHeaderBytes(header);
    // The first line with the extension word is 38 bytes long, its CR and LF included.
    EXPECT_EQ(bytes.substr(0, 38), "zerva segments inflate -c4 3 1048576\r\n");
    EXPECT_TRUE(isSegmentedFirstLine(bytes.data(), bytes.size()));
    const SegmentedHeaderReading reading = parseSegmentedHeader(bytes);
    ASSERT_TRUE(reading.valid) << reading.problem;
    EXPECT_EQ(reading.header.extensions, uint32_t(extensionInflate));
    EXPECT_EQ(parseSegmentedHeader(sampleHeaderBytes()).header.extensions, 0u);
    // A word this program does not know, one twice, or known ones out of
    // their order, is refused.
    const std::string rest = bytes.substr(bytes.find("-c4"));
    // Here `rest` starts at the level, so the words can be varied while the remainder stays a
    // valid header. Both known words are accepted in this order, and their flags are combined in
    // one mask.
    EXPECT_EQ(parseSegmentedHeader(std::string("zerva segments inflate copies ") + rest).header.extensions,
              uint32_t(extensionInflate | extensionCopies));
    // Matching is exact: a changed capital letter and a doubled space are refused just as an
    // unknown word is. Since the order is fixed as well, a set of extensions has a single
    // spelling.
    for (const char* words : {"sparse ", "inflate inflate ", "Inflate ", "inflate  ", "copies inflate "})
        EXPECT_FALSE(parseSegmentedHeader(std::string("zerva segments ") + words + rest).valid) << words;
}

TEST(SegmentedHeader, RefusesEveryHeaderAWriterCannotMake) {
    // These sizes add up to 2097157 bytes, which at 1 MiB per segment makes 3 members. Cases that
    // keep these lines and give 2 or 4 therefore fail on the count alone.
    const std::string files = "1048581\ta\r\n0\tb\r\n1048576\tc\r\n\x1a";
    // With the size digit and the TAB, 509 letters make a line of 511 characters, the longest
    // accepted; CR and LF do not count. One more letter in front gives the refused 512.
    const std::string longName(511 - 2, 'n');
    // clang-format off
    const struct { const char* what; std::string bytes; bool valid; } cases[] = {
        {"sample", "zerva segments -c4 3 1048576\r\n" + files, true},
        {"level not a digit", "zerva segments -cx 3 1048576\r\n" + files, false},
        {"no level", "zerva segments -c 3 1048576\r\n" + files, false},
        {"M = 0", "zerva segments -c4 0 1048576\r\n\x1a", false},
        {"M too large", "zerva segments -c4 1048577 1048576\r\n\x1a", false},
        {"M with a leading zero", "zerva segments -c4 03 1048576\r\n" + files, false},
        {"S below 1 MiB", "zerva segments -c4 1 1048575\r\n\x1a", false},
        {"S above 1 GiB", "zerva segments -c4 1 1073741825\r\n\x1a", false},
        {"S of 1 GiB", "zerva segments -c4 1 1073741824\r\n\x1a", true},
        {"no header end", "zerva segments -c4 3 1048576\r\n1048581\ta\r\n0\tb\r\n1048576\tc\r\n", false},
        {"bytes after the end byte", "zerva segments -c4 3 1048576\r\n" + files + "x", false},
        {"LF without CR", "zerva segments -c4 1 1048576\n\x1a", false},
        {"too few segments for the sizes", "zerva segments -c4 2 1048576\r\n" + files, false},
        {"too many segments for the sizes", "zerva segments -c4 4 1048576\r\n" + files, false},
        {"no files, one member", "zerva segments -c0 1 1048576\r\n\x1a", true},
        {"empty files, one member", "zerva segments -c0 1 1048576\r\n0\ta\r\n0\tb\r\n\x1a", true},
        {"size with a sign", "zerva segments -c4 1 1048576\r\n+5\ta\r\n\x1a", false},
        {"size with a leading zero", "zerva segments -c4 1 1048576\r\n05\ta\r\n\x1a", false},
        {"size of 2^63 - 1", "zerva segments -c4 1048576 1073741824\r\n9223372036854775807\ta\r\n\x1a", false},
        {"size of 2^63", "zerva segments -c4 1 1048576\r\n9223372036854775808\ta\r\n\x1a", false},
        {"sizes adding past 2^63 - 1", "zerva segments -c4 1 1048576\r\n9223372036854775807\ta\r\n1\tb\r\n\x1a",
         false},
        {"no TAB", "zerva segments -c4 1 1048576\r\n5 a\r\n\x1a", false},
        {"empty name", "zerva segments -c4 1 1048576\r\n5\t\r\n\x1a", false},
        {"CR in a name", "zerva segments -c4 1 1048576\r\n5\ta\rb\r\n\x1a", false},
        {"NUL in a name", std::string("zerva segments -c4 1 1048576\r\n5\ta\0b\r\n\x1a", 37), false},
        {"line of 511 characters", "zerva segments -c4 1 1048576\r\n1\t" + longName + "\r\n\x1a", true},
        {"line of 512 characters", "zerva segments -c4 1 1048576\r\n1\tx" + longName + "\r\n\x1a", false},
        {"plain archive", "zerva -c4\r\n5\ta\r\n\x1a", false},
    };
    // clang-format on
    for (const auto& c : cases) {
        const SegmentedHeaderReading reading = parseSegmentedHeader(c.bytes);
        EXPECT_EQ(reading.valid, c.valid) << c.what << ": " << reading.problem;
        // A refusal must come with a reason, and a valid reading is not held to leave the text
        // empty.
        if (!reading.valid) {
            EXPECT_FALSE(reading.problem.empty()) << c.what;
        }
    }
}

// Stored runs: files of 3 MiB and 2 MiB (T = 5 MiB), S = 1 MiB.
TEST(SegmentedHeader, StoredRunsAreWrittenAfterTheFilesAndCheckedWhenRead) {
    // The run covers the bytes from 1 MiB to 4 MiB of the files laid end to end, so it starts
    // inside the first file and ends inside the second. Runs are positions in that whole sequence,
    // not in a single file.
    SegmentedHeader header;
    header.level = 4;
    header.segmentSize = MiB;
    header.files = {{3 * MiB, "a"}, {2 * MiB, "b"}};
    header.stored = {{MiB, 3 * MiB}};
    // The count depends on the runs, so they must be set first. Without them 5 MiB would make 5
    // members, which is the count that one of the cases below uses to be refused.
    header.memberCount = uint32_t(plannedMemberCount(5 * MiB, header.stored, MiB));
    EXPECT_EQ(header.memberCount, 3u) << "1 MiB to model, 3 MiB stored, 1 MiB to model";
    const std::string bytes = segmentedHeaderBytes(header);
    EXPECT_EQ(bytes, "zerva segments -c4 3 1048576\r\n3145728\ta\r\n2097152\tb\r\nstored 1048576 3145728\r\n\x1a");
    const SegmentedHeaderReading reading = parseSegmentedHeader(bytes);
    ASSERT_TRUE(reading.valid) << reading.problem;
    ASSERT_EQ(reading.header.stored.size(), 1u);
    EXPECT_EQ(reading.header.stored[0].start, MiB);
    EXPECT_EQ(reading.header.stored[0].length, 3 * MiB);

    // Only the count and the stored lines vary between most cases. Two runs, 0 to 1 MiB and 2 to 4
    // MiB, leave two stretches of 1 MiB to model, which makes 4 members. A run from 1 MiB to the
    // end leaves one stretch, which makes 2. Length 4194305 from 1048576 ends at 5242881, one byte
    // past the total. Runs that touch are refused because a writer would have made them one.
    const std::string first = "zerva segments -c4 ";
    const std::string files = " 1048576\r\n3145728\ta\r\n2097152\tb\r\n";
    // clang-format off
    const struct { const char* what; std::string bytes; bool valid; } cases[] = {
        {"two runs", first + "4" + files + "stored 0 1048576\r\nstored 2097152 2097152\r\n\x1a", true},
        {"a run to the end", first + "2" + files + "stored 1048576 4194304\r\n\x1a", true},
        {"runs that touch", first + "4" + files + "stored 0 1048576\r\nstored 1048576 1048576\r\n\x1a", false},
        {"runs out of order", first + "5" + files + "stored 2097152 2097152\r\nstored 0 1048576\r\n\x1a", false},
        {"an empty run", first + "5" + files + "stored 1048576 0\r\n\x1a", false},
        {"a run past the total", first + "2" + files + "stored 1048576 4194305\r\n\x1a", false},
        {"a run with a leading zero", first + "3" + files + "stored 01048576 3145728\r\n\x1a", false},
        {"a file line after a run", first + "3" + files + "stored 1048576 3145728\r\n5\tc\r\n\x1a", false},
        {"runs at level 0", "zerva segments -c0 3" + files + "stored 1048576 3145728\r\n\x1a", false},
        {"members the runs do not give", first + "5" + files + "stored 1048576 3145728\r\n\x1a", false},
        {"another word", first + "3" + files + "store 1048576 3145728\r\n\x1a", false},
    };
    // clang-format on
    for (const auto& c : cases) {
        const SegmentedHeaderReading read = parseSegmentedHeader(c.bytes);
        EXPECT_EQ(read.valid, c.valid) << c.what << ": " << read.problem;
    }
}

TEST(SegmentedHeader, ReadingStopsAtALineTooLongToBeOne) {
    std::FILE* f = std::tmpfile();
    // The first line is 30 bytes long and valid; the line after it never ends.
    const std::string bytes = "zerva segments -c4 1 1048576\r\n" + std::string(100000, 'x');
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::rewind(f);
    const SegmentedHeaderReading reading = readSegmentedHeader(f);
    EXPECT_FALSE(reading.valid);
    // The position shows that the reader gave up near its limit of 511 characters a line and did
    // not search all 100000 bytes for a line end. Without such a bound, a file that is no archive
    // could be read whole into memory.
    EXPECT_LT(std::ftell(f), 1000);
    std::fclose(f);
}

// A header of `count` files named long enough that their lines fill more
// than smallestPackedLines bytes.
SegmentedHeader manyFilesHeader(int count) {
    // The small files take 1000, 1001 and so on bytes, and the 3 MiB file behind them makes room
    // for a stored run from 1 MiB to 2 MiB. With 200 small files the total is 3365628 bytes: 1 MiB
    // before the run, the run, and 1268476 bytes after it, which need two members, so 4 in all.
    SegmentedHeader header;
    header.level = 4;
    header.segmentSize = MiB;
    for (int i = 0; i < count; ++i)
        header.files.push_back({uint64_t(1000 + i), "share/doc/package-" + std::to_string(i) + "/changelog.Debian"});
    header.files.push_back({3 * MiB, "big"});
    header.stored = {{MiB, MiB}};
    uint64_t total = 0;
    for (const SegmentedEntry& file : header.files) total += file.size;
    // Derived from the total, since the reader refuses a count that the sizes and runs do not
    // give.
    header.memberCount = uint32_t(plannedMemberCount(total, header.stored, MiB));
    return header;
}

std::string rawDeflate(const std::string& text) {
    // The parameters must lead to the same stream as the header writer's, because a test below
    // compares the two byte for byte. EXPECT is used since ASSERT cannot return from a function
    // that has a result.
    DeflateEncoder encoder;
    std::vector<uint8_t> out;
    EXPECT_EQ(deflateRaw(encoder, reinterpret_cast<const uint8_t*>(text.data()), text.size(), DeflateParameters{9},
                         out),
              DeflateResult::Done);
    return std::string(out.begin(), out.end());
}

TEST(SegmentedHeader, LargeHeadersArePackedAndReadBackFromMemoryAndFromAStream) {
    // With 200 files the lines take about 9000 bytes, enough for the writer to choose the packed
    // form; with 3 files, at the end of this test, they stay plain.
    const SegmentedHeader header = manyFilesHeader(200);
    const std::string bytes = segmentedHeaderBytes(header);
    // The first line is left unpacked, with the word "packed" in it, so a reader knows what
    // follows before it inflates anything. The 0x1a byte behind the deflate stream is not packed
    // either.
    const std::string firstLine = "zerva segments packed -c4 " + std::to_string(header.memberCount) + " 1048576\r\n";
    ASSERT_EQ(bytes.substr(0, firstLine.size()), firstLine);
    EXPECT_LT(bytes.size(), 2000u) << "200 lines of about 45 bytes";
    EXPECT_EQ(bytes.back(), '\x1a');
    const SegmentedHeaderReading reading = parseSegmentedHeader(bytes);
    ASSERT_TRUE(reading.valid) << reading.problem;
    EXPECT_TRUE(reading.packed);
    ASSERT_EQ(reading.header.files.size(), header.files.size());
    // An entry from the middle shows that names and sizes still belong together after inflating:
    // file 137 has 1137 bytes.
    EXPECT_EQ(reading.header.files[137].name, header.files[137].name);
    EXPECT_EQ(reading.header.files[137].size, header.files[137].size);
    ASSERT_EQ(reading.header.stored.size(), 1u);
    EXPECT_EQ(reading.header.stored[0].start, MiB);
    EXPECT_EQ(reading.header.memberCount, header.memberCount);

    // From a stream, which is left at the first byte after the header.
    std::FILE* f = std::tmpfile();
    // The position matters here, not just the content: the first member begins right behind the
    // header, so any bytes the reader took ahead while inflating must be given back to the stream.
    const std::string withMembers = bytes + "member bytes";
    std::fwrite(withMembers.data(), 1, withMembers.size(), f);
    std::rewind(f);
    const SegmentedHeaderReading fromFile = readSegmentedHeader(f);
    EXPECT_TRUE(fromFile.valid) << fromFile.problem;
    EXPECT_EQ(fromFile.bytes, bytes);
    EXPECT_EQ(std::ftell(f), long(bytes.size()));
    std::fclose(f);

    // The same header with a few files stays plain.
    EXPECT_FALSE(parseSegmentedHeader(segmentedHeaderBytes(manyFilesHeader(3))).packed);
}

TEST(SegmentedHeader, PackedLinesThatAWriterCannotMakeAreRefused) {
    const SegmentedHeader header = manyFilesHeader(200);
    const std::string bytes = segmentedHeaderBytes(header);
    // The header is taken apart into its first line and its deflate stream, so that the cases can
    // damage one and keep the other intact.
    const size_t linesAt = bytes.find('\n') + 1;
    const std::string firstLine = bytes.substr(0, linesAt);
    std::string lines;
    // This rebuilds the plain lines by hand, in the order of the format: files first, then stored
    // runs.
    for (const SegmentedEntry& file : header.files) lines += std::to_string(file.size) + "\t" + file.name + "\r\n";
    lines += "stored 1048576 1048576\r\n";
    // The last byte, 0x1a, is left out, as it is not part of the deflate stream. The comparison
    // that follows makes sure that the cases built with rawDeflate differ from a real header only
    // in what they change.
    const std::string stream = bytes.substr(linesAt, bytes.size() - linesAt - 1);
    ASSERT_EQ(stream, rawDeflate(lines)) << "the lines of the plain form, deflated";
    // 2 MiB of lines that deflate to less than 1/256 of them: a writer keeps them plain.
    SegmentedHeader repetitive;
    // 2 MiB / 5 gives 419430 files, each with the 5-byte line "0\ta\r\n", so 2097150 bytes of
    // lines. Such repetition deflates far beyond the allowed ratio, and the bound limits how much
    // a small header can make a reader inflate.
    repetitive.files.assign(2 * MiB / 5, {0, "a"});
    const std::string repetitiveLines = [&] {
        std::string text;
        for (size_t i = 0; i < repetitive.files.size(); ++i) text += "0\ta\r\n";
        return text;
    }();
    EXPECT_FALSE(parseSegmentedHeader(segmentedHeaderBytes(repetitive)).packed);
    // The files of the repetitive header are all empty, so one member is the right count here, and
    // the refusal cannot come from the count.
    const std::string emptyFirstLine = "zerva segments packed -c4 1 1048576\r\n";
    // clang-format off
    const struct { const char* what; std::string bytes; bool valid; } cases[] = {
        {"as written", bytes, true},
        {"cut short", firstLine + stream.substr(0, stream.size() / 2) + "\x1a", false},
        {"no end byte", firstLine + stream, false},
        {"a byte between the stream and the end byte", firstLine + stream + "x\x1a", false},
        {"bytes after the end byte", firstLine + stream + "\x1ax", false},
        {"not deflate", firstLine + std::string(300, '\xff') + "\x1a", false},
        {"the end byte inside the lines", firstLine + rawDeflate(lines + "\x1a") + "\x1a", false},
        {"a bad line inside", firstLine + rawDeflate("5 a\r\n") + "\x1a", false},
        {"sizes that give more members", firstLine + rawDeflate("3145728\tmore\r\n" + lines) + "\x1a", false},
        {"over the bound", emptyFirstLine + rawDeflate(repetitiveLines) + "\x1a", false},
        {"a plain header under the word", emptyFirstLine + "0\ta\r\n\x1a", false},
    };
    // clang-format on
    for (const auto& c : cases) {
        // Memory must hold the header and nothing else, so a byte after the end byte is refused
        // here, while the stream reader below accepts it.
        EXPECT_EQ(parseSegmentedHeader(c.bytes).valid, c.valid) << c.what;
        // From a stream, bytes after the end byte are the first member's.
        const bool validFromStream = c.valid || c.bytes == bytes + "x";
        std::FILE* f = std::tmpfile();
        std::fwrite(c.bytes.data(), 1, c.bytes.size(), f);
        std::rewind(f);
        const SegmentedHeaderReading fromFile = readSegmentedHeader(f);
        EXPECT_EQ(fromFile.valid, validFromStream) << c.what << " (from a stream): " << fromFile.problem;
        std::fclose(f);
    }
}

TEST(SegmentIndex, BothKindsRoundTripAndEveryCheckHolds) {
    // The index is checked against the header's bytes, so the tests need the exact header it was
    // made for.
    const std::string header = segmentedHeaderBytes(sampleHeader());
    const std::vector<uint64_t> lengths = {100, 200, 50};
    // The lengths add up to 350, the size used below for all member bytes together. The digests
    // differ so that a mixed-up order would show.
    const std::vector<IndexedMember> members = {{100, 0x1111}, {200, 0x2222}, {50, 0x3333}};
    struct Kind {
        const char* what;
        std::string index;
        int64_t size;
        bool bound;
    };
    const Kind kinds[] = {
        {"bound", segmentIndexBytes(header, members), boundIndexSize(3), true},
        {"unbound", unboundSegmentIndexBytes(header, lengths), unboundIndexSize(3), false},
    };
    // Both kinds go through the same checks; only the tag, the digests and the size set them
    // apart.
    for (const Kind& kind : kinds) {
        const std::string& index = kind.index;
        ASSERT_EQ(index.size(), size_t(kind.size)) << kind.what;
        EXPECT_EQ(index.substr(0, 4), kind.bound ? "zvs2" : "zvs1") << kind.what;
        // After the 4-byte tag comes the first member's length as 8 bytes, lowest first: 100 is
        // 0x64. In the bound kind its digest follows directly, at offset 12, before the next
        // member's length.
        EXPECT_EQ(index.substr(4, 8), std::string("\x64\0\0\0\0\0\0\0", 8)) << kind.what;
        if (kind.bound) {
            EXPECT_EQ(index.substr(12, 8), std::string("\x11\x11\0\0\0\0\0\0", 8)) << kind.what;
        }
        // Header, members and index must add up to the archive size exactly, which the checks with
        // one byte more and one byte less rely on.
        const uint64_t archiveSize = header.size() + 350 + index.size();
        // Read as an archive's tail: the bytes before the index are members.
        const std::string tail = std::string(size_t(boundIndexSize(3)) - index.size(), 'm') + index;
        // The tail is always as long as the bound kind, the larger one, since a reader does not
        // know the kind yet. The shorter unbound index therefore has member bytes in front of it,
        // and the parser has to find its start from the end.
        const SegmentIndexReading good = parseSegmentIndex(tail, header, 3, archiveSize);
        ASSERT_TRUE(good.valid) << kind.what << ": " << good.problem;
        EXPECT_EQ(good.bound, kind.bound) << kind.what;
        EXPECT_EQ(good.size, kind.size) << kind.what;
        EXPECT_EQ(good.memberLengths, lengths) << kind.what;
        if (kind.bound) {
            EXPECT_EQ(good.memberDigests, (std::vector<uint64_t>{0x1111, 0x2222, 0x3333}));
        }

        EXPECT_FALSE(parseSegmentIndex(tail, header, 3, archiveSize + 1).valid) << kind.what << ": sizes";
        EXPECT_FALSE(parseSegmentIndex(tail, header, 3, archiveSize - 1).valid) << kind.what << ": sizes";
        EXPECT_FALSE(parseSegmentIndex(index.substr(1), header, 3, archiveSize).valid) << kind.what << ": short";
        // One changed header byte is enough, although the member count passed in and the archive
        // size stay right, so the index must be tied to the header's content and not only to its
        // length.
        std::string otherHeader = header;
        otherHeader[20] = '4';
        EXPECT_FALSE(parseSegmentIndex(tail, otherHeader, 3, archiveSize).valid) << kind.what << ": header";
        // One bit is flipped in each byte of the index in turn, so no byte may go unchecked. The
        // offset skips the member bytes in front of an unbound index, where a change would rightly
        // go unnoticed. Flipping 0x10 cannot turn one tag into the other: '1' and '2' differ in
        // their two lowest bits.
        for (size_t at = 0; at < index.size(); ++at) {
            std::string damaged = tail;
            damaged[tail.size() - index.size() + at] ^= 0x10;
            EXPECT_FALSE(parseSegmentIndex(damaged, header, 3, archiveSize).valid) << kind.what << ": flip at " << at;
        }
    }
    // The lengths still add up to 350, so only the rule that a member has at least one byte can
    // refuse this index.
    const std::string zeroLength = segmentIndexBytes(header, {{0, 0}, {300, 0}, {50, 0}});
    EXPECT_FALSE(parseSegmentIndex(zeroLength, header, 3, header.size() + 350 + zeroLength.size()).valid);
    // In 64-bit arithmetic 2^64 - 1 + 301 + 50 wraps around to 350, the right sum. A check that
    // only compared the wrapped total would accept it, so the sum must be guarded against
    // overflow.
    const std::string wrapping = segmentIndexBytes(header, {{~uint64_t(0), 0}, {301, 0}, {50, 0}});
    EXPECT_FALSE(parseSegmentIndex(wrapping, header, 3, header.size() + 350 + wrapping.size()).valid);
}

// Holds the same three values as a planned part, with the equality that comparing whole vectors
// needs.
struct Part {
    uint32_t file;
    uint64_t offset, length;
    bool operator==(const Part& o) const { return file == o.file && offset == o.offset && length == o.length; }
};

// Keeps only the parts, since these cases are about where the cuts fall. A member is added before
// its parts are, so one without any parts still counts, as for an empty list of files.
std::vector<std::vector<Part>> partsOf(const std::vector<uint64_t>& sizes, uint64_t segmentSize) {
    std::vector<std::vector<Part>> members;
    for (const MemberPlan& member : planSegments(sizes, 4, segmentSize)) {
        members.emplace_back();
        for (const SegmentPart& p : member.parts) members.back().push_back({p.file, p.offset, p.length});
    }
    return members;
}

// With sizes S/2, 2S and 1, member 0 takes file 0 and the first S/2 of file 1, member 1 the next S
// bytes of file 1, and member 2 its last S/2 and the single byte of file 2. Empty files have no
// bytes that could place them, so their member is a matter of rule, and reader and writer must
// agree on it.
TEST(SegmentPlan, CutsTheSequenceOfFilesAtEverySegmentBoundary) {
    const uint64_t S = MiB;
    // clang-format off
    const struct { const char* what; std::vector<uint64_t> sizes; std::vector<std::vector<Part>> members; } cases[] = {
        {"nothing at all", {}, {{}}},
        {"only empty files", {0, 0}, {{{0, 0, 0}, {1, 0, 0}}}},
        {"one small file", {10}, {{{0, 0, 10}}}},
        {"exactly one segment", {S}, {{{0, 0, S}}}},
        {"a file across three members", {S / 2, 2 * S, 1},
         {{{0, 0, S / 2}, {1, 0, S / 2}}, {{1, S / 2, S}}, {{1, 3 * S / 2, S / 2}, {2, 0, 1}}}},
        {"empty file at a boundary goes with the next segment", {S, 0, 5}, {{{0, 0, S}}, {{1, 0, 0}, {2, 0, 5}}}},
        {"empty file at the end goes into the last member", {S, 0}, {{{0, 0, S}, {1, 0, 0}}}},
        {"empty file in the middle", {5, 0, S}, {{{0, 0, 5}, {1, 0, 0}, {2, 0, S - 5}}, {{2, S - 5, 5}}}},
    };
    // clang-format on
    for (const auto& c : cases) EXPECT_EQ(partsOf(c.sizes, S), c.members) << c.what;
}

// Adds the level to the parts, because it is what tells a stored member, level 0, from one to
// model.
struct PlannedMember {
    int level;
    std::vector<Part> parts;
    bool operator==(const PlannedMember& o) const { return level == o.level && parts == o.parts; }
};

// GoogleTest prints a failed comparison through this operator; without it the members would appear
// as raw bytes.
std::ostream& operator<<(std::ostream& out, const PlannedMember& member) {
    out << "level " << member.level << ":";
    for (const Part& p : member.parts) out << " (" << p.file << " " << p.offset << " " << p.length << ")";
    return out;
}

// Level 6 is passed for what is to be modelled, so in the result a 6 marks a modelled member and a
// 0 a stored one.
std::vector<PlannedMember> plannedOf(const std::vector<uint64_t>& sizes, const std::vector<StoredRun>& stored,
                                     uint64_t segmentSize) {
    std::vector<PlannedMember> members;
    for (const MemberPlan& member : planMembers(sizes, stored, 6, segmentSize)) {
        members.push_back({member.level, {}});
        for (const SegmentPart& p : member.parts) members.back().parts.push_back({p.file, p.offset, p.length});
    }
    return members;
}

TEST(SegmentPlan, StoredRunsGoIntoMembersOfLevelZeroAndTheRestIsCutByItsWork) {
    // Only bytes to model count towards a cut. With sizes S/2, S, S and the middle file stored,
    // the S/2 before the run and the first S/2 after it fill one segment's worth of work, so a cut
    // follows there and the last S/2 gets a member of its own. Stored bytes are cut by the larger
    // limit G instead: a run of 3S stays whole, while one of G + 5 leaves a second member of 5
    // bytes.
    const uint64_t S = MiB;
    const uint64_t G = maxStoredMemberSize;
    // clang-format off
    const struct { const char* what; std::vector<uint64_t> sizes; std::vector<StoredRun> stored;
                   std::vector<PlannedMember> members; } cases[] = {
        {"no runs: cut every S", {2 * S + 1}, {},
         {{6, {{0, 0, S}}}, {6, {{0, S, S}}}, {6, {{0, 2 * S, 1}}}}},
        {"a whole file stored between two to model", {S / 2, 3 * S, S / 2}, {{S / 2, 3 * S}},
         {{6, {{0, 0, S / 2}}}, {0, {{1, 0, 3 * S}}}, {6, {{2, 0, S / 2}}}}},
        {"the work before a run counts towards the next cut", {S / 2, S, S}, {{S / 2, S}},
         {{6, {{0, 0, S / 2}}}, {0, {{1, 0, S}}}, {6, {{2, 0, S / 2}}}, {6, {{2, S / 2, S / 2}}}}},
        {"part of one file stored", {4 * S}, {{S, 2 * S}},
         {{6, {{0, 0, S}}}, {0, {{0, S, 2 * S}}}, {6, {{0, 3 * S, S}}}}},
        {"everything stored, an empty file at the end", {3 * S, 0}, {{0, 3 * S}},
         {{0, {{0, 0, 3 * S}, {1, 0, 0}}}}},
        {"an empty file where a run begins goes with the run", {S, 0, S}, {{S, S}},
         {{6, {{0, 0, S}}}, {0, {{1, 0, 0}, {2, 0, S}}}}},
        {"a run longer than a stored member", {G + 5}, {{0, G + 5}},
         {{0, {{0, 0, G}}}, {0, {{0, G, 5}}}}},
    };
    // clang-format on
    for (const auto& c : cases) {
        EXPECT_EQ(plannedOf(c.sizes, c.stored, S), c.members) << c.what;
        uint64_t total = 0;
        for (uint64_t size : c.sizes) total += size;
        // The count is worked out from the total and the runs alone, without the list of files,
        // yet it must agree with the members actually planned: the headers above are given their
        // count this way.
        EXPECT_EQ(plannedMemberCount(total, c.stored, S), c.members.size()) << c.what;
    }
}

TEST(SegmentPlan, StoredRunsJoinIncompressibleBlocksAndLeaveOutShortOnes) {
    // The outer list of `blocks` follows the files and the inner one their blocks, with true for a
    // block that does not compress. A file with no entries was not judged: by itself it is
    // modelled, but the 100 bytes between two stored blocks join them into one run of 2B + 100.
    // Half a block is too short to be stored, while a whole one is enough.
    const uint64_t B = classifiedBlockSize;
    // clang-format off
    const struct { const char* what; std::vector<uint64_t> sizes; std::vector<std::vector<bool>> blocks;
                   std::vector<StoredRun> runs; } cases[] = {
        {"nothing judged", {3 * B}, {{}}, {}},
        {"blocks of two files make one run", {2 * B, B}, {{false, true}, {true}}, {{B, 2 * B}}},
        {"a short last block counts its own length", {B + 10}, {{true, true}}, {{0, B + 10}}},
        {"a small file between is stored with them", {B, 100, B}, {{true}, {}, {true}}, {{0, 2 * B + 100}}},
        {"a block to model between keeps them apart", {3 * B}, {{true, false, true}}, {{0, B}, {2 * B, B}}},
        {"a run under 1 MiB is modelled", {B / 2, B}, {{true}, {false}}, {}},
    };
    // clang-format on
    for (const auto& c : cases) {
        const std::vector<StoredRun> runs = storedRunsOf(c.sizes, c.blocks);
        // The loop below indexes both lists, so it must not run when their sizes differ.
        ASSERT_EQ(runs.size(), c.runs.size()) << c.what;
        for (size_t i = 0; i < runs.size(); ++i) {
            EXPECT_EQ(runs[i].start, c.runs[i].start) << c.what;
            EXPECT_EQ(runs[i].length, c.runs[i].length) << c.what;
        }
    }
}

TEST(SegmentPlan, SegmentSizeForThreads) {
    // The size is the total divided by the threads, rounded up to a multiple of 64 KiB and then
    // kept between 4 MiB and 1 GiB. Rounding up matters: rounding down would leave a remainder
    // that needs one member more than there are threads.
    const uint64_t GiB = uint64_t(1) << 30;
    EXPECT_EQ(segmentSizeForThreads(0, 8), 4 * MiB);
    EXPECT_EQ(segmentSizeForThreads(100 * MiB, 8), 12 * MiB + MiB / 2) << "12.5 MiB";
    EXPECT_EQ(segmentSizeForThreads(64 * MiB, 8), 8 * MiB);
    EXPECT_EQ(segmentSizeForThreads(64 * MiB + 1, 8), 8 * MiB + 65536) << "rounded up to 64 KiB";
    EXPECT_EQ(segmentSizeForThreads(10 * MiB, 8), 4 * MiB) << "at least 4 MiB";
    EXPECT_EQ(segmentSizeForThreads(100 * GiB, 2), GiB) << "at most 1 GiB";
    // Every thread gets a member once each has 4 MiB to model.
    for (const uint32_t threads : {2u, 3u, 8u, 15u, 64u})
        for (const uint64_t total : {4 * MiB * threads, 4 * MiB * threads + 1, 33 * MiB + 712345, 35385139 * uint64_t(threads),
                                     100 * MiB * threads - 1}) {
            // Below 4 MiB a thread, the lower limit on the size leaves fewer members than threads,
            // so the rule does not apply; this skips 33 MiB + 712345 for 15 and 64 threads. For 8
            // threads the same total gives segments of 4456448 bytes, and 7.92 of them round up to
            // 8 members.
            if (total < 4 * MiB * threads) continue;
            EXPECT_EQ(memberCountFor(total, segmentSizeForThreads(total, threads)), threads)
                << total << " bytes, -T " << threads;
        }
}

TEST(SegmentOptions, ThreadCountAndSegmentSize) {
    // clang-format off
    const struct { const char* text; int threads; } threadCases[] = {
        {"0", 0}, {"1", 1}, {"8", 8}, {"256", 256}, {"257", -1}, {"-1", -1}, {"", -1}, {"4x", -1}, {" 4", -1},
        {"99999999999999999999999", -1},
    };
    // A refused size is reported as 0, which is no valid size, while a refused thread count has to
    // be -1 because 0 is accepted. Suffixes are capital letters only, and the limits hold after
    // multiplying: 1023K is 1047552, just under 1 MiB. The last text is 2^64 + 1, which must not
    // wrap around to a small number.
    const struct { const char* text; uint64_t size; } sizeCases[] = {
        {"1M", MiB}, {"1048576", MiB}, {"1024K", MiB}, {"1G", uint64_t(1) << 30}, {"1073741824", uint64_t(1) << 30},
        {"256M", 256 * MiB}, {"1048575", 0}, {"1023K", 0}, {"2G", 0}, {"1025M", 0}, {"1073741825", 0},
        {"1m", 0}, {"1MB", 0}, {"M", 0}, {"", 0}, {"-1M", 0}, {"18446744073709551617", 0},
    };
    // clang-format on
    for (const auto& c : threadCases) EXPECT_EQ(parseThreadCount(c.text), c.threads) << c.text;
    for (const auto& c : sizeCases) EXPECT_EQ(parseSegmentSize(c.text), c.size) << c.text;
    EXPECT_GE(onlineProcessors(), 1u);
}

TEST(MemoryBudget, KeepsAQuarterFreeAndAlwaysAllowsOne) {
    const uint64_t GiB = uint64_t(1) << 30;
    // The arguments are the streams wanted, the level and the memory in bytes. Three quarters of
    // the memory is divided by what one stream needs, rounding down: 768 / 150 gives 5. The result
    // is at most the number wanted and at least 1, since with no stream at all the work could not
    // go on.
    EXPECT_EQ(streamMemoryMiB(4), 150u);
    EXPECT_EQ(streamsThatFit(8, 4, 64 * GiB), 8u);
    EXPECT_EQ(streamsThatFit(8, 4, 1 * GiB), 5u) << "768 MiB / 150 MiB";
    EXPECT_EQ(streamsThatFit(8, 9, 1 * GiB), 1u) << "one even when it does not fit";
    EXPECT_EQ(streamsThatFit(256, 1, 16 * GiB), 256u);
    EXPECT_EQ(streamsThatFit(4, 4, 0), 4u) << "unknown memory sets no limit";
    EXPECT_GT(availableMemory(), 0u);
}

// A member that may use the inflate filter counts its inflated bytes (at
// most 32 MiB) and the deflate encoder's tables (under 1 MiB) as well.
TEST(MemoryBudget, CountsTheInflateFiltersBuffersWhereItMayBeUsed) {
    // The filter adds a fixed 33 MiB to a member's need, so level 4 rises from 150 to 183 and 1
    // GiB holds 4 such members, not 5. At level 1 a member needs 80 MiB and 9 would fit, so asking
    // for 8 gives 8 and asking for 16 gives 9.
    const uint64_t GiB = uint64_t(1) << 30;
    EXPECT_EQ(inflateFilterMemoryMiB(), 33u);
    EXPECT_EQ(memberMemoryMiB(4, false), 150u);
    EXPECT_EQ(memberMemoryMiB(4, true), 183u);
    EXPECT_EQ(memberMemoryMiB(0, true), 13u) << "level 0 never uses the filter";
    EXPECT_EQ(streamsThatFit(8, 4, 1 * GiB, true), 4u) << "768 MiB / 183 MiB";
    EXPECT_EQ(streamsThatFit(8, 1, 1 * GiB, true), 8u) << "no more than wanted";
    EXPECT_EQ(streamsThatFit(16, 1, 1 * GiB, true), 9u) << "768 MiB / 80 MiB";
}

}  // namespace
}  // namespace zerva
