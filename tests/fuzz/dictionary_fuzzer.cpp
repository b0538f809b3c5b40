// Fuzz target: dictionary files a user supplies.  The input holds a main
// dictionary and, after it, either a short ("_sh") dictionary or more text.
// They are written beside the program, where the run looks for them, and
// then: the dictionary search (findDictionaries) lists them, the loader
// reads them (every word that got an index must be found again under it),
// and a text made of their words is stored and extracted at level 0, which
// must give it back exactly whichever dictionary and charset the
// examination chose.  The target's directory must be its own (CMake gives
// it one), since the files it writes there would be found by other runs.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "fuzz_support.h"
#include "platform/platform.h"
#include "wrt/dictionary.h"
#include "wrt/dictionary_names.h"
#include "wrt/examination.h"
#include "wrt/wrt_state.h"

namespace {

using namespace zerva;

// Layout of an input: flag byte, 16-bit little-endian length of the main
// dictionary, the main dictionary, then the rest.
constexpr uint8_t restIsShortDictionary = 0x1;
constexpr uint8_t selectCharsetOnLoad = 0x2;
constexpr uint8_t capitalsInText = 0x4;
constexpr uint8_t loadWithCapitalConversion = 0x8;

struct Parts {
    uint8_t flags = 0;
    std::string main, rest;
};

Parts split(const uint8_t* data, size_t size) {
    Parts p;
    if (size < 3) {
        p.main.assign(reinterpret_cast<const char*>(data), size);
        return p;
    }
    p.flags = data[0];
    size_t mainLength = size_t(data[1]) | size_t(data[2]) << 8;
    if (mainLength > size - 3) mainLength = size - 3;
    p.main.assign(reinterpret_cast<const char*>(data + 3), mainLength);
    p.rest.assign(reinterpret_cast<const char*>(data + 3 + mainLength), size - 3 - mainLength);
    return p;
}

void writeText(const std::string& path, const std::string& bytes) {
    fuzz::writeWholeFile(path.c_str(), reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}

// Every loaded word is found again under its own index.
void requireWordsFindable(const WrtDictionary& d) {
    if (!d.wordText || !d.wordLength) return;
    const int32_t last = d.wordCount - 1 < d.maxWords ? d.wordCount - 1 : d.maxWords;
    for (int32_t i = 1; i <= last; ++i) {
        const uint8_t* word = d.wordText[i];
        fuzz::require(word != nullptr, "a numbered word has no text");
        const size_t n = std::strlen(reinterpret_cast<const char*>(word));
        if (n > 255) continue;  // such words are never found, by design
        fuzz::require(findWord(d, word, int(n)) == i, "a loaded word is not found under its index");
    }
}

// Up to 400 items of the dictionary file (its lines, split at bytes of 32
// or less), joined by spaces, some with capitals, then the rest of the
// input: a text on which the examination finds the file's words.
std::string textOfWords(const std::string& dictionary, bool capitals, const std::string& tail) {
    std::string text, word;
    int items = 0;
    for (size_t i = 0; i <= dictionary.size() && items < 400; ++i) {
        const unsigned char c = i < dictionary.size() ? static_cast<unsigned char>(dictionary[i]) : 0;
        if (c > 32) {
            word.push_back(char(c));
            continue;
        }
        if (word.empty()) continue;
        if (capitals && items % 3 == 1 && word[0] >= 'a' && word[0] <= 'z') word[0] = char(word[0] - 32);
        if (capitals && items % 7 == 2)
            for (char& ch : word)
                if (ch >= 'a' && ch <= 'z') ch = char(ch - 32);
        text += word;
        text += items % 11 == 10 ? ".\n" : " ";
        word.clear();
        ++items;
    }
    return text + tail;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    zerva::fuzz::makePathArgumentsAbsolute(argc, argv);
    fuzz::enterScratchDirectory("dictionary");
    fuzz::silenceStandardOutput();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const Parts parts = split(data, size);
    const bool withShort = parts.flags & restIsShortDictionary;
    const std::string directory = dictionaryDirectory();
    const std::string mainPath = directory + mainDictionaryFileName("7");
    const std::string shortPath = directory + shortDictionaryFileName("7");
    fuzz::clearScratchDirectory();
    unlink(shortPath.c_str());
    writeText(mainPath, parts.main);
    if (withShort) writeText(shortPath, parts.rest);

    const std::unique_ptr<WrtExamination> examination(new WrtExamination());
    findDictionaries(*examination, dictionaryFilePattern(), directory);
    fuzz::require(examination->dictionaryNames.size() == (withShort ? 3u : 2u),
                  "the dictionary search did not list the files");

    // Load as the encoder does (the charset chosen from byte counts) or as
    // the decoder does (the charset as given).
    WrtState text;
    WrtDictionary& d = text.dictionary;
    for (int b = 0; b < 256; ++b) d.byteCount[b] = size ? data[size_t(b) % size] : 0;
    d.charsetIndex = parts.flags >> 5 < 6 ? parts.flags >> 5 : 0;
    const int32_t flags =
        dictionaryCoding | pureText | ((parts.flags & loadWithCapitalConversion) ? capitalConversion : 0);
    if (loadDictionary(d, mainPath, withShort ? shortPath : std::string(), parts.flags & selectCharsetOnLoad, flags))
        requireWordsFindable(d);

    // A text of the file's words, stored and extracted as a run does.
    writeText("text.txt", textOfWords(parts.main, parts.flags & capitalsInText, withShort ? "" : parts.rest));
    fuzz::requireLevelZeroRoundTrip("text.txt");
    return 0;
}
