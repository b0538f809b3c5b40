// Helpers for the text-transform tests: a level-0 coder for the filters' base
// class, the WRT object set up for the built-in dictionary, encoding a text
// into its stream, decoding a stream the way the filter framework does, and
// the expected bytes of a word derived from the loaded dictionary.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "models/archive_coder.h"
#include "platform/platform.h"
#include "platform/temporary_file.h"
#include "predict/coding_state.h"
#include "wrt/dictionary.h"
#include "wrt/dictionary_names.h"
#include "wrt/wrt_filter.h"
#include "wrt/wrt_state.h"
#include "wrt/wrt_stream.h"

namespace zerva {
namespace test {

// The text transform's state of the one stream these tests code.
inline WrtState wrt;

using Bytes = std::vector<uint8_t>;

// Flags of an English text without UTF-8 pairs, as the examination sets them.
constexpr int32_t textFlags = capitalConversion | punctuationSpacing | pureText | dictionaryCoding | partialWords;

inline std::FILE* fileWith(const Bytes& bytes) {
    std::FILE* f = openTemporaryFile();
    if (!bytes.empty()) std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::rewind(f);
    return f;
}

inline Bytes bytesOf(const std::string& s) { return Bytes(s.begin(), s.end()); }

inline Bytes readAll(std::FILE* f) {
    Bytes out;
    std::rewind(f);
    int c;
    while ((c = std::getc(f)) != EOF) out.push_back(static_cast<uint8_t>(c));
    std::rewind(f);
    return out;
}

// The coder a filter needs for its base class; at level 0 it reads and
// writes `archive` byte for byte and never asks the predictor.
struct LevelZeroCoder {
    std::FILE* archive;
    ArithmeticCoder coder;
    explicit LevelZeroCoder(std::FILE* file = nullptr)
        : archive(file ? file : openTemporaryFile()), coder(CoderMode::decompress, archive, 0) {}
    ~LevelZeroCoder() { std::fclose(archive); }
};

// The choice the filters of these tests code with (chooseMainDictionary).
inline FilterChoice& chosenText() {
    static FilterChoice choice;
    return choice;
}

// The examination's results for a text coded with one main dictionary file
// (by default the built-in one, number 0).
inline void chooseMainDictionary(int32_t flags, const std::string& lowerName = "temp_vrkt_dict1.dic") {
    FilterChoice& choice = chosenText();
    choice.filterType = filterText;
    choice.mainDictionary = 0;
    choice.mainDictionaryName = lowerName;
    choice.shortDictionaryName.clear();
    choice.mainTagLength = static_cast<int32_t>(lowerName.size()) - mainPrefixLength - dictionarySuffixLength;
    choice.shortDictionary = -1;
    choice.shortTagLength = 0;
    choice.wrtFlags = flags;
    choice.byteCounts.clear();
    wrt.wrtFlags = flags;
    wrt.partialWordFloor = 5;
    wrt.restartRequested = false;
    wrt.streamCorrupted = false;
}

inline void loadBuiltinDictionary(int32_t flags) {
    wrt.dictionary.charsetIndex = 0;
    ASSERT_TRUE(loadDictionary(wrt.dictionary, dictionaryPath(builtinDictionaryName()), "", true, flags));
}

inline Bytes encodeStream(const Bytes& text) {
    LevelZeroCoder c;
    std::FILE* input = fileWith(text);
    std::FILE* scratch = openTemporaryFile();
    {
        WrtFilter filter(c.coder, wrt, chosenText());
        filter.setScratchFile(scratch);
        filter.encode(input, static_cast<int32_t>(text.size()));
    }
    Bytes stream = readAll(scratch);
    std::fclose(scratch);
    std::fclose(input);
    return stream;
}

struct Decoded {
    Bytes bytes;  // what `count` calls of decode returned (a -1 as 0xFF)
    int32_t bytesPulled = 0;
    bool restoreFailed = false;
    bool sawEnd = false;  // some call returned -1
};

// Decodes `count` bytes of a stream held in a scratch file, as the read-back
// check does.
inline Decoded decodeStream(const Bytes& stream, size_t count) {
    LevelZeroCoder c;
    std::FILE* scratch = fileWith(stream);
    Decoded out;
    {
        WrtFilter filter(c.coder, wrt);
        filter.setScratchFile(scratch);
        for (size_t i = 0; i < count; ++i) {
            int b = filter.decode();
            if (b < 0) out.sawEnd = true;
            out.bytes.push_back(static_cast<uint8_t>(b));
        }
        out.bytesPulled = filter.bytesPulled();
        out.restoreFailed = filter.restoreFailed();
    }
    std::fclose(scratch);
    return out;
}

// Encode, then decode with the same filter, as compressFile does: true when
// every byte comes back and the whole stream was pulled.
inline ::testing::AssertionResult roundTrips(const Bytes& text) {
    LevelZeroCoder c;
    std::FILE* input = fileWith(text);
    std::FILE* scratch = openTemporaryFile();
    WrtFilter filter(c.coder, wrt, chosenText());
    filter.setScratchFile(scratch);
    filter.encode(input, static_cast<int32_t>(text.size()));
    long size = std::ftell(scratch);
    std::rewind(scratch);
    ::testing::AssertionResult result = ::testing::AssertionSuccess();
    for (size_t i = 0; i < text.size(); ++i) {
        int b = filter.decode();
        if (b != text[i]) {
            result = ::testing::AssertionFailure() << "differs at " << i << ": " << int(text[i]) << " -> " << b;
            break;
        }
    }
    if (result && filter.bytesPulled() != size)
        result = ::testing::AssertionFailure() << "pulled " << filter.bytesPulled() << " of " << size;
    if (result && filter.restoreFailed()) result = ::testing::AssertionFailure() << "restoreFailed";
    std::fclose(scratch);
    std::fclose(input);
    return result;
}

// The header written for the built-in dictionary: length, flag bytes,
// charset 0, no short tag, main tag "1".
inline Bytes builtinHeader(uint32_t total, int32_t flags) {
    return {uint8_t(total >> 24),
            uint8_t(total >> 16),
            uint8_t(total >> 8),
            uint8_t(total),
            uint8_t(flagByte1(flags)),
            uint8_t(flagByte2(flags)),
            0,
            0,
            1,
            '1'};
}

// The body of a stream written for the built-in dictionary, after checking
// its header, its length field and its trailer.
inline Bytes bodyOf(const Bytes& stream, int32_t flags) {
    const size_t headerLength = 10;
    if (stream.size() < headerLength + 4) {
        ADD_FAILURE() << "stream of " << stream.size() << " bytes";
        return {};
    }
    Bytes header(stream.begin(), stream.begin() + headerLength);
    EXPECT_EQ(header, builtinHeader(static_cast<uint32_t>(stream.size()), flags));
    EXPECT_EQ(Bytes(stream.end() - 4, stream.end()), Bytes(4, 0));
    return Bytes(stream.begin() + headerLength, stream.end() - 4);
}

// Header + body + trailer of a stream without dictionary names (flag byte 1
// without 0x40) or with the given tags.
inline Bytes makeStream(int byte1, int byte2, const Bytes& dictionaryBlock, const Bytes& body) {
    Bytes s = {0, 0, 0, 0, uint8_t(byte1), uint8_t(byte2)};
    s.insert(s.end(), dictionaryBlock.begin(), dictionaryBlock.end());
    s.insert(s.end(), body.begin(), body.end());
    s.insert(s.end(), {0, 0, 0, 0});
    uint32_t n = static_cast<uint32_t>(s.size());
    s[0] = uint8_t(n >> 24);
    s[1] = uint8_t(n >> 16);
    s[2] = uint8_t(n >> 8);
    s[3] = uint8_t(n);
    return s;
}

// The bytes a dictionary word codes to with the built-in code bytes
// (128 + rank); requires the dictionary to be loaded.
inline Bytes codeOf(const std::string& word) {
    int32_t index =
        findWord(wrt.dictionary, reinterpret_cast<const uint8_t*>(word.data()), static_cast<int>(word.size()));
    if (index <= 0) {
        ADD_FAILURE() << '"' << word << "\" is not in the dictionary";
        return {};
    }
    int32_t ranks[3];
    int n = wordCodeRanks(index, ranks);
    Bytes out;
    for (int k = 0; k < n; ++k) out.push_back(static_cast<uint8_t>(wrt.dictionary.codeByte[ranks[k]]));
    return out;
}

// The bytes of a word of six letters or fewer: its code when the dictionary
// has it, else its letters.
inline Bytes shortWordBytes(const std::string& word) {
    if (findWord(wrt.dictionary, reinterpret_cast<const uint8_t*>(word.data()), static_cast<int>(word.size())) > 0)
        return codeOf(word);
    return bytesOf(word);
}

inline Bytes concat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// A dictionary file next to the test program, removed again at the end;
// its name is unique to the process so that test processes can run at once.
struct DictionaryFileNextToProgram {
    std::string name;  // e.g. temp_VRKT_dictT1234.dic
    std::string path;
    explicit DictionaryFileNextToProgram(const std::string& contents, const std::string& tagStem = "T") {
        name = mainDictionaryFileName(tagStem + std::to_string(getpid()));
        path = programDirectory() + name;
        std::FILE* f = std::fopen(path.c_str(), "wb");
        if (f) {
            std::fwrite(contents.data(), 1, contents.size(), f);
            std::fclose(f);
        }
    }
    ~DictionaryFileNextToProgram() { std::remove(path.c_str()); }
    std::string lowerName() const {
        std::string s = name;
        for (char& c : s) c = (c >= 'A' && c <= 'Z') ? char(c + 32) : c;
        return s;
    }
};

// "80000", twelve empty charset lines, then the words.
inline std::string dictionaryText(const std::vector<std::string>& words) {
    std::string s = "80000\n" + std::string(12, '\n');
    for (const std::string& w : words) s += w + "\n";
    return s;
}

}  // namespace test
}  // namespace zerva
