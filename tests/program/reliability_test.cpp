// Fault tests through the program: archives cut short or damaged, header
// lines of hostile shapes, destinations that must not be written, full
// disks, input files that change while they are stored, interrupted runs,
// too little memory and files that are not regular.  Every run must end
// with a clear message or a correct result, never overwrite or lose a file
// and never write outside its directory.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "archive_trailer_check.h"
#include "failure_lines.h"
#include "platform/platform.h"
#include "platform/temporary_file.h"
#include "program_runner.h"
#include "test_inputs.h"

namespace zerva {
namespace {

using namespace programtest;
using namespace std::string_literals;

// A stand-alone executable in miniature: the letters MZ and 62 zero bytes make 64, then groups of
// 8 bytes follow, each an x86 call (E8 with a little-endian offset) and the usual start of a
// function. The loop may overshoot, so resize cuts the tail: for n = 1500 it adds 180 groups,
// reaching 1504 bytes, and the last 4 are dropped.
std::string sampleExecutable(size_t n) {
    std::string b = "MZ" + std::string(62, '\0');
    // The s suffix matters on the second literal: it begins with two zero bytes, and as a plain C
    // string it would end there and add nothing, leaving groups of 3 bytes. Offsets vary with i,
    // so the calls are not all alike.
    for (uint32_t i = 0; b.size() < n; ++i) b += "\xE8"s + char(i * 13) + char(i & 7) + "\0\0\x55\x8B\xEC"s;
    b.resize(n);
    return b;
}

// The text of the truncation and damage tests: their cut points fall where
// they do for these bytes.
std::string sampleText(size_t n) {
    static const Vocabulary vocabulary{
        {"The",    "archive", "holds",  "every",   "file",  "in",      "one",      "coded",
         "stream", "and",     "its",    "header",  "lists", "names",   "with",     "their",
         "sizes",  "never",   "writes", "outside", "of",    "current", "directory"},
        11};
    // Nothing but n varies between calls. Another number or vocabulary here would change the
    // bytes, and with them the places where the cuts and flips of the tests below land.
    return wordText(n, 12345, vocabulary);
}

// The files of the truncation and damage tests.
std::vector<StoredFile> sampleFiles() {
    // The set mixes text, an executable, noise and an empty file, 3700 bytes in all, so one
    // archive takes in several kinds of content. The order here need not be the order in the
    // archive, since text files are stored before others; the tests therefore take names from the
    // archive or the output and look them up.
    return {{"a.txt", sampleText(1200)},
            {"b.exe", sampleExecutable(1500)},
            {"c.bin", noiseBytes(700, 777)},
            {"d.txt", sampleText(300)},
            {"e.txt", ""}};
}

// Creates an archive of `files` at `level`, checks its trailer and
// returns its bytes.
std::string checkedArchive(int level, const std::vector<StoredFile>& files) {
    const std::string archive = makeArchive("-" + std::to_string(level), files);
    // The lambda hands the checker the original bytes for a name, by value. It captures the files
    // by reference, which is sound because it is used within this call.
    expectValidTrailer(archive, [&](const std::string& name) {
        for (const StoredFile& f : files)
            if (f.name == name) return f.bytes;
        // A name that is not in the list gives an empty string, the same answer as for a listed
        // empty file such as e.txt.
        return std::string();
    });
    return archive;
}

// The offset just past the first 0x1A byte, which ends the header. For "zerva -0", one line "3 TAB
// b.txt" and the end byte, that is 10 + 9 + 1 = 20. Stored names must not contain 0x1A, or the
// result falls inside the header. Without an end byte npos + 1 wraps to 0, so a caller that takes
// substr(0, result) gets an empty string and not an exception.
size_t bodyStart(const std::string& archive) { return archive.find('\x1a') + 1; }

// The lines of a run's standard output.
std::vector<std::string> linesOf(const std::string& text) {
    // Each line keeps its newline, so callers can match a verdict up to the end of its line. A
    // last line without a newline is added after the loop: "a\nb" gives "a\n" and "b", while an
    // empty text gives no lines at all.
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
        lines.push_back(text.substr(start, end - start + 1));
    if (start < text.size()) lines.push_back(text.substr(start));
    return lines;
}

// The pointer leads into the caller's vector and holds as long as that vector is neither changed
// nor destroyed. It is null for an unknown name, so callers must test it before use.
const StoredFile* fileNamed(const std::vector<StoredFile>& files, const std::string& name) {
    for (const StoredFile& f : files)
        if (f.name == name) return &f;
    return nullptr;
}

// Runs an extraction of `archive` in a fresh directory.
RunResult extractInFreshDirectory(const std::string& archive, ScratchDirectory& target) {
    // The caller owns the directory and passes it in, so it outlives the run and can be searched
    // for stray files afterwards. It should be fresh: a file already there under a stored name
    // would be compared with the archive and not extracted.
    writeFile(target / "a.zrv", archive);
    return runZerva(target.path(), {"a.zrv"});
}

TEST(TruncatedArchive, HeaderCutAnywhereIsRefusedAndCreatesNothing) {
    const std::vector<StoredFile> files = sampleFiles();
    for (int level : {0, 1, 4}) {
        const std::string archive = checkedArchive(level, files);
        // Offset just past the newline of the first line. It is the border between two verdicts: a
        // shorter piece is not recognised as an archive, a longer one is an archive whose header
        // stops early.
        const size_t firstLineEnd = archive.find('\n') + 1;
        const size_t body = bodyStart(archive);
        // The whole "size TAB name" of the first listed file, read from the archive itself because
        // the archive's order can differ from that of sampleFiles. It is the text with which the
        // output line for that file begins.
        const std::string firstFile = archive.substr(firstLineEnd, archive.find('\r', firstLineEnd) - firstLineEnd);
        // Every length for one level; at the others the complete header only.
        for (size_t n = level == 1 ? 0 : body; n <= body; ++n) {
            // A new directory for each length, so that a file wrongly created by one run cannot be
            // taken for the work of the next.
            ScratchDirectory target;
            const std::string cut = archive.substr(0, n);
            const RunResult r = extractInFreshDirectory(cut, target);
            const std::string what = "level " + std::to_string(level) + ", " + std::to_string(n) + " bytes";
            EXPECT_EQ(r.status, 1) << what;
            // Three ranges, three answers. Lengths 0 to firstLineEnd - 1 lack a full first line;
            // from there to body - 1 at least the end byte is missing; at n == body the header is
            // whole but no body follows, so the run gets as far as the first file and reports that
            // one as truncated.
            if (n < firstLineEnd) {
                EXPECT_EQ(r.err, "a.zrv: not a zerva file\n") << what;
                EXPECT_EQ(r.out, "") << what;
            } else if (n < body) {
                EXPECT_EQ(r.err, "Archive a.zrv is incomplete\n") << what;
                EXPECT_EQ(r.out, "") << what;
            } else {
                EXPECT_EQ(r.err, missingTrailerMessage + failuresOnLines(r.out)) << what;
                // rfind with position 0 can match at the very start alone, so this asks whether
                // the output begins with the line without searching the rest of it.
                EXPECT_EQ(r.out.rfind(firstFile + ": archive is truncated\n", 0), 0u) << what << ": " << r.out;
            }
            EXPECT_EQ(entriesOf(target.path()), std::vector<std::string>{"a.zrv"}) << what;
            EXPECT_EQ(readFile(target / "a.zrv"), cut) << what << ": the archive was changed";
        }
    }
}

TEST(TruncatedArchive, BodyCutKeepsTheFilesBeforeItAndNothingElse) {
    const std::vector<StoredFile> files = sampleFiles();
    for (int level : {0, 1, 4}) {
        const std::string archive = checkedArchive(level, files);
        const size_t body = bodyStart(archive), size = bodyEnd(archive);
        // All cuts lie before bodyEnd, so the trailer is gone as well as part of the data, and the
        // missing-trailer message is expected each time. For a body of 2000 bytes these keep 1,
        // 1000 and 1984 of them; the lower levels add 3, 500 and 1500.
        std::vector<size_t> cuts = {body + 1, body + (size - body) / 2, size - 16};
        if (level < 4) cuts.insert(cuts.end(), {body + 3, body + (size - body) / 4, body + 3 * (size - body) / 4});
        for (size_t n : cuts) {
            ScratchDirectory target;
            const RunResult r = extractInFreshDirectory(archive.substr(0, n), target);
            const std::string what =
                "level " + std::to_string(level) + ", " + std::to_string(n) + " of " + std::to_string(size) + " bytes";
            EXPECT_EQ(r.status, 1) << what;
            EXPECT_EQ(r.err, missingTrailerMessage + failuresOnLines(r.out)) << what;
            const std::vector<std::string> lines = linesOf(r.out);
            ASSERT_FALSE(lines.empty()) << what;
            EXPECT_NE(lines.back().find(" -> "), std::string::npos) << what << ": the summary ends the run";
            // Files before the one in work are complete (or, when their
            // stream decoded wrong from the missing bytes, not kept); the
            // one in work is not kept; nothing after it is decoded.
            bool truncatedSeen = false;
            std::vector<std::string> expectedEntries{"a.zrv"};
            // The last line is the summary, checked above, so the loop stops one short of it. Only
            // lines about files are taken apart here.
            for (size_t i = 0; i + 1 < lines.size(); ++i) {
                const std::string& line = lines[i];
                // The name stands between the TAB and the first ": ". In "1200 TAB a.txt: archive
                // is truncated" the TAB is at 4 and the colon at 10, so 10 - 4 - 1 = 5 characters
                // are taken from position 5. The sample names contain neither mark.
                const std::string name = line.substr(line.find('\t') + 1, line.find(": ") - line.find('\t') - 1);
                const StoredFile* stored = fileNamed(files, name);
                // ASSERT and not EXPECT, because stored is dereferenced further down.
                ASSERT_NE(stored, nullptr) << what << ": " << line;
                // This comes before the branch that sets the flag, so the truncated file's own
                // line passes and any file line after it fails.
                ASSERT_FALSE(truncatedSeen) << what << ": a file after the truncated one: " << line;
                if (line.find(": archive is truncated\n") != std::string::npos) {
                    truncatedSeen = true;
                    EXPECT_FALSE(exists(target / name)) << what << ": " << name << " was kept";
                } else if (line.find(": cannot be restored\n") != std::string::npos) {
                    EXPECT_FALSE(exists(target / name)) << what << ": " << name << " was kept";
                } else {
                    // Without a trailer, a plain "extracted" would claim too much: the one good
                    // verdict accepted here says that the file was not checked. The bytes must be
                    // right all the same.
                    EXPECT_NE(line.find(": extracted, not checked\n"), std::string::npos) << what << ": " << line;
                    EXPECT_EQ(readFile(target / name), stored->bytes) << what << ": " << name;
                    expectedEntries.push_back(name);
                }
            }
            // Even the cut 16 bytes before the end of the body must be noticed; a run that
            // reported all files as extracted would fail here.
            EXPECT_TRUE(truncatedSeen) << what << ":\n" << r.out;
            // entriesOf gives sorted names, whereas these were collected in the order of the
            // output, which follows the archive.
            std::sort(expectedEntries.begin(), expectedEntries.end());
            EXPECT_EQ(entriesOf(target.path()), expectedEntries) << what;
        }
    }
}

TEST(DamagedArchive, FlippedBodyBytesEndInTimeWithoutStrayFiles) {
    const std::vector<StoredFile> files = sampleFiles();
    for (int level : {0, 1, 4}) {
        const std::string archive = checkedArchive(level, files);
        // Unlike in the cut test, length runs to the end of the archive, trailer included. The
        // offsets so reach from the first body byte to the last but one byte of the whole archive.
        const size_t body = bodyStart(archive), length = archive.size() - body;
        for (size_t offset : {size_t(0), size_t(1), length / 4, length / 2, length - 2}) {
            std::string damaged = archive;
            // XOR with a value other than zero changes any byte, so the archive is sure to differ
            // from the good one: 0x00 becomes 0x5A, and 0x5A becomes 0x00.
            damaged[body + offset] = char(damaged[body + offset] ^ 0x5A);
            ScratchDirectory target;
            const RunResult r = extractInFreshDirectory(damaged, target);
            const std::string what = "level " + std::to_string(level) + ", byte " + std::to_string(offset);
            EXPECT_FALSE(r.hung) << what;
            EXPECT_EQ(r.signal, 0) << what;
            // Which verdict a flip brings depends on the byte it hits, so the test does not
            // predict it. It asks for an orderly end: no signal, no hang, status 0 or 1 and a
            // summary line.
            EXPECT_TRUE(r.status == 0 || r.status == 1) << what << ": status " << r.status;
            const std::vector<std::string> lines = linesOf(r.out);
            ASSERT_FALSE(lines.empty()) << what;
            EXPECT_NE(lines.back().find(" -> "), std::string::npos) << what << ": " << r.out;
            // A file is on disk exactly when its line says it was extracted.
            std::vector<std::string> expectedEntries{"a.zrv"};
            for (size_t i = 0; i + 1 < lines.size(); ++i) {
                const std::string& line = lines[i];
                const std::string name = line.substr(line.find('\t') + 1, line.find(": ") - line.find('\t') - 1);
                // The search stops before the end of the verdict on purpose: it also accepts
                // "extracted" with a remark after it. The contents are not compared here, just
                // whether the file is there.
                if (line.find(": extracted") != std::string::npos)
                    expectedEntries.push_back(name);
                else
                    EXPECT_FALSE(exists(target / name)) << what << ": " << line;
            }
            std::sort(expectedEntries.begin(), expectedEntries.end());
            EXPECT_EQ(entriesOf(target.path()), expectedEntries) << what;
        }
    }
}

TEST(DamagedArchive, HeaderLinesOfHostileShapes) {
    // Real level-1 archives whose only line is made to declare 2 GB: a file
    // stored as it is runs into the end of the body, a text stream runs dry.
    auto declaringTwoGigabytes = [](const std::string& name) {
        // The real body and trailer are kept and only the header is replaced. The trailer then no
        // longer fits the header, which is why these cases expect "header or trailer damaged"
        // besides the line for the file. The size is 2^31 - 1, while the body holds 500 bytes of
        // content.
        const std::string small = checkedArchive(1, {{name, sampleText(500)}});
        return "zerva -1\r\n2147483647\t" + name + "\r\n\x1a" + small.substr(bodyStart(small));
    };
    // One archive and what its extraction must do. The text in out is compared as a beginning of
    // the output; err is the part of the error output that is particular to the case, with the
    // failures shown on the output lines added when comparing.
    struct Case {
        const char* what;
        std::string archive;
        int status;
        std::string out;  // up to the summary
        std::string err;
        std::vector<std::string> entries;  // besides the archive
    };
    // With "3 TAB" in front the header line has 602 characters, more than the 511 named in the
    // error message. The expected output shows the first 511 of them: the 2 before the name and
    // 509 of the name.
    const std::string longName(600, 'n');
    // The s suffix on the archives keeps the zero bytes in them; a plain literal would end at the
    // first. The total that is too large comes from 3 + 2147483647 = 2147483650, though each size
    // would pass by itself. Escape characters in a name are expected as the four visible
    // characters \x1b. In the case without a TAB the nameless file still uses up its stream "abc",
    // so that b.txt gets "xyz".
    const Case cases[] = {
        {"negative size ends the list",
         "zerva -0\r\n-5\tneg.txt\r\n3\tb.txt\r\n\x1a\0abc"s,
         1,
         "-5\tneg.txt: bad size\n",
         "a.zrv: bad size for neg.txt\n",
         {}},
        {"size -1 after a good file",
         "zerva -0\r\n3\tb.txt\r\n-1\tError: over 2 GB\r\n\x1a\0abc"s,
         1,
         "3\tb.txt: extracted  \n-1\tError: over 2 GB: bad size\n",
         "a.zrv: bad size for Error: over 2 GB\n",
         {"b.txt"}},
        {"total passing 2^31 - 1",
         "zerva -0\r\n3\tb.txt\r\n2147483647\tc\x1b[2Jd.txt\r\n\x1a\0abc"s,
         1,
         "3\tb.txt: extracted  \n2147483647\tc\\x1b[2Jd.txt: bad size\n",
         "a.zrv: bad size for c\\x1b[2Jd.txt\n",
         {"b.txt"}},
        {"huge size, level 0",
         "zerva -0\r\n2147483647\tbig.txt\r\n\x1a\0abc"s,
         1,
         "2147483647\tbig.txt: archive is truncated\n",
         "",
         {}},
        {"size beyond 32 bits is read as the largest",
         "zerva -0\r\n99999999999\tbig.txt\r\n\x1a\0abc"s,
         1,
         "2147483647\tbig.txt: archive is truncated\n",
         "",
         {}},
        {"huge size, level 1, stored file",
         declaringTwoGigabytes("f.tar"),
         1,
         "2147483647\tf.tar: archive is damaged\n",
         "Archive a.zrv: header or trailer damaged\n",
         {}},
        {"huge size, level 1, text stream",
         declaringTwoGigabytes("f.txt"),
         1,
         "2147483647\tf.txt: cannot be restored\n",
         "Archive a.zrv: header or trailer damaged\n",
         {}},
        {"huge size, level 0, x86 stream of 5 bytes",
         "zerva -0\r\n2147483647\tp.exe\r\n\x1a\x02\0\0\0\x05\0\0\0\x05MZabc"s,
         1,
         "2147483647\tp.exe: cannot be restored\n",
         "",
         {}},
        {"missing TAB: an empty name",
         "zerva -0\r\n3\r\n3\tb.txt\r\n\x1a\0abc\0xyz"s,
         1,
         "3\t: skipped    \n3\tb.txt: extracted  \n",
         ": No such file or directory\n",
         {"b.txt"}},
        {"line of 600 characters is damage, and no second line",
         "zerva -0\r\n3\t" + longName + "\r\n\x1a\0abc"s,
         1,
         "3\t" + longName.substr(0, 509) + ": bad header line\n",
         "a.zrv: bad header line (longer than 511 bytes)\n",
         {}},
        {"line of 600 characters ends the list",
         "zerva -0\r\n3\tb.txt\r\n3\t" + longName + "\r\n3\tc.txt\r\n\x1a\0abc\0def\0ghi"s,
         1,
         "3\tb.txt: extracted  \n3\t" + longName.substr(0, 509) + ": bad header line\n",
         "a.zrv: bad header line (longer than 511 bytes)\n",
         {"b.txt"}},
        {"no end byte", "zerva -0\r\n3\tb.txt\r\n"s, 1, "", "Archive a.zrv is incomplete\n", {}},
        {"not an archive", "zerva archive\r\n\x1a"s, 1, "", "a.zrv: not a zerva file\n", {}},
    };
    for (const Case& c : cases) {
        ScratchDirectory target;
        const RunResult r = extractInFreshDirectory(c.archive, target);
        EXPECT_FALSE(r.hung) << c.what;
        EXPECT_EQ(r.status, c.status) << c.what;
        EXPECT_EQ(r.out.substr(0, c.out.size()), c.out) << c.what;
        // Only a case that expects an error and no output, where the header was refused as a
        // whole, may lack the summary. The search starts behind the expected lines, so an arrow
        // before that point does not count.
        if (!c.out.empty() || c.err.empty()) {
            EXPECT_NE(r.out.find(" -> ", c.out.size()), std::string::npos) << c.what << ": " << r.out;
        }
        // The lines are taken from the real output, so a failure shown there must turn up in the
        // error output too, after the case's own message and with nothing else beside it.
        EXPECT_EQ(r.err, c.err + failuresOnLines(r.out)) << c.what;
        std::vector<std::string> entries = c.entries;
        entries.push_back("a.zrv");
        std::sort(entries.begin(), entries.end());
        EXPECT_EQ(entriesOf(target.path()), entries) << c.what;
        EXPECT_EQ(readFile(target / "a.zrv"), c.archive) << c.what;
    }
}

// The stored copy gives back the existing file's bytes and then runs dry:
// the file is not what the archive says it stored, and the run fails.
TEST(DamagedArchive, ComparingWithACopyThatCannotBeRestoredFails) {
    const std::string text = sampleText(500);
    const std::string small = checkedArchive(1, {{"f.txt", text}});
    // The header promises 2147483647 bytes over a body that codes 500. All 500 agree with the file
    // on disk, so a comparison that stopped at the end of the file would wrongly report success.
    const std::string archive = "zerva -1\r\n2147483647\tf.txt\r\n\x1a" + small.substr(bodyStart(small));
    ScratchDirectory target;
    writeFile(target / "a.zrv", archive);
    writeFile(target / "f.txt", text);
    // f.txt is already there, so the same command that would extract it compares it instead.
    const RunResult r = runZerva(target.path(), {"a.zrv"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out.rfind("2147483647\tf.txt: cannot be restored\n", 0), 0u) << r.out;
    EXPECT_EQ(readFile(target / "f.txt"), text);
}

TEST(Extraction, DestinationsThatMustNotBeWritten) {
    ScratchDirectory outer;
    // The run works one level below the scratch directory. Names and links that lead out of work
    // therefore end in outer, where the test can look for them and where they are removed with it.
    const std::string work = outer / "work";
    ASSERT_EQ(mkdir(work.c_str(), 0755), 0);
    ASSERT_EQ(mkdir((outer / "elsewhere").c_str(), 0755), 0);
    writeFile(outer / "target.txt", "the link's target");
    writeFile(work + "/existing.txt", "what was here");
    ASSERT_EQ(symlink("../target.txt", (work + "/link.txt").c_str()), 0);
    ASSERT_EQ(symlink("../missing.txt", (work + "/dangling.txt").c_str()), 0);
    ASSERT_EQ(mkdir((work + "/folder").c_str(), 0755), 0);
    ASSERT_EQ(symlink("../elsewhere", (work + "/away").c_str()), 0);
    // An absolute name inside the scratch directory: if it were wrongly followed, the file would
    // appear where the check below finds it and nothing else on the machine would be touched.
    const std::string absolute = outer / "absolute.txt";
    const std::string archive = levelZeroArchive({{"existing.txt", "new bytes"},
                                                  {"link.txt", "through the link"},
                                                  {"dangling.txt", "through a dangling link"},
                                                  {"folder", "over a directory"},
                                                  {"away/planted.txt", "through a linked directory"},
                                                  {"../up.txt", "one level up"},
                                                  {absolute, "anywhere"},
                                                  {"last.txt", "still extracted"}});
    writeFile(work + "/a.zrv", archive);
    const RunResult r = runZerva(work, {"a.zrv"});
    EXPECT_EQ(r.status, 1) << "files that could not be extracted";
    // The numbers can be worked out from the contents. "what was here" and "new bytes" part at
    // offset 0 with w = 119 and n = 110. "the link's target" and "through the link" share "th" and
    // part at offset 2 with e = 101 and r = 114. The link is thus read through for comparing, but
    // its target is not written.
    const std::string lines =
        "9\texisting.txt: differ at 0: file=119 archive=110\n"
        "16\tlink.txt: differ at 2: file=101 archive=114\n"
        "23\tdangling.txt: skipped    \n"
        "16\tfolder: skipped    \n"
        "26\taway/planted.txt: skipped    \n"
        "12\t../up.txt: skipped    \n"
        "8\t" +
        absolute +
        ": extracted  \n"
        "15\tlast.txt: extracted  \n";
    EXPECT_EQ(r.out.substr(0, lines.size()), lines);
    EXPECT_EQ(r.err,
              "existing.txt: differ at 0: file=119 archive=110\nlink.txt: differ at 2: file=101 archive=114\n"
              "dangling.txt: File exists\nfolder: Is a directory\naway/planted.txt: unsafe path\n"
              "../up.txt: unsafe path\na.zrv: leading '/' removed from stored names\n");
    EXPECT_EQ(readFile(work + "/existing.txt"), "what was here");
    EXPECT_EQ(readFile(outer / "target.txt"), "the link's target");
    // Creating a file through the dangling link would have made this one. The link itself counts
    // as something already there, hence "File exists".
    EXPECT_FALSE(exists(outer / "missing.txt"));
    EXPECT_TRUE(std::filesystem::is_directory(work + "/folder"));
    EXPECT_FALSE(exists(outer / "elsewhere/planted.txt"));
    EXPECT_FALSE(exists(outer / "up.txt"));
    EXPECT_FALSE(exists(absolute));
    // absolute begins with a slash, so joining it to work gives the place below the target
    // directory where the name without its leading slash belongs.
    EXPECT_EQ(readFile(work + absolute), "anywhere") << "an absolute name comes out below the target";
    EXPECT_EQ(readFile(work + "/last.txt"), "still extracted");
}

TEST(Extraction, ReadOnlyDirectoryExtractsNothingAndSaysSo) {
    // Root would write there all the same.
    if (const std::string why = unprivilegedRunUnavailable(); !why.empty()) GTEST_SKIP() << why;
    ScratchDirectory outer;
    const std::string work = outer / "work";
    ASSERT_EQ(mkdir(work.c_str(), 0755), 0);
    const std::string archive = levelZeroArchive({{"one.txt", "first"}, {"two.txt", "second"}});
    writeFile(work + "/a.zrv", archive);
    // The archive has to be written first, since nothing can be created here afterwards. Mode 0555
    // still lets the run enter the directory and read the archive, so the failures come from the
    // extracted files alone.
    ASSERT_EQ(chmod(work.c_str(), 0555), 0);
    RunOptions options;
    options.unprivileged = true;
    const RunResult r = runZerva(work, {"a.zrv"}, options);
    EXPECT_EQ(r.status, 1);
    const std::string lines = "5\tone.txt: skipped    \n6\ttwo.txt: skipped    \n";
    EXPECT_EQ(r.out.substr(0, lines.size()), lines);
    EXPECT_EQ(r.err, "one.txt: Permission denied\ntwo.txt: Permission denied\n");
    EXPECT_EQ(entriesOf(work), std::vector<std::string>{"a.zrv"});
    EXPECT_EQ(readFile(work + "/a.zrv"), archive);
}

TEST(FullDisk, ArchiveOrFileThatCannotBeWrittenIsReportedAndRemoved) {
    const std::string text = sampleText(3000), binary = noiseBytes(20000, 777);
    struct Case {
        const char* what;
        int level;
        bool creating;
        // The limit counts for each file separately, not for their sum. At 30 the header itself
        // does not fit: 11 bytes for the first line, 15 for each of the two files and the end byte
        // make 42. When extracting, 10000 stops big.bin with its 20000 bytes but lets text.txt
        // with 3000 through.
        rlim_t limit;  // bytes a file may grow to (the output files too)
        int status;
        std::string err;
        std::vector<std::string> entries;  // in the directory afterwards
    };
    const Case cases[] = {
        {"archive header cannot be written", 0, true, 30, 1, "a.zrv: File too large\n", {"big.bin", "text.txt"}},
        {"archive body cannot be written, level 0",
         0,
         true,
         10000,
         1,
         // big.bin's stream (binary+text) meets the limit in its scratch file first.
         scratchFilePlace() + ": File too large (the text transform was not used: the file is stored as it is)\n" +
             "a.zrv: File too large\n",
         {"big.bin", "text.txt"}},
        {"archive body cannot be written, level 1",
         1,
         true,
         4000,
         1,
         // So does big.bin's here.
         scratchFilePlace() + ": File too large (the text transform was not used: the file is stored as it is)\n" +
             "a.zrv: File too large\n",
         {"big.bin", "text.txt"}},
        {"extracted file cannot be written", 0, false, 10000, 1, "big.bin: File too large\n", {"a.zrv", "text.txt"}},
    };
    for (const Case& c : cases) {
        ScratchDirectory dir;
        RunOptions options;
        options.fileSizeLimit = c.limit;
        std::vector<std::string> args{"-" + std::to_string(c.level), "a.zrv"};
        if (c.creating) {
            writeFile(dir / "text.txt", text);
            writeFile(dir / "big.bin", binary);
            args.insert(args.end(), {"text.txt", "big.bin"});
        } else {
            // The test writes this archive itself, outside the limited run, so it may be larger
            // than the limit of 10000 bytes that the run is given. big.bin comes first, so its
            // failure has a later file to be tested against.
            writeFile(dir / "a.zrv", levelZeroArchive({{"big.bin", binary}, {"text.txt", text}}));
        }
        const RunResult r = runZerva(dir.path(), args, options);
        EXPECT_EQ(r.status, c.status) << c.what;
        EXPECT_EQ(r.err, c.err) << c.what;
        // The piece written before the limit was met must be gone: neither half an archive nor
        // half a big.bin may stay behind.
        EXPECT_EQ(entriesOf(dir.path()), c.entries) << c.what;
        if (c.creating) {
            EXPECT_EQ(readFile(dir / "text.txt"), text) << c.what;
            EXPECT_EQ(readFile(dir / "big.bin"), binary) << c.what;
            EXPECT_EQ(r.out.find(" bpc)"), std::string::npos) << c.what << ": no summary of a failed archive";
        } else {
            EXPECT_NE(r.out.find("20000\tbig.bin: skipped    \n3000\ttext.txt: extracted  \n"), std::string::npos)
                << c.what << ": the file's line has its result and the later file still comes out\n"
                << r.out;
            EXPECT_EQ(readFile(dir / "text.txt"), text) << c.what;
        }
    }
}

// TMPDIR for the runs in a scope, as it was afterwards.
class TemporaryDirectoryVariable {
public:
    explicit TemporaryDirectoryVariable(const std::string& value) {
        // The old value is copied into a string because the pointer from getenv need not survive
        // the setenv below. Both assignments hang on the if, joined by a comma.
        if (const char* old = std::getenv("TMPDIR")) old_ = old, hadOne_ = true;
        // This changes the environment of the test process, which the program inherits when it is
        // started. The object must therefore exist before the run and live until after it. An
        // empty value leaves TMPDIR as it is.
        if (!value.empty()) setenv("TMPDIR", value.c_str(), 1);
    }
    // hadOne_ tells a variable that was set to an empty value from one that was not set; the first
    // is put back as empty, the second is removed again.
    ~TemporaryDirectoryVariable() {
        if (hadOne_)
            setenv("TMPDIR", old_.c_str(), 1);
        else
            unsetenv("TMPDIR");
    }

private:
    std::string old_;
    bool hadOne_ = false;
};

// A text stream whose scratch copy cannot be made or written whole (a full
// disk, a file size limit, a TMPDIR that is not there or is no directory)
// is a fault of the system, said as such with the place of the scratch
// file; the archive is not called damaged, and the files after it still
// come out.  Creating, the file is then stored without the transform and
// the archive is good.
TEST(FullDisk, TextStreamWhoseScratchFileCannotBeHadIsASystemError) {
    const std::string text = sampleText(6000), after = noiseBytes(700, 777);
    const std::string archive = checkedArchive(0, {{"text.txt", text}, {"after.bin", after}});
    // The first byte of the body gives the kind of the first stream, readable here because level 0
    // does not code the body. If the text were stored plainly, no scratch file would be needed and
    // the rest of the test would prove nothing.
    ASSERT_EQ(archive[bodyStart(archive)], 4) << "stored with the text transform";
    ScratchDirectory places;
    writeFile(places / "a-file", "");
    struct Cause {
        const char* what;
        rlim_t fileSizeLimit;   // also the limit of the decoder's scratch copy
        std::string temporary;  // TMPDIR (empty: as it is)
        const char* error;
    };
    const Cause causes[] = {
        {"a file size limit", 1500, "", "File too large"},
        {"a TMPDIR that is not there", 0, places / "missing", "No such file or directory"},
        {"a TMPDIR that is a file", 0, places / "a-file", "Not a directory"},
    };
    // Extracting and comparing use the same command line; they differ in whether the files are
    // already there. The list of entries also steers the setup: three names mean that text.txt and
    // after.bin are written before the run.
    struct Mode {
        const char* what;
        std::vector<std::string> options;
        const char* afterVerdict;
        std::vector<std::string> entries;  // in the directory afterwards
    };
    const Mode modes[] = {
        {"extracting", {}, "extracted  ", {"a.zrv", "after.bin"}},
        {"testing", {"-t"}, "ok", {"a.zrv"}},
        {"comparing", {}, "identical  ", {"a.zrv", "after.bin", "text.txt"}},
    };
    for (const Cause& cause : causes) {
        const TemporaryDirectoryVariable variable(cause.temporary);
        RunOptions options;
        options.fileSizeLimit = cause.fileSizeLimit;
        // Made after TMPDIR has been set for this cause, and used for both the reading runs and
        // the creating run below, so each must name the same place.
        const std::string scratchError = scratchFilePlace() + ": " + cause.error;
        for (const Mode& mode : modes) {
            const std::string what = std::string(cause.what) + ", " + mode.what;
            ScratchDirectory dir;
            writeFile(dir / "a.zrv", archive);
            if (mode.entries.size() == 3) {
                writeFile(dir / "text.txt", text);
                writeFile(dir / "after.bin", after);
            }
            std::vector<std::string> args = mode.options;
            args.push_back("a.zrv");
            const RunResult r = runZerva(dir.path(), args, options);
            EXPECT_EQ(r.status, 1) << what;
            EXPECT_EQ(r.err, scratchError + "\n") << what;
            const std::string lines =
                "6000\ttext.txt: skipped    \n700\tafter.bin: " + std::string(mode.afterVerdict) + "\n";
            EXPECT_EQ(r.out.substr(0, lines.size()), lines) << what;
            // 6000 + 700 = 6700: the skipped file still counts in the summary. The limit of 1500
            // stops the scratch copy of 6000 bytes but not after.bin with 700, so one cause hits
            // one file.
            EXPECT_NE(r.out.find(" -> 6700", lines.size()), std::string::npos) << what << ": the summary\n" << r.out;
            EXPECT_EQ(entriesOf(dir.path()), mode.entries) << what;
            if (mode.entries.size() > 1) {
                EXPECT_EQ(readFile(dir / "after.bin"), after) << what;
            }
        }

        // Level 1 codes the archive far smaller than the text stream.
        ScratchDirectory dir;
        writeFile(dir / "text.txt", text);
        const RunResult made = runZerva(dir.path(), {"-1", "a.zrv", "text.txt"}, options);
        EXPECT_EQ(made.status, 0) << cause.what << ": " << made.err;
        EXPECT_EQ(made.err, scratchError + " (the text transform was not used: the file is stored as it is)\n")
            << cause.what;
        EXPECT_EQ(made.out.find("(text)"), std::string::npos) << cause.what << ": stored as it is: " << made.out;
        ScratchDirectory target;
        // Moved to a fresh directory so that text.txt is extracted and not compared. The file size
        // limit is off for this run, but TMPDIR still points to the bad place, so success also
        // shows that this archive needs no scratch file to be read.
        writeFile(target / "a.zrv", readFile(dir / "a.zrv"));
        EXPECT_EQ(runZerva(target.path(), {"a.zrv"}).status, 0) << cause.what;
        EXPECT_EQ(readFile(target / "text.txt"), text) << cause.what;
    }
}

// The first file takes the run a few seconds at level 1; once its coded
// bytes reach the archive the header has been written, and the second
// file is not opened again for coding before the first is done.
TEST(ChangingInput, FileThatShrinksOrGrowsAfterItsSizeWasTakenIsReported) {
    const std::string first = sampleText(1 << 19);
    const std::string second = sampleText(1000);
    const std::string text = sampleText(6000);  // coded with the text transform
    struct Case {
        const char* what;
        const char* firstName;  // coded before the file that changes
        const char* name;       // .tar: stored as it is
        std::string bytes;
        std::string changedTo;
        std::string stored;  // what extraction gives back
    };
    // The header fixes the size before the change, so that many bytes come out whatever happens.
    // Shrinking from 1000 to 400 leaves 600 bytes of 0xFF as padding, and from 6000 to 400 leaves
    // 5600. A file that grows is cut at its old 1000 bytes, which are the unchanged beginning.
    const Case cases[] = {
        {"shrinks", "first.tar", "second.tar", second, second.substr(0, 400),
         second.substr(0, 400) + std::string(600, '\xff')},
        {"grows", "first.tar", "second.tar", second, second + sampleText(2000), second},
        // Its transform's stream would end early: stored as it is, padded.
        // Text files are stored before others: the first is text too.
        {"a text file shrinks", "first.txt", "second.txt", text, text.substr(0, 400),
         text.substr(0, 400) + std::string(5600, '\xff')},
    };
    for (const Case& c : cases) {
        const std::string name = c.name, firstName = c.firstName;
        ScratchDirectory dir;
        writeFile(dir / firstName, first);
        writeFile(dir / name, c.bytes);
        Child run(dir.path(), {"-1", "a.zrv", firstName, name});
        // The header takes well under 16384 bytes, so an archive in work of that size already
        // holds coded data of the first file. Changing the second file earlier could hit the
        // moment before its size was taken, and the run would then store the new version without
        // complaint.
        ASSERT_TRUE(waitForFileInWork(run.pid(), dir.path(), 16384))
            << c.what << ": the first file's coding never showed";
        writeFile(dir / name, c.changedTo);
        const RunResult r = run.finish();
        EXPECT_EQ(r.status, 1) << c.what;
        EXPECT_EQ(r.err, name + ": changed while it was stored\n") << c.what;
        EXPECT_NE(r.out.find(" -> "), std::string::npos) << c.what << ": the archive is complete";

        // The archive holds what the header line promised, and marks the
        // file: it comes out, but never as good.
        ScratchDirectory target;
        writeFile(target / "a.zrv", readFile(dir / "a.zrv"));
        const RunResult extracted = runZerva(target.path(), {"a.zrv"});
        EXPECT_EQ(extracted.status, 1) << c.what;
        EXPECT_NE(extracted.out.find(name + ": extracted, but changed while it was stored"), std::string::npos)
            << c.what << ": " << extracted.out;
        EXPECT_EQ(extracted.err, name + ": changed while it was stored: this may not be any version of the file\n")
            << c.what;
        // Comparing inside EXPECT_TRUE keeps half a megabyte of text out of the message when the
        // check fails.
        EXPECT_TRUE(readFile(target / firstName) == first) << c.what;
        EXPECT_TRUE(readFile(target / name) == c.stored) << c.what;
    }
}

// A listed file that is gone, or no longer a regular file, when its turn
// comes costs only itself: its stream is padding, flagged, and no way of
// reading the archive makes a file of it or calls it good.
TEST(ChangingInput, FileThatVanishesBeforeItsTurnCostsOnlyItself) {
    const std::string first = sampleText(1 << 19);
    struct Case {
        const char* what;
        const char* cause;
        bool fifo;  // replaced by a named pipe instead of removed
    };
    const Case cases[] = {{"removed", "No such file or directory", false}, {"a named pipe", "not a regular file", true}};
    for (const Case& c : cases) {
        ScratchDirectory dir;
        writeFile(dir / "first.tar", first);
        writeFile(dir / "second.tar", sampleText(1000));
        Child run(dir.path(), {"-1", "a.zrv", "first.tar", "second.tar"});
        ASSERT_TRUE(waitForFileInWork(run.pid(), dir.path(), 16384)) << c.what << ": the first file's coding never showed";
        // The file must go after the header has listed it; removed earlier, it would be a missing
        // argument and not one that vanished.
        ASSERT_EQ(unlink((dir / "second.tar").c_str()), 0);
        // Opening a named pipe for reading waits for a writer, and there is none here. The program
        // must find out what the name now stands for without getting stuck on it.
        if (c.fifo) {
            ASSERT_EQ(mkfifo((dir / "second.tar").c_str(), 0600), 0);
        }
        const RunResult r = run.finish();
        EXPECT_EQ(r.status, 1) << c.what;
        EXPECT_EQ(r.err, std::string("second.tar: vanished while it was stored (") + c.cause + ")\n") << c.what;
        EXPECT_NE(r.out.find("\tsecond.tar: "), std::string::npos) << c.what << ": " << r.out;
        const std::string archive = readFile(dir / "a.zrv");
        ASSERT_FALSE(archive.empty()) << c.what << ": the archive is kept";

        const std::string said = "second.tar: vanished while it was stored";
        ScratchDirectory target;
        writeFile(target / "a.zrv", archive);
        const RunResult extracted = runZerva(target.path(), {"a.zrv"});
        EXPECT_EQ(extracted.status, 1) << c.what;
        EXPECT_NE(extracted.out.find(said + "\n"), std::string::npos) << c.what << ": " << extracted.out;
        EXPECT_EQ(extracted.err, said + "\n") << c.what;
        EXPECT_TRUE(readFile(target / "first.tar") == first) << c.what;
        EXPECT_FALSE(exists(target / "second.tar")) << c.what << ": no file is made of padding";

        const RunResult tested = runZerva(target.path(), {"-t", "a.zrv"});
        EXPECT_EQ(tested.status, 1) << c.what;
        EXPECT_NE(tested.out.find(said + "\n"), std::string::npos) << c.what << ": " << tested.out;

        ScratchDirectory piped;
        // The third way of reading: the archive comes in on standard input with "-" as its name.
        // The run cannot go back in such input, yet it too must mark the padding and make no file
        // of it. A new directory keeps the files extracted above from being compared.
        RunOptions fromPipe;
        fromPipe.input = archive;
        const RunResult streamed = runZerva(piped.path(), {"-"}, fromPipe);
        EXPECT_EQ(streamed.status, 1) << c.what;
        EXPECT_NE(streamed.out.find(said + "\n"), std::string::npos) << c.what << ": " << streamed.out;
        EXPECT_FALSE(exists(piped / "second.tar")) << c.what << ": no file is made of padding";
        EXPECT_TRUE(readFile(piped / "first.tar") == first) << c.what;
    }
}

// Rewritten in place at the same size while it is read: the stored copy
// mixes two versions, which only the file's times can tell.
TEST(ChangingInput, FileRewrittenInPlaceWhileItIsReadIsReported) {
    const std::string first = sampleText(1 << 19);
    ScratchDirectory dir;
    writeFile(dir / "first.tar", first);
    writeFile(dir / "second.tar", sampleText(1000));
    Child run(dir.path(), {"-1", "a.zrv", "first.tar", "second.tar"});
    ASSERT_TRUE(waitForFileInWork(run.pid(), dir.path(), 16384)) << "the first file's coding never showed";
    // Mode r+b opens the file without emptying it, and exactly as many bytes are written as it
    // had. The size stays the same throughout, so a check of sizes alone would miss the change.
    std::FILE* inPlace = std::fopen((dir / "first.tar").c_str(), "r+b");
    ASSERT_NE(inPlace, nullptr);
    const std::string rewritten(first.size(), 'x');
    std::fwrite(rewritten.data(), 1, rewritten.size(), inPlace);
    std::fclose(inPlace);
    const RunResult r = run.finish();
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "first.tar: changed while it was stored\n");
    ASSERT_TRUE(exists(dir / "a.zrv")) << "the other file is good: the archive is kept";

    // The archive says so to whoever reads it.
    ScratchDirectory target;
    writeFile(target / "a.zrv", readFile(dir / "a.zrv"));
    const std::string said = "changed while it was stored: this may not be any version of the file";
    const RunResult extracted = runZerva(target.path(), {"a.zrv"});
    EXPECT_EQ(extracted.status, 1);
    EXPECT_EQ(extracted.err, "first.tar: " + said + "\n");
    EXPECT_NE(extracted.out.find("first.tar: extracted, but " + said + "\n"), std::string::npos) << extracted.out;
    // The verdict with nothing but two spaces before the newline is the one without reservations:
    // the mark on first.tar must not spread to its neighbour.
    EXPECT_NE(extracted.out.find("second.tar: extracted  \n"), std::string::npos) << extracted.out;
    const RunResult tested = runZerva(target.path(), {"-t", "a.zrv"});
    EXPECT_EQ(tested.status, 1);
    EXPECT_NE(tested.out.find("first.tar: " + said + "\n"), std::string::npos) << tested.out;
}

// Whatever signal ends the run, SIGKILL included, no file is left: the
// archive in work has no name (or, where the file system cannot make such
// files, its temporary name is removed by the handler of every signal that
// ends the process).
struct EndingSignal {
    int number;
    const char* name;
};

// SIGKILL differs from the others in that no handler can run for it. It can leave nothing behind
// only if the archive in work has no name, which is why the test below may skip it.
const EndingSignal endingSignals[] = {{SIGINT, "SIGINT"},   {SIGTERM, "SIGTERM"}, {SIGHUP, "SIGHUP"},
                                      {SIGQUIT, "SIGQUIT"}, {SIGALRM, "SIGALRM"}, {SIGUSR1, "SIGUSR1"},
                                      {SIGXCPU, "SIGXCPU"}, {SIGKILL, "SIGKILL"}};

// The fixture holds no state of its own; it is there to hand the signal to the test through
// GetParam.
class InterruptedCreation : public ::testing::TestWithParam<EndingSignal> {};

TEST_P(InterruptedCreation, LeavesNothingAndTheSameCommandThenCreatesTheArchive) {
    // Enough data that the run is still coding when the signal comes.
    const std::string text = sampleText(400000);
    const int signalNumber = GetParam().number;
    // Copied into a string at once, since the text from strsignal may be overwritten by a later
    // call.
    const std::string what = strsignal(signalNumber);
    ScratchDirectory dir;
    if (signalNumber == SIGKILL && !unnamedFilesSupported(dir.path()))
        GTEST_SKIP() << "files without a name (O_TMPFILE) cannot be made here, and nothing removes a named one "
                        "after SIGKILL";
    writeFile(dir / "big.txt", text);
    writeFile(dir / "small.txt", "a small file\n");
    const std::vector<std::string> command{"-1", "a.zrv", "big.txt", "small.txt"};
    {
        Child run(dir.path(), command);
        // Wait until the body is being written, then interrupt.
        const size_t headerSize = std::string("zerva -c1\r\n400000\tbig.txt\r\n13\tsmall.txt\r\n\x1a").size();
        // The header has 11 + 16 + 14 + 1 = 42 bytes, so the wait is for 43: at least one byte of
        // the body is out, and the signal arrives in the middle of the coding and not before the
        // archive was begun.
        ASSERT_TRUE(waitForFileInWork(run.pid(), dir.path(), off_t(headerSize + 1))) << what;
        ASSERT_FALSE(exists(dir / "a.zrv")) << what << ": the archive has its name only when complete";
        if (unnamedFilesSupported(dir.path())) {
            EXPECT_EQ(entriesOf(dir.path()), (std::vector<std::string>{"big.txt", "small.txt"}))
                << what << ": the archive in work has no name at all";
        }
        kill(run.pid(), signalNumber);
        const RunResult r = run.finish();
        // The signal itself must be what ended the process. A handler that tidied up and then
        // exited with a status would hide the interruption from a calling shell, and would fail
        // here.
        EXPECT_EQ(r.signal, signalNumber) << what << ": " << r.out;
    }
    EXPECT_EQ(entriesOf(dir.path()), (std::vector<std::string>{"big.txt", "small.txt"})) << what;

    // The very same command must now succeed, so nothing left by the interrupted run may stand in
    // its way.
    const RunResult again = runZerva(dir.path(), command);
    EXPECT_EQ(again.status, 0) << what << ": " << again.err;
    ScratchDirectory target;
    writeFile(target / "a.zrv", readFile(dir / "a.zrv"));
    const RunResult extracted = runZerva(target.path(), {"a.zrv"});
    EXPECT_EQ(extracted.status, 0) << what << ": " << extracted.err;
    EXPECT_EQ(readFile(target / "big.txt"), text) << what;
    EXPECT_EQ(readFile(target / "small.txt"), "a small file\n") << what;
}

INSTANTIATE_TEST_SUITE_P(InterruptedRun, InterruptedCreation, ::testing::ValuesIn(endingSignals),
                         [](const ::testing::TestParamInfo<EndingSignal>& test) {
                             // Names the cases after their signals, so a failure reads SIGTERM and
                             // not a bare index. These names must be unique and made of letters,
                             // digits or underscores.
                             return std::string(test.param.name);
                         });

TEST(Memory, LevelNineWithTooLittleMemoryEndsWithOutOfMemory) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "AddressSanitizer reserves more address space than the limit allows";
#else
    const std::string text = sampleText(2000);
    RunOptions tooLittle;
    // 512 shifted left by 20 is 536870912 bytes, or 512 MiB. It limits the address space of the
    // whole program, not the memory it really uses.
    tooLittle.addressSpaceLimit = rlim_t(512) << 20;
    const std::vector<std::string> command{"-9", "a.zrv", "f.txt"};

    // Creating: the tables are made when the first bit is coded; the run
    // leaves no archive behind.
    ScratchDirectory dir;
    writeFile(dir / "f.txt", text);
    const RunResult created = runZerva(dir.path(), command, tooLittle);
    EXPECT_EQ(created.status, 1);
    EXPECT_EQ(created.err, "Out of memory\n");
    EXPECT_EQ(entriesOf(dir.path()), std::vector<std::string>{"f.txt"});

    // Extracting an archive with a header and no body, with too little
    // memory, then with enough: neither makes a file, and the second says
    // what is wrong.
    ScratchDirectory target;
    writeFile(target / "a.zrv", "zerva -c9\r\n2000\tf.txt\r\n\x1a");
    const RunResult starved = runZerva(target.path(), {"a.zrv"}, tooLittle);
    EXPECT_EQ(starved.status, 1);
    // The missing trailer is reported before memory runs out, so both messages are expected, in
    // this order.
    EXPECT_EQ(starved.err, missingTrailerMessage + "Out of memory\n");
    EXPECT_EQ(entriesOf(target.path()), std::vector<std::string>{"a.zrv"});
    // The same directory as before and no limit: the starved run must not have left an f.txt, or
    // this one would compare with it and not try to extract.
    const RunResult again = runZerva(target.path(), {"a.zrv"});
    EXPECT_EQ(again.status, 1);
    EXPECT_EQ(again.out.rfind("2000\tf.txt: archive is truncated\n", 0), 0u) << again.out;
    EXPECT_EQ(entriesOf(target.path()), std::vector<std::string>{"a.zrv"});
#endif
}

TEST(NotRegularFile, NamedPipeIsLeftOutWithoutWaitingForIt) {
    ScratchDirectory dir;
    ASSERT_EQ(mkfifo((dir / "pipe").c_str(), 0644), 0);
    writeFile(dir / "f.txt", "a regular file\n");
    RunOptions options;
    // A program that opened the pipe for reading would wait without end, as nobody writes to it.
    // The time limit turns that into a hung result after 20 seconds.
    options.seconds = 20;
    const RunResult r = runZerva(dir.path(), {"-0", "a.zrv", "pipe", "f.txt"}, options);
    EXPECT_FALSE(r.hung) << "the run waited for a writer of the pipe";
    EXPECT_EQ(r.status, 1) << "a listed file was left out";
    EXPECT_EQ(r.err, "pipe: not a regular file\n");
    const std::string archive = readFile(dir / "a.zrv");
    // Only f.txt, with its 15 bytes, has a line in the header; the pipe must have been dropped
    // before the header was written. If no archive was made, bodyStart gives 0 for the empty
    // string and the comparison simply fails.
    EXPECT_EQ(archive.substr(0, bodyStart(archive)), "zerva -c0\r\n15\tf.txt\r\n\x1a");
}

}  // namespace
}  // namespace zerva
