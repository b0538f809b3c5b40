// Header lines: how readLine splits a byte stream into lines, how a file
// line is taken apart, which names a line can carry, and the first line.
#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/printable_name.h"
#include "format/archive_header.h"

namespace zerva {
namespace {

// Every line readLine returns for `bytes`, up to its first "no line".
std::vector<std::string> linesOf(const std::string& bytes) {
    std::FILE* f = std::tmpfile();
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::rewind(f);
    std::vector<std::string> lines;
    LineBuffer line;
    while (readLine(f, line)) {
        EXPECT_EQ(line.text[line.length], '\0');
        lines.emplace_back(line.text, size_t(line.length));
    }
    std::fclose(f);
    return lines;
}

TEST(ReadLine, SplitsAsTheHeaderFormatReadsIt) {
    const std::string a511(511, 'a');
    struct Case {
        const char* what;
        std::string bytes;
        std::vector<std::string> lines;
    };
    // clang-format off
    const Case cases[] = {
        {"CR LF lines", "zerva -4\r\n12\tx\r\n\x1a", {"zerva -4", "12\tx"}},
        {"bare LF", "a\nb\n", {"a", "b"}},
        {"CR dropped anywhere", "a\rb\r\r\n", {"ab"}},
        {"empty line", "\n\nx\n", {"", "", "x"}},
        {"last line without newline is not returned", "a\nb", {"a"}},
        {"0x1A ends with no line even after bytes", "a\nbc\x1a" "d\n", {"a"}},
        {"0x1A alone", "\x1a", {}},
        {"empty stream", "", {}},
        {"511 bytes fit", a511 + "\r\n", {a511}},
        {"a longer line keeps 511 bytes, its rest is no line", a511 + "XYZ\nnext\n", {a511, "next"}},
        {"600-byte line is one line", std::string(600, 'b') + "\r\nx\n", {std::string(511, 'b'), "x"}},
        {"a longer line cut by 0x1A is no line", a511 + "XY\x1a", {}},
        {"NUL bytes are stored", std::string("a\0b\n", 4), {std::string("a\0b", 3)}},
    };
    // clang-format on
    for (const Case& c : cases) EXPECT_EQ(linesOf(c.bytes), c.lines) << c.what;
}

// A line past 511 bytes is marked, so that the header it stands in counts
// as damaged; one of 511 bytes (CRs not counted) is not.
TEST(ReadLine, LineLongerThan511BytesIsMarked) {
    const std::string a511(511, 'a');
    struct Case {
        std::string bytes;
        bool tooLong;
    };
    const Case cases[] = {
        {a511 + "\r\n", false}, {"\r" + a511 + "\r\r\n", false}, {a511 + "b\n", true}, {"x\n", false}};
    for (const Case& c : cases) {
        std::FILE* f = std::tmpfile();
        std::fwrite(c.bytes.data(), 1, c.bytes.size(), f);
        std::rewind(f);
        LineBuffer line;
        ASSERT_TRUE(readLine(f, line));
        EXPECT_EQ(line.tooLong, c.tooLong) << c.bytes.size();
        std::fclose(f);
    }
}

TEST(ParseFileLine, SizeLikeStrtolNameAfterFirstTab) {
    struct Case {
        std::string text;
        int32_t size;
        std::string name;
    };
    const Case cases[] = {
        {"12\tab.txt", 12, "ab.txt"},
        {"0\t", 0, ""},
        {"  +7\tx", 7, "x"},
        {"-3\tx", -3, "x"},
        {"5", 5, ""},    // no TAB: empty name
        {"abc", 0, ""},  // no digits: 0
        {"\tx", 0, "x"},
        {"12abc\tx", 12, "x"},   // digits up to the first non-digit
        {"3\ta\tb", 3, "a\tb"},  // later TABs belong to the name
        {"2147483647\tx", INT32_MAX, "x"},
        {"2147483648\tx", INT32_MAX, "x"},  // saturates as a 32-bit strtol
        {"99999999999999999999\tx", INT32_MAX, "x"},
        {"-2147483649\tx", INT32_MIN, "x"},
    };
    for (const Case& c : cases) {
        LineBuffer line;
        line.length = int32_t(c.text.size());
        c.text.copy(line.text, c.text.size());
        line.text[line.length] = '\0';
        const FileLine entry = parseFileLine(line);
        EXPECT_EQ(entry.size, c.size) << c.text;
        EXPECT_EQ(std::string(entry.name), c.name) << c.text;
    }
}

LineBuffer lineOf(const std::string& text) {
    LineBuffer line;
    line.length = int32_t(text.size());
    text.copy(line.text, text.size());
    line.text[line.length] = '\0';
    return line;
}

TEST(FirstLine, RecognisedByItsPrefixLevelFromItsLastCharacter) {
    struct Case {
        const char* text;
        bool isArchive;
        int level;
        bool marked;  // a checksum trailer ends the archive
    };
    const Case cases[] = {
        {"zerva -4", true, 4, false},  {"zerva -0", true, 0, false},  {"zerva -9", true, 9, false},
        {"zerva -x", true, 4, false},  // not a digit: 4
        {"zerva -", true, 4, false},   {"zerva -57", true, 7, false}, {"zerva -c4", true, 4, true},
        {"zerva -c0", true, 0, true},  {"zerva -c", true, 4, true},   {"zerva -C4", true, 4, false},
        {"zerva -4c", true, 4, false}, {"zerva 4", false, 4, false},  {"Zerva -4", false, 4, false},
        {"zerv", false, 4, false},     {"", false, 4, false},
    };
    for (const Case& c : cases) {
        const LineBuffer line = lineOf(c.text);
        EXPECT_EQ(isArchiveFirstLine(line), c.isArchive) << c.text;
        EXPECT_EQ(isMarkedFirstLine(line), c.marked) << c.text;
        if (c.isArchive) {
            EXPECT_EQ(levelOfFirstLine(line), c.level) << c.text;
        }
    }
}

// "zerva", words, " -": the words of known extensions name them; an
// unknown word makes a kind this program does not know; a segmented
// container's line is no single-stream first line.
TEST(FirstLine, WordsBeforeTheDashNameExtensions) {
    struct Case {
        const char* text;
        bool isArchive;
        FirstLineKind kind;
        uint32_t extensions;
        int level;
    };
    const Case cases[] = {
        {"zerva -c4", true, FirstLineKind::marked, 0, 4},
        {"zerva -7", true, FirstLineKind::plain, 0, 7},
        {"zerva inflate -c4", true, FirstLineKind::marked, extensionInflate, 4},
        {"zerva inflate -1", true, FirstLineKind::plain, extensionInflate, 1},
        {"zerva copies -c4", true, FirstLineKind::marked, extensionCopies, 4},
        {"zerva inflate copies -c9", true, FirstLineKind::marked, extensionInflate | extensionCopies, 9},
        {"zerva sparse -c4", true, FirstLineKind::unknown, 0, 4},
        {"zerva inflate sparse -c9", true, FirstLineKind::unknown, extensionInflate, 9},
        {"zerva inflate -x", true, FirstLineKind::unknown, extensionInflate, 4},
        {"zerva segments -c4 2 1048576", false, FirstLineKind::unknown, 0, 4},
        {"zerva segments inflate -c4 2 1048576", false, FirstLineKind::unknown, extensionInflate, 4},
        {"zerva inflate", false, FirstLineKind::unknown, 0, 4},
        {"zerva inflate-c4", false, FirstLineKind::unknown, 0, 4},
        {"zerva  -c4", false, FirstLineKind::unknown, 0, 4},
        {"zerva Inflate -c4", false, FirstLineKind::unknown, 0, 4},
        {"zervainflate -c4", false, FirstLineKind::unknown, 0, 4},
    };
    for (const Case& c : cases) {
        const LineBuffer line = lineOf(c.text);
        EXPECT_EQ(isArchiveFirstLine(line), c.isArchive) << c.text;
        if (!c.isArchive) continue;
        EXPECT_EQ(kindOfFirstLine(line), c.kind) << c.text;
        EXPECT_EQ(extensionsOfFirstLine(line), c.extensions) << c.text;
        EXPECT_EQ(levelOfFirstLine(line), c.level) << c.text;
    }
    EXPECT_EQ(firstLineBytes('4'), "zerva -c4\r\n");
    EXPECT_EQ(firstLineBytes('1', extensionInflate), "zerva inflate -c1\r\n");
    EXPECT_EQ(firstLineBytes('4', extensionCopies), "zerva copies -c4\r\n");
    EXPECT_EQ(firstLineBytes('4', extensionInflate | extensionCopies), "zerva inflate copies -c4\r\n");
}

// The lines the coding pass processes: up to the first negative size or
// the first that turns the total negative.
TEST(FileLines, CountedAsTheCodingPassProcessesThem) {
    struct Case {
        std::string lines;
        uint32_t count;
    };
    const Case cases[] = {
        {"\x1a", 0},
        {"3\ta\r\n0\tb\r\n\x1a", 2},
        {"3\ta\r\n-1\tError: over 2 GB\r\n5\tc\r\n\x1a", 1},
        {"2147483647\ta\r\n1\tb\r\n\x1a", 1},  // the total turns negative
        {"no size\r\n\x1a", 1},                // size 0, empty name
        {"4\ta\r\n", 1},                       // the end of the file ends the list too
    };
    for (const Case& c : cases) {
        std::FILE* f = std::tmpfile();
        ASSERT_NE(f, nullptr);
        std::fwrite(c.lines.data(), 1, c.lines.size(), f);
        std::rewind(f);
        EXPECT_EQ(countCodedFileLines(f), c.count) << c.lines;
        std::fclose(f);
    }
}

TEST(HeaderSizes, ThirtyTwoBitRules) {
    EXPECT_EQ(headerSizeOf(0), 0);
    EXPECT_EQ(headerSizeOf(INT32_MAX), INT32_MAX);
    EXPECT_EQ(headerSizeOf(int64_t(INT32_MAX) + 1), -1);
    EXPECT_EQ(headerSizeOf(int64_t(1) << 40), -1);
    EXPECT_EQ(addToTotal(INT32_MAX, 1), INT32_MIN);  // wraps like a 32-bit long
    EXPECT_EQ(addToTotal(1000, 24), 1024);
}

TEST(NameCanBeStored, RefusesWhatALineCannotCarry) {
    // size "12", a TAB and the name: 3 + name characters in the line.
    EXPECT_TRUE(nameCanBeStored("plain name.txt", 12));
    EXPECT_TRUE(nameCanBeStored("dir/sub/x\ty", 12));
    EXPECT_TRUE(nameCanBeStored(std::string(508, 'n').c_str(), 12));    // 511 in all
    EXPECT_FALSE(nameCanBeStored(std::string(509, 'n').c_str(), 12));   // 512
    EXPECT_FALSE(nameCanBeStored(std::string(508, 'n').c_str(), 123));  // longer size
    EXPECT_FALSE(nameCanBeStored("two\nlines", 1));
    EXPECT_FALSE(nameCanBeStored("carriage\rreturn", 1));
    EXPECT_FALSE(
        nameCanBeStored("end\x1a"
                        "byte",
                        1));
}

TEST(NameCanBeStored, LongestStorableLineReadsBack) {
    const std::string name(508, 'n');
    ASSERT_TRUE(nameCanBeStored(name.c_str(), 12));
    const std::vector<std::string> lines = linesOf("12\t" + name + "\r\n\x1a");
    ASSERT_EQ(lines.size(), 1u);
    const LineBuffer line = lineOf(lines[0]);
    EXPECT_EQ(std::string(parseFileLine(line).name), name);
}

// What reaches a terminal in a message: every control byte, C0 or C1, is
// escaped; text in UTF-8 (and eight-bit letters outside UTF-8) passes.
TEST(PrintableName, EscapesControlsOfBothRanges) {
    struct Case {
        const char* name;
        const char* shown;
    };
    const Case cases[] = {
        {"plain.txt", "plain.txt"},
        {"bell\x07\x1b[2J\x7f", "bell\\x07\\x1b[2J\\x7f"},
        {"back\\slash", "back\\x5cslash"},
        {"csi\xc2\x9b"
         "2J",
         "csi\\xc2\\x9b2J"},  // U+009B in UTF-8
        {"first\xc2\x80last\xc2\x9f", "first\\xc2\\x80last\\xc2\\x9f"},
        {"nbsp\xc2\xa0"
         "caf\xc3\xa9",
         "nbsp\xc2\xa0"
         "caf\xc3\xa9"},                           // U+00A0 and é pass
        {"euro\xe2\x82\xac", "euro\xe2\x82\xac"},  // 0x82 inside a character passes
        {"emoji\xf0\x9f\x98\x80", "emoji\xf0\x9f\x98\x80"},
        {"raw\x9b"
         "2J",
         "raw\\x9b2J"},                             // a lone C1 byte
        {"cut\xe2\x82", "cut\xe2\\x82"},            // a character cut short
        {"overlong\xc0\x9b", "overlong\xc0\\x9b"},  // no overlong form
        {"surrogate\xed\xa0\x80", "surrogate\xed\xa0\\x80"},
        {"latin1 \xe9t\xe9", "latin1 \xe9t\xe9"},  // eight-bit letters outside UTF-8
    };
    for (const Case& c : cases) EXPECT_EQ(printableName(c.name), c.shown) << c.shown;
}

}  // namespace
}  // namespace zerva
