// The checksum trailer as the tests see it, read from an archive's bytes
// without the program: where the body ends, the archive a plain reader
// sees (no "c" in the first line, no trailer), and the check that a made
// archive's trailer is valid and holds the XXH64 of every stored file.
#pragma once

#include <gtest/gtest.h>
#include <xxhash.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace zerva::programtest {

inline uint64_t littleEndianAt(const std::string& bytes, size_t at, int count) {
    uint64_t value = 0;
    for (int i = count - 1; i >= 0; --i) value = (value << 8) | uint8_t(bytes[at + size_t(i)]);
    return value;
}

inline uint64_t xxh64(const std::string& bytes) { return XXH64(bytes.data(), bytes.size(), 0); }

// The trailer's length as its count field gives it (19 + 8 per file).
inline size_t trailerLength(const std::string& archive) {
    if (archive.size() < 12) return 0;
    return 19 + 8 * size_t(littleEndianAt(archive, archive.size() - 12, 4));
}

// Where the body ends and the trailer begins.
inline size_t bodyEnd(const std::string& archive) { return archive.size() - trailerLength(archive); }

// The message of a marked archive whose trailer is missing (for "a.zrv").
inline const std::string missingTrailerMessage =
    "Archive a.zrv is truncated or its end is damaged (no checksum trailer): files are not checked\n";

// What a reader of the plain format reads: the first line without the "c",
// the header and the body, no trailer.
inline std::string asPlainArchive(const std::string& archive) {
    std::string plain = archive.substr(0, bodyEnd(archive));
    if (plain.compare(0, 8, "zerva -c") == 0) plain.erase(7, 1);
    return plain;
}

inline void appendLittleEndian(std::string& out, uint64_t value, int count) {
    for (int i = 0; i < count; ++i) out.push_back(char(uint8_t(value >> (8 * i))));
}

// A whole archive as the program writes it: `headerAndBody` (marked first
// line, file lines, 0x1A, body) followed by the trailer for files of these
// contents, in header order.
inline std::string withTrailer(const std::string& headerAndBody, const std::vector<std::string>& contents) {
    std::string trailer = "\xff\xff\xffzvc1";
    for (const std::string& c : contents) appendLittleEndian(trailer, xxh64(c), 8);
    appendLittleEndian(trailer, contents.size(), 4);
    const std::string header = headerAndBody.substr(0, headerAndBody.find('\x1a') + 1);
    appendLittleEndian(trailer, xxh64(header + trailer), 8);
    return headerAndBody + trailer;
}

// Expects the archive to be marked and to end with a valid trailer whose
// checksums are those of the stored files' bytes (`contentOf` a stored
// name), in header order.
inline void expectValidTrailer(const std::string& archive,
                               const std::function<std::string(const std::string&)>& contentOf) {
    ASSERT_EQ(archive.compare(0, 8, "zerva -c"), 0) << "the first line is not marked";
    const size_t bodyStart = archive.find('\x1a') + 1;
    ASSERT_GT(bodyStart, 0u);
    std::vector<std::string> names;
    for (size_t line = archive.find('\n') + 1; line < bodyStart - 1;) {
        const size_t end = archive.find('\r', line);
        const size_t tab = archive.find('\t', line);
        names.push_back(archive.substr(tab + 1, end - tab - 1));
        line = end + 2;
    }
    ASSERT_GE(archive.size(), bodyStart + 19 + 8 * names.size());
    const size_t start = archive.size() - 19 - 8 * names.size();
    EXPECT_EQ(archive.substr(start, 7), "\xff\xff\xffzvc1");
    EXPECT_EQ(littleEndianAt(archive, archive.size() - 12, 4), names.size()) << "file count";
    for (size_t i = 0; i < names.size(); ++i)
        EXPECT_EQ(littleEndianAt(archive, start + 7 + 8 * i, 8), xxh64(contentOf(names[i]))) << names[i];
    const std::string covered = archive.substr(0, bodyStart) + archive.substr(start, archive.size() - 8 - start);
    EXPECT_EQ(littleEndianAt(archive, archive.size() - 8, 8), xxh64(covered)) << "final checksum";
}

}  // namespace zerva::programtest
