// The trailer module on archives built here: the "zvc2" trailer reads back
// exactly what was written; both kinds are found by their structure; any
// one damaged byte of a trailer or header is never read as whole, and still
// leaves the trailer located at its true place with its checksums.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "format/archive_header.h"
#include "format/archive_trailer.h"

namespace zerva {
namespace {

// An archive of `files` file lines: first line, lines, 0x1A, a made-up body.
struct Built {
    std::string bytes;
    // Offset of the byte just after the header's 0x1A. The damage loop uses it as the end of the
    // header bytes it may change.
    int64_t bodyStart = 0;
    // The place readTrailer is expected to report. With no trailer appended it equals the size of
    // the archive.
    int64_t trailerStart = 0;
    uint32_t fileCount = 0;
};

// Three checksums, one for each metadata record in sampleContents, so tests built on that sample
// count three files. The values differ from one another, and the first two have no repeated bytes,
// so swapped entries or a reversed byte order show up in a comparison.
const std::vector<uint64_t> digests = {0x1122334455667788ull, 0x0102030405060708ull, 0xFFFFFFFFFFFFFFFFull};

// Owner, group and nanoseconds are fixed and the caller varies the rest. 999999999 is the largest
// nanosecond value below a full second, so that field is tested at its upper end.
FileMetadata fileMetadata(uint32_t mode, int64_t seconds, uint32_t flags) {
    FileMetadata file;
    file.entry = EntryMetadata{mode, 1000, 100, seconds, 999999999};
    file.flags = flags;
    return file;
}

// The values sit near limits on purpose: a negative time (-5), a mode with the set-user-ID bit
// (0104444), and a link target of 4095 bytes, the longest that extraEntryIsValid accepts. The
// order matters, because the damage cases compute byte offsets into the directory entry that comes
// first.
TrailerContents sampleContents() {
    TrailerContents contents;
    contents.fileDigests = digests;
    contents.fileMetadata = {fileMetadata(0100755, 1700000000, 0), fileMetadata(0100600, -5, 1),
                             fileMetadata(0104444, 0, 0)};
    ExtraEntry directory{directoryEntryKind, EntryMetadata{040555, 0, 0, 1600000000, 1}, "tree/empty", ""};
    ExtraEntry link{linkEntryKind, EntryMetadata{0120777, 7, 8, 1, 2}, "tree/up", std::string(4095, '.')};
    contents.extraEntries = {directory, link};
    return contents;
}

// For up to ten files a line takes 10 bytes: "10", a TAB, "file0", CR and LF. The case table
// relies on this when it expects the trailer 10 bytes later or earlier for one file line more or
// fewer.
std::string headerOf(const std::string& firstLine, uint32_t fileCount) {
    std::string header = firstLine + "\r\n";
    for (uint32_t i = 0; i < fileCount; ++i) header += std::to_string(10 + i) + "\tfile" + std::to_string(i) + "\r\n";
    return header + "\x1a";
}

// The number of file lines is independent of the number of checksums in the contents, so a header
// and a trailer that disagree can be built. A kind other than "zvc1" or "zvc2" gives an archive
// with no trailer.
Built build(const std::string& firstLine, uint32_t fileLines, const std::string& kind,
            const TrailerContents& contents = sampleContents()) {
    Built built;
    const std::string header = headerOf(firstLine, fileLines);
    ContentDigest headerDigest;
    // The digest covers the header from the first line through the 0x1A and goes into the
    // trailer's bytes. It must be taken from the same text that starts the archive, or even an
    // undamaged archive would not read as whole.
    headerDigest.add(reinterpret_cast<const uint8_t*>(header.data()), header.size());
    // The body ends in the very seven bytes that open a zvc2 trailer, directly before the real
    // one. A reader that merely searched for the tag could stop here and report a start seven
    // bytes too early.
    built.bytes = header + std::string(40, '\xa5') + "zvc2 in the body \xff\xff\xffzvc2";
    built.bodyStart = int64_t(header.size());
    built.trailerStart = int64_t(built.bytes.size());
    built.fileCount = fileLines;
    if (kind == "zvc2") built.bytes += trailerBytes(contents, headerDigest);
    if (kind == "zvc1") built.bytes += zvc1TrailerBytes(contents.fileDigests, headerDigest);
    return built;
}

std::FILE* fileOf(const std::string& bytes) {
    std::FILE* f = std::tmpfile();
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::rewind(f);
    return f;
}

// The trailer of an archive's bytes, as a reader finds it after the header.
TrailerReading readBuilt(const std::string& bytes) {
    std::FILE* f = fileOf(bytes);
    ArchiveHeader header;
    // The header has to be read first, because readTrailer judges the trailer against it. This is
    // EXPECT and not ASSERT because a fatal assertion cannot be used in a function that returns a
    // value.
    EXPECT_EQ(readArchiveHeader(f, header), HeaderReading::complete);
    TrailerReading reading = readTrailer(f, header, int64_t(bytes.size()));
    std::fclose(f);
    return reading;
}

FirstLineKind kindOf(const std::string& bytes) {
    LineBuffer line;
    std::FILE* f = fileOf(bytes);
    readLine(f, line);
    std::fclose(f);
    // kindOfFirstLine is asked about nothing but lines that isArchiveFirstLine accepts; other
    // lines count as unknown here.
    return isArchiveFirstLine(line) ? kindOfFirstLine(line) : FirstLineKind::unknown;
}

TEST(ArchiveTrailer, SecondKindReadsBackWhatWasWritten) {
    const Built built = build("zerva -c4", 3, "zvc2");
    const TrailerReading r = readBuilt(built.bytes);
    ASSERT_EQ(r.state, TrailerState::whole);
    EXPECT_EQ(r.kind, TrailerKind::zvc2);
    EXPECT_EQ(r.start, built.trailerStart);
    EXPECT_EQ(r.fileDigests, digests);
    ASSERT_TRUE(r.metadataRead);
    const TrailerContents expected = sampleContents();
    // ASSERT stops the test here, since the loop below indexes three records whatever the vector
    // holds.
    ASSERT_EQ(r.fileMetadata.size(), 3u);
    for (size_t i = 0; i < 3; ++i) {
        const FileMetadata &a = r.fileMetadata[i], &b = expected.fileMetadata[i];
        EXPECT_EQ(a.entry.mode, b.entry.mode);
        EXPECT_EQ(a.entry.uid, b.entry.uid);
        EXPECT_EQ(a.entry.gid, b.entry.gid);
        EXPECT_EQ(a.entry.seconds, b.entry.seconds);
        EXPECT_EQ(a.entry.nanoseconds, b.entry.nanoseconds);
        EXPECT_EQ(a.flags, b.flags);
    }
    ASSERT_EQ(r.extraEntries.size(), 2u);
    for (size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(r.extraEntries[i].kind, expected.extraEntries[i].kind);
        EXPECT_EQ(r.extraEntries[i].name, expected.extraEntries[i].name);
        EXPECT_EQ(r.extraEntries[i].target, expected.extraEntries[i].target);
        EXPECT_EQ(r.extraEntries[i].entry.mode, expected.extraEntries[i].entry.mode);
        EXPECT_EQ(r.extraEntries[i].entry.seconds, expected.extraEntries[i].entry.seconds);
    }
}

TEST(ArchiveTrailer, SecondKindBytesAreExactlyAsLaidOut) {
    // One file and one link, with small values that can be checked by hand. Numbers are stored low
    // byte first: mode 0100644 is 0x81A4 and becomes a4 81 00 00, and the time -2 becomes fe
    // followed by seven ff bytes.
    TrailerContents contents;
    contents.fileDigests = {0x0807060504030201ull};
    contents.fileMetadata = {fileMetadata(0100644, -2, 1)};
    contents.extraEntries = {ExtraEntry{linkEntryKind, EntryMetadata{0120777, 1, 2, 3, 4}, "l", "t"}};
    const std::string t = trailerBytes(contents, ContentDigest());
    const std::string expected =
        std::string("\xff\xff\xffzvc2", 7) + std::string("\x01\x02\x03\x04\x05\x06\x07\x08", 8) +
        std::string("\xa4\x81\0\0\xe8\x03\0\0\x64\0\0\0", 12) + std::string("\xfe\xff\xff\xff\xff\xff\xff\xff", 8) +
        std::string("\xff\xc9\x9a\x3b\x01\0\0\0", 8) + std::string("\x01\0\0\0", 4) + "l" +
        std::string("\xff\xa1\0\0\x01\0\0\0\x02\0\0\0\x03\0\0\0\0\0\0\0\x04\0\0\0", 24) +
        std::string("\x01\0l\x01\0t", 6);
    // The 20 closing bytes are an 8-byte length, a 4-byte file count and an 8-byte checksum. The
    // length counts the whole trailer, tag and closing bytes included: 78 + 20 = 98 here, which
    // fits in one byte, so the comparison below can write it as one char and seven zeros.
    const uint64_t length = expected.size() + 20;
    ASSERT_EQ(t.size(), length);
    EXPECT_EQ(t.substr(0, expected.size()), expected);
    // Compares the length and the file count. The 8 checksum bytes after them are left out of this
    // comparison.
    EXPECT_EQ(t.substr(expected.size(), 12), std::string({char(length), 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0}));
}

// The braces fill the members up to the target, which stays empty because a copy entry with a
// target is invalid. Flags and original are set afterwards.
ExtraEntry copyEntry(const std::string& name, uint32_t flags, uint32_t original) {
    ExtraEntry entry{copyEntryKind, EntryMetadata{0100640, 5, 6, 7, 8}, name, ""};
    entry.flags = flags;
    entry.original = original;
    return entry;
}

TEST(ArchiveTrailer, CopyEntryBytesAreExactlyAsLaidOut) {
    TrailerContents contents;
    contents.fileDigests = {1};
    contents.fileMetadata = {fileMetadata(0100644, 0, 0)};
    contents.extraEntries = {copyEntry("cp", copyHardLinkFlag | copyChangedFlag, 0x01020304)};
    const std::string t = trailerBytes(contents, ContentDigest());
    // A copy entry has no target length. Its name is followed directly by 4 bytes of flags (both
    // flags together give 3) and 4 bytes of original, low byte first, so 0x01020304 is stored as
    // 04 03 02 01.
    const std::string entry = "c" + std::string("\xa0\x81\0\0\x05\0\0\0\x06\0\0\0\x07\0\0\0\0\0\0\0\x08\0\0\0", 24) +
                              std::string("\x02\0cp", 4) + std::string("\x03\0\0\0\x04\x03\x02\x01", 8);
    // Tag, one checksum, one 28-byte metadata record and the 4-byte entry count: 47 bytes before
    // the first entry.
    const size_t entriesStart = 7 + 8 + 28 + 4;
    ASSERT_EQ(t.size(), entriesStart + entry.size() + 20);
    EXPECT_EQ(t.substr(entriesStart - 4, 4), std::string("\x01\0\0\0", 4));
    EXPECT_EQ(t.substr(entriesStart, entry.size()), entry);
}

// Copy entries read back in an archive whose first line names "copies";
// in one that does not they are damage, and nothing of the trailer's
// metadata is used.
TEST(ArchiveTrailer, CopyEntriesReadBackOnlyWhereTheFirstLineNamesThem) {
    TrailerContents contents = sampleContents();
    contents.extraEntries.push_back(copyEntry("tree/again", copyHardLinkFlag, 2));
    contents.extraEntries.push_back(copyEntry("tree/more", 0, 0));
    struct Case {
        const char* firstLine;
        TrailerState state;
    };
    for (const Case& c : {Case{"zerva copies -c4", TrailerState::whole},
                          Case{"zerva inflate copies -c4", TrailerState::whole},
                          Case{"zerva -c4", TrailerState::damaged}, Case{"zerva inflate -c4", TrailerState::damaged}}) {
        const TrailerReading r = readBuilt(build(c.firstLine, 3, "zvc2", contents).bytes);
        EXPECT_EQ(r.state, c.state) << c.firstLine;
        if (c.state != TrailerState::whole) {
            EXPECT_FALSE(r.metadataRead) << c.firstLine;
            EXPECT_TRUE(r.extraEntries.empty()) << c.firstLine;
            // The checksums stay usable although the entries are refused, so files can still be
            // checked against them.
            EXPECT_EQ(r.fileDigests, digests) << c.firstLine;
            continue;
        }
        ASSERT_EQ(r.extraEntries.size(), 4u) << c.firstLine;
        // Entries 0 and 1 are the directory and the link of sampleContents; the two copies were
        // appended after them.
        for (size_t i = 2; i < 4; ++i) {
            const ExtraEntry &a = r.extraEntries[i], &b = contents.extraEntries[i];
            EXPECT_EQ(a.kind, copyEntryKind);
            EXPECT_EQ(a.name, b.name);
            EXPECT_EQ(a.flags, b.flags);
            EXPECT_EQ(a.original, b.original);
            EXPECT_EQ(a.entry.mode, b.entry.mode);
            EXPECT_EQ(a.entry.nanoseconds, b.entry.nanoseconds);
            EXPECT_TRUE(a.target.empty());
        }
    }
}

TEST(ArchiveTrailer, KindsAndStatesFoundByStructure) {
    const Built zvc2 = build("zerva -c1", 3, "zvc2");
    const Built zvc1 = build("zerva -c1", 3, "zvc1");
    const Built none = build("zerva -1", 3, "");
    // Takes the archive by value, so the damage stays in the returned copy and the whole archive
    // can serve several cases.
    const auto withByte = [](std::string bytes, size_t at, char value) {
        bytes[at] = value;
        return bytes;
    };
    const size_t zvc2Length = zvc2.bytes.size() - size_t(zvc2.trailerStart);
    // The trailer is written with a name that holds a line feed, so its checksum matches and the
    // name rule alone has to refuse it.
    TrailerContents badName = sampleContents();
    badName.extraEntries[0].name = "line\nfeed";
    struct Case {
        const char* what;
        std::string bytes;
        TrailerState state;
        TrailerKind kind;
        int64_t start;
        size_t digestCount;
    };
    // The expected starts follow from the header's length. "zerva -1" is one byte shorter than
    // "zerva -c1", which gives at2 - 1, while "zerva -x1" is equally long and leaves at2.
    const int64_t at2 = zvc2.trailerStart, at1 = zvc1.trailerStart;
    // Offsets from the end pick closing fields: 20 back is the length, 12 back the count. The
    // overrun case skips the tag (7), three files of 8 + 28 bytes, the entry count (4), and the
    // first entry's kind and metadata (25), landing on the low byte of its name length, which goes
    // from 10 to 'z', or 122. A plain first line with an exact trailer is damaged, but with a
    // broken tag as well it counts as having no trailer.
    const Case cases[] = {
        {"zvc1 whole", zvc1.bytes, TrailerState::whole, TrailerKind::zvc1, at1, 3},
        {"no trailer, plain", none.bytes, TrailerState::absent, TrailerKind::none, 0, 0},
        {"no trailer, marked", build("zerva -c1", 3, "").bytes, TrailerState::absent, TrailerKind::none, 0, 0},
        {"cut by one byte", zvc2.bytes.substr(0, zvc2.bytes.size() - 1), TrailerState::absent, TrailerKind::none, 0, 0},
        {"exact trailer, plain first line", build("zerva -1", 3, "zvc2").bytes, TrailerState::damaged,
         TrailerKind::zvc2, at2 - 1, 3},
        {"exact trailer, unknown first line", build("zerva -x1", 3, "zvc2").bytes, TrailerState::damaged,
         TrailerKind::zvc2, at2, 3},
        {"zvc2 tag damaged", withByte(zvc2.bytes, size_t(at2), 'x'), TrailerState::damaged, TrailerKind::zvc2, at2, 3},
        {"zvc2 tag damaged, plain first line", withByte(build("zerva -1", 3, "zvc2").bytes, size_t(at2 - 1), 'x'),
         TrailerState::absent, TrailerKind::none, 0, 0},
        {"zvc1 tag damaged", withByte(zvc1.bytes, size_t(at1 + 6), '2'), TrailerState::damaged, TrailerKind::zvc1, at1,
         3},
        {"length damaged", withByte(zvc2.bytes, zvc2.bytes.size() - 20, char(zvc2Length + 1)), TrailerState::damaged,
         TrailerKind::zvc2, at2, 3},
        {"count damaged", withByte(zvc2.bytes, zvc2.bytes.size() - 12, 4), TrailerState::damaged, TrailerKind::zvc2,
         at2, 3},
        {"zvc1 count damaged", withByte(zvc1.bytes, zvc1.bytes.size() - 12, 2), TrailerState::damaged,
         TrailerKind::zvc1, at1, 3},
        {"final checksum damaged", withByte(zvc2.bytes, zvc2.bytes.size() - 1, 0), TrailerState::damaged,
         TrailerKind::zvc2, at2, 3},
        {"one file line more than the trailer counts", build("zerva -c1", 4, "zvc2").bytes, TrailerState::damaged,
         TrailerKind::zvc2, at2 + 10, 3},
        {"one file line fewer", build("zerva -c1", 2, "zvc2").bytes, TrailerState::damaged, TrailerKind::zvc2, at2 - 10,
         3},
        {"an entry's name breaks the rules", build("zerva -c1", 3, "zvc2", badName).bytes, TrailerState::damaged,
         TrailerKind::zvc2, at2, 3},
        {"an entry's name length overruns", withByte(zvc2.bytes, size_t(at2 + 7 + 36 * 3 + 4 + 25), 'z'),
         TrailerState::damaged, TrailerKind::zvc2, at2, 3},
    };
    for (const Case& c : cases) {
        const TrailerReading r = readBuilt(c.bytes);
        EXPECT_EQ(r.state, c.state) << c.what;
        EXPECT_EQ(r.kind, c.kind) << c.what;
        EXPECT_EQ(r.start, c.start) << c.what;
        EXPECT_EQ(r.fileDigests.size(), c.digestCount) << c.what;
        if (c.digestCount) {
            EXPECT_EQ(r.fileDigests[0], digests[0]) << c.what;
        }
        // A damaged trailer may or may not yield metadata; where it does, there must be one record
        // for each checksum.
        if (r.metadataRead) {
            EXPECT_EQ(r.fileMetadata.size(), c.digestCount) << c.what;
        }
    }
    EXPECT_FALSE(readBuilt(build("zerva -c1", 3, "zvc2", badName).bytes).metadataRead);

    // Whether the trailer counts the header's files goes by its structure:
    // a damaged count field alone still fits, a header line more or fewer
    // does not.
    const std::pair<const char*, bool> fits[] = {{"count damaged", true},
                                                 {"zvc1 count damaged", true},
                                                 {"final checksum damaged", true},
                                                 {"one file line more than the trailer counts", false},
                                                 {"one file line fewer", false}};
    // The text is the key into the case table, so it must be spelled the same in both places for
    // the check to run.
    for (const auto& [what, expected] : fits) {
        for (const Case& c : cases) {
            if (std::string(c.what) == what) {
                EXPECT_EQ(readBuilt(c.bytes).countFitsHeader, expected) << what;
            }
        }
    }
}

// Any one byte changed in the trailer (or in the header's first line after
// "zerva -", sizes or names) of either kind: never whole, and always located at its place with
// the right checksums.  (A byte that adds or ends a file line changes the
// count the header gives; the cases above cover that.)
TEST(ArchiveTrailer, NoSingleDamagedByteReadsAsWholeOrLosesTheTrailer) {
    for (const char* kind : {"zvc1", "zvc2"}) {
        const Built built = build("zerva -c4", 3, kind);
        std::vector<size_t> positions;
        for (size_t p = size_t(built.trailerStart); p < built.bytes.size(); ++p) positions.push_back(p);
        // Starts after the 7 characters of "zerva -" and stops before the 0x1A that closes the
        // header. Line ends are left out because changing them would alter the number of file
        // lines.
        for (size_t p = 7; p < size_t(built.bodyStart) - 1; ++p)
            if (built.bytes[p] != '\n' && built.bytes[p] != '\r') positions.push_back(p);
        for (size_t p : positions) {
            for (int bit : {0, 3, 7}) {
                std::string damaged = built.bytes;
                damaged[p] = char(damaged[p] ^ (1 << bit));
                // A flip can also create one of these bytes: 0x02 with bit 3 flipped is 0x0A. In
                // the header that would split or end the list of lines, and the skip applies to
                // trailer bytes as well.
                if (damaged[p] == '\n' || damaged[p] == '\x1a' || damaged[p] == '\r') continue;
                const TrailerReading r = readBuilt(damaged);
                const std::string what =
                    std::string(kind) + ", bit " + std::to_string(bit) + " of byte " + std::to_string(p);
                EXPECT_EQ(r.state, TrailerState::damaged) << what;
                if (!r.located()) continue;
                EXPECT_EQ(r.start, built.trailerStart) << what;
                EXPECT_EQ(r.fileDigests.size(), 3u) << what;
                // The first checksum fills bytes 7 to 14 of the trailer, so its value is compared
                // when the damage lies at byte 15 or later. The size is tested again because
                // EXPECT above does not stop the loop.
                if (r.fileDigests.size() == 3 && p >= size_t(built.trailerStart) + 15) {
                    EXPECT_EQ(r.fileDigests[0], digests[0]) << what;
                }
            }
        }
    }
}

TEST(ArchiveTrailer, FirstLineKinds) {
    struct Case {
        const char* line;
        FirstLineKind kind;
    };
    // The kind is stricter than isArchiveFirstLine: it wants exactly one digit after "-" or "-c".
    // "zerva -44" and "zerva -c4 " with its trailing space are therefore unknown, although the
    // line still starts like an archive.
    const Case cases[] = {
        {"zerva -0", FirstLineKind::plain},     {"zerva -9", FirstLineKind::plain},
        {"zerva -c4", FirstLineKind::marked},   {"zerva -c", FirstLineKind::unknown},
        {"zerva -x4", FirstLineKind::unknown},  {"zerva -44", FirstLineKind::unknown},
        {"zerva -c44", FirstLineKind::unknown}, {"zerva -c4 ", FirstLineKind::unknown},
        {"zerva -", FirstLineKind::unknown},
    };
    // The line end is needed, because readLine does not return a line that the stream or a 0x1A
    // cuts off.
    for (const Case& c : cases) EXPECT_EQ(kindOf(std::string(c.line) + "\r\n\x1a"), c.kind) << c.line;
}

TEST(EntryMetadata, ExtraEntryRules) {
    const EntryMetadata m;
    struct Case {
        ExtraEntry entry;
        bool valid;
    };
    // Names take 1 to 511 bytes without LF, CR, 0x1A or NUL, as they would in a file line. A link
    // target may hold control bytes but no NUL, and at most 4095 bytes. Directories and copies
    // carry no target, and a copy's flag value 4 lies outside the two known bits. Strings with a
    // NUL inside are built with an explicit length, since a plain literal would end at it.
    const Case cases[] = {
        {{directoryEntryKind, m, "d", ""}, true},
        {{linkEntryKind, m, "l", "/any\x01 bytes\n\r\x1a"}, true},
        {{linkEntryKind, m, std::string(511, 'n'), std::string(4095, 't')}, true},
        {{linkEntryKind, m, std::string(512, 'n'), "t"}, false},
        {{linkEntryKind, m, "l", std::string(4096, 't')}, false},
        {{linkEntryKind, m, "l", std::string("a\0b", 3)}, false},
        {{directoryEntryKind, m, "d", "target"}, false},
        {{directoryEntryKind, m, "", ""}, false},
        {{'f', m, "f", ""}, false},
        {{directoryEntryKind, m, "a\nb", ""}, false},
        {{directoryEntryKind, m, "a\rb", ""}, false},
        {{directoryEntryKind, m, "a\x1a", ""}, false},
        {{directoryEntryKind, m, std::string("a\0b", 3), ""}, false},
        {copyEntry("c", 0, 0), true},
        {copyEntry("c", copyChangedFlag | copyHardLinkFlag, 7), true},
        {copyEntry("c", 4, 0), false},
        {copyEntry("", 0, 0), false},
        {ExtraEntry{copyEntryKind, m, "c", "target"}, false},
    };
    // The name is cut to 20 characters so that a failure on a 511-byte name stays readable.
    for (const Case& c : cases) EXPECT_EQ(extraEntryIsValid(c.entry), c.valid) << c.entry.name.substr(0, 20);
}

}  // namespace
}  // namespace zerva
