// How each file's transform is chosen: in-process (the decision for names
// and first bytes, and the filter made for a stored FilterType) and through
// the program (storage order, the types stored in real archives, extraction
// of hand-made archives and of real executables).

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <xxhash.h>

#include "program_runner.h"
#include "test_inputs.h"

#include "stream/file_order.h"
#include "stream/filter_selection.h"
#include "filters/inflate_filter.h"
#include "filters/x86_filter.h"
#include "framework/pass_through_filter.h"
#include "framework/filter_type.h"
#include "models/archive_coder.h"
#include "predict/coding_state.h"
#include "wrt/wrt_filter.h"
#include "wrt/wrt_state.h"

namespace zerva {
namespace {

namespace fs = std::filesystem;
using namespace programtest;

// ---- helpers -------------------------------------------------------------

// x86 code with near calls.
std::string codeWithCalls() {
    std::string bytes;
    for (int i = 0; i < 200; ++i) {
        bytes += "\x55\x8B\xEC\xE8";
        bytes += char(i * 7);
        bytes += std::string("\x01\x00\x00\xC3", 4);
    }
    return bytes;
}

// The start of a 32-bit Windows program: "MZ", a DOS header, and some code
// with near calls.
std::string executableBytes() { return "MZ\x90" + std::string(61, '\0') + codeWithCalls(); }

constexpr unsigned char elfLittle = 1, elfBig = 2;
constexpr uint16_t machineI386 = 3, machineX86_64 = 62, machineAArch64 = 183;

// An ELF executable's 64-byte header (the data encoding at byte 5, the type
// and machine fields at 16 to 19 in that encoding, unless `machineOrder`
// says otherwise), then code with near calls.
std::string elfBytes(unsigned char encoding, uint16_t machine, unsigned char machineOrder = 0) {
    if (machineOrder == 0) machineOrder = encoding;
    // clang-format off
    std::string bytes = "\x7F" "ELF";
    // clang-format on
    bytes += char(machine == machineI386 ? 1 : 2);  // 32- or 64-bit class
    bytes += char(encoding);
    bytes += char(1);  // version
    bytes += std::string(9, '\0');
    auto field = [&](uint16_t v) {
        const char low = char(v & 0xFF), high = char(v >> 8);
        bytes += machineOrder == elfLittle ? std::string{low, high} : std::string{high, low};
    };
    field(2);  // an executable
    field(machine);
    bytes += std::string(44, '\0');
    return bytes + codeWithCalls();
}

// The names of the header lines of an archive, in storage order.
std::vector<std::string> storedNames(const std::string& archive) {
    std::vector<std::string> names;
    size_t end = archive.find('\x1A');
    size_t line = archive.find("\r\n");
    if (end == std::string::npos || line == std::string::npos) return names;
    std::istringstream header(archive.substr(line + 2, end - line - 2));
    std::string entry;
    while (std::getline(header, entry)) {
        if (!entry.empty() && entry.back() == '\r') entry.pop_back();
        size_t tab = entry.find('\t');
        names.push_back(tab == std::string::npos ? std::string() : entry.substr(tab + 1));
    }
    return names;
}

// The FilterType byte of the first stored file of a level-0 archive.
int firstStoredType(const std::string& archive) {
    size_t end = archive.find('\x1A');
    if (end == std::string::npos || end + 1 >= archive.size()) return -1;
    return static_cast<unsigned char>(archive[end + 1]);
}

std::string bigEndian32(uint32_t v) { return {char(v >> 24), char(v >> 16), char(v >> 8), char(v)}; }

// ---- the decision, in-process ---------------------------------------------

TEST(ExcludedExtensions, OnlyTheLastExtensionCountsAndAsciiCaseIsIgnored) {
    struct Case {
        const char* name;
        bool excluded;
    };
    const Case cases[] = {
        {"table.dbf", true},
        {"store.MDB", true},
        {"backup.Tar", true},
        {"main.c", true},
        {"main.CPP", true},
        {"x.h", true},
        {"x.hPp", true},
        {"page.ps", true},
        {"help.HLP", true},
        {"notes.INI", true},
        {"setup.inf", true},
        {"dir/x.c", true},
        {".c", true},
        {"archive.tar.gz", false},
        {"main.cc", false},
        {"main.c2", false},
        {"main.cp", false},
        {"README", false},
        {"trailing.", false},
        {"src.c/readme", false},
        {"x.c.txt", false},
        {"x.ps.", false},
        {"x.\xC3\x89", false},
        {"x.inf ", false},
        {"notes.txt.ini", true},
        {"backup.2024.tar", true},
        {"a.b.c", true},
    };
    for (const Case& c : cases) EXPECT_EQ(hasExcludedExtension(c.name), c.excluded) << c.name;
}

struct Decision {
    int32_t type;
    bool examined;
};

Decision decide(const fs::path& path) {
    WrtExamination text;
    const FileExamination examination = examineFile(path.string().c_str(), text);
    return {examination.filterType, examination.examined};
}

TEST(FilterDecision, FirstBytesThenExtensionThenExamination) {
    ScratchDirectory dir;
    ASSERT_FALSE(dir.path().empty());
    fs::create_directory(dir / "src.c");
    struct Case {
        const char* name;
        std::string content;
        int32_t type;
        bool examined;
    };
    const Case cases[] = {
        {"setup.EXE", executableBytes(), filterX86, false},
        {"program", executableBytes(), filterX86, false},
        {"tool.ini", executableBytes(), filterX86, false},  // "MZ" wins over the name
        {"MZ", "MZ", filterX86, false},
        {"notes.INI", englishProse(), filterNone, false},
        {"lib.H", englishProse(), filterNone, false},
        {"mz.ini", "M", filterNone, false},
        {"tar", elfBytes(elfLittle, machineX86_64), filterX86, false},
        {"libz.so.1", elfBytes(elfLittle, machineX86_64), filterX86, false},
        {"ld.so", elfBytes(elfLittle, machineI386), filterX86, false},
        {"tool.c", elfBytes(elfLittle, machineI386), filterX86, false},  // the header wins over the name
        {"tool.h", elfBytes(elfLittle, machineI386).substr(0, 20), filterX86, false},
        {"arm64.h", elfBytes(elfLittle, machineAArch64), filterNone, false},
        {"arm64", elfBytes(elfLittle, machineAArch64), filterText, true},
        {"big", elfBytes(elfBig, machineX86_64), filterText, true},
        {"big-62", elfBytes(elfBig, machineX86_64, elfLittle), filterText, true},  // machine 62, but big-endian
        {"short", elfBytes(elfLittle, machineX86_64).substr(0, 19), filterText, true},
        {"machine256", elfBytes(elfLittle, machineX86_64 + 256), filterText, true},  // both bytes count
        {"archive.tar.gz", englishProse(), filterText, true},
        {"README", englishProse(), filterText, true},
        {"memo.txt", "Mz " + englishProse(), filterText, true},  // "M" but not "MZ"
        {"src.c/readme", englishProse(), filterText, true},
        {"empty.txt", "", filterText, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        writeFile(dir / c.name, c.content);
        Decision d = decide(dir / c.name);
        EXPECT_EQ(d.type, c.type);
        EXPECT_EQ(d.examined, c.examined);
    }
}

TEST(FilterDecision, UnreadableFileGetsNoTransformAndIsNotExamined) {
    ScratchDirectory dir;
    fs::create_directory(dir / "folder.txt");
    for (const char* name : {"missing.txt", "folder.txt"}) {
        SCOPED_TRACE(name);
        Decision d = decide(dir / name);
        EXPECT_EQ(d.type, filterNone);
        EXPECT_FALSE(d.examined);  // a directory would leave its mark on the later files' order
    }
}

// ---- the filter made for a FilterType -------------------------------------

TEST(FilterForStoredType, EachTypeGetsItsFilterAndUnknownTypesPassThrough) {
    std::FILE* archive = std::tmpfile();
    ASSERT_NE(archive, nullptr);
    {
        ArithmeticCoder coder(CoderMode::decompress, archive, 0);
        WrtState text;
        for (int32_t type : {0, 1, 2, 3, 4, 5, 6, 100, 200, 255}) {
            SCOPED_TRACE(type);
            std::unique_ptr<StreamFilter> filter = makeDecodingFilter(type, coder, text);
            ASSERT_NE(filter, nullptr);
            EXPECT_EQ(&filter->coder(), &coder);
            EXPECT_EQ(filter->scratchFile(), nullptr);
            EXPECT_EQ(filter->bytesPulled(), 0);
            EXPECT_EQ(filter->type(), type);
            StreamFilter* made = filter.get();
            if (type == filterX86) {
                EXPECT_NE(dynamic_cast<X86Filter*>(made), nullptr);
            } else if (type == filterBinaryText || type == filterText) {
                EXPECT_NE(dynamic_cast<WrtFilter*>(made), nullptr);
            } else if (type == filterDeflate) {
                EXPECT_NE(dynamic_cast<InflateFilter*>(made), nullptr);
            } else {
                EXPECT_NE(dynamic_cast<PassThroughFilter*>(made), nullptr);
            }
        }
    }
    std::fclose(archive);
}

TEST(FilterForStoredType, ANamedFileGetsTheFilterOfItsChoice) {
    ScratchDirectory dir;
    writeFile(dir / "a.exe", executableBytes());
    writeFile(dir / "b.ini", englishProse());
    writeFile(dir / "c.txt", englishProse());
    std::FILE* sink = std::tmpfile();
    ASSERT_NE(sink, nullptr);
    {
        ArithmeticCoder coder(CoderMode::compress, sink, 0);
        WrtState text;
        const std::vector<PlannedFile> planned =
            planStorage({dir / "a.exe", dir / "b.ini", dir / "c.txt"}, [](const std::string&) { return true; });
        ASSERT_EQ(planned.size(), 3u);
        // Storage order: text, then the executable, then the rest.
        const int32_t types[3] = {filterText, filterX86, filterNone};
        for (size_t i = 0; i < 3; ++i) {
            SCOPED_TRACE(planned[i].name);
            EXPECT_EQ(planned[i].choice.filterType, types[i]);
            const std::unique_ptr<StreamFilter> filter = makeCompressingFilter(planned[i].choice, coder, text);
            EXPECT_EQ(filter->type(), types[i]);
        }
        EXPECT_NE(dynamic_cast<WrtFilter*>(makeCompressingFilter(planned[0].choice, coder, text).get()), nullptr);
        EXPECT_NE(dynamic_cast<X86Filter*>(makeCompressingFilter(planned[1].choice, coder, text).get()), nullptr);
        EXPECT_NE(dynamic_cast<PassThroughFilter*>(makeCompressingFilter(planned[2].choice, coder, text).get()),
                  nullptr);
    }
    std::fclose(sink);
}

// ---- through the program --------------------------------------------------

TEST(ProgramStorageOrder, TextThenExecutableThenExcludedWhateverTheInputOrder) {
    const std::vector<std::vector<std::string>> inputOrders = {
        {"a.txt", "b.exe", "c.ini"},
        {"c.ini", "b.exe", "a.txt"},
        {"b.exe", "c.ini", "a.txt"},
    };
    for (const auto& order : inputOrders) {
        ScratchDirectory dir;
        writeFile(dir / "a.txt", englishProse());
        writeFile(dir / "b.exe", executableBytes());
        writeFile(dir / "c.ini", englishProse() + "[c]\n");  // not a copy of a.txt
        std::vector<std::string> arguments = {"-0", "out.zv"};
        arguments.insert(arguments.end(), order.begin(), order.end());
        RunResult r = runZerva(dir.path(), arguments);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(storedNames(readFile(dir / "out.zv")), (std::vector<std::string>{"a.txt", "b.exe", "c.ini"}))
            << "input order " << order[0] << " " << order[1] << " " << order[2];
    }
}

TEST(ProgramStorageOrder, FilesWithEqualKeysKeepTheirInputOrder) {
    ScratchDirectory dir;
    // Contents that differ by their last bytes: no file is a copy of another.
    for (const char* name : {"z.ini", "x.ini"}) writeFile(dir / name, englishProse() + name);
    for (const char* name : {"y.exe", "w.exe"}) writeFile(dir / name, executableBytes() + name);
    RunResult r = runZerva(dir.path(), {"-0", "out.zv", "z.ini", "y.exe", "x.ini", "w.exe"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(storedNames(readFile(dir / "out.zv")), (std::vector<std::string>{"y.exe", "w.exe", "z.ini", "x.ini"}));
}

TEST(ProgramStoredType, TypeByteFollowsTheDecision) {
    struct Case {
        const char* name;
        std::string content;
        int type;
        const char* label;  // in the file's result line, or "" for none
    };
    const Case cases[] = {
        {"setup.EXE", executableBytes(), filterX86, "(x86)"},
        {"notes.INI", englishProse(), filterNone, ""},
        {"archive.tar.gz", englishProse(), filterText, "(text)"},
        {"README", englishProse(), filterText, "(text)"},
        {"memo.txt", "Mz " + englishProse(), filterText, "(text)"},
        {"tar", elfBytes(elfLittle, machineX86_64), filterX86, "(x86)"},
        {"ld-linux.so.2", elfBytes(elfLittle, machineI386), filterX86, "(x86)"},
        {"tool.c", elfBytes(elfLittle, machineX86_64), filterX86, "(x86)"},
        // Not x86 ELF files: examined, and stored as they are because the
        // text transform would lengthen them.
        {"arm64-tool", elfBytes(elfLittle, machineAArch64), filterNone, ""},
        {"big-endian", elfBytes(elfBig, machineX86_64), filterNone, ""},
        {"magic19", elfBytes(elfLittle, machineX86_64).substr(0, 19), filterNone, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDirectory dir;
        writeFile(dir / c.name, c.content);
        RunResult r = runZerva(dir.path(), {"-0", "out.zv", c.name});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(firstStoredType(readFile(dir / "out.zv")), c.type) << r.out;
        if (*c.label) {
            EXPECT_NE(r.out.find(c.label), std::string::npos) << r.out;
        } else {
            EXPECT_EQ(r.out.find("(x86)"), std::string::npos) << r.out;
            EXPECT_EQ(r.out.find("text)"), std::string::npos) << r.out;
        }

        // And the file comes back exactly.
        ScratchDirectory elsewhere;
        fs::copy_file(dir / "out.zv", elsewhere / "out.zv");
        fs::create_directories(fs::path(elsewhere / c.name).parent_path());
        RunResult x = runZerva(elsewhere.path(), {"out.zv"});
        ASSERT_EQ(x.status, 0) << x.err;
        EXPECT_EQ(readFile(elsewhere / c.name), c.content);
    }
}

TEST(ProgramExtraction, StoredTypesWithoutAFilterOfTheirOwnPassThrough) {
    // A level-0 archive made by hand: header lines, 0x1A, then for each
    // file its type byte and its stream.
    struct Stored {
        const char* name;
        int type;
        std::string stream;
        std::string file;  // what extraction must write
    };
    std::string call = std::string(100, 'x') + std::string("\xE8\x79\x00\x00\x00", 5) + "yz";
    std::string original = std::string(100, 'x') + std::string("\xE8\x10\x00\x00\x00", 5) + "yz";
    const Stored stored[] = {
        {"none.dat", 0, "plain bytes", "plain bytes"},
        {"one.dat", 1, "type one", "type one"},
        {"two.dat", 2, bigEndian32(107) + bigEndian32(107) + call, original},
        {"six.dat", 6, std::string("\xE8\x79\x00\x00\x00", 5), std::string("\xE8\x79\x00\x00\x00", 5)},
        {"big.dat", 200, bigEndian32(3) + bigEndian32(3), bigEndian32(3) + bigEndian32(3)},
        {"last.dat", 255, "!", "!"},
    };
    std::string archive = "zerva -0\r\n";
    for (const Stored& s : stored) archive += std::to_string(s.file.size()) + "\t" + s.name + "\r\n";
    archive += '\x1A';
    for (const Stored& s : stored) archive += char(s.type) + s.stream;

    ScratchDirectory dir;
    writeFile(dir / "hand.zv", archive);
    RunResult r = runZerva(dir.path(), {"hand.zv"});
    ASSERT_EQ(r.status, 0) << r.err;
    for (const Stored& s : stored) EXPECT_EQ(readFile(dir / s.name), s.file) << s.name << " (type " << s.type << ")";

    // Extracting again compares with the files just written.
    RunResult again = runZerva(dir.path(), {"hand.zv"});
    ASSERT_EQ(again.status, 0) << again.err;
    size_t identical = 0;
    for (size_t at = again.out.find("identical"); at != std::string::npos; at = again.out.find("identical", at + 1))
        ++identical;
    EXPECT_EQ(identical, std::size(stored)) << again.out;
}

// ---- files the text transform would lengthen --------------------------------

bool readCorpusFile(const char* name, std::string& bytes) {
    fs::path path = fs::path(ZERVA_CORPUS_DIR) / name;
    if (!fs::exists(path)) return false;
    bytes = readFile(path);
    return true;
}

std::string repeated(const std::string& paragraph, int times) {
    std::string text;
    for (int i = 0; i < times; ++i) text += paragraph;
    return text;
}

// The start of a TrueType font: the sfnt version, a table directory of
// ten tables, then outline data.
std::string fontLikeBytes() {
    std::string bytes("\x00\x01\x00\x00\x00\x0A\x00\x80\x00\x03\x00\x20", 12);
    for (const char* tag : {"OS/2", "cmap", "glyf", "head", "hhea", "hmtx", "loca", "maxp", "name", "post"})
        bytes +=
            std::string(tag) + noiseBytes(4, uint32_t(tag[0])) + std::string("\x00\x00\x01\x00\x00\x00\x04\x00", 8);
    return bytes + noiseBytes(12000, 7);
}

struct PlainCase {
    std::string name;
    std::string content;
};

// Fonts, images, libraries of other machines and non-Latin text: their
// high bytes have no words in the dictionary, and escaping them makes the
// transform's stream longer than the file.
std::vector<PlainCase> filesTheTransformLengthens() {
    std::vector<PlainCase> cases = {
        {"font.ttf", fontLikeBytes()},
        {"noise.png", readFile(fs::path(ZERVA_SOURCE_DIR) / "tests/program/fixtures/noise.png")},
        {"libarm64.so.1", elfBytes(elfLittle, machineAArch64) + noiseBytes(8000, 3)},
        {"war-and-peace.txt",
         repeated(
             "\xD0\x95\xD1\x89\xD0\xB5 \xD0\xB2\xD1\x87\xD0\xB5\xD1\x80\xD0\xB0 "
             "\xD0\xBE\xD0\xBD \xD0\xB3\xD0\xBE\xD0\xB2\xD0\xBE\xD1\x80\xD0\xB8\xD0\xBB "
             "\xD0\xBE \xD0\xB4\xD0\xBE\xD0\xBC\xD0\xB5, \xD0\xBE \xD0\xB4\xD0\xBE\xD1\x80\xD0\xBE\xD0\xB3\xD0\xB5 "
             "\xD0\xB8 \xD0\xBE \xD0\xB7\xD0\xB8\xD0\xBC\xD0\xB5.\n",
             120)},
        {"faq-ja.txt", readFile(fs::path(ZERVA_SOURCE_DIR) / "tests/golden/inputs/faq-ja.txt")},
    };
    const fs::path font = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
    if (fs::exists(font)) cases.push_back({"DejaVuSans.ttf", readFile(font)});
    std::string elf;
    if (readCorpusFile("bin-tar.elf", elf)) {
        elf[18] = char(machineAArch64);  // a real header and body, another machine
        elf[19] = 0;
        cases.push_back({"tar-arm64", elf});
    }
    return cases;
}

TEST(ProgramTextTransform, FilesItWouldLengthenAreStoredAsTheyAreAndExtractExactly) {
    for (const PlainCase& c : filesTheTransformLengthens()) {
        SCOPED_TRACE(c.name);
        ASSERT_GT(c.content.size(), 1000u);
        ScratchDirectory dir;
        writeFile(dir / c.name, c.content);
        RunResult r = runZerva(dir.path(), {"-0", "out.zv", c.name});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(firstStoredType(readFile(dir / "out.zv")), filterNone) << r.out;
        for (const char* label : {"(text)", "(binary+text)", "(x86)"})
            EXPECT_EQ(r.out.find(label), std::string::npos) << r.out;
        EXPECT_EQ(r.out.find("skipping"), std::string::npos) << r.out;

        ScratchDirectory elsewhere;
        fs::copy_file(dir / "out.zv", elsewhere / "out.zv");
        RunResult x = runZerva(elsewhere.path(), {"out.zv"});
        ASSERT_EQ(x.status, 0) << x.err;
        EXPECT_TRUE(readFile(elsewhere / c.name) == c.content);
    }
}

TEST(ProgramTextTransform, TextAndOtherFilesTogetherAtAModellingLevel) {
    ScratchDirectory dir;
    std::vector<std::string> arguments = {"-1", "out.zv"};
    std::vector<PlainCase> files = filesTheTransformLengthens();
    const std::string mail =
        "From alice@example.org Mon Dec  1 10:00:00 2025\nFrom: Alice <alice@example.org>\n"
        "To: Bob <bob@example.org>\nSubject: the archive\n\n" +
        englishProse();
    files.push_back({"inbox.mbox", mail});
    files.push_back({"page.html", readFile(fs::path(ZERVA_SOURCE_DIR) / "tests/golden/inputs/page.html")});
    files.push_back({"notes.txt", englishProse()});
    for (const PlainCase& f : files) {
        writeFile(dir / f.name, f.content);
        arguments.push_back(f.name);
    }
    RunResult r = runZerva(dir.path(), arguments);
    ASSERT_EQ(r.status, 0) << r.err;
    size_t labels = 0;
    for (size_t at = r.out.find("(text)"); at != std::string::npos; at = r.out.find("(text)", at + 1)) ++labels;
    EXPECT_EQ(labels, 3u) << r.out;  // the mail, the page and the notes
    for (const char* name : {"inbox.mbox", "page.html", "notes.txt"}) {
        const size_t line = r.out.find(std::string(name) + ": ");
        ASSERT_NE(line, std::string::npos) << name;
        EXPECT_EQ(r.out.find("(text)", line), r.out.find('(', line)) << name << "\n" << r.out;
    }
    EXPECT_EQ(r.out.find("(binary+text)"), std::string::npos) << r.out;

    ScratchDirectory elsewhere;
    fs::copy_file(dir / "out.zv", elsewhere / "out.zv");
    RunResult x = runZerva(elsewhere.path(), {"out.zv"});
    ASSERT_EQ(x.status, 0) << x.err;
    for (const PlainCase& f : files) EXPECT_TRUE(readFile(elsewhere / f.name) == f.content) << f.name;
}

// A dictionary beside the program that the examination picks but that
// cannot be loaded: the transform does not read back, and the file is
// stored as it is, with the read-back message.
TEST(ProgramTextTransform, TransformThatCannotReadBackFallsBackWithItsMessage) {
    ScratchDirectory bin, dir;
    fs::copy_file(ZERVA_BINARY, bin / "zerva");
    const std::string words = "zebra quokka narwhal axolotl pangolin okapi tapir wombat capybara dugong";
    std::string dictionary = "80000\nABC\nab\n" + std::string(10, '\n');  // the first pair's lines differ
    std::string text;
    for (size_t start = 0, end; start < words.size(); start = end + 1) {
        end = std::min(words.find(' ', start), words.size());
        dictionary += words.substr(start, end - start) + "\n";
    }
    for (int i = 0; i < 200; ++i) text += words + " and the ";
    writeFile(bin / "temp_VRKT_dictz.dic", dictionary);
    writeFile(dir / "animals.txt", text);

    RunOptions besideTheDictionary;
    besideTheDictionary.program = bin / "zerva";
    const RunResult made = runZerva(dir.path(), {"-0", "a.zrv", "animals.txt"}, besideTheDictionary);
    ASSERT_EQ(made.status, 0) << made.err;
    const std::string out = made.out + made.err;
    EXPECT_NE(out.find("Bad the first charset in "), std::string::npos) << out;
    EXPECT_NE(out.find("filter 4 failed at 0: 122 -> -1, skipping\n"), std::string::npos) << out;
    EXPECT_EQ(firstStoredType(readFile(dir / "a.zrv")), filterNone);

    ScratchDirectory elsewhere;
    fs::copy_file(dir / "a.zrv", elsewhere / "a.zrv");
    RunResult x = runZerva(elsewhere.path(), {"a.zrv"});
    ASSERT_EQ(x.status, 0) << x.err;
    EXPECT_EQ(readFile(elsewhere / "animals.txt"), text);
}

// ---- real executables through the program ----------------------------------

// Stores `content` as `name` at `option`, checks the "(x86)" label, extracts
// it in another directory and checks it came back; returns the archive size.
size_t storeAndExtractExecutable(const std::string& name, const std::string& content, const char* option) {
    ScratchDirectory dir;
    writeFile(dir / name, content);
    RunResult r = runZerva(dir.path(), {option, "out.zv", name});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("(x86)"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("skipping"), std::string::npos) << r.out;
    size_t size = size_t(fs::file_size(dir / "out.zv"));

    ScratchDirectory elsewhere;
    fs::copy_file(dir / "out.zv", elsewhere / "out.zv");
    RunResult x = runZerva(elsewhere.path(), {"out.zv"});
    EXPECT_EQ(x.status, 0) << x.err;
    EXPECT_NE(x.out.find("extracted"), std::string::npos) << x.out;
    EXPECT_TRUE(readFile(elsewhere / name) == content) << name << " did not come back exactly";
    return size;
}

// Whole files at level 0; at the modelling levels, which are slow, the first
// 16 KiB: still "MZ" files with code in them.
TEST(ProgramExecutables, StoredWithTheX86FilterAndExtractedExactly) {
    for (const char* name : {"exe-7za.exe", "exe-sqlite3.dll", "bin-tar.elf"}) {
        SCOPED_TRACE(name);
        std::string whole;
        if (!readCorpusFile(name, whole)) GTEST_SKIP() << "corpus file " << name << " not found";
        storeAndExtractExecutable(name, whole, "-0");
        storeAndExtractExecutable(name, whole.substr(0, 16384), "-1");
    }
}

TEST(ProgramExecutables, Level4ArchiveIsSmallerWithTheFilterAndExtractsExactly) {
    std::string whole;
    if (!readCorpusFile("exe-7za.exe", whole)) GTEST_SKIP() << "corpus file exe-7za.exe not found";
    std::string code = whole.substr(0, 16384);
    size_t filtered = storeAndExtractExecutable("code.exe", code, "-4");

    // The same bytes without the "MZ" start and under an excluded name are
    // stored without any transform.
    std::string plain = code;
    plain[0] = 'N';
    ScratchDirectory dir;
    writeFile(dir / "code.ini", plain);
    RunResult r = runZerva(dir.path(), {"-4", "plain.zv", "code.ini"});
    ASSERT_EQ(r.status, 0) << r.err;
    size_t unfiltered = size_t(fs::file_size(dir / "plain.zv"));
    EXPECT_LT(filtered, unfiltered);
}

// ---- choices made once, as coding the files in storage order makes them ---

// Dictionary files beside the program and texts, made from a seed: charset
// pairs of a few Latin-1 letters (some pairs with capitals in the small
// line, so that they count as letters of words), main and short
// dictionaries sharing words, and texts of those words with capitals.
struct DictionaryScenario {
    std::vector<std::pair<std::string, std::string>> dictionaries, texts;
};

DictionaryScenario dictionaryScenario(uint32_t seed) {
    uint32_t state = seed * 2654435761u + 1;
    auto next = [&state](uint32_t n) {
        state = state * 1103515245u + 12345u;
        return (state >> 8) % n;
    };
    const char* const words[] = {"the",  "and",  "of",    "caf\xE9", "\xE9t\xE9", "zork",     "flim",
                                 "flam", "quux", "house", "water",   "\xE0la",    "na\xEFve", "r\xE9sum\xE9"};
    const int wordCount = int(sizeof words / sizeof words[0]);
    const char letterPairs[][2] = {{'\xC9', '\xE9'}, {'\xC0', '\xE0'}, {'\xCF', '\xEF'}, {'\xD6', '\xF6'}};
    DictionaryScenario s;
    const uint32_t dictionaries = 1 + next(4);
    for (uint32_t i = 0; i < dictionaries; ++i) {
        const bool isShort = next(2) == 0;
        std::string text = "80000\n";
        for (int k = 0; k < 6; ++k) {
            std::string capitals, smalls;
            if (next(2) == 0) {
                for (uint32_t n = next(4) + 1, at = next(4); n > 0; --n, at = (at + 1) % 4) {
                    capitals += letterPairs[at][0];
                    smalls += letterPairs[at][1];
                }
                if (k > 0 && next(5) < 2) std::swap(capitals, smalls);
            }
            text += capitals + "\n" + smalls + "\n";
        }
        for (int w = 0; w < wordCount; ++w)
            if (next(3) > 0) text += std::string(words[w]) + "\n";
        s.dictionaries.push_back(
            {std::string(isShort ? "temp_VRKT_dict_sh" : "temp_VRKT_dict") + char('P' + i) + ".dic", text});
    }
    const uint32_t texts = 2 + next(4);
    for (uint32_t j = 0; j < texts; ++j) {
        std::string text;
        for (uint32_t n = 50 + next(600); n > 0; --n) {
            std::string word = words[next(uint32_t(wordCount))];
            if (next(5) == 0)
                for (char& c : word) c = (c >= 'a' && c <= 'z') || uint8_t(c) >= 0xE0 ? char(c - 32) : c;
            text += word + (next(4) == 0 ? "\n" : " ");
        }
        s.texts.push_back({"t" + std::to_string(j) + ".txt", text});
    }
    return s;
}

uint64_t archiveOfScenario(const DictionaryScenario& s, const std::string& program) {
    ScratchDirectory bin, dir;
    fs::copy_file(program, bin / "zerva");
    for (const auto& d : s.dictionaries) writeFile(bin / d.first, d.second);
    std::vector<std::string> arguments = {"-0", "a.zrv"};
    for (const auto& t : s.texts) {
        writeFile(dir / t.first, t.second);
        arguments.push_back(t.first);
    }
    std::reverse(arguments.begin() + 2, arguments.end());
    RunOptions options;
    options.program = bin / "zerva";
    const RunResult r = runZerva(dir.path(), arguments, options);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    // The header and the body: the trailer holds the files' times.
    const std::string archive = readFile(dir / "a.zrv");
    return XXH64(archive.data(), bodyEnd(archive), 0);
}

// Each text is examined once, before coding, and is still coded with the
// settings that examining it just before its coding would give: after the
// texts coded before it have left their dictionaries' charset tables
// behind, through which the examination reads capitals.  The archives'
// headers and bodies are those of the program that examined every file
// again while coding.
TEST(FilterChoice, TextsAreCodedAsExaminedAfterTheTextsBefore) {
    const struct {
        uint32_t seed;
        uint64_t archive;
    } cases[] = {
        {14, 0xf88756722a3d3c5b}, {68, 0x54513c1948aa087d}, {75, 0x5bb0a6f5be6a2103}, {93, 0xce69472aa581c405}};
    for (const auto& c : cases)
        EXPECT_EQ(archiveOfScenario(dictionaryScenario(c.seed), ZERVA_BINARY), c.archive) << c.seed;
}

// The examination favours the short dictionary of the text examined before
// it; the first text coded is favoured by the last one examined when the
// order was made, which here is another text coded after it.
TEST(FilterChoice, FirstTextCodedIsFavouredByTheLastOneExaminedForTheOrder) {
    ScratchDirectory bin, dir;
    fs::copy_file(ZERVA_BINARY, bin / "zerva");
    const std::string noCharsets = "80000\n" + std::string(12, '\n');
    writeFile(bin / "temp_VRKT_dict_shP.dic", noCharsets + "flim\n");
    writeFile(bin / "temp_VRKT_dict_shQ.dic", noCharsets + "zork\n");
    writeFile(bin / "temp_VRKT_dictM.dic", noCharsets + "mimsy\n");
    // z.txt: more "flim" than "zork", some "mimsy" (main dictionary M puts
    // it first in storage order); x.txt: "zork" alone.
    std::string z, x;
    for (int i = 0; i < 100; ++i) z += "flim zork mimsy flim zork flim zork flim zork flim zork flim ";
    for (int i = 0; i < 300; ++i) x += "zork ";
    writeFile(dir / "z.txt", z);
    writeFile(dir / "x.txt", x);
    RunOptions options;
    options.program = bin / "zerva";
    const RunResult r = runZerva(dir.path(), {"-0", "a.zrv", "z.txt", "x.txt"}, options);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    ASSERT_LT(r.out.find("z.txt"), r.out.find("x.txt")) << r.out;
    // At level 0 the body holds the streams as they are: the first one's
    // header, after the type byte, the length and the flag bytes, holds
    // the charset pair and the short tag.
    const std::string archive = readFile(dir / "a.zrv");
    const size_t body = archive.find('\x1A') + 1;
    ASSERT_LT(body + 9, archive.size());
    EXPECT_EQ(archive[body], char(filterText));
    EXPECT_EQ(archive[body + 8], 1) << "short tag length";
    EXPECT_EQ(archive[body + 9], 'q') << "short tag";
}

}  // namespace
}  // namespace zerva
