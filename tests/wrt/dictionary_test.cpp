// The dictionary loader: file layout and word numbering (line ends, repeats,
// empty lines, the three-probe drop), charset pairs with their selection and
// messages, the code-byte tables, how files are found, and the built-in list.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "wrt/dictionary.h"
#include "wrt/dictionary_names.h"

namespace zerva {
namespace {

// The two flags that matter to most loads here. The larger set below contains both bits, since
// 0x4CD & 0x84 is 0x84, so tests using either set load words and treat capitals alike.
constexpr int32_t codingFlags = dictionaryCoding | capitalConversion;  // 0x84
constexpr int32_t encoderFlags = 0x4CD;

// A directory for dictionary files, removed with its files at the end.
class TempDirectory {
public:
    // mkdtemp writes the final name over the X's, so the pattern has to be a writable array and
    // not a pointer to a literal.
    TempDirectory() {
        char pattern[] = "/tmp/zerva-dictionary-XXXXXX";
        path_ = mkdtemp(pattern);
    }
    // The files go first because rmdir removes only an empty directory.
    ~TempDirectory() {
        for (const std::string& name : listDirectory(path_, "*", false)) std::remove((path_ + "/" + name).c_str());
        rmdir(path_.c_str());
    }
    std::string write(const std::string& name, const std::string& contents) const {
        // The stream is a temporary, destroyed at the end of this statement, so the file is
        // flushed and closed before its path is handed to a loader. Binary mode keeps CR LF and
        // upper-half bytes as given.
        std::ofstream(path_ + "/" + name, std::ios::binary) << contents;
        return path(name);
    }
    std::string path(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

// A dictionary file: the number line, twelve charset lines, then `words`
// exactly as given (so the caller controls every line end).
std::string dictionaryFile(const std::string& words, const std::vector<std::string>& charsets = {},
                           const std::string& lineEnd = "\n") {
    std::string text = "80000" + lineEnd;
    for (int i = 0; i < 12; ++i) text += (i < static_cast<int>(charsets.size()) ? charsets[i] : "") + lineEnd;
    return text + words;
}

// Gives the index of `word`, or -1 if it is not loaded. The length is passed explicitly, so the
// empty word can be looked up too.
int32_t indexOf(const WrtDictionary& d, const std::string& word) {
    return findWord(d, reinterpret_cast<const uint8_t*>(word.data()), static_cast<int>(word.size()));
}

// Reads the text by its stored length. The index must be that of a loaded word; -1 from indexOf
// must be kept away from here.
std::string wordAt(const WrtDictionary& d, int32_t index) {
    return std::string(reinterpret_cast<const char*>(d.wordText[index]), d.wordLength[index]);
}

// Runs a load and returns what it printed on standard output.
std::string loadPrinting(WrtDictionary& d, const std::string& mainPath, const std::string& shortPath,
                         bool selectCharset, int32_t flags, bool& result) {
    // Capture has to begin before the load, and the C buffer has to be flushed before the capture
    // ends, or messages still buffered would be missed. The load's own return value goes out
    // through `result`, since the function returns the text.
    testing::internal::CaptureStdout();
    result = loadDictionary(d, mainPath, shortPath, selectCharset, flags);
    std::fflush(stdout);
    return testing::internal::GetCapturedStdout();
}

// ------------------------------------------------------------ numbering

struct NumberingCase {
    const char* name;
    std::string words;                        // the word list after the charset lines
    std::map<std::string, int32_t> expected;  // word -> index, -1 = not loaded
    // One more than the highest index given, because index 0 belongs to no word: three words give
    // 4, and an empty list gives 1.
    int32_t wordCount;
};

TEST(DictionaryNumbering, WordsGetIndicesByTheLineRules) {
    const NumberingCase cases[] = {
        {"plain list", "alpha\nbeta\ngamma\n", {{"alpha", 1}, {"beta", 2}, {"gamma", 3}}, 4},
        {"repeat gets no index", "alpha\nbeta\nalpha\ngamma\n", {{"alpha", 1}, {"beta", 2}, {"gamma", 3}}, 4},
        {"empty line takes an index once",
         "alpha\n\nbeta\n\ngamma\n",
         {{"alpha", 1}, {"", 2}, {"beta", 3}, {"gamma", 4}},
         5},
        {"last word without line end dropped", "alpha\nbeta", {{"alpha", 1}, {"beta", -1}}, 2},
        {"space splits a line",
         "alpha beta\ngamma\n",
         {{"alpha", 1}, {"beta", 2}, {"gamma", 3}, {"alpha beta", -1}},
         4},
        {"control byte ends a word", "al\tpha\n", {{"al", 1}, {"pha", 2}, {"alpha", -1}}, 3},
        {"no words", "", {{"alpha", -1}}, 1},
    };
    // Both line ends must give the same numbering, so a CR before the LF may neither become part
    // of a word nor add an empty one.
    for (const NumberingCase& c : cases) {
        SCOPED_TRACE(c.name);
        for (const char* lineEnd : {"\n", "\r\n"}) {
            SCOPED_TRACE(lineEnd[0] == '\r' ? "CR LF" : "LF");
            std::string words = c.words;
            // The words are converted here, while dictionaryFile gets the same line end for the
            // number and charset lines, so the whole file is of one kind.
            if (lineEnd[0] == '\r') {
                std::string converted;
                for (char ch : words) converted += ch == '\n' ? std::string("\r\n") : std::string(1, ch);
                words = converted;
            }
            // A new directory and dictionary for each combination keep words of an earlier case
            // from being found.
            TempDirectory dir;
            std::string path = dir.write("temp_VRKT_dictx.dic", dictionaryFile(words, {}, lineEnd));
            WrtDictionary d;
            ASSERT_TRUE(loadDictionary(d, path, "", true, encoderFlags));
            EXPECT_EQ(d.wordCount, c.wordCount);
            for (const auto& [word, index] : c.expected) {
                EXPECT_EQ(indexOf(d, word), index) << '"' << word << '"';
                // An entry of -1 has no text to compare, and -1 would index outside the word
                // arrays.
                if (index > 0) {
                    EXPECT_EQ(wordAt(d, index), word);
                }
            }
        }
    }
}

// Each byte is added after multiplying the sum so far by 23: "the" is (116 * 23 + 104) * 23 + 101
// = 63857. The long word is there to pass 2097152 and show the wrap.
TEST(DictionaryLookup, WordHashIsBase23ModuloTwoToThe21) {
    const std::pair<const char*, uint32_t> cases[] = {
        {"", 0}, {"a", 97}, {"the", 63857}, {"internationalization", 1009222}};
    for (const auto& [word, hash] : cases) {
        EXPECT_EQ(wordHash(reinterpret_cast<const uint8_t*>(word), static_cast<int>(std::strlen(word))), hash) << word;
    }
}

// Four words of one length with one hash share all three probe slots: the
// fourth finds them taken and is dropped, and the numbering closes up.
TEST(DictionaryNumbering, WordWhoseThreeSlotsAreTakenIsDropped) {
    std::map<uint32_t, std::vector<std::string>> byHash;
    std::vector<std::string> colliding;
    char w[6] = "aaaaa";
    // The search must succeed: there are 26^5 = 11881376 words of five letters but only 2097152
    // hash values, more than three words for each value, so some value is reached by a fourth.
    for (int i = 0; colliding.empty() && i < 26 * 26 * 26 * 26 * 26; ++i) {
        int v = i;
        // Writes i in base 26 with the last letter as the lowest digit: 0 is "aaaaa" and 27 is
        // "aaabb". The sixth byte stays zero, so w can be stored as a C string below.
        for (int k = 4; k >= 0; --k, v /= 26) w[k] = static_cast<char>('a' + v % 26);
        auto& group = byHash[wordHash(reinterpret_cast<const uint8_t*>(w), 5)];
        group.push_back(w);
        if (group.size() == 4) colliding = group;
    }
    ASSERT_EQ(colliding.size(), 4u);

    TempDirectory dir;
    // The words around the colliding group show the effect on numbering: "first" is 1, the group
    // takes 2 to 4, its fourth word gets nothing, and "last" is 5 rather than 6.
    std::string list = "first\n";
    for (const std::string& word : colliding) list += word + "\n";
    list += "last\n";
    std::string path = dir.write("temp_VRKT_dictx.dic", dictionaryFile(list));
    WrtDictionary d;
    ASSERT_TRUE(loadDictionary(d, path, "", true, encoderFlags));
    EXPECT_EQ(indexOf(d, "first"), 1);
    EXPECT_EQ(indexOf(d, colliding[0]), 2);
    EXPECT_EQ(indexOf(d, colliding[1]), 3);
    EXPECT_EQ(indexOf(d, colliding[2]), 4);
    EXPECT_EQ(indexOf(d, colliding[3]), -1);
    EXPECT_EQ(indexOf(d, "last"), 5);
    EXPECT_EQ(wordAt(d, 5), "last");  // the dropped word's slot was reused
    EXPECT_EQ(d.wordCount, 6);
    uint32_t h = wordHash(reinterpret_cast<const uint8_t*>(colliding[0].data()), 5);
    EXPECT_EQ(d.wordHashTable[h], 2);
    // The second and third probes lie 37 and 37 * 37 = 1369 times the word length after the hash,
    // here 185 and 6845 slots on, wrapping at the table's end.
    EXPECT_EQ(d.wordHashTable[(h + 37 * 5) % wordHashSlots], 3);
    EXPECT_EQ(d.wordHashTable[(h + 1369 * 5) % wordHashSlots], 4);
}

TEST(DictionaryNumbering, LoadingStopsAtCapacityAndAtTheLimit) {
    // 44,890 random eight-letter words (sequential ones would collide far
    // more often than words do): indices end at 44,880.
    std::string list;
    std::vector<std::string> words;
    // A fixed seed makes the word list the same on each run, so the result cannot vary with chance
    // repeats or collisions.
    uint32_t random = 12345;
    // The ten extra words let the load reach capacity even if a few are lost to repeats or full
    // slots, and still leave the last word unread.
    for (int i = 0; i < dictionaryCapacity + 10; ++i) {
        std::string word(8, 'a');
        for (char& ch : word) {
            random = random * 1103515245u + 12345u;
            // Takes the upper bits, because the low bits of a generator modulo 2^32 repeat after
            // short periods.
            ch = static_cast<char>('a' + (random >> 16) % 26);
        }
        words.push_back(word);
        list += word + "\n";
    }
    TempDirectory dir;
    std::string path = dir.write("temp_VRKT_dictx.dic", dictionaryFile(list));
    WrtDictionary d;
    ASSERT_TRUE(loadDictionary(d, path, "", true, encoderFlags));
    EXPECT_EQ(d.wordCount, dictionaryCapacity + 1);
    EXPECT_EQ(indexOf(d, words.back()), -1);

    // loadWords with a limit gives that many indices in one call.
    std::unique_ptr<DictionarySource> source(DictionarySource::open(path));
    ASSERT_TRUE(source);
    // loadWords expects the source to stand at the first word, so the number line and the twelve
    // charset lines are read past here.
    for (int i = 0; i < 13; ++i) {
        while (source->get() != '\n') {
        }
    }
    // Drops the first load before the dictionary is given another store. With the old hash table
    // entries left in place, the same words would count as repeats and get no index.
    releaseDictionary(d);
    clearWordHashTable(d);
    ASSERT_TRUE(buildCodeTables(d, encoderFlags));
    std::vector<uint8_t> store(128);
    d.textStore = store.data();
    d.textStoreSize = store.size();
    // Numbering starts from the current count, so 1 keeps index 0 unused. Three words then take 1
    // to 3 and leave the count at 4.
    d.wordCount = 1;
    // The returned pointer is the first free byte of the store, which lets a further call go on
    // from there.
    uint8_t* end = loadWords(d, *source, store.data(), 3);
    EXPECT_EQ(d.wordCount, 4);
    EXPECT_EQ(end - store.data(), 36);  // three 8-letter words, 12 bytes each
    EXPECT_EQ(indexOf(d, words[2]), 3);
    EXPECT_EQ(indexOf(d, words[3]), -1);
    d.textStore = nullptr;  // not ours to free
    d.textStoreSize = 0;
}

// Items cost up to four times their line in the store (an empty line: one
// byte, four of store); a file of empty lines must not run past it.
TEST(DictionaryNumbering, ManyEmptyLinesStayInsideTheStore) {
    // Of the 100000 empty lines only the first takes an index, 2 after "word". The others are
    // repeats, yet each passes through the store at four bytes for one byte of file.
    TempDirectory dir;
    std::string path = dir.write("temp_VRKT_dictx.dic", dictionaryFile("word\n" + std::string(100000, '\n')));
    WrtDictionary d;
    ASSERT_TRUE(loadDictionary(d, path, "", true, encoderFlags));
    EXPECT_EQ(d.wordCount, 3);
    EXPECT_EQ(indexOf(d, ""), 2);
}

// The 300-letter word still takes index 1, so "other" is 2 and the count is 3. Its length byte
// holds 300 % 256 = 44, and the lookup of 44 letters makes sure that it is not taken for a word of
// that length.
TEST(DictionaryLookup, WordsLongerThan255BytesAreNeverFound) {
    std::string longWord(300, 'q');
    std::string shortPrefix(300 % 256, 'q');  // the length byte of the long word
    TempDirectory dir;
    std::string path = dir.write("temp_VRKT_dictx.dic", dictionaryFile(longWord + "\nother\n"));
    WrtDictionary d;
    ASSERT_TRUE(loadDictionary(d, path, "", true, encoderFlags));
    EXPECT_EQ(d.wordCount, 3);
    EXPECT_EQ(indexOf(d, longWord), -1);
    EXPECT_EQ(indexOf(d, shortPrefix), -1);
    EXPECT_EQ(indexOf(d, "other"), 2);
}

// ------------------------------------------------------------ files and sources

TEST(DictionaryFiles, ShortDictionaryWordsComeFirst) {
    // The word "alpha" is in both files. It keeps the index from the short file, 2, and its second
    // appearance in the main file is a repeat, so "beta" follows with 3.
    TempDirectory dir;
    std::string mainPath = dir.write("temp_VRKT_dictm.dic", dictionaryFile("alpha\nbeta\n"));
    std::string shortPath =
        dir.write("temp_VRKT_dict_shs.dic", "first line\n" + std::string(12, '\n') + "zeta\nalpha\n");
    WrtDictionary d;
    ASSERT_TRUE(loadDictionary(d, mainPath, shortPath, true, encoderFlags));
    EXPECT_EQ(indexOf(d, "zeta"), 1);
    EXPECT_EQ(indexOf(d, "alpha"), 2);
    EXPECT_EQ(indexOf(d, "beta"), 3);
    EXPECT_EQ(d.wordCount, 4);

    // Without a main dictionary the short one is read as the main one.
    ASSERT_TRUE(loadDictionary(d, "", mainPath, true, encoderFlags));
    // Loading into a dictionary already in use replaces its words: "alpha" moves from 2 to 1, and
    // the count falls from 4 to 3.
    EXPECT_EQ(indexOf(d, "alpha"), 1);
    EXPECT_EQ(d.wordCount, 3);
}

TEST(DictionaryFiles, NamesMatchWithoutLetterCase) {
    TempDirectory dir;
    // The file is written in capitals and opened in small letters. On a file system that tells
    // them apart, this works only if the loader compares names itself.
    dir.write("TEMP_VRKT_DICTXY.DIC", dictionaryFile("mixed\n"));
    WrtDictionary d;
    ASSERT_TRUE(loadDictionary(d, dir.path("temp_vrkt_dictxy.dic"), "", true, encoderFlags));
    EXPECT_EQ(indexOf(d, "mixed"), 1);

    // The built-in name opens the image, wherever the path points.
    ASSERT_TRUE(loadDictionary(d, "/no/such/dir/./Temp_VRKT_Dict1.DIC", "", true, encoderFlags));
    // "a an the" opens the built-in list, so 3 shows that the image was read although the
    // directory does not exist.
    EXPECT_EQ(indexOf(d, "the"), 3);
    EXPECT_EQ(d.wordCount, dictionaryCapacity + 1);
}

TEST(DictionaryFiles, MissingFilesAreReported) {
    TempDirectory dir;
    std::string mainPath = dir.write("temp_VRKT_dictm.dic", dictionaryFile("alpha\n"));
    std::string missing = dir.path("temp_VRKT_dictnone.dic");
    std::string missingShort = dir.path("temp_VRKT_dict_shnone.dic");
    WrtDictionary d;
    // Starts as true so that the first EXPECT_FALSE shows a value set by the load.
    bool ok = true;
    EXPECT_EQ(loadPrinting(d, missing, "", true, encoderFlags, ok), "Can't open dictionary " + missing + "\n");
    EXPECT_FALSE(ok);
    // The main file opens here, yet a missing short file still fails the whole load, and the
    // message names the short one.
    EXPECT_EQ(loadPrinting(d, mainPath, missingShort, true, encoderFlags, ok),
              "Can't open dictionary " + missingShort + "\n");
    EXPECT_FALSE(ok);
    // A directory of the dictionary's name cannot be read as one.
    mkdir(dir.path("temp_VRKT_dictdir.dic").c_str(), 0700);
    EXPECT_EQ(loadPrinting(d, dir.path("temp_VRKT_dictdir.dic"), "", true, encoderFlags, ok),
              "Can't open dictionary " + dir.path("temp_VRKT_dictdir.dic") + "\n");
    EXPECT_FALSE(ok);
    // Removed by the test itself, so that the temporary directory holds only plain files when it
    // is cleaned up.
    rmdir(dir.path("temp_VRKT_dictdir.dic").c_str());

    // Without dictionary coding no file is opened.
    EXPECT_EQ(loadPrinting(d, missing, "", true, capitalConversion, ok), "");
    // The last load left `ok` false, so true comes from this call, although the path it was given
    // does not exist.
    EXPECT_TRUE(ok);
}

// ------------------------------------------------------------ charsets

// Pair lines with bytes of the upper half, as charsets are written.
const std::string upperA = "\xC0\xC1\xC2";
// Matches upperA position by position: 0xC0 goes with 0xE0 and 0xC2 with 0xE2. Both lines of a
// pair need the same length, or the load fails.
const std::string lowerA = "\xE0\xE1\xE2";
const std::string upperB = "\xC8\xC9\xCA";
const std::string lowerB = "\xE8\xE9\xEA";

TEST(DictionaryCharsets, PairWithTheHighestScoreIsSelected) {
    TempDirectory dir;
    // Pairs 0 and 2 have letters; the sample's byte counts favour pair 2.
    std::string path =
        dir.write("temp_VRKT_dictc.dic", dictionaryFile("word\n", {upperA, lowerA, "", "", upperB, lowerB}));
    WrtDictionary d;
    // Only one letter of each pair is counted, so the scores are 5 for pair 2 and 4 for pair 0.
    d.byteCount[0xE8] = 5;
    d.byteCount[0xE0] = 4;
    ASSERT_TRUE(loadDictionary(d, path, "", true, encoderFlags));
    EXPECT_EQ(d.charsetIndex, 2);
    // Letter positions start at 1 and the count is one past the last, so three letters give 4.
    // Position 0 is left to mean that a byte is not a letter of the pair.
    EXPECT_EQ(d.upperCount[2], 4);
    EXPECT_EQ(d.lowerLetters[2][1], 0xE8);
    EXPECT_EQ(d.lowerPosition[2][0xEA], 3);

    // Equal scores: the first pair wins; no counts at all: pair 0.
    d.byteCount[0xE0] = 5;
    ASSERT_TRUE(loadDictionary(d, path, "", true, encoderFlags));
    EXPECT_EQ(d.charsetIndex, 0);
    std::memset(d.byteCount, 0, sizeof d.byteCount);
    ASSERT_TRUE(loadDictionary(d, path, "", true, encoderFlags));
    EXPECT_EQ(d.charsetIndex, 0);

    // The decoder keeps the pair it was given.
    d.charsetIndex = 2;
    // With selection off, the byte counts, all zero by now, play no part. With selection on they
    // would give pair 0, as just seen.
    ASSERT_TRUE(loadDictionary(d, path, "", false, encoderFlags));
    EXPECT_EQ(d.charsetIndex, 2);
}

// Pair 5 is used when no other pair scores: its letters replace those of pair
// 0 in the loaded words, and the tables are cleared afterwards.
TEST(DictionaryCharsets, PairFiveTranslatesTheWords) {
    // Twelve entries, so that pair 5 can be set through its lines, 2 * 5 = 10 and 11.
    std::vector<std::string> charsets(12);
    charsets[0] = upperA;
    charsets[1] = lowerA;
    charsets[10] = upperB;
    charsets[11] = lowerB;
    TempDirectory dir;
    std::string path = dir.write("temp_VRKT_dictc.dic", dictionaryFile("x\xE0y\xE2\n", charsets));
    WrtDictionary d;
    // With no byte counted, no pair scores. The preceding test ends on pair 0 in that state
    // because its pair 5 is empty; here pair 5 has letters and is taken.
    std::memset(d.byteCount, 0, sizeof d.byteCount);
    ASSERT_TRUE(loadDictionary(d, path, "", true, encoderFlags));
    EXPECT_EQ(d.charsetIndex, 5);
    // Letters are exchanged by position: 0xE0 is first in pair 0 and becomes 0xE8, first in pair
    // 5, while 0xE2 becomes 0xEA. The word can then be found only in its new spelling.
    EXPECT_EQ(indexOf(d, "x\xE8y\xEA"), 1);
    EXPECT_EQ(indexOf(d, "x\xE0y\xE2"), -1);
    EXPECT_EQ(d.lowerPosition[0][0xE0], 0);
    EXPECT_EQ(d.lowerLetters[5][1], 0);
    // The code bytes were built before the tables were cleared.
    EXPECT_EQ(d.isCodeByte[0xE8], 0);
    // Small letters of the selected pair are kept out of the code bytes. With pair 5 selected,
    // 0xE0 of pair 0 is no longer a letter and serves as a code byte.
    EXPECT_EQ(d.isCodeByte[0xE0], 1);
}

TEST(DictionaryCharsets, PairsOfUnequalLinesFailWithAMessage) {
    struct Case {
        const char* name;
        std::vector<std::string> charsets;
        int32_t byteCountAt;  // a byte counted in the sample, to steer the choice
        std::string message;  // after "Bad the ", with %s = the path
    };
    const Case cases[] = {
        {"pair 0", {upperA, "\xE0\xE1"}, -1, "first charset in %s (the 2nd and the 3rd line length are different)\n"},
        {"selected pair",
         {upperA, lowerA, "", "", upperB, "\xE8\xE9"},
         0xE8,
         "second charset in %s (the 2th and the 3th line length are different)\n"},
        {"selected pair shorter than pair 0",
         {upperA, lowerA, "", "", "\xC8", "\xE8"},
         0xE8,
         "second charset in %s (the 2th and the 3th line length are different)\n"},
    };
    // Pair 0 is checked without being favoured by any count. The last case has two lines of equal
    // length, one letter each, and still fails because pair 0 has three letters, which shows that
    // the selected pair is measured against pair 0 too.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDirectory dir;
        std::string path = dir.write("temp_VRKT_dictc.dic", dictionaryFile("word\n", c.charsets));
        WrtDictionary d;
        std::memset(d.byteCount, 0, sizeof d.byteCount);
        if (c.byteCountAt >= 0) d.byteCount[c.byteCountAt] = 1;
        bool ok = true;
        std::string expected = "Bad the " + c.message;
        // The path is known only once the directory exists, so the expected messages hold %s until
        // here.
        expected.replace(expected.find("%s"), 2, path);
        EXPECT_EQ(loadPrinting(d, path, "", true, encoderFlags, ok), expected);
        EXPECT_FALSE(ok);
        // The charset check fails the load without leaving words to be found.
        EXPECT_EQ(indexOf(d, "word"), -1);
    }
}

// An _sh file's charset letters continue the main file's positions; its pair
// 0 is then checked under its own name.
TEST(DictionaryCharsets, ShortDictionaryLettersAreAppended) {
    // Charsets and words are joined in opposite orders. The main file's three letters take
    // positions 1 to 3 and the short file's 0xC4 and 0xE4 take 4, while the short file's "more"
    // comes before "word".
    TempDirectory dir;
    std::string mainPath = dir.write("temp_VRKT_dictm.dic", dictionaryFile("word\n", {upperA, lowerA}));
    std::string shortPath = dir.write("temp_VRKT_dict_shs.dic", dictionaryFile("more\n", {"\xC4", "\xE4"}));
    // The capital line gains a letter and the small line does not, so pair 0 ends up with four
    // against three. The message must name the short file, as the main file's own pair is sound.
    std::string badShort = dir.write("temp_VRKT_dict_shb.dic", dictionaryFile("more\n", {"\xC4", ""}));
    WrtDictionary d;
    std::memset(d.byteCount, 0, sizeof d.byteCount);
    ASSERT_TRUE(loadDictionary(d, mainPath, shortPath, true, encoderFlags));
    EXPECT_EQ(d.upperCount[0], 5);
    EXPECT_EQ(d.lowerLetters[0][4], 0xE4);
    EXPECT_EQ(d.lowerPosition[0][0xE4], 4);
    EXPECT_EQ(indexOf(d, "more"), 1);
    EXPECT_EQ(indexOf(d, "word"), 2);

    bool ok = true;
    EXPECT_EQ(loadPrinting(d, mainPath, badShort, true, encoderFlags, ok),
              "Bad the first charset in " + badShort + " (the 2nd and the 3rd line length are different)\n");
    EXPECT_FALSE(ok);
}

TEST(DictionaryCharsets, PairIndexOutOfRangeFails) {
    // There are six pairs, 0 to 5, so 6 is the first index outside. Selection is off for this
    // load, because otherwise the loader would choose a pair itself and not use the given one.
    TempDirectory dir;
    std::string path = dir.write("temp_VRKT_dictc.dic", dictionaryFile("word\n"));
    WrtDictionary d;
    d.charsetIndex = 6;
    bool ok = true;
    EXPECT_NE(loadPrinting(d, path, "", false, encoderFlags, ok), "");
    EXPECT_FALSE(ok);
    d.charsetIndex = 0;
}

// ------------------------------------------------------------ code tables

struct CodeTableCase {
    const char* name;
    int32_t flags;
    std::vector<std::string> charsets;
    // With capital conversion only the small letters are held back and the capitals remain code
    // bytes; without it both lines are held back, leaving 128 - 6 = 122 code bytes instead of 125.
    std::vector<int> notCodeBytes;  // bytes of 128..255 that are letters here
};

TEST(DictionaryCodeTables, CodeBytesAndEscapesFollowFlagsAndCharset) {
    const CodeTableCase cases[] = {
        {"no charset", codingFlags, {}, {}},
        {"no charset, punctuation spacing", codingFlags | punctuationSpacing, {}, {}},
        {"charset, capital conversion", codingFlags, {upperA, lowerA}, {0xE0, 0xE1, 0xE2}},
        {"charset, no capital conversion", dictionaryCoding, {upperA, lowerA}, {0xC0, 0xC1, 0xC2, 0xE0, 0xE1, 0xE2}},
    };
    for (const CodeTableCase& c : cases) {
        SCOPED_TRACE(c.name);
        TempDirectory dir;
        std::string path = dir.write("temp_VRKT_dictc.dic", dictionaryFile("word\n", c.charsets));
        WrtDictionary d;
        std::memset(d.byteCount, 0, sizeof d.byteCount);
        ASSERT_TRUE(loadDictionary(d, path, "", true, c.flags));
        // Code bytes are ranked in ascending order with the letters left out. With 0xE0 to 0xE2 as
        // letters, 0xDF has rank 95 and 0xE3 has rank 96. codeRank and codeByte must undo each
        // other, so both are checked against the same counter.
        int32_t rank = 0;
        for (int b = 0; b < 256; ++b) {
            bool letter = std::find(c.notCodeBytes.begin(), c.notCodeBytes.end(), b) != c.notCodeBytes.end();
            bool code = b >= 128 && !letter;
            // These bytes need an escape whatever the charset is; 8 joins them only when
            // punctuation spacing is on.
            bool special =
                b == 6 || b == 7 || b == 12 || b == 14 || b == 64 || (b == 8 && (c.flags & punctuationSpacing));
            EXPECT_EQ(d.isCodeByte[b], code ? 1 : 0) << b;
            EXPECT_EQ(d.needsEscape[b], code || special ? 1 : 0) << b;
            if (code) {
                EXPECT_EQ(d.codeRank[b], rank) << b;
                EXPECT_EQ(d.codeByte[rank], b) << b;
                ++rank;
            }
        }
        EXPECT_EQ(rank, 128 - static_cast<int32_t>(c.notCodeBytes.size()));
        // The word limit stays the same in each case, even where letters reduce the number of code
        // bytes.
        EXPECT_EQ(d.maxWords, 44880);
        EXPECT_EQ(indexOf(d, "word"), 1);
    }
}

TEST(DictionaryCodeTables, LoadsWithoutFilesOrWithoutCoding) {
    WrtDictionary d;
    d.charsetIndex = 0;
    // No path at all: no words, but the code bytes are there.
    ASSERT_TRUE(loadDictionary(d, "", "", true, encoderFlags));
    // Without a file the count is 0, not the 1 that a file with an empty word list gives.
    EXPECT_EQ(d.wordCount, 0);
    EXPECT_EQ(indexOf(d, "the"), -1);
    EXPECT_EQ(d.codeByte[0], 128);
    EXPECT_EQ(d.codeByte[127], 255);
    EXPECT_EQ(d.needsEscape[200], 1);
    // Samples every 4099th slot instead of the whole table, to see that no word is entered.
    for (int32_t slot = 0; slot < wordHashSlots; slot += 4099) EXPECT_EQ(d.wordHashTable[slot], 0);

    // Without dictionary coding only the marker bytes are escaped.
    ASSERT_TRUE(loadDictionary(d, "", "", true, punctuationSpacing));
    // Byte 200 needed an escape after the load above and must not now, so this load has to rebuild
    // the escape table rather than add to it.
    for (int b = 0; b < 256; ++b) {
        bool special = b == 6 || b == 7 || b == 8 || b == 12 || b == 14 || b == 64;
        EXPECT_EQ(d.needsEscape[b], special ? 1 : 0) << b;
    }
    EXPECT_EQ(d.wordText, nullptr);
}

// ------------------------------------------------------------ the built-in list

std::vector<std::string> readLines(const std::string& path) {
    // Lines come back without their line feed, and the one that ends the file adds no empty line.
    // A file that cannot be opened gives an empty list, so callers check the size first.
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    std::vector<std::string> lines;
    std::string line;
    while (std::getline(text, line)) lines.push_back(line);
    return lines;
}

TEST(BuiltinDictionary, ImageIsTheCommittedListInItsLayout) {
    const std::string path = std::string(ZERVA_SOURCE_DIR) + "/data/english.dic";
    std::ifstream in(path, std::ios::binary);
    // The extra parentheses around the first argument keep this from being parsed as the
    // declaration of a function.
    std::string file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Must stop the test on a difference, because the comparison below reads dictionaryImageSize
    // bytes from both sides.
    ASSERT_EQ(file.size(), dictionaryImageSize);
    EXPECT_EQ(std::memcmp(file.data(), dictionaryImage, dictionaryImageSize), 0);
    // A last word without its line end would be dropped by the loader.
    ASSERT_EQ(file.back(), '\n');

    std::vector<std::string> lines = readLines(path);
    ASSERT_EQ(lines.size(), 13u + dictionaryCapacity);
    EXPECT_EQ(lines[0], "80000");
    for (int i = 1; i <= 12; ++i) EXPECT_EQ(lines[i], "") << "charset line " << i;
    const char* firstWords =
        "a an the this that these which not and or if then as because but like is are was were be been being "
        "for with without of in on to from into at by through over out about before after above between while "
        "during do does did will have has had must can could would should may might he she we you it they its "
        "their my your her his him them lt gt id timestamp quot amp http www";
    std::istringstream expected(firstWords);
    std::string word;
    for (int i = 13; expected >> word; ++i) EXPECT_EQ(lines[i], word) << "word " << i - 12;
    std::map<std::string, int> seen;
    for (size_t i = 13; i < lines.size(); ++i) {
        const std::string& w = lines[i];
        EXPECT_TRUE(w.size() >= 1 && w.size() <= 58) << w;
        EXPECT_EQ(w.find_first_not_of("abcdefghijklmnopqrstuvwxyz"), std::string::npos) << w;
        // emplace reports false for a word already present. A repeat would get no index, and the
        // words after it would move down by one.
        EXPECT_TRUE(seen.emplace(w, 0).second) << "repeated: " << w;
    }
}

// Every word of the list is found at its position, less the words dropped
// before it; a dropped word must lie beyond the two-byte codes.
TEST(BuiltinDictionary, EveryWordIsFoundAtItsIndex) {
    std::vector<std::string> lines = readLines(std::string(ZERVA_SOURCE_DIR) + "/data/english.dic");
    ASSERT_GT(lines.size(), 13u);
    WrtDictionary d;
    d.charsetIndex = 0;
    // The path only has to end in the built-in name; the list is then read from the image and not
    // from a file in that directory.
    ASSERT_TRUE(loadDictionary(d, programDirectory() + "./" + builtinDictionaryName(), "", true, encoderFlags));
    int32_t dropped = 0;
    for (size_t i = 13; i < lines.size(); ++i) {
        int32_t position = static_cast<int32_t>(i - 12);
        int32_t index = indexOf(d, lines[i]);
        if (index < 0) {
            // Positions up to 3920 are those with two-byte codes, so a word lost there would cost
            // a short code.
            EXPECT_GT(position, 3920) << "dropped two-byte word " << lines[i];
            ++dropped;
            continue;
        }
        // Numbering closes up after a dropped word: with one word lost, the word at position 5000
        // has index 4999. A mismatch ends the test, since the words after it would probably fail
        // as well.
        ASSERT_EQ(index, position - dropped) << lines[i];
        // Each word begins at a multiple of four bytes from the start of the store.
        ASSERT_EQ((d.wordText[index] - d.textStore) % 4, 0) << lines[i];
    }
    EXPECT_LE(dropped, 1);
    EXPECT_EQ(d.wordCount, dictionaryCapacity + 1 - dropped);
    EXPECT_EQ(indexOf(d, "a"), 1);
    // Exact although a word may be dropped, because the loop above accepts losses only beyond
    // position 3920.
    EXPECT_EQ(indexOf(d, "www"), 80);
    EXPECT_EQ(indexOf(d, lines.back()), dictionaryCapacity - dropped);
}

}  // namespace
}  // namespace zerva
