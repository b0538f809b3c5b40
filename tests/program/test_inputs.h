// Inputs the program tests feed to zerva: word text and noise made from a
// seed (the same bytes on every run), files as name and bytes, level-0
// archives written by hand, and archives made by the program itself.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "archive_trailer_check.h"
#include "program_runner.h"

namespace zerva::programtest {

// A file as it goes into an archive or comes out of one.
struct StoredFile {
    std::string name, bytes;
};

// The words wordText draws from, and how often it ends a sentence: the
// same vocabulary and seed give the same text.
struct Vocabulary {
    std::vector<const char*> words;
    uint32_t sentenceEvery;  // on average one word in this many ends a sentence
};

inline const Vocabulary& archiveWords() {
    static const Vocabulary vocabulary{{"the", "archive", "keeps", "every", "name", "under", "its", "own", "directory",
                                        "and", "never", "follows", "a", "link", "outside"},
                                       13};
    return vocabulary;
}

// `n` bytes of words in a pseudo-random order, with a sentence end now and
// then: text the text transform takes.
inline std::string wordText(size_t n, uint32_t seed = 7, const Vocabulary& vocabulary = archiveWords()) {
    std::string text;
    uint32_t r = seed;
    while (text.size() < n) {
        r = r * 1103515245u + 12345u;
        text += vocabulary.words[(r >> 16) % vocabulary.words.size()];
        text += (r >> 8) % vocabulary.sentenceEvery == 0 ? ".\n" : " ";
    }
    text.resize(n);
    return text;
}

// Plain English prose (CRLF line ends), the kind of file the text
// examination is for.
inline std::string englishProse() {
    const std::string paragraph =
        "The archive keeps every file exactly as it was given. When a file is read back, "
        "each byte is compared with the original, and the program reports the first place "
        "where they differ. Most of the time there is nothing to report, because the "
        "transform that was chosen for the file has already proved that it can be undone.\r\n";
    std::string text;
    for (int i = 0; i < 12; ++i) text += paragraph;
    return text;
}

// `n` bytes of all values without structure, as in compressed data: no
// model finds anything to predict in them.  The same seed gives the same bytes.
inline std::string noiseBytes(size_t n, uint32_t seed) {
    std::string bytes(n, '\0');
    uint32_t r = seed;
    for (char& c : bytes) {
        r = r * 1103515245u + 12345u;
        c = char(r >> 23);
    }
    return bytes;
}

// The header and body of a level-0 archive of `files`, written by hand
// (a FilterType byte 0 before each file's bytes); `marks` are the
// letters after "-" in the first line before the level ("c" for one with
// a trailer).
inline std::string levelZeroImage(const std::vector<StoredFile>& files, const std::string& marks = "") {
    std::string header = "zerva -" + marks + "0\r\n", body;
    for (const StoredFile& f : files) {
        header += std::to_string(f.bytes.size()) + "\t" + f.name + "\r\n";
        body += '\0' + f.bytes;
    }
    return header + "\x1a" + body;
}

// A level-0 archive without a trailer, as a plain reader writes it.
inline std::string levelZeroArchive(const std::vector<StoredFile>& files) { return levelZeroImage(files); }

// A level-0 archive, marked and sealed with a trailer whose checksums are
// those of `checked` (the stored bytes, when empty): a file whose checked
// bytes differ from its stored ones fails its checksum.
inline std::string checkedLevelZeroArchive(const std::vector<StoredFile>& files,
                                           std::vector<std::string> checked = {}) {
    for (size_t i = checked.size(); i < files.size(); ++i) checked.push_back(files[i].bytes);
    return withTrailer(levelZeroImage(files, "c"), checked);
}

// Makes an archive of `files` with the program (`level` as "-4", in a
// directory of its own) and returns its bytes.
inline std::string makeArchive(const std::string& level, const std::vector<StoredFile>& files) {
    ScratchDirectory source;
    std::vector<std::string> args{level, "a.zrv"};
    for (const StoredFile& f : files) {
        writeFile(source / f.name, f.bytes);
        args.push_back(f.name);
    }
    const RunResult r = runZerva(source.path(), args);
    EXPECT_EQ(r.status, 0) << r.err;
    return readFile(source / "a.zrv");
}

}  // namespace zerva::programtest
