// Dictionaries of the word-replacing transform: the file format (a number
// line, six charset pairs, one word per line), loading into the WrtDictionary
// with the three-probe hash numbering, the word lookup and the code-byte
// tables from which word codes are built and read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>

#include "framework/output_sink.h"
#include "platform/ascii.h"

namespace zerva {

// wrtFlags bits.
enum WrtFlagBits : int32_t {
    utf8Folding = 0x1,
    capitalConversion = 0x4,
    punctuationSpacing = 0x8,
    pureText = 0x40,
    dictionaryCoding = 0x80,
    partialWords = 0x400,
};

constexpr int32_t dictionaryCapacity = 44880;  // maxWords
constexpr int32_t wordHashSlots = 1 << 21;
constexpr int32_t charsetPairs = 6;

struct WrtDictionary {
    int32_t wordCount = 0;               // next free index; words number from 1
    const uint8_t** wordText = nullptr;  // [capacity + 1]
    uint8_t* wordLength = nullptr;       // [capacity + 1]
    uint8_t* textStore = nullptr;
    size_t textStoreSize = 0;          // bytes allocated at textStore
    int32_t* wordHashTable = nullptr;  // [2^21], 0 = empty

    // Charset pairs: letters by position (1, 2, ...; at most 255 positions
    // are recorded) and positions by byte value (0 = not in the line).
    int32_t upperLetters[6][256] = {};
    int32_t lowerLetters[6][256] = {};
    int32_t upperPosition[6][256] = {};
    int32_t lowerPosition[6][256] = {};
    int32_t upperCount[6] = {};  // letters read into the pair's line, plus one
    int32_t lowerCount[6] = {};
    int32_t charsetIndex = 0;

    int32_t byteCount[256] = {};  // filled by the content examination

    int32_t isCodeByte[256] = {};
    int32_t needsEscape[256] = {};
    int32_t codeByte[256] = {};
    int32_t codeRank[256] = {};

    int32_t maxWords = 0;  // dictionaryCapacity once the code tables are built

    WrtDictionary() = default;
    WrtDictionary(const WrtDictionary&) = delete;
    WrtDictionary& operator=(const WrtDictionary&) = delete;
    ~WrtDictionary();
};

// Letters of charset pair `pair` (0..5); A-Z and a-z belong to every pair.
inline bool isSmallInPair(const WrtDictionary& d, int32_t pair, int c) {
    return isAsciiLower(c) || d.lowerPosition[pair][c] > 0;
}
inline bool isCapitalInPair(const WrtDictionary& d, int32_t pair, int c) {
    return isAsciiUpper(c) || d.upperPosition[pair][c] > 0;
}
// The small letter of a capital of the pair, and the capital of a small
// letter; other bytes as they are.
inline int smallInPair(const WrtDictionary& d, int32_t pair, int c) {
    if (isAsciiUpper(c)) return asciiLower(c);
    const int32_t p = d.upperPosition[pair][c];
    return p > 0 ? d.lowerLetters[pair][p] : c;
}
inline int capitalInPair(const WrtDictionary& d, int32_t pair, int c) {
    if (isAsciiLower(c)) return asciiUpper(c);
    const int32_t p = d.lowerPosition[pair][c];
    return p > 0 ? d.upperLetters[pair][p] : c;
}
// A letter of pair 0 (as dictionary words hold them) as the letter at the
// same place of the same line of `pair`; other bytes as they are.
inline int letterInPair(const WrtDictionary& d, int32_t pair, int c) {
    const int32_t small = d.lowerPosition[0][c];
    const int32_t capital = d.upperPosition[0][c];
    if (small > 0) return d.lowerLetters[pair][small];
    if (capital > 0) return d.upperLetters[pair][capital];
    return c;
}

// A dictionary file opened for reading: the built-in image when the file name
// (letter case not counted) is builtinDictionaryName(), else the file itself,
// found without regard to ASCII letter case in its directory.
class DictionarySource {
public:
    ~DictionarySource();
    DictionarySource(const DictionarySource&) = delete;
    DictionarySource& operator=(const DictionarySource&) = delete;
    // nullptr when the file cannot be opened (errno set).
    static DictionarySource* open(const std::string& path);
    // A source over bytes in memory (the built-in image, or a test fixture);
    // the bytes must outlive the source.
    static DictionarySource* fromMemory(const uint8_t* bytes, size_t size);

    int get() {  // next byte, or -1 at the end
        if (pos_ < end_ || refill()) return buffer_[pos_++];
        return -1;
    }
    int peek() {  // the byte get() would return, without taking it
        if (pos_ < end_ || refill()) return buffer_[pos_];
        return -1;
    }
    int64_t size() const;  // total length in bytes
    bool atEnd() const;    // every byte has been taken

private:
    DictionarySource() = default;
    bool refill();  // loads the next block of a file; false at its end

    static constexpr size_t fileBlock = 1 << 16;
    const uint8_t* buffer_ = nullptr;  // the image, or fileBuffer_
    size_t pos_ = 0;
    size_t end_ = 0;
    int64_t bufferStart_ = 0;  // offset of buffer_[0] in the file
    int64_t size_ = 0;
    std::FILE* file_ = nullptr;
    uint8_t* fileBuffer_ = nullptr;
};

// The embedded image (generated at build time from data/english.dic).
extern const unsigned char dictionaryImage[];
extern const std::size_t dictionaryImageSize;

// Paths may be empty (absent).  flags: the wrtFlags in force.  With
// selectCharset the encoder's rule picks charsetIndex from byteCount; without
// it (the decoder) charsetIndex is kept as set by the caller.  Messages go to
// `report` (none: they are not said).  Returns false on failure.
bool loadDictionary(WrtDictionary& d, const std::string& mainPath, const std::string& shortPath, bool selectCharset,
                    int32_t flags, OutputSink* report);
// The same, its messages straight to standard output.
inline bool loadDictionary(WrtDictionary& d, const std::string& mainPath, const std::string& shortPath,
                           bool selectCharset, int32_t flags) {
    OutputSink direct(OutputSink::Kind::direct);
    return loadDictionary(d, mainPath, shortPath, selectCharset, flags, &direct);
}
void releaseDictionary(WrtDictionary& d);
bool buildCodeTables(WrtDictionary& d, int32_t flags);

// True when a dictionary file, read as the loader reads a main file or as it
// reads a short one, has a letter in any of its charset lines; `open` makes a
// fresh source of the file (nullptr when it cannot be opened).
bool charsetLinesHoldLetters(const std::function<DictionarySource*()>& open);

// Reads the words of `source` (positioned after its charset lines) into
// d.textStore from `position`, numbering them from d.wordCount; stops at the
// end of the source, when index dictionaryCapacity has been given, or when
// `limit` words got indices in this call.  Returns the store position after
// the last word read.  Needs d.wordText, d.wordLength (buildCodeTables) and a
// cleared d.wordHashTable (clearWordHashTable).
uint8_t* loadWords(WrtDictionary& d, DictionarySource& source, uint8_t* position, int32_t limit);

// Allocates the hash table on first use and empties it.
void clearWordHashTable(WrtDictionary& d);

uint32_t wordHash(const uint8_t* bytes, int n);
// Index of the loaded word equal to the n bytes, or -1.
int32_t findWord(const WrtDictionary& d, const uint8_t* bytes, int n);

}  // namespace zerva
