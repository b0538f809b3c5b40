// Whole real files through the text transform: each text, mail, HTML, XML,
// source and UTF-8 file of the corpus is examined as the filter selection
// does, encoded, and decoded back byte for byte with the whole stream pulled.
#include <string>
#include <vector>

#include "wrt/examination.h"
#include "wrt_test_support.h"

namespace zerva {
namespace test {
namespace {

Bytes readFile(const std::string& path, bool& found) {
    Bytes bytes;
    std::FILE* f = std::fopen(path.c_str(), "rb");
    found = f != nullptr;
    if (!f) return bytes;
    int c;
    while ((c = getc_unlocked(f)) != EOF) bytes.push_back(static_cast<uint8_t>(c));
    std::fclose(f);
    return bytes;
}

// The examination's choice for the file, as the driver makes it (with the
// dictionaries beside the program).
FilterChoice examineFile(const Bytes& bytes) {
    std::FILE* f = fileWith(bytes);
    WrtExamination text;
    findDictionaries(text, "temp_VRKT_dict*.dic", programDirectory() + "./");
    examineContent(text, f, 10240, 5);
    std::fclose(f);
    return text.lastChoice;
}

class WrtCorpusTest : public ::testing::TestWithParam<const char*> {};

TEST_P(WrtCorpusTest, WholeFileRoundTrips) {
    bool found = false;
    const Bytes bytes = readFile(std::string(ZERVA_CORPUS_DIR) + "/" + GetParam(), found);
    if (!found) GTEST_SKIP() << "corpus file " << GetParam() << " not found in " << ZERVA_CORPUS_DIR;
    wrt.streamCorrupted = false;
    const FilterChoice choice = examineFile(bytes);
    const int32_t flags = choice.wrtFlags;
    EXPECT_TRUE(flags == 0xC0 || (flags & ~(utf8Folding | punctuationSpacing)) == 0x4C4) << std::hex << flags;
    EXPECT_EQ(choice.mainDictionary, 0);
    EXPECT_TRUE(roundTrips(bytes));

    // The same file with every feature on (folding restarts where needed).
    chooseMainDictionary(0x4CD);
    EXPECT_TRUE(roundTrips(bytes));
}

INSTANTIATE_TEST_SUITE_P(Corpus, WrtCorpusTest,
                         ::testing::Values("text-kjv.txt", "text-devils-dictionary.txt", "text-debian-faq.txt",
                                           "mail-spamassassin-1.mbox", "html-bashref.html", "xml-libxml2-api.xml",
                                           "src-libstdcxx-bits.txt", "src-sqlite3-pager-btree.c",
                                           "utf8-fr-debian-reference.txt", "utf8-ja-debian-faq.txt"),
                         [](const ::testing::TestParamInfo<const char*>& test) {
                             std::string name;
                             for (const char* p = test.param; *p; ++p)
                                 name.push_back((*p >= 'a' && *p <= 'z') || (*p >= '0' && *p <= '9') ? *p : '_');
                             return name;
                         });

}  // namespace
}  // namespace test
}  // namespace zerva
