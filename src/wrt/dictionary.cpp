// Loading dictionaries into the WrtDictionary: the number line, the six
// charset pairs with their scores and checks, the words with their
// three-probe hash numbering, the word lookup, and the code-byte tables.
#include "wrt/dictionary.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "framework/output_sink.h"
#include "platform/platform.h"
#include "wrt/wrt_stream.h"

namespace zerva {
namespace {

constexpr uint32_t hashMask = wordHashSlots - 1;
constexpr int32_t lastRecordedPosition = 255;

uint32_t secondProbe(uint32_t h, int n) { return (h + 37u * static_cast<uint32_t>(n)) & hashMask; }
uint32_t thirdProbe(uint32_t h, int n) { return (h + 1369u * static_cast<uint32_t>(n)) & hashMask; }

// True when loaded word `index` is exactly the n bytes.  The length byte is
// compared first; the zero terminator keeps a stored word longer than 255
// bytes (whose length byte wrapped) apart from a shorter one.
bool isSameWord(const WrtDictionary& d, int32_t index, const uint8_t* bytes, int n) {
    if (d.wordLength[index] != static_cast<uint8_t>(n)) return false;
    const uint8_t* stored = d.wordText[index];
    for (int i = 0; i < n; ++i) {
        if (stored[i] != bytes[i]) return false;  // also stops at a shorter word's terminator
    }
    return stored[n] == 0;
}

// Consumes the byte that ended an item or a line: a 13 takes the next byte
// (the line feed of a CR LF pair) with it.
void finishLine(DictionarySource& source, int ender) {
    if (ender == 13) source.get();
}

// Line 1 of a main file: a decimal number as "%d" reads it (leading white
// space, a sign, digits), then every byte up to and including the first one
// below 32.
void skipNumberLine(DictionarySource& source) {
    auto isSpace = [](int c) { return c == ' ' || (c >= 9 && c <= 13); };
    while (isSpace(source.peek())) source.get();
    if (source.peek() == '+' || source.peek() == '-') source.get();
    while (source.peek() >= '0' && source.peek() <= '9') source.get();
    int c;
    do {
        c = source.get();
    } while (c >= 32);
    finishLine(source, c);
}

// Line 1 of an _sh file: skipped without reading a number.
void skipFirstLine(DictionarySource& source) {
    int c;
    do {
        c = source.get();
    } while (c >= 32);
    finishLine(source, c);
}

// One charset line into a pair's letter and position tables.  Positions
// continue from `count` (1 for a fresh line); a byte repeated keeps its last
// position.  With `score`, adds byteCount[b] x w per letter, w = 100, 99, ...
void readCharsetLine(DictionarySource& source, int32_t letters[256], int32_t positions[256], int32_t& count,
                     const int32_t byteCount[256], int64_t* score) {
    int32_t weight = 100;
    for (;;) {
        int c = source.get();
        if (c <= 32) {
            finishLine(source, c);
            return;
        }
        if (count <= lastRecordedPosition) {
            letters[count] = c;
            positions[c] = count;
        }
        ++count;
        if (score) *score += static_cast<int64_t>(byteCount[c]) * weight;
        --weight;
    }
}

// The six pairs of a file.  Fresh pairs (the main file) restart each count at
// 1 and are scored; appended pairs (an _sh file) continue the counts.
void readCharsetPairs(WrtDictionary& d, DictionarySource& source, bool fresh, int64_t scores[6]) {
    for (int k = 0; k < charsetPairs; ++k) {
        if (fresh) {
            d.upperCount[k] = 1;
            d.lowerCount[k] = 1;
        }
        int64_t* score = scores ? &scores[k] : nullptr;
        readCharsetLine(source, d.upperLetters[k], d.upperPosition[k], d.upperCount[k], d.byteCount, score);
        readCharsetLine(source, d.lowerLetters[k], d.lowerPosition[k], d.lowerCount[k], d.byteCount, score);
    }
}

// The pair among 0 to 4 with the highest score (the first among equals), or
// pair 5 when that score is 0 and pair 5 has letters.
int32_t selectCharsetPair(const WrtDictionary& d, const int64_t scores[6]) {
    int32_t best = 0;
    for (int k = 1; k < 5; ++k) {
        if (scores[k] > scores[best]) best = k;
    }
    if (scores[best] == 0 && d.lowerCount[5] > 1) best = 5;
    return best;
}

void clearCharsetTables(WrtDictionary& d) {
    std::memset(d.upperLetters, 0, sizeof d.upperLetters);
    std::memset(d.lowerLetters, 0, sizeof d.lowerLetters);
    std::memset(d.upperPosition, 0, sizeof d.upperPosition);
    std::memset(d.lowerPosition, 0, sizeof d.lowerPosition);
}

// The two length checks on the pairs; prints the message and returns false
// when a pair's lines differ.
bool charsetPairsMatch(const WrtDictionary& d, const std::string& firstName, const std::string& mainPath,
                       OutputSink* report) {
    if (d.upperCount[0] != d.lowerCount[0]) {
        if (report)
            report->print("Bad the first charset in %s (the 2nd and the 3rd line length are different)\n",
                          firstName.c_str());
        return false;
    }
    int32_t k = d.charsetIndex;
    if (d.upperCount[k] != d.lowerCount[k] || d.lowerCount[k] != d.lowerCount[0]) {
        if (report)
            report->print("Bad the second charset in %s (the %dth and the %dth line length are different)\n",
                          mainPath.c_str(), 2 * k - 2, 2 * k - 1);
        return false;
    }
    return true;
}

// Inserts the item just stored as index d.wordCount.  Returns true when it got
// the index; a repeat, or an item whose three slots are taken, gets none.
bool insertWord(WrtDictionary& d, const uint8_t* item, int n) {
    uint32_t h = wordHash(item, n);
    const uint32_t slots[2] = {h, secondProbe(h, n)};
    for (uint32_t slot : slots) {
        int32_t held = d.wordHashTable[slot];
        if (held == 0) {
            d.wordHashTable[slot] = d.wordCount++;
            return true;
        }
        if (isSameWord(d, held, item, n)) return false;
    }
    uint32_t last = thirdProbe(h, n);
    if (d.wordHashTable[last] != 0) return false;
    d.wordHashTable[last] = d.wordCount++;
    return true;
}

void freeWordArrays(WrtDictionary& d) {
    std::free(d.wordText);
    std::free(d.wordLength);
    d.wordText = nullptr;
    d.wordLength = nullptr;
}

}  // namespace

WrtDictionary::~WrtDictionary() {
    releaseDictionary(*this);
    freeTable(wordHashTable);
    wordHashTable = nullptr;
}

void releaseDictionary(WrtDictionary& d) {
    freeWordArrays(d);
    std::free(d.textStore);
    d.textStore = nullptr;
    d.textStoreSize = 0;
    d.wordCount = 0;
}

void clearWordHashTable(WrtDictionary& d) {
    if (d.wordHashTable) {
        std::memset(d.wordHashTable, 0, sizeof(int32_t) * wordHashSlots);
    } else {
        d.wordHashTable = static_cast<int32_t*>(allocateTable(sizeof(int32_t) * uint64_t{wordHashSlots}));
    }
}

uint32_t wordHash(const uint8_t* bytes, int n) {
    uint32_t h = 0;
    for (int i = 0; i < n; ++i) h = h * 23u + bytes[i];
    return h & hashMask;
}

int32_t findWord(const WrtDictionary& d, const uint8_t* bytes, int n) {
    if (!d.wordHashTable || !d.wordText || n > 255) return -1;
    uint32_t h = wordHash(bytes, n);
    const uint32_t slots[3] = {h, secondProbe(h, n), thirdProbe(h, n)};
    for (uint32_t slot : slots) {
        int32_t index = d.wordHashTable[slot];
        if (index == 0) return -1;
        if (isSameWord(d, index, bytes, n)) return index > d.maxWords ? -1 : index;
    }
    return -1;
}

uint8_t* loadWords(WrtDictionary& d, DictionarySource& source, uint8_t* position, int32_t limit) {
    const int64_t stopAt = int64_t{d.wordCount} + limit;
    uint8_t* const storeEnd = d.textStore + d.textStoreSize;
    const bool translate = d.charsetIndex == 5;
    while (d.wordCount <= dictionaryCapacity) {
        if (source.atEnd()) return position;
        // Read one item; a store too small for it ends the load as the end
        // of the file would (never with the store sized by loadDictionary).
        uint8_t* item = position;
        uint8_t* write = item;
        bool ended = false;
        for (;;) {
            int c = source.get();
            if (c < 0) break;
            if (c <= 32) {
                finishLine(source, c);
                ended = true;
                break;
            }
            if (write >= storeEnd) break;
            int32_t i = d.lowerPosition[0][c];
            if (translate && i > 0) c = d.lowerLetters[5][i];
            *write++ = static_cast<uint8_t>(c);
        }
        if (!ended || write >= storeEnd) return item;
        *write = 0;
        int n = static_cast<int>(write - item);
        d.wordLength[d.wordCount] = static_cast<uint8_t>(n);
        d.wordText[d.wordCount] = item;
        insertWord(d, item, n);
        position = item + 4 * (n / 4) + 4;
        if (d.wordCount > dictionaryCapacity || d.wordCount >= stopAt) break;
    }
    return position;
}

bool buildCodeTables(WrtDictionary& d, int32_t flags) {
    const int32_t k = (d.charsetIndex >= 0 && d.charsetIndex < charsetPairs) ? d.charsetIndex : 0;
    const bool coding = (flags & dictionaryCoding) != 0;
    std::memset(d.isCodeByte, 0, sizeof d.isCodeByte);
    std::memset(d.needsEscape, 0, sizeof d.needsEscape);
    std::memset(d.codeByte, 0, sizeof d.codeByte);
    std::memset(d.codeRank, 0, sizeof d.codeRank);
    for (int b = 128; b < 256; ++b) d.isCodeByte[b] = 1;
    for (int b = 0; b < 256; ++b) {
        if (coding) {
            if (d.isCodeByte[b] && d.lowerPosition[k][b] > 0) d.isCodeByte[b] = 0;
            if (d.isCodeByte[b] && d.upperPosition[k][b] > 0 && !(flags & capitalConversion)) d.isCodeByte[b] = 0;
            if (d.isCodeByte[b]) {
                d.needsEscape[b] = 1;
                continue;
            }
        }
        d.needsEscape[b] = (b == escapeByte || b == reservedByte || b == breakFlag || b == allCapitalsFlag ||
                            b == firstCapitalFlag || (b == dropSpaceFlag && (flags & punctuationSpacing)))
                               ? 1
                               : 0;
    }
    if (!coding) return true;

    int32_t rank = 0;
    for (int b = 0; b < 256; ++b) {
        if (!d.isCodeByte[b]) continue;
        d.codeRank[b] = rank;
        d.codeByte[rank] = b;
        ++rank;
    }
    d.maxWords = dictionaryCapacity;

    freeWordArrays(d);
    d.wordText = static_cast<const uint8_t**>(std::calloc(dictionaryCapacity + 1, sizeof(const uint8_t*)));
    d.wordLength = static_cast<uint8_t*>(std::calloc(dictionaryCapacity + 1, 1));
    return d.wordText && d.wordLength;
}

bool charsetLinesHoldLetters(const std::function<DictionarySource*()>& open) {
    std::unique_ptr<WrtDictionary> scratch(new WrtDictionary());
    for (const bool asMain : {true, false}) {
        std::unique_ptr<DictionarySource> source(open());
        if (!source) continue;
        if (asMain)
            skipNumberLine(*source);
        else
            skipFirstLine(*source);
        readCharsetPairs(*scratch, *source, true, nullptr);
        for (int k = 0; k < charsetPairs; ++k) {
            if (scratch->upperCount[k] > 1 || scratch->lowerCount[k] > 1) return true;
        }
    }
    return false;
}

bool loadDictionary(WrtDictionary& d, const std::string& mainPathGiven, const std::string& shortPathGiven,
                    bool selectCharset, int32_t flags, OutputSink* report) {
    releaseDictionary(d);
    clearWordHashTable(d);
    clearCharsetTables(d);

    // The pair in use indexes the charset tables; a decoder takes it from a
    // stream header, which may be damaged.
    if (d.charsetIndex < 0 || d.charsetIndex >= charsetPairs) {
        if (report)
            report->print("Bad charset index %d for dictionary %s (it must be 0 to 5)\n", d.charsetIndex,
                          mainPathGiven.empty() ? shortPathGiven.c_str() : mainPathGiven.c_str());
        return false;
    }

    std::string mainPath = mainPathGiven;
    std::string shortPath = shortPathGiven;
    if (mainPath.empty()) {
        if (shortPath.empty()) {
            buildCodeTables(d, flags);
            return true;
        }
        mainPath.swap(shortPath);
    }
    if (!(flags & dictionaryCoding)) return buildCodeTables(d, flags);

    std::unique_ptr<DictionarySource> mainFile(DictionarySource::open(mainPath));
    if (!mainFile) {
        if (report) report->print("Can't open dictionary %s\n", mainPath.c_str());
        return false;
    }
    int64_t storeBytes = mainFile->size();
    skipNumberLine(*mainFile);
    int64_t scores[6] = {};
    readCharsetPairs(d, *mainFile, true, scores);
    if (selectCharset) d.charsetIndex = selectCharsetPair(d, scores);
    if (!charsetPairsMatch(d, mainPath, mainPath, report)) return false;

    // Every item costs at most 4 bytes of store per byte of its line (an
    // empty line: one byte, four bytes of store), so four times the two
    // sizes holds any pair of files.
    std::unique_ptr<DictionarySource> shortFile;
    if (!shortPath.empty()) {
        shortFile.reset(DictionarySource::open(shortPath));
        if (shortFile) storeBytes += shortFile->size();
    }
    uint64_t storeSize = 4 * static_cast<uint64_t>(storeBytes) + 4;
    d.textStore = storeSize <= SIZE_MAX ? static_cast<uint8_t*>(std::malloc(static_cast<size_t>(storeSize))) : nullptr;
    if (!d.textStore) {
        buildCodeTables(d, flags);
        return true;
    }
    d.textStoreSize = static_cast<size_t>(storeSize);
    d.wordCount = 1;

    if (!shortPath.empty()) {
        if (!shortFile) {
            if (report) report->print("Can't open dictionary %s\n", shortPath.c_str());
            return false;
        }
        skipFirstLine(*shortFile);
        readCharsetPairs(d, *shortFile, false, nullptr);
        if (!charsetPairsMatch(d, shortPath, mainPath, report)) return false;
    }

    if (!buildCodeTables(d, flags)) return false;
    uint8_t* position = d.textStore;
    if (shortFile) {
        position = loadWords(d, *shortFile, position, d.maxWords);
        shortFile.reset();
    }
    loadWords(d, *mainFile, position, d.maxWords);
    if (selectCharset && d.charsetIndex == 5) clearCharsetTables(d);
    return true;
}

}  // namespace zerva
