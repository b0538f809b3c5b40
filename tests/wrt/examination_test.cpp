// The content examination: which dictionaries are found and how they are
// numbered, how a sample is read (slices, line ends, words across slices,
// probe words), and the flag word and dictionary choices it leads to.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "wrt/examination.h"
#include "wrt_test_support.h"

namespace zerva {
namespace test {
namespace {

// A directory of dictionary files, removed with its files at the end.
class DictionaryDirectory {
public:
    DictionaryDirectory() {
        char pattern[] = "/tmp/zerva-wrt-XXXXXX";
        path_ = mkdtemp(pattern);
    }
    ~DictionaryDirectory() {
        for (const std::string& name : listDirectory(path_, "*", false)) std::remove((path_ + "/" + name).c_str());
        rmdir(path_.c_str());
    }
    void add(const std::string& name, const std::string& contents) {
        std::ofstream(path_ + "/" + name, std::ios::binary) << contents;
    }
    // What the filter selection passes: a directory ending in "./".
    std::string searchDirectory() const { return path_ + "/./"; }

private:
    std::string path_;
};

// A dictionary file with the given pair-0 and pair-1 small-letter lines.
std::string dictionaryWithCharsets(const std::vector<std::string>& words, const std::string& capitals0 = "",
                                   const std::string& smalls0 = "", const std::string& capitals1 = "",
                                   const std::string& smalls1 = "") {
    std::string s =
        "80000\n" + capitals0 + "\n" + smalls0 + "\n" + capitals1 + "\n" + smalls1 + "\n" + std::string(8, '\n');
    for (const std::string& w : words) s += w + "\n";
    return s;
}

// Sentences of words picked at random (no fixed period); with
// `controlEvery` > 0, a byte 1 after about every that many words.
std::string randomText(size_t bytes, int controlEvery = 0) {
    static const char* const words[] = {"the",    "and",   "of",     "to",    "in",    "is",     "that",
                                        "for",    "with",  "was",    "cat",   "house", "garden", "quickly",
                                        "before", "after", "people", "water", "it",    "they",   "would"};
    uint32_t seed = 7;
    auto next = [&seed](uint32_t n) {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 16) % n;
    };
    std::string s;
    while (s.size() < bytes) {
        s += words[next(sizeof words / sizeof words[0])];
        uint32_t mark = next(10);
        s += mark == 0 ? ". " : mark == 1 ? ", " : " ";
        if (controlEvery > 0 && next(static_cast<uint32_t>(controlEvery)) == 0) s += '\x01';
    }
    return s;
}

std::string repeated(const std::string& unit, size_t bytes) {
    std::string s;
    while (s.size() < bytes) s += unit;
    return s;
}

class ExaminationTest : public ::testing::Test {
protected:
    void SetUp() override { findDictionaries(text, "temp_VRKT_dict*.dic", dir_.searchDirectory()); }

    int32_t examine(const std::string& sample) {
        std::FILE* f = fileWith(bytesOf(sample));
        int32_t flags = examineContent(text, f, 10240, 5);
        EXPECT_EQ(std::ftell(f), 0);
        std::fclose(f);
        return flags;
    }

    DictionaryDirectory dir_;
    WrtExamination text;
};

TEST_F(ExaminationTest, BuiltinDictionaryIsNumberZeroAndFilesFollowInNameOrder) {
    DictionaryDirectory dir;
    dir.add("TEMP_VRKT_DICT1.DIC", dictionaryText({"shadow"}));  // the built-in name: left out
    dir.add("temp_VRKT_dictB.dic", dictionaryText({"bee"}));
    dir.add("temp_VRKT_dictA.dic", dictionaryText({"ant"}));
    dir.add("temp_VRKT_dict_shX.dic", dictionaryText({"sheep"}));
    dir.add("other.dic", dictionaryText({"other"}));
    findDictionaries(text, "temp_VRKT_dict*.dic", dir.searchDirectory());
    EXPECT_EQ(text.dictionaryNames,
              (std::vector<std::string>{"temp_vrkt_dict1.dic", "temp_vrkt_dicta.dic", "temp_vrkt_dictb.dic",
                                        "temp_vrkt_dict_shx.dic"}));
    EXPECT_FALSE(probeWordsEmpty(text));

    examine("ant ant bee the ");
    const int32_t* hits = text.dictionaryHits;
    EXPECT_EQ(hits[1], 2);
    EXPECT_EQ(hits[2], 1);
    EXPECT_GE(hits[0], 1);  // "the", and maybe more: the built-in list's first words
}

// Expected outcomes with the built-in dictionary alone.
TEST_F(ExaminationTest, FlagWordOutcomes) {
    const std::string english = "The cat and the dog are in the house, with a bird. ";
    struct Case {
        const char* what;
        std::string sample;
        int32_t flags;
    };
    const std::vector<Case> cases = {
        {"English text", repeated(english, 20000), 0x4CC},
        {"with UTF-8 pairs", repeated(english + "caf\xC3\xA9 ", 20000), 0x4CD},
        {"C2 not followed by 80..BF",
         repeated(english, 20000) + "\xC2"
                                    "A",
         0x4CC},
        {"punctuation mostly after other marks", repeated("the (the) [the] {the} a ", 20000), 0x4C4},
        {"control bytes at no fixed distance", randomText(60000, 3), 0x4C4},
        {"text at no fixed distance", randomText(60000), 0x4CC},
        {"records of fixed length with control bytes", repeated("the dog ran\x01", 60000), 0xC0},
        {"too few words", "the cat and the dog", 0xC0},
        {"digits", repeated("12345 678 ", 20000), 0xC0},
        {"empty", "", 0xC0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(examine(c.sample), c.flags) << c.what << std::hex << " got " << text.lastChoice.wrtFlags;
        EXPECT_EQ(text.lastChoice.wrtFlags, c.flags) << c.what;
    }
    examine(repeated(english, 20000));
    EXPECT_EQ(text.lastChoice.mainDictionary, 0);
    EXPECT_EQ(text.lastChoice.mainTagLength, 1);
    EXPECT_EQ(text.lastChoice.shortDictionary, -1);
    examine("");
    EXPECT_EQ(text.lastChoice.mainDictionary, -1);
    EXPECT_EQ(text.lastChoice.mainTagLength, 0);
}

TEST_F(ExaminationTest, RealEnglishTextsGetTheBuiltinDictionary) {
#ifdef ZERVA_CORPUS_DIR
    for (const char* name : {"text-devils-dictionary.txt", "text-kjv.txt", "mail-spamassassin-1.mbox"}) {
        std::FILE* f = std::fopen((std::string(ZERVA_CORPUS_DIR) + "/" + name).c_str(), "rb");
        if (!f) GTEST_SKIP() << "corpus file " << name << " not found in " << ZERVA_CORPUS_DIR;
        int32_t flags = examineContent(text, f, 10240, 5);
        std::fclose(f);
        EXPECT_EQ(flags & ~(utf8Folding | punctuationSpacing), 0x4C4) << name << std::hex << " " << flags;
        EXPECT_EQ(text.lastChoice.mainDictionary, 0) << name;
        EXPECT_EQ(text.lastChoice.mainTagLength, 1) << name;
    }
#else
    GTEST_SKIP() << "built without a corpus directory (ZERVA_CORPUS_DIR)";
#endif
}

// How the sample is read: line ends, carriage returns, capitals, and the
// first 250 words of a dictionary file.
TEST_F(ExaminationTest, SampleWordsAndLineEnds) {
    DictionaryDirectory dir;
    std::vector<std::string> words = {"ork"};
    for (int i = 2; i <= 300; ++i) words.push_back("w" + std::to_string(i) + "x");
    for (std::string& w : words)
        for (char& c : w)
            if (c >= '0' && c <= '9') c = char('a' + (c - '0'));  // words of letters only
    dir.add("temp_VRKT_dictZ.dic", dictionaryText(words));
    findDictionaries(text, "temp_VRKT_dict*.dic", dir.searchDirectory());
    ASSERT_EQ(text.dictionaryNames.size(), 2u);

    struct Case {
        std::string sample;
        int32_t hits;
    };
    const std::vector<Case> cases = {
        {"zork ork ORK Ork ", 3},
        {"\nzork ", 1},    // the byte after a line feed is skipped: "ork"
        {"\n zork ", 1},   // and a space with the byte after it
        {"\n  zork ", 0},  // only one space
        {"\r\nzork ", 1},
        {"\rork ", 0},  // a letter after a carriage return starts no word: "rk"
        {"x\rzork ", 1},
        {"ork", 0},                                // a word still open at the end is never counted
        {words[249] + " " + words[250] + " ", 1},  // only the first 250 words probe
    };
    for (const Case& c : cases) {
        examine(c.sample);
        EXPECT_EQ(text.dictionaryHits[1], c.hits) << '"' << c.sample << '"';
    }
}

// A file of 51,200 bytes or more is read in five slices at multiples of
// L/5; a word cut by a slice's end is joined with the next slice's letters.
TEST_F(ExaminationTest, LongFilesAreSampledInFiveSlices) {
    DictionaryDirectory dir;
    dir.add("temp_VRKT_dictZ.dic", dictionaryText({"zork"}));
    findDictionaries(text, "temp_VRKT_dict*.dic", dir.searchDirectory());
    const int region = 20000, budget = 10240;
    std::string sample(5 * region, '5');
    const int perRegion = 2000;
    for (int k = 0; k < 5; ++k) {
        std::string part = k > 0 ? "rk " : "";
        part += repeated("zork ", perRegion * 5).substr(0, perRegion * 5);
        sample.replace(static_cast<size_t>(k * region), part.size(), part);
        if (k < 4) sample.replace(static_cast<size_t>(k * region + budget - 2), 2, "zo");
    }
    examine(sample);
    EXPECT_EQ(text.dictionaryHits[1], 5 * perRegion + 4);
}

TEST_F(ExaminationTest, CharsetVariantsOfProbeWords) {
    DictionaryDirectory dir;
    dir.add("temp_VRKT_dictZ.dic", dictionaryWithCharsets({"caffe", "zork"}, "E", "e", "\xC9", "\xE9"));
    findDictionaries(text, "temp_VRKT_dict*.dic", dir.searchDirectory());
    examine("caff\xE9 caffe zork zork \xC9 ");
    EXPECT_EQ(text.dictionaryHits[1], 4);
    EXPECT_EQ(text.charsetLetter[0xE9], 1);
}

// Among main dictionaries with equal hits the first wins while its score is
// exact in single precision; 100/3 is stored rounded down, so a later one
// with the same count wins.
TEST_F(ExaminationTest, ChoiceAmongEqualDictionariesFollowsSinglePrecision) {
    const std::string sample = repeated("zork quux ", 2000);
    for (int files : {2, 3}) {
        DictionaryDirectory dir;
        for (int i = 0; i < files; ++i)
            dir.add(std::string("temp_VRKT_dict") + char('A' + i) + ".dic", dictionaryText({"zork", "quux"}));
        findDictionaries(text, "temp_VRKT_dict*.dic", dir.searchDirectory());
        examine(sample);
        EXPECT_EQ(text.lastChoice.mainDictionary, files == 2 ? 1 : 3) << files << " files";
        EXPECT_EQ(text.lastChoice.mainTagLength, 1);
    }
}

TEST_F(ExaminationTest, ShortDictionaryChoice) {
    DictionaryDirectory dir;
    dir.add("temp_VRKT_dict_shQ.dic", dictionaryText({"flim", "flam"}));
    dir.add("temp_VRKT_dictM.dic", dictionaryText({"zork"}));
    findDictionaries(text, "temp_VRKT_dict*.dic", dir.searchDirectory());
    ASSERT_EQ(text.dictionaryNames.back(), "temp_vrkt_dict_shq.dic");

    EXPECT_EQ(examine(repeated("flim flam zork ", 20000)), 0x4CC);
    EXPECT_EQ(text.lastChoice.shortDictionary, 2);
    EXPECT_EQ(text.lastChoice.shortTagLength, 1);
    EXPECT_EQ(text.lastChoice.mainDictionary, 1);
    // The choice names the files it is coded with, by themselves.
    EXPECT_EQ(text.lastChoice.shortDictionaryName, "temp_vrkt_dict_shq.dic");
    EXPECT_EQ(text.lastChoice.mainDictionaryName, "temp_vrkt_dictm.dic");

    // Dropped when the main dictionary has at least as many hits.
    examine(repeated("flim zork ", 20000));
    EXPECT_EQ(text.lastChoice.shortDictionary, -1);
    EXPECT_EQ(text.lastChoice.shortTagLength, 0);
    EXPECT_EQ(text.lastChoice.shortDictionaryName, "");
    EXPECT_EQ(text.lastChoice.mainDictionary, 1);
}

}  // namespace
}  // namespace test
}  // namespace zerva
