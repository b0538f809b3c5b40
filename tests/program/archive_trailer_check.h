// The checksum trailer as the tests see it, read from an archive's bytes
// without the program: where the body ends, the archive a plain reader
// sees (no "c" in the first line, no trailer), trailers of both kinds made
// up, and the check that a made archive's trailer is whole and holds the
// XXH64 and the metadata of every stored file.
#pragma once

#include <gtest/gtest.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <xxhash.h>

#include <cstdint>
#include <cstdio>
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

// True when the archive ends with a trailer of the second kind: its length
// field (just before the count) places the tag "zvc2".
inline bool endsWithZvc2(const std::string& archive) {
    if (archive.size() < 31) return false;
    const uint64_t length = littleEndianAt(archive, archive.size() - 20, 8);
    return length >= 31 && length <= archive.size() &&
           archive.compare(archive.size() - length, 7, "\xff\xff\xffzvc2") == 0;
}

// The trailer's length: its length field for the second kind, 19 + 8 per
// file by its count field for the first.
inline size_t trailerLength(const std::string& archive) {
    if (archive.size() < 12) return 0;
    if (endsWithZvc2(archive)) return size_t(littleEndianAt(archive, archive.size() - 20, 8));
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

// The names of a header's file lines, in order.
inline std::vector<std::string> storedNames(const std::string& archive) {
    const size_t bodyStart = archive.find('\x1a') + 1;
    std::vector<std::string> names;
    for (size_t line = archive.find('\n') + 1; line < bodyStart - 1;) {
        const size_t end = archive.find('\r', line);
        const size_t tab = archive.find('\t', line);
        names.push_back(archive.substr(tab + 1, end - tab - 1));
        line = end + 2;
    }
    return names;
}

// The 28 bytes of metadata the program stores for the file `path` (stat:
// mode, uid, gid, modification time; flags 0).
inline std::string metadataBytesOf(const std::string& path) {
    struct stat info;
    EXPECT_EQ(stat(path.c_str(), &info), 0) << path;
    std::string bytes;
    appendLittleEndian(bytes, info.st_mode, 4);
    appendLittleEndian(bytes, info.st_uid, 4);
    appendLittleEndian(bytes, info.st_gid, 4);
    appendLittleEndian(bytes, uint64_t(info.st_mtim.tv_sec), 8);
    appendLittleEndian(bytes, uint64_t(info.st_mtim.tv_nsec), 4);
    appendLittleEndian(bytes, 0, 4);
    return bytes;
}

// The metadata of a made-up archive's files: a plain file of mode 0644
// owned by root, modified at 2023-11-14 22:13:20 UTC.
inline std::string madeUpMetadataBytes() {
    std::string bytes;
    appendLittleEndian(bytes, 0100644, 4);
    appendLittleEndian(bytes, 0, 8);
    appendLittleEndian(bytes, 1700000000, 8);
    appendLittleEndian(bytes, 0, 8);
    return bytes;
}
// The owner column of a long listing as ls -l names them: the user's and
// the group's name on this system, or the numbers.
inline std::string listedOwners(uid_t uid, gid_t gid) {
    const struct passwd* user = getpwuid(uid);
    const struct group* group = getgrgid(gid);
    char text[256];
    std::snprintf(text, sizeof text, "%5s/%-5s", user ? user->pw_name : std::to_string(uid).c_str(),
                  group ? group->gr_name : std::to_string(gid).c_str());
    return text;
}
// The runs of the tests see times in UTC (RunOptions::timeZone).
inline const std::string madeUpListingPrefix = "-rw-r--r-- " + listedOwners(0, 0) + " 2023-11-14 22:13:20 ";

// A stored name's file: under `directory`, unless absolute.
inline std::string pathOfStored(const std::string& directory, const std::string& name) {
    return name[0] == '/' ? name : directory + "/" + name;
}

// A whole archive as the program writes it: `headerAndBody` (marked first
// line, file lines, 0x1A, body) followed by the trailer (second kind, no
// extra entries) for files of these contents, in header order.  Their
// metadata is that of the stored names' files under `directory`, or
// madeUpMetadataBytes when none is given (an archive made up for reading).
inline std::string withTrailer(const std::string& headerAndBody, const std::vector<std::string>& contents,
                               const std::string& directory = "") {
    std::string trailer = "\xff\xff\xffzvc2";
    for (const std::string& c : contents) appendLittleEndian(trailer, xxh64(c), 8);
    const std::vector<std::string> names = storedNames(headerAndBody);
    for (size_t i = 0; i < contents.size(); ++i)
        trailer += directory.empty() || i >= names.size() ? madeUpMetadataBytes()
                                                          : metadataBytesOf(pathOfStored(directory, names[i]));
    appendLittleEndian(trailer, 0, 4);
    appendLittleEndian(trailer, trailer.size() + 20, 8);
    appendLittleEndian(trailer, contents.size(), 4);
    const std::string header = headerAndBody.substr(0, headerAndBody.find('\x1a') + 1);
    appendLittleEndian(trailer, xxh64(header + trailer), 8);
    return headerAndBody + trailer;
}

// The same with a trailer of the first kind ("zvc1": the files' checksums
// and count, no metadata).
inline std::string withZvc1Trailer(const std::string& headerAndBody, const std::vector<std::string>& contents) {
    std::string trailer = "\xff\xff\xffzvc1";
    for (const std::string& c : contents) appendLittleEndian(trailer, xxh64(c), 8);
    appendLittleEndian(trailer, contents.size(), 4);
    const std::string header = headerAndBody.substr(0, headerAndBody.find('\x1a') + 1);
    appendLittleEndian(trailer, xxh64(header + trailer), 8);
    return headerAndBody + trailer;
}

// Expects the archive to be marked and to end with a whole trailer of the
// second kind whose checksums are those of the stored files' bytes
// (`contentOf` a stored name), in header order, with `extraEntries` extra
// entries.  With `directory`, each file's metadata must be that of the
// stored name's file there.
inline void expectValidTrailer(const std::string& archive,
                               const std::function<std::string(const std::string&)>& contentOf,
                               const std::string& directory = "", uint32_t extraEntries = 0) {
    ASSERT_EQ(archive.compare(0, 8, "zerva -c"), 0) << "the first line is not marked";
    const size_t bodyStart = archive.find('\x1a') + 1;
    ASSERT_GT(bodyStart, 0u);
    const std::vector<std::string> names = storedNames(archive);
    const size_t k = names.size();
    ASSERT_TRUE(endsWithZvc2(archive)) << "no trailer of the second kind";
    const size_t start = bodyEnd(archive);
    ASSERT_GE(start, bodyStart);
    ASSERT_GE(archive.size() - start, 31 + 36 * k);
    EXPECT_EQ(littleEndianAt(archive, archive.size() - 12, 4), k) << "file count";
    for (size_t i = 0; i < k; ++i) {
        EXPECT_EQ(littleEndianAt(archive, start + 7 + 8 * i, 8), xxh64(contentOf(names[i]))) << names[i];
        if (!directory.empty()) {
            EXPECT_EQ(archive.substr(start + 7 + 8 * k + 28 * i, 28),
                      metadataBytesOf(pathOfStored(directory, names[i])))
                << names[i] << ": metadata";
        }
    }
    EXPECT_EQ(littleEndianAt(archive, start + 7 + 36 * k, 4), extraEntries) << "extra entries";
    if (extraEntries == 0) {
        EXPECT_EQ(archive.size() - start, 31 + 36 * k) << "trailer length";
    }
    const std::string covered = archive.substr(0, bodyStart) + archive.substr(start, archive.size() - 8 - start);
    EXPECT_EQ(littleEndianAt(archive, archive.size() - 8, 8), xxh64(covered)) << "final checksum";
}

}  // namespace zerva::programtest
