// Makes the seed inputs of the stream and dictionary fuzz targets with the
// program's own encoders, so that the seeds always match the current
// formats: files to store, WRT streams, x86 streams and dictionary inputs,
// and for the extraction target archives whose trailers carry directory
// and link entries, which the program's own archives of plain files lack,
// plain and as the one member of a segmented archive (bound index and
// unbound, and as a member of level 0 in an archive of level 1).
// (run.sh makes the other seed archives with the program itself.)
// Usage: make_seeds OUTPUT_DIRECTORY SOURCE_DIRECTORY
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "format/archive_trailer.h"
#include "format/entry_metadata.h"
#include "format/segment_index.h"
#include "format/segmented_header.h"
#include "stream/file_order.h"
#include "stream/filter_selection.h"
#include "filters/x86_filter.h"
#include "framework/filter_type.h"
#include "models/archive_coder.h"
#include "platform/platform.h"
#include "platform/temporary_file.h"
#include "predict/coding_state.h"
#include "wrt/wrt_filter.h"
#include "wrt/wrt_state.h"

namespace {

using namespace zerva;
using Bytes = std::string;

Bytes readFileOrEmpty(const std::string& path, size_t limit) {
    std::ifstream in(path, std::ios::binary);
    Bytes bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (bytes.size() > limit) bytes.resize(limit);
    return bytes;
}

void writeBytes(const std::string& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), std::streamsize(bytes.size()));
    if (!out) {
        std::perror(path.c_str());
        std::exit(1);
    }
}

Bytes streamContents(std::FILE* f) {
    Bytes bytes;
    std::rewind(f);
    int c;
    while ((c = std::getc(f)) != EOF) bytes.push_back(char(c));
    return bytes;
}

// A small executable-like file: an MZ start, near and far calls and jumps,
// one across a block edge is not possible here, and a JFIF header late on.
Bytes syntheticExecutable() {
    Bytes b = "MZ";
    b.append(60, '\0');
    for (int i = 0; i < 300; ++i) {
        b.push_back(char(0xE8));
        b.push_back(char(i * 7));
        b.push_back(char(i & 3));
        b.push_back('\0');
        b.push_back(i % 5 == 0 ? char(0xFF) : '\0');
        b.append("\x55\x8b\xec\x83\xec", 5);
        if (i % 9 == 0) b.append("\xE9\xFB\xFF\xFF\xFF\xE8\xE8\x00\x00\x00\x00", 11);
        if (i % 13 == 0) b.append("\xE8\x12\x34\x56\x78", 5);  // far target
    }
    b.append("\xFF\xD8\xFF\xE0\x00\x10JFIF\x00", 11);
    b.append("\xE8\x01\x00\x00\x00 after the image header", 29);
    return b;
}

Bytes englishText() {
    return "The quick brown fox jumps over the lazy dog. THE END of it; \"quoted\" words, (brackets), "
           "and numbers 1234 follow.\r\nA second line: Capitals, ALL CAPITALS and MixedCase words, "
           "a tab\there, an @ sign, bytes \x06\x07\x0c\x0e and a long word "
           "antidisestablishmentarianism beside international, information, internationalisation.\n"
           "  Indented line after a line feed.  Double  spaces and a final space ";
}

// clang-format off
Bytes frenchText() {
    return "\xc3\x89l\xc3\xa8""ve \xc3\xa0 l'\xc3\xa9""cole, d\xc3\xa9j\xc3\xa0 \xc3\xa9t\xc3\xa9 ici. "
           "Le ch\xc3\xa2""teau et la for\xc3\xaa""t, o\xc3\xb9 l'on parle fran\xc3\xa7""ais; "
           "\xc2\xab guillemets \xc2\xbb et \xc2\xa0""espace. The the and of to in is was for with.\n";
}
// clang-format on

Bytes binaryBytes() {
    Bytes b;
    for (int i = 0; i < 1024; ++i) b.push_back(char((i * 37 + (i >> 3)) & 255));
    return b;
}

// The files a run may be given, named by their kind.
std::vector<std::pair<std::string, Bytes>> sampleFiles(const std::string& source) {
    std::vector<std::pair<std::string, Bytes>> files = {
        {"english.txt", englishText()}, {"french.txt", frenchText()}, {"program.exe", syntheticExecutable()},
        {"bytes.bin", binaryBytes()},   {"empty.txt", Bytes()},       {"one.txt", "a"},
    };
    const char* repositoryFiles[] = {"README.md", "src/cli/run_driver.cpp", "man/zerva.1", "data/english.dic"};
    for (const char* name : repositoryFiles) {
        Bytes bytes = readFileOrEmpty(source + "/" + name, 6000);
        if (bytes.empty()) continue;
        std::string seedName = name;
        for (char& c : seedName)
            if (c == '/') c = '_';
        files.emplace_back(seedName + ".txt", bytes);
    }
    return files;
}

// The WRT stream the encoder writes for a file after the examination.
Bytes wrtStreamOf(const std::string& name, int32_t forcedFlags) {
    FilterChoice choice = planStorage({name}, [](const std::string&) { return true; }).front().choice;
    if (forcedFlags) choice.wrtFlags = forcedFlags;
    std::FILE* input = std::fopen(name.c_str(), "rb");
    std::FILE* scratch = openTemporaryFile();
    std::FILE* sink = openTemporaryFile();
    Bytes stream;
    if (input && scratch && sink) {
        ArithmeticCoder coder(CoderMode::compress, sink, 0);
        WrtState text;
        WrtFilter filter(coder, text, choice);
        filter.setScratchFile(scratch);
        std::fseek(input, 0, SEEK_END);
        const long length = std::ftell(input);
        filter.encode(input, int32_t(length));
        stream = streamContents(scratch);
    }
    for (std::FILE* f : {input, scratch, sink})
        if (f) std::fclose(f);
    return stream;
}

Bytes x86StreamOf(const Bytes& file) {
    std::FILE* input = openTemporaryFile();
    std::FILE* scratch = openTemporaryFile();
    std::FILE* sink = openTemporaryFile();
    std::fwrite(file.data(), 1, file.size(), input);
    std::rewind(input);
    Bytes stream;
    {
        ArithmeticCoder coder(CoderMode::compress, sink, 0);
        WrtState text;
        X86Filter filter(coder);
        filter.setScratchFile(scratch);
        filter.encode(input, int32_t(file.size()));
        stream = streamContents(scratch);
    }
    for (std::FILE* f : {input, scratch, sink}) std::fclose(f);
    return stream;
}

// A dictionary target input: flags, 16-bit length of the main dictionary,
// the main dictionary, the rest (a short dictionary or more text).
Bytes dictionaryInput(uint8_t flags, const Bytes& main, const Bytes& rest) {
    Bytes b;
    b.push_back(char(flags));
    b.push_back(char(main.size() & 255));
    b.push_back(char((main.size() >> 8) & 255));
    return b + main + rest;
}

// A main dictionary whose words are in Latin-1, with charset pair 0 the
// Latin-1 capitals and small letters and pair 1 the same letters in code
// page 850.
Bytes latinDictionary() {
    Bytes d = "1000\r\n";
    d += "\xc0\xc9\xc8\xc7\r\n\xe0\xe9\xe8\xe7\r\n";  // pair 0: A E E C with accents
    d += "\xb7\x90\xd4\x80\r\n\x85\x82\x8a\x87\r\n";  // pair 1: the same in code page 850
    for (int i = 0; i < 8; ++i) d += "\r\n";
    // clang-format off
    const char* words[] = {"\xe9""t\xe9", "\xe0", "d\xe9j\xe0", "fran\xe7""ais", "\xe9""cole", "le", "la", "et",
                           "les", "des", "une", "pour", "dans", "avec", "sur", "ici", "ch\xe2""teau", "tr\xe8""s"};
    // clang-format on
    for (int round = 0; round < 3; ++round)
        for (const char* w : words) d += Bytes(w) + (round ? "s" : "") + "\r\n";
    return d;
}

Bytes shortDictionary() {
    Bytes d = "\n";
    for (int i = 0; i < 12; ++i) d += "\n";
    for (const char* w : {"zerva", "archive", "coder", "predictor", "mixer", "context", "model", "stream"})
        d += Bytes(w) + "\n";
    return d;
}

// A level-0 archive of these files stored as they are (filter type 0, then
// the bytes), ending with a trailer of the second kind that carries
// `extras`, or with one of the first kind.
Bytes levelZeroArchive(const std::vector<std::pair<std::string, Bytes>>& files, const std::vector<ExtraEntry>& extras,
                       bool firstKind = false) {
    Bytes header = "zerva -c0\r\n";
    Bytes body;
    TrailerContents trailer;
    for (const auto& [name, bytes] : files) {
        header += std::to_string(bytes.size()) + "\t" + name + "\r\n";
        body += '\0' + bytes;
        ContentDigest digest;
        digest.add(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
        trailer.fileDigests.push_back(digest.value());
        trailer.fileMetadata.push_back(FileMetadata{EntryMetadata{0100640, 0, 0, 1700000000, 5}, 0});
    }
    header += '\x1a';
    trailer.extraEntries = extras;
    ContentDigest headerDigest;
    headerDigest.add(reinterpret_cast<const uint8_t*>(header.data()), header.size());
    return header + body +
           (firstKind ? zvc1TrailerBytes(trailer.fileDigests, headerDigest) : trailerBytes(trailer, headerDigest));
}

ExtraEntry directoryEntry(const std::string& name, uint32_t permissions) {
    return ExtraEntry{directoryEntryKind, EntryMetadata{040000 | permissions, 0, 0, 1600000000, 7}, name, ""};
}

ExtraEntry linkEntry(const std::string& name, const std::string& target) {
    return ExtraEntry{linkEntryKind, EntryMetadata{0120777, 0, 0, 1600000000, 9}, name, target};
}

// Archives of a small tree, with directories (one of mode 0555 holding a
// file), links of every sort, and a link followed by a file under its name.
std::vector<Bytes> treeArchives() {
    const std::vector<std::pair<std::string, Bytes>> files = {
        {"t/a.txt", "a file in the tree\n"}, {"t/locked/b.txt", "in a directory of mode 0555\n"}, {"t/z", ""}};
    const std::vector<ExtraEntry> entries = {directoryEntry("t", 0755),       directoryEntry("t/locked", 0555),
                                             directoryEntry("t/empty", 0700), linkEntry("t/up", "../.."),
                                             linkEntry("t/absolute", "/etc"), linkEntry("t/dangling", "nowhere"),
                                             linkEntry("t/to-dir", "locked"), linkEntry("t/a.txt", "elsewhere")};
    return {levelZeroArchive(files, entries), levelZeroArchive(files, {}, true),
            levelZeroArchive({{"evil/x", "written through a link?\n"}}, {linkEntry("evil", "/tmp")}),
            levelZeroArchive({{"ok", "ok\n"}}, {linkEntry("link", "../outside")})};
}

// A segmented archive of one member of level 0: that member is the level-0
// archive of the files with their entries; the index bound or unbound.
// With `containerLevel` above 0 every byte is one stored run, so that the
// member of level 0 lies in an archive of another level.
Bytes segmentedArchive(const std::vector<std::pair<std::string, Bytes>>& files, const std::vector<ExtraEntry>& extras,
                       bool bound, int containerLevel = 0) {
    SegmentedHeader header;
    header.level = containerLevel;
    header.memberCount = 1;
    header.segmentSize = minSegmentSize;
    uint64_t total = 0;
    for (const auto& [name, bytes] : files) {
        header.files.push_back({bytes.size(), name});
        total += bytes.size();
    }
    if (containerLevel != 0) header.stored = {{0, total}};
    const Bytes headerBytes = segmentedHeaderBytes(header);
    const Bytes member = levelZeroArchive(files, extras);
    ContentDigest digest;
    digest.add(reinterpret_cast<const uint8_t*>(member.data()), member.size());
    return headerBytes + member +
           (bound ? segmentIndexBytes(headerBytes, {{member.size(), digest.value()}})
                  : unboundSegmentIndexBytes(headerBytes, {member.size()}));
}

std::vector<Bytes> segmentedArchives() {
    const std::vector<std::pair<std::string, Bytes>> files = {{"s/a.txt", "in a segmented archive\n"}, {"s/z", ""}};
    const std::vector<ExtraEntry> entries = {directoryEntry("s", 0750), directoryEntry("s/empty", 0700),
                                             linkEntry("s/link", "a.txt")};
    // Enough files for a packed header.
    std::vector<std::pair<std::string, Bytes>> many;
    for (int i = 0; i < 120; ++i)
        many.push_back({"s/a-file-whose-name-makes-the-header-long-" + std::to_string(i), std::to_string(i) + "\n"});
    return {segmentedArchive(files, entries, true), segmentedArchive(files, entries, false),
            segmentedArchive(files, entries, true, 1), segmentedArchive(many, {}, true)};
}

void writeSeeds(const std::string& directory, const std::vector<Bytes>& seeds) {
    mkdir(directory.c_str(), 0777);
    for (size_t i = 0; i < seeds.size(); ++i) writeBytes(directory + "/seed" + std::to_string(i), seeds[i]);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s OUTPUT_DIRECTORY SOURCE_DIRECTORY\n", argv[0]);
        return 1;
    }
    const std::string out = argv[1];
    const std::string source = argv[2];
    mkdir(out.c_str(), 0777);
    const auto files = sampleFiles(source);

    std::vector<Bytes> plain, wrtStreams, x86Streams;
    for (const auto& [name, bytes] : files) {
        writeBytes(name, bytes);
        plain.push_back(bytes);
        if (bytes.empty()) continue;
        wrtStreams.push_back(wrtStreamOf(name, 0));
        wrtStreams.push_back(wrtStreamOf(name, 0xC0));  // no dictionary coding, no names
        x86Streams.push_back(x86StreamOf(bytes));
        std::remove(name.c_str());
    }
    writeSeeds(out + "/fuzz_examine_encode", plain);
    writeSeeds(out + "/fuzz_wrt_decode", wrtStreams);
    writeSeeds(out + "/fuzz_x86_decode", x86Streams);
    std::vector<Bytes> archives = treeArchives();
    for (Bytes& segmented : segmentedArchives()) archives.push_back(std::move(segmented));
    writeSeeds(out + "/fuzz_extract", archives);

    const Bytes builtinHead = readFileOrEmpty(source + "/data/english.dic", 3000);
    writeSeeds(out + "/fuzz_dictionary", {dictionaryInput(0x00, builtinHead, englishText()),
                                          dictionaryInput(0x06 | 0x20, latinDictionary(), frenchText()),
                                          dictionaryInput(0x0C, latinDictionary(),
                                                          Bytes("\x90t\x82 \x85 d\x82j\x85 fran\x87"
                                                                "ais l'\x82"
                                                                "cole")),
                                          dictionaryInput(0x05, builtinHead, shortDictionary())});
    return 0;
}
