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
#include "wrt/wrt_stream.h"

namespace zerva {
namespace {

// Counts base words only. A word's charset variants come on top of the 250, so one dictionary can
// add more entries than this.
constexpr int32_t probeWordsPerFile = 250;
// Longest run of letters held at once. examineSlice counts a longer run in pieces of 1023, so
// st.word never overflows.
constexpr int32_t maxSampleWord = 1023;
constexpr int32_t distanceSlots = 1024;

// Dictionary names as the examination keeps them: in small letters (the
// two constants below are made once and only read).
const std::string& builtinLowerName() {
    static const std::string name = asciiLowerText(builtinDictionaryName());
    return name;
}

// Searching backwards from position 0 can match only at the start, so this is a prefix test. The
// name must already be in small letters, as dictionaryNames holds them.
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
    // The byte after a CR is taken without looking at it, so lines ended by a lone CR would each
    // lose their first byte.
    if (c == 13) source.get();
}

// The small-letters line of pair k: its letters go to the pair's tables and
// to charsetLetter.
void readSmallLetters(WrtExamination& e, DictionarySource& source, int k) {
    WrtDictionary& d = e.charsets;
    // Positions start at 1 so that a 0 in lowerPosition can mean "not a letter of this pair".
    int32_t position = 1;
    int c;
    while ((c = source.get()) > 32) {
        e.charsetLetter[c] = 1;
        // Letters past position 255 stay out of the tables but are still counted and still marked
        // in charsetLetter.
        if (position < 256) {
            d.lowerLetters[k][position] = c;
            d.lowerPosition[k][c] = position;
        }
        ++position;
    }
    // One more than the number of letters: the line "abc" gives 4 and an empty line gives 1. That
    // is why readProbeWords tests for more than 1.
    d.lowerCount[k] = position;
    if (c == 13) source.get();
}

// The word with each pair-0 small letter replaced by pair k's letter.
std::string charsetVariant(const WrtDictionary& d, const std::string& word, int k) {
    std::string variant = word;
    for (char& ch : variant) {
        int32_t p = d.lowerPosition[0][static_cast<uint8_t>(ch)];
        if (p > 0) ch = static_cast<char>(d.lowerLetters[k][p]);
    }
    return variant;
}

bool hasPairZeroLetter(const WrtDictionary& d, const std::string& word) {
    for (char ch : word) {
        if (d.lowerPosition[0][static_cast<uint8_t>(ch)] > 0) return true;
    }
    return false;
}

// Reads one dictionary file's charset lines and first words as dictionary
// number `number`.
void readProbeWords(WrtExamination& e, DictionarySource& source, int32_t number) {
    // The charset tables are shared by all dictionaries, so they are cleared first; otherwise
    // letters of the dictionary read before would remain. The line order is fixed: one line
    // skipped, then for each pair one skipped and one read, then the words.
    WrtDictionary& d = e.charsets;
    std::memset(d.lowerLetters, 0, sizeof d.lowerLetters);
    std::memset(d.lowerPosition, 0, sizeof d.lowerPosition);
    skipLine(source);
    for (int k = 0; k < charsetPairs; ++k) {
        skipLine(source);
        readSmallLetters(e, source, k);
    }
    auto& probes = e.probeWords;
    for (int32_t count = 1;; ++count) {
        std::string word;
        int c;
        while ((c = source.get()) >= 32) word.push_back(static_cast<char>(c));
        // The source ended inside this line, so what was gathered is dropped: only a word closed
        // by a control byte becomes a probe word.
        if (c < 0) return;
        if (c == 13) source.get();
        probes.push_back({word, number});
        // Tested after the word is stored but before its variants, so word 250 is kept without
        // any.
        if (count >= probeWordsPerFile) return;
        if (!hasPairZeroLetter(d, word)) continue;
        for (int k = 1; k <= 4; ++k) {
            if (d.lowerCount[k] > 1) probes.push_back({charsetVariant(d, word, k), number});
        }
    }
}

void addDictionary(WrtExamination& e, DictionarySource& source, const std::string& lowerName) {
    auto& names = e.dictionaryNames;
    // Taken before the name is added, so the number is the index the name is about to get. The hit
    // counters use the same index.
    int32_t number = static_cast<int32_t>(names.size());
    names.push_back(lowerName);
    readProbeWords(e, source, number);
}

// The hits of the sample word against the probe words.
void countWord(const WrtExamination& e, const uint8_t* word, int length, SampleEvidence& evidence) {
    std::string_view text(reinterpret_cast<const char*>(word), static_cast<size_t>(length));
    // Needs probeWords sorted by text, which findDictionaries does last. Equal texts are adjacent,
    // so a word found in three dictionaries gives each of them a hit and raises totalHits by
    // three.
    auto first = std::lower_bound(e.probeWords.begin(), e.probeWords.end(), text,
                                  [](const ProbeWord& p, std::string_view t) { return std::string_view(p.text) < t; });
    for (auto it = first; it != e.probeWords.end() && std::string_view(it->text) == text; ++it) {
        ++evidence.hits[static_cast<size_t>(it->dictionary)];
        ++evidence.totalHits;
    }
}

// Counters of one reading of a sample.
struct SampleStats {
    bool highByteSeen = false;
    int32_t tagCount = 0;
    int32_t controlCount = 0;
    int32_t afterLetter = 0;
    int32_t afterOther = 0;
    int32_t previous = 0;
    uint8_t word[maxSampleWord + 1] = {};
    int32_t wordLength = 0;
    int32_t samplePos = 0;
    int32_t lastSeenAt[256] = {};
    int32_t distanceCount[distanceSlots] = {};
    int32_t commonDistance = 0;
    int32_t byteCount[256] = {};
};

void countByteDistance(int c, SampleStats& st) {
    // A byte equal to the one before it is passed over, so runs do not show up as a distance of 1.
    if (c == st.previous) return;
    int32_t distance = st.samplePos - st.lastSeenAt[c];
    st.lastSeenAt[c] = st.samplePos;
    // The distance turns negative when a slice starts before the point the previous one reached,
    // which can happen because some bytes are read without using up the budget.
    if (distance < 0 || distance >= distanceSlots) return;
    // Only the counter just raised can overtake the leader, so one comparison keeps commonDistance
    // current. On a tie the older leader stays.
    if (++st.distanceCount[distance] > st.distanceCount[st.commonDistance]) st.commonDistance = distance;
}

// One slice of the sample: up to `budget` counted bytes from `start`.
void examineSlice(const WrtExamination& e, std::FILE* file, int32_t start, int32_t budget, const SampleFold& fold,
                  SampleStats& st, SampleEvidence& evidence) {
    auto next = [&]() {
        ++st.samplePos;
        int b = getc_unlocked(file);
        return b == EOF ? -1 : b;
    };
    std::fseek(file, start, SEEK_SET);
    int c = getc_unlocked(file);
    if (c == EOF) c = -1;
    // Positions count from 1 and follow the file offset, so distances stay meaningful across
    // slices.
    st.samplePos = start + 1;
    while (c != -1) {
        --budget;
        if (c > 127) {
            st.highByteSeen = true;
            if (evidence.flags & utf8Folding) {
                // Lead bytes C2 and C3 cover exactly the values 128 to 255. For C3 A9 this gives 1
                // * 64 + 169 = 233, and that one value is what gets counted. Any other high byte,
                // or a wrong second byte, clears the flag for the rest of the sample, later slices
                // included.
                if (c == 0xC2 || c == 0xC3) {
                    int second = getc_unlocked(file);
                    if (second >= 0x80 && second <= 0xBF)
                        c = (c - 0xC2) * 64 + second;
                    else
                        evidence.flags &= ~utf8Folding;
                } else {
                    evidence.flags &= ~utf8Folding;
                }
            }
        }
        ++st.byteCount[c];
        countByteDistance(c, st);
        // Tab, line feed and CR are ordinary in text. A high byte counts as a control unless some
        // found dictionary lists it as a small letter.
        if ((c < 32 && c != 9 && c != 10 && c != 13) || (c >= 128 && !e.charsetLetter[c])) ++st.controlCount;
        if (c == '<' || c == '>') ++st.tagCount;

        if (e.charsetLetter[c] || isAsciiLetter(c)) {
            // Folded before it is stored, because the probe words are compared byte for byte.
            c = fold.small[c];
            st.word[st.wordLength++] = static_cast<uint8_t>(c);
            if (st.wordLength == maxSampleWord) {
                countWord(e, st.word, st.wordLength, evidence);
                st.wordLength = 0;
            }
            st.previous = c;
            c = next();
        } else {
            if (st.wordLength > 0) {
                countWord(e, st.word, st.wordLength, evidence);
                st.wordLength = 0;
            }
            // From here to the end of the branch, bytes taken by next() do not use up the budget.
            // Those read after a line feed also pass by every counter.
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
        // Tested at the end of the loop, so a slice handles at least one byte if the file has one
        // at its start.
        if (budget <= 0) break;
    }
}

// Number of the best-scoring dictionary of one kind, or -1.  The score is
// computed in double precision and the best one kept in single precision.
int32_t chooseDictionary(const WrtExamination& e, const std::vector<int32_t>& hits, bool shortKind, int32_t kindTotal,
                         int32_t favoured) {
    int32_t choice = -1;
    // Avoids a division by zero when no dictionary of this kind was hit.
    if (kindTotal == 0) return choice;
    float best = 0;
    for (int32_t i = 0; i < static_cast<int32_t>(e.dictionaryNames.size()); ++i) {
        if (isShortDictionary(e.dictionaryNames[static_cast<size_t>(i)]) != shortKind) continue;
        // The score is a percentage of the kind's hits, times 1.5 for the favoured short
        // dictionary. With 100 short hits, a favoured one with 45 scores 67.5 and beats another
        // with 55.
        double weight = (shortKind && i == favoured) ? 150 : 100;
        double score = hits[static_cast<size_t>(i)] * weight / kindTotal;
        // The rounding of best decides ties. Scores of 50 are exact, so the lower number stays.
        // Three dictionaries with a third of the hits each score 33.33..., which rounds down in
        // single precision, so each later one wins and the last is chosen. Changing either type
        // can change the choice.
        if (score > best) {
            best = static_cast<float>(score);
            choice = i;
        }
    }
    return choice;
}

// The file name of dictionary `choice`, empty for none.
std::string dictionaryName(const WrtExamination& e, int32_t choice) {
    return choice < 0 ? std::string() : e.dictionaryNames[static_cast<size_t>(choice)];
}

// Can be zero or less when the name has nothing between prefix and suffix; decideText then treats
// it as having no tag.
int32_t tagLength(const std::string& name, int32_t prefixLength) {
    if (name.empty()) return 0;
    return static_cast<int32_t>(name.size()) - prefixLength - dictionarySuffixLength;
}

}  // namespace

SampleFold foldOf(const WrtDictionary& tables) {
    SampleFold fold;
    for (int c = 0; c < 256; ++c) fold.small[c] = static_cast<uint8_t>(smallInPair(tables, 0, c));
    return fold;
}

// The struct is a plain byte array without padding, so comparing its memory is exact.
bool operator==(const SampleFold& a, const SampleFold& b) { return std::memcmp(a.small, b.small, sizeof a.small) == 0; }

SampleEvidence readSample(const WrtExamination& e, std::FILE* file, const SampleFold& fold, int32_t sampleSize,
                          int32_t sliceCount) {
    SampleEvidence evidence;
    evidence.hits.assign(e.dictionaryNames.size(), 0);
    std::unique_ptr<SampleStats> stats(new SampleStats());
    SampleStats& st = *stats;

    std::fseek(file, 0, SEEK_END);
    const int64_t fileLength = std::ftell(file);
    const int32_t length = fileLength > INT32_MAX ? INT32_MAX : static_cast<int32_t>(fileLength);
    // The product is made in 64 bits so that it cannot overflow. A plan larger than the file
    // becomes one slice of the whole file, which also keeps the 32-bit product below in range.
    if (int64_t{sampleSize} * sliceCount > length) {
        sampleSize = length;
        sliceCount = 1;
    }
    const int32_t sampled = sampleSize * sliceCount;
    if (sampleSize > 0) {
        // Slices start at equal steps: four slices of 5000 bytes in a file of 100000 start at 0,
        // 25000, 50000 and 75000.
        for (int32_t s = 0; s < sliceCount; ++s)
            examineSlice(e, file, length / sliceCount * s, sampleSize, fold, st, evidence);
    }
    std::fseek(file, 0, SEEK_SET);

    if (!st.highByteSeen) evidence.flags &= ~utf8Folding;
    // With 20000 sampled bytes q is 800, so 2000 tag marks give a density of 2000 / 800 + 1 = 3.
    // For samples under 25 bytes q is 0, and the test below avoids dividing by it.
    const int32_t q = sampled / 25;
    evidence.sampled = sampled;
    evidence.tagDensity = (st.tagCount > q && q > 0) ? st.tagCount / q + 1 : 1;
    evidence.manyControls = st.controlCount > q;
    evidence.punctuationAfterOther = st.afterLetter < 2 * st.afterOther;
    // Distance times count is roughly the number of bytes the pattern spans: distance 100 seen 700
    // times gives 70000 and passes.
    evidence.periodic = int64_t{st.commonDistance} * st.distanceCount[st.commonDistance] > 65536;
    if (dictionariesHaveCharsetLetters(e)) evidence.byteCounts.assign(st.byteCount, st.byteCount + 256);
    return evidence;
}

FilterChoice decideText(const WrtExamination& e, const SampleEvidence& evidence, int32_t previousShortChoice) {
    const std::vector<int32_t>& hits = evidence.hits;
    const int32_t sampled = evidence.sampled;
    const int32_t tagDensity = evidence.tagDensity;
    FilterChoice choice;
    int32_t flags = evidence.flags;

    int32_t shortTotal = 0;
    for (size_t i = 0; i < e.dictionaryNames.size(); ++i) {
        if (isShortDictionary(e.dictionaryNames[i])) shortTotal += hits[i];
    }
    const int32_t mainTotal = evidence.totalHits - shortTotal;

    choice.mainDictionary = chooseDictionary(e, hits, false, mainTotal, -1);
    choice.shortDictionary = chooseDictionary(e, hits, true, shortTotal, previousShortChoice);
    const int32_t mainHits = choice.mainDictionary >= 0 ? hits[size_t(choice.mainDictionary)] : 0;
    if (choice.shortDictionary >= 0) {
        const int32_t shortHits = hits[size_t(choice.shortDictionary)];
        // The short dictionary stays only if it has enough hits and strictly more than the main
        // one. For 20000 sampled bytes at density 1 it needs 243; a higher tag density lowers
        // that, but never below 10.
        if (shortHits < sampled / (82 * tagDensity) || shortHits < 10 ||
            (choice.mainDictionary >= 0 && mainHits >= shortHits))
            choice.shortDictionary = -1;
    }

    const int32_t chosenHits = mainHits + (choice.shortDictionary >= 0 ? hits[size_t(choice.shortDictionary)] : 0);
    choice.mainDictionaryName = dictionaryName(e, choice.mainDictionary);
    choice.shortDictionaryName = dictionaryName(e, choice.shortDictionary);
    choice.mainTagLength = tagLength(choice.mainDictionaryName, mainPrefixLength);
    choice.shortTagLength = tagLength(choice.shortDictionaryName, shortPrefixLength);

    int32_t limit = sampled;
    if (evidence.manyControls) {
        flags &= ~(pureText | punctuationSpacing);
        limit = 2 * sampled;
    }
    // For 20000 sampled bytes at density 1 this asks for 192 hits, or 384 when many controls
    // doubled the limit, and for at least 25 in any case.
    if ((choice.mainTagLength <= 0 && choice.shortTagLength <= 0) || chosenHits < limit / (104 * tagDensity) ||
        chosenHits < 25)
        flags &= ~dictionaryCoding;
    if (evidence.punctuationAfterOther) flags &= ~punctuationSpacing;
    // Losing dictionaryCoding drops every other flag too, and the last step then sets just
    // pureText and dictionaryCoding. The result therefore holds these two on every path; what the
    // evidence decides is which of the remaining flags survive beside them.
    if (!(flags & dictionaryCoding)) flags = 0;
    if (evidence.periodic && !(flags & pureText)) flags &= ~dictionaryCoding;
    if (!(flags & (pureText | dictionaryCoding)))
        flags = pureText | dictionaryCoding;
    else
        flags |= pureText | dictionaryCoding;
    choice.wrtFlags = flags;
    choice.byteCounts = evidence.byteCounts;
    return choice;
}

bool probeWordsEmpty(const WrtExamination& e) { return e.probeWords.empty(); }

void findDictionaries(WrtExamination& e, const std::string& pattern, const std::string& directory) {
    std::memset(e.charsetLetter, 0, sizeof e.charsetLetter);
    e.probeWords.clear();
    e.dictionaryNames.clear();
    e.charsetLettersFound = false;

    // Gives a fresh source on each call, since the probe words and the charset test each read the
    // dictionary from its beginning.
    auto builtinSource = [] { return DictionarySource::fromMemory(dictionaryImage, dictionaryImageSize); };
    std::unique_ptr<DictionarySource> builtin(builtinSource());
    addDictionary(e, *builtin, builtinLowerName());
    e.charsetLettersFound = charsetLinesHoldLetters(builtinSource);

    for (const std::string& name : listDirectory(directory, pattern, true)) {
        // Keeps every number inside the fixed array dictionaryHits, into which examineContent
        // copies the hits.
        if (static_cast<int32_t>(e.dictionaryNames.size()) >= maxDictionaryFiles) break;
        std::string lowerName = asciiLowerText(name);
        // The built-in dictionary already has number 0; a file of the same name would have its
        // words counted twice.
        if (lowerName == builtinLowerName()) continue;
        // Nothing is put between the two parts, so the directory must come with its trailing
        // separator.
        const std::string path = directory + name;
        std::unique_ptr<DictionarySource> source(DictionarySource::open(path));
        if (!source) continue;
        addDictionary(e, *source, lowerName);
        // Only ever sets the flag, so a dictionary without letters cannot undo what an earlier one
        // showed.
        if (charsetLinesHoldLetters([&path] { return DictionarySource::open(path); })) e.charsetLettersFound = true;
    }
    // countWord's binary search relies on this order. The sort being stable, equal texts stay in
    // the order of their dictionary numbers.
    std::stable_sort(e.probeWords.begin(), e.probeWords.end(),
                     [](const ProbeWord& a, const ProbeWord& b) { return a.text < b.text; });
}

bool dictionariesHaveCharsetLetters(const WrtExamination& e) { return e.charsetLettersFound; }

int32_t examineContent(WrtExamination& e, std::FILE* file, int32_t sampleSize, int32_t sliceCount) {
    const SampleEvidence evidence = readSample(e, file, foldOf(e.charsets), sampleSize, sliceCount);
    std::memset(e.dictionaryHits, 0, sizeof e.dictionaryHits);
    std::copy(evidence.hits.begin(), evidence.hits.end(), e.dictionaryHits);
    e.totalHits = evidence.totalHits;
    // The previous short choice must be read before the next line replaces it. Through it a file's
    // result can depend on the file examined before, so the order of examination matters.
    const FilterChoice choice = decideText(e, evidence, e.previousShortChoice);
    e.previousShortChoice = choice.shortDictionary;
    e.lastChoice = choice;
    return choice.wrtFlags;
}

}  // namespace zerva
