// The WRT decoder: copies the stream out of the coder when it comes from the
// archive, starts it (header, dictionaries, trailer), then turns one body
// token per step into text bytes through the held-space output stage.  A
// header that does not fit its stream never starts: nothing is read or
// written outside the stream or the decoder's buffers, whatever its bytes.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/platform.h"
#include "platform/temporary_file.h"
#include "wrt/dictionary_names.h"
#include "wrt/wrt_filter.h"
#include "wrt/wrt_state.h"
#include "wrt/wrt_stream.h"

namespace zerva {
namespace {

// Big-endian 32-bit value from the next four bytes; false when they run out.
bool readBigEndian32(std::FILE* f, int64_t& value) {
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) {
        int c = getc_unlocked(f);
        if (c == EOF) return false;
        v = (v << 8) | static_cast<uint32_t>(c);
    }
    value = static_cast<int32_t>(v);
    return true;
}

// A tag of `length` bytes; false when the stream ends inside it.
bool readTag(std::FILE* f, int length, std::string& tag) {
    tag.clear();
    for (int i = 0; i < length; ++i) {
        int c = getc_unlocked(f);
        if (c == EOF) return false;
        tag.push_back(static_cast<char>(c));
    }
    return true;
}

}  // namespace

void WrtFilter::copyStreamFromCoder() {
    if (streamCopy_) std::fclose(streamCopy_);
    streamCopy_ = openTemporaryFile();
    // Without a copy the stream is still taken from the coder, so that the
    // files after it decode in step; this one cannot start, and its
    // scratch error is said instead of damage.
    const bool copying = scratchMade(streamCopy_);
    uint32_t length = 0;
    for (int i = 0; i < lengthFieldSize; ++i) {
        int b = pullByte();
        if (copying) putc_unlocked(b & 255, streamCopy_);
        length = (length << 8) | static_cast<uint32_t>(b & 255);
    }
    const int32_t total = static_cast<int32_t>(length);
    for (int32_t i = 0; i < total - lengthFieldSize; ++i) {
        // Only a truncated archive or a damaged length asks for more than
        // the body holds; no later file can follow then.
        if (bodyExhausted()) break;
        const int b = pullByte();
        if (copying) putc_unlocked(b & 255, streamCopy_);
        showProgress(i, total - lengthFieldSize);
    }
    if (!copying) return;
    scratchWritten(streamCopy_);  // a copy cut short by the system is not damage in the archive
    std::rewind(streamCopy_);
    scratchFile_ = streamCopy_;
}

// Reads the header and the trailer, loads the named dictionaries and sets the
// body up; false when the stream cannot start.
bool WrtFilter::startStream() {
    std::FILE* f = scratchFile_;
    if (!f || std::fseek(f, 0, SEEK_END) != 0) return false;
    const int64_t streamSize = std::ftell(f);
    std::rewind(f);

    int64_t total = 0;
    int byte1, byte2;
    if (!readBigEndian32(f, total) || (byte1 = getc_unlocked(f)) == EOF || (byte2 = getc_unlocked(f)) == EOF)
        return false;
    wrt_.wrtFlags = flagsFromHeader(byte1, byte2);

    WrtDictionary& d = wrt_.dictionary;
    d.charsetIndex = 0;
    int64_t headerLength = lengthFieldSize + 2;
    std::string mainPath, shortPath;
    if (wrt_.wrtFlags & dictionaryCoding) {
        int charset = getc_unlocked(f);
        if (charset == EOF || charset >= charsetPairs) return false;
        std::string shortTag, mainTag;
        int shortLength = getc_unlocked(f);
        if (shortLength == EOF || !readTag(f, shortLength, shortTag)) return false;
        int mainLength = getc_unlocked(f);
        if (mainLength == EOF || !readTag(f, mainLength, mainTag)) return false;
        d.charsetIndex = charset;
        if (shortLength > 0) shortPath = dictionaryPath(shortDictionaryFileName(shortTag));
        if (mainLength > 0) mainPath = dictionaryPath(mainDictionaryFileName(mainTag));
        headerLength += 3 + shortLength + mainLength;
    }
    if (total < headerLength + trailerSize || total > streamSize) return false;

    int64_t trailer = 0;
    if (streamSize < trailerSize || std::fseek(f, static_cast<long>(streamSize - trailerSize), SEEK_SET) != 0 ||
        !readBigEndian32(f, trailer))
        trailer = 0;
    const int64_t bodyLength = total - headerLength - trailerSize - trailer;
    if (trailer < 0 || bodyLength < 0) return false;

    releaseDictionary(d);
    if (!loadDictionary(d, mainPath, shortPath, false, wrt_.wrtFlags, &sink())) return false;
    wrt_.partialWordFloor = 5;

    if (std::fseek(f, static_cast<long>(headerLength), SEEK_SET) != 0) return false;
    bytesPulled_ += static_cast<int32_t>(headerLength + trailerSize + trailer);

    WrtDecoder& s = wrt_.decoder;
    s.bodyLength = static_cast<int32_t>(bodyLength);
    s.bodyRead = 0;
    s.heldSpace = false;
    s.capitalizeNext = false;
    s.allCapitals = false;
    s.stepCount = 0;
    s.stepRead = 0;
    s.lookahead = nextBodyByte();
    return true;
}

int32_t WrtFilter::nextBodyByte() {
    WrtDecoder& s = wrt_.decoder;
    if (s.bodyRead >= s.bodyLength) return -1;
    ++s.bodyRead;
    return pullByte();
}

int WrtFilter::decode() {
    WrtDecoder& s = wrt_.decoder;
    if (firstDecode_) {
        firstDecode_ = false;
        if (!scratchFile_) copyStreamFromCoder();
    }
    if (s.decodeState == DecodeState::notStarted) {
        // Each stream stands or falls by its own codes: a bad code in an
        // earlier file does not end this one.
        wrt_.streamCorrupted = false;
        s.stepCount = 0;
        s.stepRead = 0;
        if (startStream()) {
            s.decodeState = DecodeState::running;
        } else {
            s.decodeState = DecodeState::finished;
            restoreFailed_ = true;
        }
    }
    if (s.stepRead < s.stepCount) return s.stepOutput[s.stepRead++];

    if (s.decodeState == DecodeState::running) {
        while (s.lookahead != -1) {
            s.stepCount = 0;
            s.stepRead = 0;
            decodeToken();
            if (wrt_.streamCorrupted) {
                s.decodeState = DecodeState::finished;
                restoreFailed_ = true;
            }
            if (s.stepCount > 0) return s.stepOutput[s.stepRead++];
        }
        emitEnd();
        s.decodeState = DecodeState::finished;
    }
    if (s.stepRead < s.stepCount) return s.stepOutput[s.stepRead++];
    restoreFailed_ = true;  // asked for a byte the stream does not hold
    return -1;
}

// One token: the byte in lookahead and the bytes it takes with it.  Leaves
// the first byte of the next token in lookahead.
void WrtFilter::decodeToken() {
    WrtDecoder& s = wrt_.decoder;
    const WrtDictionary& d = wrt_.dictionary;
    const int b = s.lookahead;
    s.lookahead = nextBodyByte();

    if ((wrt_.wrtFlags & dictionaryCoding) && d.isCodeByte[b]) {
        decodeWordCode(b);
        return;
    }
    switch (b) {
    case escapeByte:
        s.capitalizeNext = false;
        s.allCapitals = false;
        if (s.lookahead != -1) {  // an escape that ends the body stands for nothing
            emitChar(s.lookahead);
            s.lookahead = nextBodyByte();
        }
        return;
    case breakFlag:
        s.capitalizeNext = false;
        s.allCapitals = false;
        if (s.lookahead == ' ') s.lookahead = nextBodyByte();
        return;
    case allCapitalsFlag: s.allCapitals = true; return;
    case firstCapitalFlag:
        s.capitalizeNext = true;
        s.allCapitals = false;
        return;
    case dropSpaceFlag:
        if (wrt_.wrtFlags & punctuationSpacing) {
            s.heldSpace = false;
            return;
        }
        break;
    default: break;
    }
    decodeLiteral(b);
}

// A word code of one to three bytes, `first` already taken; a code that
// names no loaded word marks the stream corrupted and produces nothing.
void WrtFilter::decodeWordCode(int first) {
    WrtDecoder& s = wrt_.decoder;
    const WrtDictionary& d = wrt_.dictionary;
    auto rankOfNext = [&]() -> int32_t {
        int c = s.lookahead;
        if (c == -1 || !d.isCodeByte[c]) return -1;
        s.lookahead = nextBodyByte();
        return d.codeRank[c];
    };

    int32_t index = -1;
    const int32_t r1 = d.codeRank[first];
    if (r1 < oneByteCodeCount) {
        index = r1;
    } else {
        const int32_t r2 = rankOfNext();
        if (r2 >= 0 && r2 < oneByteCodeCount) {
            index = (r1 - oneByteCodeCount) * oneByteCodeCount + r2 + oneByteCodeCount;
        } else if (r2 >= 0) {
            const int32_t r3 = rankOfNext();
            if (r3 >= 0 && r3 < oneByteCodeCount && r1 >= threeByteLeadRank)
                index = (r1 - threeByteLeadRank) * threeByteBlock + (r2 - oneByteCodeCount) * oneByteCodeCount + r3 +
                        twoByteCodeEnd;
        }
    }
    const int32_t word = index + 1;
    if (index < 0 || word >= d.wordCount || word > d.maxWords || !d.wordText || !d.wordText[word]) {
        sink().print("File is corrupted!\n");
        wrt_.streamCorrupted = true;
        return;
    }

    uint8_t text[256];
    const int n = d.wordLength[word];
    for (int i = 0; i < n; ++i) text[i] = d.wordText[word][i];
    if (n > 0 && s.capitalizeNext) {
        s.capitalizeNext = false;
        text[0] = static_cast<uint8_t>(capitalInPair(d, 0, text[0]));
    }
    if (s.allCapitals) {
        for (int i = 0; i < n; ++i) text[i] = static_cast<uint8_t>(capitalInPair(d, 0, text[i]));
    }
    const int32_t k = d.charsetIndex;
    if (k > 0) {
        for (int i = 0; i < n; ++i) text[i] = static_cast<uint8_t>(letterInPair(d, k, text[i]));
    }
    for (int i = 0; i < n; ++i) emitChar(text[i]);
}

// A literal byte under the capitalisation state, in the pair in use.
void WrtFilter::decodeLiteral(int c) {
    WrtDecoder& s = wrt_.decoder;
    const WrtDictionary& d = wrt_.dictionary;
    const int32_t k = d.charsetIndex;
    const bool small = isSmallInPair(d, k, c);
    if (s.allCapitals) {
        if (small)
            c = capitalInPair(d, k, c);
        else
            s.allCapitals = false;
    } else if (s.capitalizeNext) {
        s.capitalizeNext = false;
        if (small) c = capitalInPair(d, k, c);
    }
    emitChar(c);
}

// The output stage: a space is held back until the next byte shows whether
// a drop-space flag takes it; bytes above 127 become their UTF-8 pair when
// the stream folded them.
void WrtFilter::emitChar(int c) {
    WrtDecoder& s = wrt_.decoder;
    if (s.stepCount + 3 > stepOutputCapacity) return;  // never with tokens as defined
    if (c == ' ' && !s.heldSpace) {
        s.heldSpace = true;
        return;
    }
    if (s.heldSpace) {
        s.stepOutput[s.stepCount++] = ' ';
        if (c == ' ') return;
        s.heldSpace = false;
    }
    if ((wrt_.wrtFlags & utf8Folding) && c >= 128) {
        s.stepOutput[s.stepCount++] = static_cast<uint8_t>(0xC0 + (c >> 6));
        s.stepOutput[s.stepCount++] = static_cast<uint8_t>(0x80 + (c & 0x3F));
    } else {
        s.stepOutput[s.stepCount++] = static_cast<uint8_t>(c);
    }
}

void WrtFilter::emitEnd() {
    WrtDecoder& s = wrt_.decoder;
    if (s.heldSpace) {
        s.heldSpace = false;
        s.stepOutput[s.stepCount++] = ' ';
    }
}

}  // namespace zerva
