// The WRT encoder: writes the header, loads the chosen dictionaries, turns the
// text into the body (word codes, capital flags, escapes, punctuation spacing,
// folded UTF-8 pairs) and closes the stream with its trailer and length.  A
// pass that meets UTF-8 it cannot fold starts again without folding.
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "platform/ascii.h"
#include "platform/byte_order.h"
#include "platform/platform.h"
#include "wrt/dictionary_names.h"
#include "wrt/wrt_filter.h"
#include "wrt/wrt_state.h"
#include "wrt/wrt_stream.h"

namespace zerva {
namespace {

constexpr int32_t maxWordLetters = 1023;

// One pass of the body encoder over the input.
class BodyEncoder {
public:
    BodyEncoder(WrtState& wrt, std::FILE* input, std::FILE* output, int64_t size)
        : wrt_(wrt), d_(wrt.dictionary), input_(input), output_(output), size_(size) {
        for (int r = 0; r < 256; ++r) {
            if (d_.isCodeByte[r]) ++codeByteCount_;
        }
    }

    void run();

private:
    int readChar();
    void put(int b) { putc_unlocked(b, output_); }
    void appendLetter(int c);
    void emitWord();
    void lowerWord();
    void writeCode(int32_t index);
    void writeLetters(const uint8_t* letters, int n);
    int32_t findCodable(const uint8_t* letters, int n) const;
    int32_t longestPrefix() const;
    int32_t longestSuffix() const;
    void writeSeparator(int c, int next);

    bool flag(int32_t bit) const { return (wrt_.wrtFlags & bit) != 0; }
    int32_t charset() const { return d_.charsetIndex; }
    bool isSmall(int c) const { return isSmallInPair(d_, charset(), c); }
    bool isCapital(int c) const { return isCapitalInPair(d_, charset(), c); }

    WrtState& wrt_;
    WrtDictionary& d_;
    std::FILE* input_;
    std::FILE* output_;
    int64_t size_;
    int32_t codeByteCount_ = 0;

    bool firstChar_ = true;
    int64_t charsRead_ = 0;
    uint8_t word_[maxWordLetters + 1] = {};
    uint32_t wordLength_ = 0;  // below maxWordLetters between letters
    int caseState_ = 0;        // 0 small, 1 first capital, 2 capitals
    int previous_ = 0;
};

// The next character: a byte, a folded C2/C3 pair (0x80..0xFF), or -1 at the
// end.  Input that cannot be folded clears utf8Folding and asks for a restart.
int BodyEncoder::readChar() {
    int b = getc_unlocked(input_);
    if (b == EOF) b = -1;
    if (firstChar_) {
        firstChar_ = false;
        charsRead_ = 0;
    } else {
        ++charsRead_;
    }
    if (b > 127 && flag(utf8Folding)) {
        int second = -1;
        if (b == 0xC2 || b == 0xC3) {
            second = getc_unlocked(input_);
            if (second == EOF) second = -1;
        }
        if (second < 0x80 || second > 0xBF) {
            wrt_.wrtFlags &= ~utf8Folding;
            wrt_.restartRequested = true;
            return -1;
        }
        return (b - 0xC2) * 64 + second;
    }
    return b;
}

void BodyEncoder::run() {
    int c = readChar();
    for (;;) {
        if (wrt_.restartRequested) return;
        if (c < 0) {
            emitWord();
            return;
        }
        if (wrt_.streamCorrupted) return;

        if (d_.needsEscape[c]) {
            emitWord();
            put(escapeByte);
            put(c);
            previous_ = c;
            c = readChar();
            continue;
        }
        if (isSmall(c)) {
            int32_t i = d_.lowerPosition[charset()][c];
            if (charset() > 0 && i > 0) c = d_.lowerLetters[0][i];
            if (wordLength_ > 0 && caseState_ == 2) {
                emitWord();
                if (flag(capitalConversion)) put(breakFlag);
            }
            if (wordLength_ == 0) caseState_ = 0;
            appendLetter(c);
            previous_ = c;
            c = readChar();
            continue;
        }
        if (isCapital(c)) {
            int32_t i = d_.upperPosition[charset()][c];
            if (charset() > 0 && i > 0) c = d_.upperLetters[0][i];
            if (wordLength_ > 0 && caseState_ == 1 && wordLength_ == 1) {
                caseState_ = 2;
            } else if (wordLength_ > 0 && caseState_ != 2) {
                emitWord();
            }
            if (wordLength_ == 0) caseState_ = 1;
            appendLetter(c);
            previous_ = c;
            c = readChar();
            continue;
        }
        emitWord();
        int next = readChar();
        if (wrt_.restartRequested) return;
        writeSeparator(c, next);
        previous_ = c;
        c = next;
    }
}

void BodyEncoder::appendLetter(int c) {
    word_[wordLength_ & 1023] = static_cast<uint8_t>(c);  // the mask only tells the compiler the bound
    if (++wordLength_ == maxWordLetters) emitWord();
}

// A separator, with the punctuation spacing around it: " \x08p" after a
// letter (unless p is the last character), "p\x0c " before a small letter.
void BodyEncoder::writeSeparator(int c, int next) {
    if (flag(punctuationSpacing) && c > 32) {
        if (isAsciiLetter(previous_)) {
            if (charsRead_ < size_) {
                put(' ');
                put(dropSpaceFlag);
            }
            put(c);
            return;
        }
        if (isAsciiLower(next)) {
            put(c);
            put(breakFlag);
            put(' ');
            return;
        }
    }
    put(c);
}

// Capital letters of pair 0 (A..Z and the pair's first line) made small.
void BodyEncoder::lowerWord() {
    const uint32_t n = caseState_ == 1 ? 1 : wordLength_;
    for (uint32_t i = 0; i < n; ++i) {
        word_[i] = static_cast<uint8_t>(smallInPair(d_, 0, word_[i]));
    }
}

void BodyEncoder::emitWord() {
    if (wordLength_ == 0) return;
    int flagByte = -1;
    if (caseState_ != 0 && flag(capitalConversion)) {
        flagByte = caseState_ == 1 ? firstCapitalFlag : allCapitalsFlag;
        lowerWord();
    }
    const int n = static_cast<int>(wordLength_);
    wordLength_ = 0;
    if (flagByte >= 0) put(flagByte);
    if (!flag(dictionaryCoding)) {
        writeLetters(word_, n);
        return;
    }
    int32_t index = findCodable(word_, n);
    if (index > 0) {
        writeCode(index);
        return;
    }
    if (flag(partialWords)) {
        wordLength_ = static_cast<uint32_t>(n);  // the part searches read the word in place
        int32_t prefix = longestPrefix();
        int32_t suffix = prefix > 0 ? -1 : longestSuffix();
        wordLength_ = 0;
        if (prefix > 0) {
            int length = d_.wordLength[prefix];
            writeCode(prefix);
            writeLetters(word_ + length, n - length);
            return;
        }
        if (suffix > 0) {
            int length = d_.wordLength[suffix];
            writeLetters(word_, n - length);
            writeCode(suffix);
            return;
        }
    }
    writeLetters(word_, n);
}

// findWord, leaving out words whose code would need a rank that has no code
// byte (possible only with a charset that takes bytes 128..255 as letters).
int32_t BodyEncoder::findCodable(const uint8_t* letters, int n) const {
    int32_t index = findWord(d_, letters, n);
    if (index <= 0 || codeByteCount_ >= codeRankCount) return index;
    int32_t ranks[3];
    int count = wordCodeRanks(index, ranks);
    for (int k = 0; k < count; ++k) {
        if (ranks[k] >= codeByteCount_) return -1;
    }
    return index;
}

int32_t BodyEncoder::longestPrefix() const {
    int32_t found = -1;
    const int length = static_cast<int>(wordLength_);
    for (int n = wrt_.partialWordFloor + 1; n < length; ++n) {
        int32_t index = findCodable(word_, n);
        if (index > 0) found = index;
    }
    return found;
}

int32_t BodyEncoder::longestSuffix() const {
    const int length = static_cast<int>(wordLength_);
    for (int n = length - 1; n > wrt_.partialWordFloor; --n) {
        int32_t index = findCodable(word_ + length - n, n);
        if (index > 0) return index;
    }
    return -1;
}

void BodyEncoder::writeCode(int32_t index) {
    int32_t ranks[3];
    int count = wordCodeRanks(index, ranks);
    for (int k = 0; k < count; ++k) put(d_.codeByte[ranks[k]]);
}

// Letters held in pair-0 form go out in the text's own pair.
void BodyEncoder::writeLetters(const uint8_t* letters, int n) {
    const int32_t k = charset();
    for (int i = 0; i < n; ++i) put(k > 0 ? letterInPair(d_, k, letters[i]) : letters[i]);
}

// The path of a chosen dictionary (by its file name, empty for none), or ""
// when it is not used; clears the tag length of a dictionary that is not
// used.
std::string chosenDictionaryPath(const std::string& name, int32_t& tagLength, int32_t flags) {
    const bool usable = (flags & dictionaryCoding) && tagLength > 0 && !name.empty();
    if (!usable) {
        tagLength = 0;
        return std::string();
    }
    return dictionaryPath(name);
}

// The dictionary block of the header: charset pair, then each tag with its length.
void writeDictionaryBlock(std::FILE* out, int32_t charsetIndex, const FilterChoice& choice) {
    putc_unlocked(charsetIndex, out);
    auto writeTag = [&](const std::string& name, int32_t length, int32_t prefix) {
        putc_unlocked(length, out);
        if (length <= 0) return;
        for (int32_t i = 0; i < length; ++i) putc_unlocked(static_cast<unsigned char>(name[prefix + i]), out);
    };
    writeTag(choice.shortDictionaryName, choice.shortTagLength, shortPrefixLength);
    writeTag(choice.mainDictionaryName, choice.mainTagLength, mainPrefixLength);
}

// The settings of the examination for the encoder: the flag word it starts
// from and the byte counts from which the dictionary load picks the pair.
void takeChoice(WrtState& wrt, const FilterChoice& choice) {
    wrt.wrtFlags = choice.wrtFlags;
    wrt.partialWordFloor = 5;
    WrtDictionary& d = wrt.dictionary;
    std::memset(d.byteCount, 0, sizeof d.byteCount);
    std::copy(choice.byteCounts.begin(), choice.byteCounts.end(), d.byteCount);
}

// The path the read-back check's decoder finds a dictionary under: from the
// tag as the header carries it.
std::string pathFromTag(const std::string& name, int32_t tagLength, int32_t prefixLength, bool isShort) {
    if (tagLength <= 0) return std::string();
    const std::string tag = name.substr(static_cast<size_t>(prefixLength), static_cast<size_t>(tagLength));
    return dictionaryPath(isShort ? shortDictionaryFileName(tag) : mainDictionaryFileName(tag));
}

}  // namespace

SampleFold foldAfterCoding(const FilterChoice& given) {
    FilterChoice choice = given;
    const int32_t flags = choice.wrtFlags;
    std::unique_ptr<WrtDictionary> tables(new WrtDictionary());
    WrtDictionary& d = *tables;
    std::copy(choice.byteCounts.begin(), choice.byteCounts.end(), d.byteCount);
    d.charsetIndex = 0;
    const std::string mainPath = chosenDictionaryPath(choice.mainDictionaryName, choice.mainTagLength, flags);
    const std::string shortPath = chosenDictionaryPath(choice.shortDictionaryName, choice.shortTagLength, flags);
    // A failed load leaves a stream the decoder cannot start: no second load.
    // The restart without utf8Folding loads the same dictionaries again.
    if (loadDictionary(d, mainPath, shortPath, true, flags, nullptr)) {
        std::string decoderMain, decoderShort;
        if (flags & dictionaryCoding) {
            decoderShort = pathFromTag(choice.shortDictionaryName, choice.shortTagLength, shortPrefixLength, true);
            decoderMain = pathFromTag(choice.mainDictionaryName, choice.mainTagLength, mainPrefixLength, false);
        }
        releaseDictionary(d);
        loadDictionary(d, decoderMain, decoderShort, false, flags, nullptr);
    }
    return foldOf(d);
}

void WrtFilter::encode(std::FILE* input, int32_t length) {
    std::FILE* out = scratchFile_;
    FilterChoice choice = choice_;
    takeChoice(wrt_, choice);
    wrt_.dictionary.charsetIndex = 0;
    const std::string mainPath = chosenDictionaryPath(choice.mainDictionaryName, choice.mainTagLength, wrt_.wrtFlags);
    const std::string shortPath =
        chosenDictionaryPath(choice.shortDictionaryName, choice.shortTagLength, wrt_.wrtFlags);
    const long start = std::ftell(out);
    std::rewind(input);
    bool restarted = false;

    for (;;) {
        putBigEndian32(out, 0);
        putc_unlocked(flagByte1(wrt_.wrtFlags), out);
        putc_unlocked(flagByte2(wrt_.wrtFlags), out);
        releaseDictionary(wrt_.dictionary);
        if (!loadDictionary(wrt_.dictionary, mainPath, shortPath, true, wrt_.wrtFlags, &sink())) return;
        if (wrt_.wrtFlags & dictionaryCoding) writeDictionaryBlock(out, wrt_.dictionary.charsetIndex, choice);

        BodyEncoder body(wrt_, input, out, length);
        body.run();
        if (!wrt_.restartRequested) break;
        wrt_.restartRequested = false;
        restarted = true;
        std::fseek(out, start, SEEK_SET);
        std::rewind(input);
    }

    putBigEndian32(out, 0);
    const long end = std::ftell(out);
    std::fseek(out, start, SEEK_SET);
    putBigEndian32(out, static_cast<uint32_t>(end - start));
    std::fseek(out, end, SEEK_SET);
    if (restarted) {
        // A pass given up for a restart may have written further than the
        // final stream, and the reader takes the trailer from the file's end.
        // Should the cut fail, the reader meets a stream that does not fit its
        // header and the file is stored without the transform.
        std::fflush(out);
        int cut = ftruncate(fileno(out), end);
        (void)cut;
    }
}

}  // namespace zerva
