// Text detection and dictionary discovery.  findDictionaries numbers the
// dictionary files (the built-in one first, then the program directory's
// matches in name order) and keeps the first words of each as probe words;
// examineContent samples a file, counts probe-word hits and byte statistics,
// and from them decides wrtFlags and the main and short dictionary choices.
#include "wrt/examination.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <string_view>

#include "platform/ascii.h"
#include "platform/platform.h"
#include "wrt/dictionary_names.h"
#include "wrt/wrt_state.h"
#include "wrt/wrt_stream.h"

namespace zerva {
namespace {

constexpr int32_t probeWordsPerFile = 250;
constexpr int32_t maxSampleWord = 1023;
constexpr int32_t distanceSlots = 1024;

// Dictionary names as the examination keeps them: in small letters.
const std::string& builtinLowerName() {
    static const std::string name = asciiLowerText(builtinDictionaryName());
    return name;
}

bool isShortDictionary(const std::string& lowerName) {
    static const std::string prefix = asciiLowerText(shortDictionaryPrefix);
    return lowerName.rfind(prefix, 0) == 0;
}

// Bytes while they are 32 or more, then the byte that stopped them (and the
// line feed of a CR LF pair).
void skipLine(DictionarySource& source) {
    int c;
    do {
        c = source.get();
    } while (c >= 32);
    if (c == 13) source.get();
}

// The small-letters line of pair k: its letters go to the pair's tables and
// to charsetLetter.
void readSmallLetters(DictionarySource& source, int k) {
    WrtDictionary& d = wrt.dictionary;
    int32_t position = 1;
    int c;
    while ((c = source.get()) > 32) {
        wrt.examination.charsetLetter[c] = 1;
        if (position < 256) {
            d.lowerLetters[k][position] = c;
            d.lowerPosition[k][c] = position;
        }
        ++position;
    }
    d.lowerCount[k] = position;
    if (c == 13) source.get();
}

// The word with each pair-0 small letter replaced by pair k's letter.
std::string charsetVariant(const std::string& word, int k) {
    const WrtDictionary& d = wrt.dictionary;
    std::string variant = word;
    for (char& ch : variant) {
        int32_t p = d.lowerPosition[0][static_cast<uint8_t>(ch)];
        if (p > 0) ch = static_cast<char>(d.lowerLetters[k][p]);
    }
    return variant;
}

bool hasPairZeroLetter(const std::string& word) {
    for (char ch : word) {
        if (wrt.dictionary.lowerPosition[0][static_cast<uint8_t>(ch)] > 0) return true;
    }
    return false;
}

// Reads one dictionary file's charset lines and first words as dictionary
// number `number`.
void readProbeWords(DictionarySource& source, int32_t number) {
    WrtDictionary& d = wrt.dictionary;
    std::memset(d.lowerLetters, 0, sizeof d.lowerLetters);
    std::memset(d.lowerPosition, 0, sizeof d.lowerPosition);
    skipLine(source);
    for (int k = 0; k < charsetPairs; ++k) {
        skipLine(source);
        readSmallLetters(source, k);
    }
    auto& probes = wrt.examination.probeWords;
    for (int32_t count = 1;; ++count) {
        std::string word;
        int c;
        while ((c = source.get()) >= 32) word.push_back(static_cast<char>(c));
        if (c < 0) return;
        if (c == 13) source.get();
        probes.push_back({word, number});
        if (count >= probeWordsPerFile) return;
        if (!hasPairZeroLetter(word)) continue;
        for (int k = 1; k <= 4; ++k) {
            if (d.lowerCount[k] > 1) probes.push_back({charsetVariant(word, k), number});
        }
    }
}

void addDictionary(DictionarySource& source, const std::string& lowerName) {
    auto& names = wrt.examination.dictionaryNames;
    int32_t number = static_cast<int32_t>(names.size());
    names.push_back(lowerName);
    readProbeWords(source, number);
}

// The hits of the sample word against the probe words.
void countWord(const uint8_t* word, int length) {
    WrtExamination& e = wrt.examination;
    std::string_view text(reinterpret_cast<const char*>(word), static_cast<size_t>(length));
    auto first = std::lower_bound(e.probeWords.begin(), e.probeWords.end(), text,
                                  [](const ProbeWord& p, std::string_view t) { return std::string_view(p.text) < t; });
    for (auto it = first; it != e.probeWords.end() && std::string_view(it->text) == text; ++it) {
        ++e.dictionaryHits[it->dictionary];
        ++e.totalHits;
    }
}

// Counters of one examination.
struct SampleStats {
    bool highByteSeen = false;
    int32_t tagCount = 0;
    int32_t controlCount = 0;
    int32_t afterLetter = 0;
    int32_t afterOther = 0;
    int32_t previous = 0;
    uint8_t word[maxSampleWord + 1] = {};
    int32_t wordLength = 0;
};

void countByteDistance(int c, int32_t previous) {
    WrtExamination& e = wrt.examination;
    if (c == previous) return;
    int32_t distance = e.samplePos - e.lastSeenAt[c];
    e.lastSeenAt[c] = e.samplePos;
    if (distance < 0 || distance >= distanceSlots) return;
    if (++e.distanceCount[distance] > e.distanceCount[e.commonDistance]) e.commonDistance = distance;
}

// One slice of the sample: up to `budget` counted bytes from `start`.
void examineSlice(std::FILE* file, int32_t start, int32_t budget, SampleStats& st) {
    WrtExamination& e = wrt.examination;
    WrtDictionary& d = wrt.dictionary;
    auto next = [&]() {
        ++e.samplePos;
        int b = getc_unlocked(file);
        return b == EOF ? -1 : b;
    };
    std::fseek(file, start, SEEK_SET);
    int c = getc_unlocked(file);
    if (c == EOF) c = -1;
    e.samplePos = start + 1;
    while (c != -1) {
        --budget;
        if (c > 127) {
            st.highByteSeen = true;
            if (wrt.wrtFlags & utf8Folding) {
                if (c == 0xC2 || c == 0xC3) {
                    int second = getc_unlocked(file);
                    if (second >= 0x80 && second <= 0xBF)
                        c = (c - 0xC2) * 64 + second;
                    else
                        wrt.wrtFlags &= ~utf8Folding;
                } else {
                    wrt.wrtFlags &= ~utf8Folding;
                }
            }
        }
        ++d.byteCount[c];
        countByteDistance(c, st.previous);
        if ((c < 32 && c != 9 && c != 10 && c != 13) || (c >= 128 && !e.charsetLetter[c])) ++st.controlCount;
        if (c == '<' || c == '>') ++st.tagCount;

        if (e.charsetLetter[c] || isAsciiLetter(c)) {
            c = smallInPair(d, 0, c);
            st.word[st.wordLength++] = static_cast<uint8_t>(c);
            if (st.wordLength == maxSampleWord) {
                countWord(st.word, st.wordLength);
                st.wordLength = 0;
            }
            st.previous = c;
            c = next();
        } else {
            if (st.wordLength > 0) {
                countWord(st.word, st.wordLength);
                st.wordLength = 0;
            }
            if (c == 13) c = next();
            if (c == 10) {
                if (next() == ' ') next();
                st.previous = 10;
            } else {
                if (c > 32) {
                    if (isAsciiLetter(st.previous))
                        ++st.afterLetter;
                    else
                        ++st.afterOther;
                }
                st.previous = c;
            }
            c = next();
        }
        if (budget <= 0) break;
    }
}

// Number of the best-scoring dictionary of one kind, or -1.  The score is
// computed in double precision and the best one kept in single precision.
int32_t chooseDictionary(bool shortKind, int32_t kindTotal, int32_t favoured) {
    const WrtExamination& e = wrt.examination;
    int32_t choice = -1;
    if (kindTotal == 0) return choice;
    float best = 0;
    for (int32_t i = 0; i < static_cast<int32_t>(e.dictionaryNames.size()); ++i) {
        if (isShortDictionary(e.dictionaryNames[static_cast<size_t>(i)]) != shortKind) continue;
        double weight = (shortKind && i == favoured) ? 150 : 100;
        double score = e.dictionaryHits[i] * weight / kindTotal;
        if (score > best) {
            best = static_cast<float>(score);
            choice = i;
        }
    }
    return choice;
}

int32_t tagLength(int32_t choice, int32_t prefixLength) {
    if (choice < 0) return 0;
    const std::string& name = wrt.examination.dictionaryNames[static_cast<size_t>(choice)];
    return static_cast<int32_t>(name.size()) - prefixLength - dictionarySuffixLength;
}

void clearFlag(int32_t bit) {
    if (bit == pureText && wrt.keepPureText) return;
    if (bit == punctuationSpacing && wrt.keepPunctuationSpacing) return;
    wrt.wrtFlags &= ~bit;
}

}  // namespace

void prepareExamination() {
    wrt.keepPureText = 0;
    wrt.keepPunctuationSpacing = 0;
    wrt.partialWordFloor = 5;
    wrt.wrtFlags = examinationStartFlags;
}

bool probeWordsEmpty() { return wrt.examination.probeWords.empty(); }

void findDictionaries(const std::string& pattern, const std::string& directory) {
    WrtExamination& e = wrt.examination;
    std::memset(e.charsetLetter, 0, sizeof e.charsetLetter);
    e.probeWords.clear();
    e.dictionaryNames.clear();

    std::unique_ptr<DictionarySource> builtin(DictionarySource::fromMemory(dictionaryImage, dictionaryImageSize));
    addDictionary(*builtin, builtinLowerName());

    for (const std::string& name : listDirectory(directory, pattern, true)) {
        if (static_cast<int32_t>(e.dictionaryNames.size()) >= maxDictionaryFiles) break;
        std::string lowerName = asciiLowerText(name);
        if (lowerName == builtinLowerName()) continue;
        std::unique_ptr<DictionarySource> source(DictionarySource::open(directory + name));
        if (!source) continue;
        addDictionary(*source, lowerName);
    }
    std::stable_sort(e.probeWords.begin(), e.probeWords.end(),
                     [](const ProbeWord& a, const ProbeWord& b) { return a.text < b.text; });
}

int32_t examineContent(std::FILE* file, int32_t sampleSize, int32_t sliceCount) {
    WrtExamination& e = wrt.examination;
    WrtDictionary& d = wrt.dictionary;
    std::memset(e.dictionaryHits, 0, sizeof e.dictionaryHits);
    e.totalHits = 0;
    std::memset(d.byteCount, 0, sizeof d.byteCount);
    std::memset(e.lastSeenAt, 0, sizeof e.lastSeenAt);
    std::memset(e.distanceCount, 0, sizeof e.distanceCount);
    e.commonDistance = 0;
    SampleStats st;

    std::fseek(file, 0, SEEK_END);
    const int64_t fileLength = std::ftell(file);
    const int32_t length = fileLength > INT32_MAX ? INT32_MAX : static_cast<int32_t>(fileLength);
    if (int64_t{sampleSize} * sliceCount > length) {
        sampleSize = length;
        sliceCount = 1;
    }
    const int32_t sampled = sampleSize * sliceCount;
    if (sampleSize > 0) {
        for (int32_t s = 0; s < sliceCount; ++s) examineSlice(file, length / sliceCount * s, sampleSize, st);
    }
    std::fseek(file, 0, SEEK_SET);

    if (!st.highByteSeen) wrt.wrtFlags &= ~utf8Folding;
    const int32_t q = sampled / 25;
    const int32_t tagDensity = (st.tagCount > q && q > 0) ? st.tagCount / q + 1 : 1;

    int32_t shortTotal = 0;
    for (size_t i = 0; i < e.dictionaryNames.size(); ++i) {
        if (isShortDictionary(e.dictionaryNames[i])) shortTotal += e.dictionaryHits[i];
    }
    const int32_t mainTotal = e.totalHits - shortTotal;

    wrt.mainDictionaryChoice = chooseDictionary(false, mainTotal, -1);
    wrt.shortDictionaryChoice = chooseDictionary(true, shortTotal, e.previousShortChoice);
    const int32_t mainHits = wrt.mainDictionaryChoice >= 0 ? e.dictionaryHits[wrt.mainDictionaryChoice] : 0;
    if (wrt.shortDictionaryChoice >= 0) {
        const int32_t shortHits = e.dictionaryHits[wrt.shortDictionaryChoice];
        if (shortHits < sampled / (82 * tagDensity) || shortHits < 10 ||
            (wrt.mainDictionaryChoice >= 0 && mainHits >= shortHits))
            wrt.shortDictionaryChoice = -1;
    }
    e.previousShortChoice = wrt.shortDictionaryChoice;

    const int32_t chosenHits =
        mainHits + (wrt.shortDictionaryChoice >= 0 ? e.dictionaryHits[wrt.shortDictionaryChoice] : 0);
    wrt.mainTagLength = tagLength(wrt.mainDictionaryChoice, mainPrefixLength);
    wrt.shortTagLength = tagLength(wrt.shortDictionaryChoice, shortPrefixLength);

    int32_t limit = sampled;
    if (st.controlCount > q) {
        clearFlag(pureText);
        clearFlag(punctuationSpacing);
        limit = 2 * sampled;
    }
    if ((wrt.mainTagLength <= 0 && wrt.shortTagLength <= 0) || chosenHits < limit / (104 * tagDensity) ||
        chosenHits < 25)
        wrt.wrtFlags &= ~dictionaryCoding;
    if (st.afterLetter < 2 * st.afterOther) clearFlag(punctuationSpacing);
    if (!(wrt.wrtFlags & dictionaryCoding)) wrt.wrtFlags = 0;
    if (int64_t{e.commonDistance} * e.distanceCount[e.commonDistance] > 65536 && !(wrt.wrtFlags & pureText))
        wrt.wrtFlags &= ~dictionaryCoding;
    if (!(wrt.wrtFlags & (pureText | dictionaryCoding)))
        wrt.wrtFlags = pureText | dictionaryCoding;
    else
        wrt.wrtFlags |= pureText | dictionaryCoding;
    return wrt.wrtFlags;
}

}  // namespace zerva
