// The text form of an archive plan: written and read back to the same
// plan, names of every awkward kind kept, and every damaged or edited plan
// refused with the line at fault before a member job could read outside a
// file.  And a member job's record.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "format/archive_header.h"
#include "format/member_record.h"
#include "format/segmented_header.h"
#include "format/segment_plan.h"
#include "segments/plan_file.h"

namespace zerva {
namespace {

// The 64-bit type keeps sizes and offsets built from this value out of int arithmetic. The sample
// plan takes it as its segment size, so its cuts fall at multiples of 1048576.
constexpr uint64_t MiB = uint64_t(1) << 20;

// Times, owner and mode are fixed so that the text of a file line is known in advance: the edits
// below spell out the same numbers, with mode 0100644 as decimal 33188. Keep both in step when a
// value changes.
PlannedSource source(const std::string& name, uint64_t size, int32_t filterType) {
    PlannedSource file;
    file.name = name;
    file.path = "/data/" + name;
    file.size = size;
    file.modified = {1700000000, 123456789};
    file.changed = {1700000001, 5};
    file.metadata = {0100644, 1000, 1000, 1700000000, 123456789};
    file.choice.filterType = filterType;
    return file;
}

// Three files over three members of 1 MiB (the first one in two parts, an
// empty one), a text file with its dictionaries and counts, a directory
// and a link.
ArchivePlan samplePlan() {
    // The files add up to 2097157 bytes and the stored run starts at 1048581. What lies before the
    // run is cut at 1 MiB, so member 0 takes the first 1048576 bytes of file 0, member 1 its last
    // 5, and member 2, at level 0, all of file 2. The edits below depend on this layout, for
    // example on a part of file 0 that begins at 1048576.
    ArchivePlan plan;
    plan.archiveName = "/out/a b.zrv";
    plan.header.level = 4;
    plan.header.segmentSize = MiB;
    plan.extensionsAllowed = knownExtensions;
    // The percent sign, the space and the tab would break the escaping or the fields if written
    // raw. A lone dash is what the choice and entry lines hold for an empty field, so as a name it
    // has to be escaped too, as %2D.
    plan.files = {source("100% done.txt", MiB + 5, 4), source("-", 0, 0), source("tab\there/b.bin", MiB, 2)};
    plan.files[0].choice.wrtFlags = 3;
    plan.files[0].choice.mainDictionary = 2;
    plan.files[0].choice.shortDictionary = -1;
    plan.files[0].choice.mainTagLength = 7;
    plan.files[0].choice.mainDictionaryName = "english.dic";
    // The list holds one count for each of the 256 byte values. A single nonzero count at 'e'
    // shows whether positions survive the round trip.
    plan.files[0].choice.byteCounts.assign(256, 0);
    plan.files[0].choice.byteCounts['e'] = 400;
    // The negative seconds, a time before 1970, check that times are read back as signed numbers.
    plan.extras = {{'d', {040755, 0, 0, -5, 7}, "tab\there", ""}, {'l', {0120777, 0, 0, 9, 0}, "link", "to a file"}};
    std::vector<uint64_t> sizes;
    for (const PlannedSource& file : plan.files) {
        plan.header.files.push_back({file.size, file.name});
        sizes.push_back(file.size);
        plan.total += file.size;
    }
    plan.copies = {{'c', {0100600, 7, 7, 1, 2}, "again of 100%", "", copyHardLinkFlag, 0}};
    plan.header.extensions = extensionCopies;
    plan.header.stored = {{MiB + 5, MiB}};  // the last file, in a member of level 0
    // Members are derived from the header, so its files, level, segment size and stored runs must
    // be set before this call. The member count is then taken from the result, which keeps the two
    // in agreement.
    plan.members = membersOf(plan.header);
    plan.header.memberCount = uint32_t(plan.members.size());
    return plan;
}

// Writing the plan again and comparing texts covers what the text holds; the single checks that
// follow would also catch a value that writer and reader lose or mix up in the same way.
TEST(PlanFile, ReadsBackThePlanItWrote) {
    const ArchivePlan plan = samplePlan();
    const std::string text = planText(plan);
    Expected<ArchivePlan> read = parsePlanText(text, "p");
    ASSERT_TRUE(read) << read.failure().message;
    EXPECT_EQ(planText(*read), text);
    ASSERT_EQ(read->files.size(), 3u);
    EXPECT_EQ(read->files[0].name, "100% done.txt");
    EXPECT_EQ(read->files[1].name, "-");
    EXPECT_EQ(read->files[2].name, "tab\there/b.bin");
    EXPECT_EQ(read->files[0].choice.byteCounts['e'], 400);
    EXPECT_EQ(read->extras[1].target, "to a file");
    EXPECT_EQ(read->extras[0].entry.seconds, -5);
    EXPECT_EQ(read->archiveName, plan.archiveName);
    EXPECT_EQ(read->members.size(), 3u);
    EXPECT_EQ(read->members[2].level, 0);
    ASSERT_EQ(read->copies.size(), 1u);
    EXPECT_EQ(read->copies[0].name, "again of 100%");
    EXPECT_EQ(read->copies[0].flags, copyHardLinkFlag);
    ASSERT_EQ(read->header.stored.size(), 1u);
    EXPECT_EQ(read->total, plan.total);
    // No field holds a space: the names are escaped.
    EXPECT_NE(text.find(" 100%25%20done.txt "), std::string::npos) << text;
}

// The text with line `line` (from 1) replaced, or taken out when empty.
std::string withLine(const std::string& text, size_t line, const std::string& replacement) {
    // Both searches step just past a line feed, so the line asked for must exist and end with one.
    // A replacement may hold a line feed itself and so put in two lines, as the "end\nmore" edit
    // does.
    size_t start = 0;
    for (size_t i = 1; i < line; ++i) start = text.find('\n', start) + 1;
    const size_t end = text.find('\n', start) + 1;
    return text.substr(0, start) + (replacement.empty() ? "" : replacement + "\n") + text.substr(end);
}

size_t lineOf(const std::string& text, const std::string& start) {
    // The scan stops when it lands on the end of the text, which needs a final line feed: without
    // one, find gives npos, and npos + 1 wraps to 0, the start again. Lines count from 1, so 0 is
    // free to mean that no line begins this way.
    size_t line = 1;
    for (size_t at = 0; at < text.size(); at = text.find('\n', at) + 1, ++line)
        if (text.compare(at, start.size(), start) == 0) return line;
    return 0;
}

// The first match wins, so a line start must be long enough to single out its line: the trailing
// space in "file 0 " selects the empty file, and "member 1" does not match the "members" line.
struct Edit {
    const char* name;
    const char* lineStart;    // the first line that begins so is edited
    const char* replacement;  // empty: the line is taken out
    size_t faultOffset;       // the line named, from the edited one
    bool foundLater = false;  // a count or size that no longer fits is named where the reading finds it out
};

// The numbers miss the sample plan narrowly. File 2 has 1048576 bytes and its part claims 1048577;
// the second part of file 0 is moved to 1048570, 6 bytes before the first one ends; mode 16877 is
// 040755, a directory. A file of 1048582 bytes is plausible by itself, and only its parts, which
// cover 1048581, contradict it, hence a fault that is found later.
const Edit edits[] = {
    {"OtherVersion", "zerva plan", "zerva plan 2", 0},
    {"LevelOutOfRange", "level", "level 10", 0},
    {"SegmentTooSmall", "segment-size", "segment-size 1000", 0},
    {"MoreMembers", "members", "members 4", 0, true},
    {"NegativeSize", "file 1048581", "file -1 1700000000 123456789 1700000001 5 33188 1000 1000 x /data/x", 0},
    {"SizeBeyondTheParts", "file 1048581",
     "file 1048582 1700000000 123456789 1700000001 5 33188 1000 1000 100%25%20done.txt /p", 0, true},
    {"NanosecondsOfTwoSeconds", "file 0 ", "file 0 1700000000 2000000000 1700000001 5 33188 1000 1000 %2D /p", 0},
    {"NotARegularFile", "file 0 ", "file 0 1700000000 0 1700000001 5 16877 1000 1000 %2D /p", 0},
    {"BadEscape", "file 0 ", "file 0 1700000000 0 1700000001 5 33188 1000 1000 %2 /p", 0},
    {"UnknownFilter", "choice 0", "choice 9 0 0 0 0 0 - - -", 0},
    {"DictionaryOutsideItsDirectory", "choice 4", "choice 4 3 2 -1 7 0 ../english.dic - -", 0},
    {"ByteCountsCut", "choice 4", "choice 4 3 2 -1 7 0 english.dic - 1,2,3", 0},
    {"EntryOfNoKind", "entry d", "entry x 16877 0 0 -5 7 tab%09here -", 0},
    {"PartBeyondItsFile", "part 2", "part 2 0 1048577", 0},
    {"PartOfNoFile", "part 2", "part 3 0 1048576", 0},
    {"PartsOverlap", "part 0 1048576", "part 0 1048570 5", 0},
    {"MemberOutOfOrder", "member 1", "member 2 4 1", 0},
    {"FileLeftIncomplete", "part 2", "", 0},
    {"CopyOfNoFile", "copy", "copy 33152 7 7 1 2 3 2 again", 0},
    {"StoredRunPastTheFiles", "stored 1048581", "stored 1048581 1048577", 0},
    {"MemberOfAnotherLevel", "member 2", "member 2 4 1", 0, true},
    {"LineAfterTheEnd", "end", "end\nmore", 1},
    {"NoEnd", "end", "", 0},
};

class DamagedPlan : public ::testing::TestWithParam<Edit> {};

TEST_P(DamagedPlan, IsRefusedWithTheLineAtFault) {
    const Edit& edit = GetParam();
    const std::string text = planText(samplePlan());
    // A result of 0 means that the sample plan no longer has the line this edit is about, so the
    // test stops before it edits nothing useful.
    const size_t line = lineOf(text, edit.lineStart);
    ASSERT_NE(line, 0u) << text;
    const std::string edited = withLine(text, line, edit.replacement);
    Expected<ArchivePlan> read = parsePlanText(edited, "p.plan");
    ASSERT_FALSE(read) << edited;
    const std::string message = read.failure().message;
    EXPECT_EQ(message.rfind("p.plan: line ", 0), 0u) << message;
    // The prefix checked above is 13 characters long, so the line number begins at index 13, and
    // strtoull stops at the first character that is not a digit.
    const size_t named = size_t(std::strtoull(message.c_str() + 13, nullptr, 10));
    if (edit.foundLater)
        EXPECT_GE(named, line) << message;
    else
        EXPECT_EQ(named, line + edit.faultOffset) << message;
}

// The edit's name becomes part of the test's name, so it must be unique and made of letters,
// digits or underscores.
INSTANTIATE_TEST_SUITE_P(PlanFile, DamagedPlan, ::testing::ValuesIn(edits),
                         [](const ::testing::TestParamInfo<Edit>& caseInfo) { return std::string(caseInfo.param.name); });

TEST(PlanFile, EveryCutOfThePlanIsRefused) {
    const std::string text = planText(samplePlan());
    // Sizes start at 0, the empty text, and stay below the full size, so the complete plan is not
    // among the cuts. The step of 7 keeps the run short while the cuts still fall at varying
    // places within lines.
    for (size_t size = 0; size < text.size(); size += 7) {
        Expected<ArchivePlan> read = parsePlanText(text.substr(0, size), "p");
        EXPECT_FALSE(read) << size;
    }
}

TEST(MemberRecord, ReadsBackAndRefusesWhatIsNotOne) {
    // The length needs more than 32 bits and the two digests differ, so a shortened or swapped
    // field would show in the values read back.
    const MemberRecord record{7, 123456789012, 0x0123456789abcdefULL, 0xfedcba9876543210ULL};
    const std::string bytes = memberRecordBytes(record);
    ASSERT_EQ(bytes.size(), memberRecordSize);
    EXPECT_EQ(bytes.substr(0, 4), "zvmj");
    MemberRecord read;
    ASSERT_TRUE(parseMemberRecord(bytes, read));
    EXPECT_EQ(read.member, 7u);
    EXPECT_EQ(read.length, 123456789012u);
    EXPECT_EQ(read.digest, record.digest);
    EXPECT_EQ(read.planDigest, record.planDigest);
    std::string wrongTag = bytes;
    wrongTag[0] = 'Z';
    EXPECT_FALSE(parseMemberRecord(wrongTag, read));
    // Without its first byte the record is both one byte short and out of place.
    EXPECT_FALSE(parseMemberRecord(bytes.substr(1), read));
}

}  // namespace
}  // namespace zerva
