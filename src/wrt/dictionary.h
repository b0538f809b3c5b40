// Dictionaries of the word-replacing transform: the file format (a number
// line, six charset pairs, one word per line), loading into the WrtDictionary
// with the three-probe hash numbering, the word lookup and the code-byte
// tables from which word codes are built and read.
#pragma once

#include <cstdint>
#include <string>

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

constexpr int32_t dictionaryCapacity = 44880;     // maxWords
constexpr int32_t wordHashSlots = 1 << 21;
constexpr const char* builtinDictionaryName = "temp_VRKT_dict1.dic";

struct WrtDictionary {
    int32_t wordCount = 0;               // next free index; words number from 1
    const uint8_t** wordText = nullptr;  // [capacity + 1]
    uint8_t* wordLength = nullptr;       // [capacity + 1]
    uint8_t* textStore = nullptr;
    int32_t* wordHashTable = nullptr;    // [2^21], 0 = empty

    int32_t upperLetters[6][256] = {};
    int32_t lowerLetters[6][256] = {};
    int32_t upperPosition[6][256] = {};
    int32_t lowerPosition[6][256] = {};
    int32_t upperCount[6] = {};
    int32_t lowerCount[6] = {};
    int32_t charsetIndex = 0;

    int32_t byteCount[256] = {};  // filled by the content examination

    int32_t isCodeByte[256] = {};
    int32_t needsEscape[256] = {};
    int32_t codeByte[256] = {};
    int32_t codeRank[256] = {};

    int32_t maxWords = 0;
    int32_t oneByteCodes = 0;
    int32_t twoByteLeads = 0;
    int32_t threeByteLeadStart = 0;
    int32_t twoByteBlock = 0;

    ~WrtDictionary();
};

// A dictionary file opened for reading: the built-in image when the file name
// (letter case not counted) is builtinDictionaryName, else the file itself,
// found without regard to ASCII letter case in its directory.
class DictionarySource {
public:
    ~DictionarySource();
    DictionarySource(const DictionarySource&) = delete;
    DictionarySource& operator=(const DictionarySource&) = delete;
    // nullptr when the file cannot be opened (errno set).
    static DictionarySource* open(const std::string& path);
    int get();             // next byte, or -1 at the end
    int64_t size() const;  // total length in bytes
    bool atEnd() const;

private:
    DictionarySource() = default;
    const uint8_t* memory_ = nullptr;
    int64_t memorySize_ = 0;
    int64_t memoryPos_ = 0;
    std::FILE* file_ = nullptr;
    int64_t fileSize_ = 0;
};

// The embedded image (generated at build time from data/english.dic).
extern const unsigned char dictionaryImage[];
extern const std::size_t dictionaryImageSize;

// Paths may be empty (absent).  flags: the wrtFlags in force.  With
// selectCharset the encoder's rule picks charsetIndex from byteCount; without
// it (the decoder) charsetIndex is kept as set by the caller.  Messages go to
// standard output.  Returns false on failure.
bool loadDictionary(WrtDictionary& d, const std::string& mainPath, const std::string& shortPath,
                    bool selectCharset, int32_t flags);
void releaseDictionary(WrtDictionary& d);
bool buildCodeTables(WrtDictionary& d, int32_t flags);
uint32_t wordHash(const uint8_t* bytes, int n);
int32_t findWord(const WrtDictionary& d, const uint8_t* bytes, int n);

}  // namespace zerva
