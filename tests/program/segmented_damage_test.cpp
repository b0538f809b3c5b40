// Damage to a small segmented archive (two members, a file split between
// them) at levels 0, 1 and 4: bytes flipped in the header, in each member's
// lines, body and trailer and in the index, and the archive cut short at
// many lengths.  Whatever the damage, no file may be reported "extracted"
// unless it came out exactly, "identical" when the file there is not the
// stored one, or "ok" unless its extraction came out exactly; nothing but
// such files may be left in the target.  Each case takes one level and one
// part of the archive, so that ctest runs them side by side; its counts go
// to standard output.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "program/program_runner.h"
#include "program/test_inputs.h"

namespace zerva {
namespace {

using namespace programtest;

constexpr size_t MiB = size_t(1) << 20;

// Text across the segment boundary, a small binary file in the second
// member, and an empty one.
std::vector<StoredFile> damageInputs() {
    return {{"words.txt", wordText(MiB + 60000, 11)}, {"noise.bin", noiseBytes(3000, 5)}, {"empty", ""}};
}

struct Verdicts {
    std::map<std::string, std::string> byName;  // the result of each file's line
};

// "SIZE\tNAME: RESULT" lines of a run's output.
Verdicts verdictsOf(const std::string& out) {
    Verdicts verdicts;
    size_t start = 0;
    for (size_t end; (end = out.find('\n', start)) != std::string::npos; start = end + 1) {
        const std::string line = out.substr(start, end - start);
        const size_t tab = line.find('\t');
        const size_t colon = line.find(": ", tab == std::string::npos ? 0 : tab);
        if (tab == std::string::npos || colon == std::string::npos) continue;
        verdicts.byName[line.substr(tab + 1, colon - tab - 1)] = line.substr(colon + 2);
    }
    return verdicts;
}

bool begins(const std::string& text, const std::string& prefix) { return text.compare(0, prefix.size(), prefix) == 0; }

struct Counts {
    int archives = 0, extractedRight = 0, refused = 0, wrongGood = 0, leftovers = 0, crashes = 0;
};

// One damaged archive: extracted in an empty directory, compared with
// changed copies of the files (when `compare`), and tested.
void checkDamaged(const std::string& damaged, const std::vector<StoredFile>& files, bool compare,
                  const std::string& what, Counts& counts) {
    ++counts.archives;
    ScratchDirectory out;
    writeFile(out / "d.zrv", damaged);
    const RunResult extracted = runZerva(out.path(), {"d.zrv"});
    if (extracted.status != 0 && extracted.status != 1) ++counts.crashes;
    EXPECT_TRUE(extracted.status == 0 || extracted.status == 1) << what << ": " << extracted.err;
    const Verdicts lines = verdictsOf(extracted.out);
    std::set<std::string> good;
    for (const StoredFile& f : files) {
        const auto line = lines.byName.find(f.name);
        const bool sayExtracted = line != lines.byName.end() && begins(line->second, "extracted");
        if (sayExtracted && readFile(out / f.name) == f.bytes && exists(out / f.name)) {
            good.insert(f.name);
            ++counts.extractedRight;
        } else if (sayExtracted) {
            ++counts.wrongGood;
            ADD_FAILURE() << what << ": " << f.name << " said extracted but is not the stored file";
        }
    }
    for (const std::string& entry : entriesOf(out.path())) {
        if (entry == "d.zrv" || good.count(entry)) continue;
        ++counts.leftovers;
        ADD_FAILURE() << what << ": " << entry << " left in the target";
    }
    if (extracted.status == 1 && good.empty()) ++counts.refused;

    const RunResult tested = runZerva(out.path(), {"-t", "d.zrv"});
    for (const auto& [name, result] : verdictsOf(tested.out).byName) {
        if (result != "ok" || good.count(name)) continue;
        ++counts.wrongGood;
        ADD_FAILURE() << what << ": " << name << " tested ok but did not extract right";
    }
    if (!compare) return;
    ScratchDirectory other;
    writeFile(other / "d.zrv", damaged);
    for (const StoredFile& f : files) writeFile(other / f.name, f.bytes + "!");
    const RunResult compared = runZerva(other.path(), {"d.zrv"});
    for (const auto& [name, result] : verdictsOf(compared.out).byName) {
        if (!begins(result, "identical")) continue;
        ++counts.wrongGood;
        ADD_FAILURE() << what << ": " << name << " called identical to a file that differs";
    }
}

uint64_t littleEndian64(const std::string& bytes, size_t at) {
    uint64_t value = 0;
    for (int i = 7; i >= 0; --i) value = (value << 8) | uint8_t(bytes[at + size_t(i)]);
    return value;
}

constexpr size_t memberCount = 2;
// The trailer's last fields: its length, the count of its files and the
// checksum.
constexpr size_t trailerTailLength = 8 + 4 + 8;

// Where the parts of the two-member archive lie, as its bound index (each
// member's length and digest) and its members' trailers give them.
struct Layout {
    size_t headerEnd = 0;  // the header's last byte
    size_t memberStart[memberCount] = {};
    size_t memberLength[memberCount] = {};
    size_t trailerStart[memberCount] = {};
    size_t indexStart = 0;
};

Layout layoutOf(const std::string& archive) {
    Layout layout;
    layout.headerEnd = archive.find('\x1a');
    layout.indexStart = archive.size() - (4 + 16 * memberCount + 8);
    size_t member = layout.headerEnd + 1;
    for (size_t k = 0; k < memberCount; ++k) {
        layout.memberStart[k] = member;
        layout.memberLength[k] = size_t(littleEndian64(archive, layout.indexStart + 4 + 16 * k));
        member += layout.memberLength[k];
        layout.trailerStart[k] = member - size_t(littleEndian64(archive, member - trailerTailLength));
    }
    return layout;
}

// Places worth damaging: every few bytes of the header, and for each
// member its first line, its file lines, the start and middle of its body
// and its trailer; the bound index's tag, lengths, digests and checksum.
std::vector<size_t> damagePlaces(const std::string& archive, const Layout& layout, size_t step) {
    std::vector<size_t> places;
    for (size_t at = 0; at <= layout.headerEnd; at += step) places.push_back(at);
    places.push_back(layout.headerEnd);
    for (size_t k = 0; k < memberCount; ++k) {
        const size_t member = layout.memberStart[k], length = layout.memberLength[k];
        const size_t bodyStart = archive.find('\x1a', member) + 1;
        for (size_t at = member; at < bodyStart; at += step) places.push_back(at);
        for (size_t at : {bodyStart, bodyStart + 1, bodyStart + 7, (bodyStart + member + length) / 2})
            places.push_back(at);
        const size_t trailerEnd = member + length - (7 + 8 * 3 + 12);
        for (size_t at = trailerEnd > bodyStart ? trailerEnd - 2 : bodyStart; at < member + length; at += 3)
            places.push_back(at);
    }
    for (size_t at = layout.indexStart; at < archive.size(); at += 3) places.push_back(at);
    places.push_back(archive.size() - 1);
    return places;
}

// What a case damages.  The segmented archive's own bytes: a byte flipped
// in the header or the index, or the archive cut short (which takes the
// index with it).  Or a byte flipped in a member.  A flip in the second
// member costs a decoding of the whole first one (the text file runs
// across both), so that member's trailer is a case of its own.
enum class DamagedPart { headerIndexOrLength, firstMember, secondMemberLinesAndBody, secondMemberTrailer };

const char* caseNameOf(DamagedPart part) {
    switch (part) {
    case DamagedPart::headerIndexOrLength: return "header_index_or_length";
    case DamagedPart::firstMember: return "first_member";
    case DamagedPart::secondMemberLinesAndBody: return "second_member_lines_and_body";
    case DamagedPart::secondMemberTrailer: return "second_member_trailer";
    }
    return "";
}

// How the damages of a part are counted in its summary.
const char* flipsIn(DamagedPart part) {
    switch (part) {
    case DamagedPart::headerIndexOrLength: return "flips in the header and the index";
    case DamagedPart::firstMember: return "flips in the first member";
    case DamagedPart::secondMemberLinesAndBody: return "flips in the second member's lines and body";
    case DamagedPart::secondMemberTrailer: return "flips in the second member's trailer";
    }
    return "";
}
constexpr const char* cutShort = "cut short";

DamagedPart partHolding(const Layout& layout, size_t at) {
    if (at <= layout.headerEnd || at >= layout.indexStart) return DamagedPart::headerIndexOrLength;
    if (at < layout.memberStart[1]) return DamagedPart::firstMember;
    if (at < layout.trailerStart[1]) return DamagedPart::secondMemberLinesAndBody;
    return DamagedPart::secondMemberTrailer;
}

// One damaged archive: how it is made from the good one.
struct Damage {
    DamagedPart part;
    const char* counted;  // flipsIn(part) or cutShort
    std::string what;
    size_t at = 0;         // the byte flipped, or the length kept when cut short
    char flip = 0;         // the bits flipped there; none for a cut
    bool compare = false;  // also extracted over changed copies of the files
};

std::string damaged(const std::string& archive, const Damage& damage) {
    if (damage.flip == 0) return archive.substr(0, damage.at);
    std::string flipped = archive;
    flipped[damage.at] = char(flipped[damage.at] ^ damage.flip);
    return flipped;
}

// Every damaged archive tried at a level, in one list, so that each flip
// takes the same bits whichever part a case tries.  Decoding costs the same
// for every damage, so the slower levels take an even sample of the places
// (all of them with ZERVA_FULL_DAMAGE_SWEEP set, for a sweep outside the
// suite).
std::vector<Damage> damagesAt(int level, const std::string& archive) {
    const bool full = std::getenv("ZERVA_FULL_DAMAGE_SWEEP") != nullptr;
    const bool compare = level == 0;
    const Layout layout = layoutOf(archive);
    const std::vector<size_t> all = damagePlaces(archive, layout, level == 0 || full ? 3 : 9);
    const size_t wanted = full || level == 0 ? all.size() : level == 1 ? 24 : 8;
    std::vector<Damage> damages;
    uint32_t seed = 12345u + uint32_t(level);
    for (size_t i = 0; i < wanted; ++i) {
        const size_t at = all[i * all.size() / wanted];
        seed = seed * 1103515245u + 12345u;
        const DamagedPart part = partHolding(layout, at);
        damages.push_back(
            {part, flipsIn(part), "flip at " + std::to_string(at), at, char(1 + (seed >> 16) % 255), compare});
    }
    const size_t cuts = full || level == 0 ? 23 : level == 1 ? 5 : 3;
    for (size_t i = 1; i <= cuts; ++i) {
        const size_t length = i * archive.size() / (cuts + 1);
        damages.push_back(
            {DamagedPart::headerIndexOrLength, cutShort, "cut at " + std::to_string(length), length, 0, compare});
    }
    damages.push_back({DamagedPart::headerIndexOrLength, cutShort, "last byte cut", archive.size() - 1, 0, false});
    return damages;
}

struct DamageCase {
    int level;
    DamagedPart part;
};

class SegmentedDamage : public ::testing::TestWithParam<DamageCase> {};

TEST_P(SegmentedDamage, NoDamageMakesAWrongFileLookGood) {
    const int level = GetParam().level;
    const DamagedPart part = GetParam().part;
    const std::vector<StoredFile> files = damageInputs();
    ScratchDirectory source;
    std::vector<std::string> args = {"-" + std::to_string(level), "--segment-size", "1M", "a.zrv"};
    for (const StoredFile& f : files) {
        writeFile(source / f.name, f.bytes);
        args.push_back(f.name);
    }
    ASSERT_EQ(runZerva(source.path(), args).status, 0);
    const std::string archive = readFile(source / "a.zrv");
    ASSERT_EQ(archive.compare(0, 21, "zerva segments -c" + std::to_string(level) + " 2 "), 0);
    ASSERT_EQ(archive.compare(archive.size() - (4 + 16 * 2 + 8), 4, "zvs2"), 0);

    // The counts of each kind of damage in the part, in the order first tried.
    std::vector<std::pair<std::string, Counts>> counted;
    for (const Damage& damage : damagesAt(level, archive)) {
        if (damage.part != part) continue;
        auto kind =
            std::find_if(counted.begin(), counted.end(), [&](const auto& k) { return k.first == damage.counted; });
        if (kind == counted.end()) kind = counted.insert(counted.end(), {damage.counted, Counts{}});
        checkDamaged(damaged(archive, damage), files, damage.compare, damage.what, kind->second);
    }
    for (const auto& [kind, counts] : counted) {
        std::printf(
            "level %d, %s: %d damaged archives, %d files extracted exactly, %d refused whole, %d wrong files "
            "reported good, %d left over, %d crashes\n",
            level, kind.c_str(), counts.archives, counts.extractedRight, counts.refused, counts.wrongGood,
            counts.leftovers, counts.crashes);
        EXPECT_EQ(counts.wrongGood, 0) << kind;
        EXPECT_EQ(counts.leftovers, 0) << kind;
        EXPECT_EQ(counts.crashes, 0) << kind;
    }
}

// Members moved within the archive or brought in from another: a 4 MiB
// file of noise at level 0 in four members of 1 MiB, the middle ones of
// exactly the same length, so that only the bound index can tell them
// apart.
struct MovedMembers {
    std::string archive;                   // of "f"
    std::string other;                     // of another "f" of the same size
    std::vector<size_t> starts, lengths;  // of each member of `archive`

    std::string member(size_t k) const { return archive.substr(starts[k], lengths[k]); }
    std::string withMember(size_t k, const std::string& bytes) const {
        return archive.substr(0, starts[k]) + bytes + archive.substr(starts[k] + lengths[k]);
    }
};

MovedMembers movedMembers() {
    MovedMembers moved;
    for (uint32_t seed : {1u, 2u}) {
        ScratchDirectory dir;
        writeFile(dir / "f", noiseBytes(4 * MiB, seed));
        EXPECT_EQ(runZerva(dir.path(), {"-0", "--segment-size", "1M", "a.zrv", "f"}).status, 0);
        (seed == 1 ? moved.archive : moved.other) = readFile(dir / "a.zrv");
    }
    const std::string& a = moved.archive;
    const size_t indexStart = a.size() - (4 + 16 * 4 + 8);
    size_t at = a.find('\x1a') + 1;
    for (size_t k = 0; k < 4; ++k) {
        moved.starts.push_back(at);
        moved.lengths.push_back(size_t(littleEndian64(a, indexStart + 4 + 16 * k)));
        at += moved.lengths.back();
    }
    return moved;
}

TEST(SegmentedBinding, AMemberOutOfItsPlaceIsNeverTakenForTheOneThere) {
    const MovedMembers moved = movedMembers();
    ASSERT_EQ(moved.lengths[1], moved.lengths[2]);
    ASSERT_EQ(moved.other.size(), moved.archive.size());
    const std::string fromOther = moved.other.substr(moved.starts[1], moved.lengths[1]);
    const struct {
        const char* what;
        std::string bytes;
    } cases[] = {
        {"members 2 and 3 swapped", moved.withMember(2, moved.member(1)).replace(moved.starts[1], moved.lengths[1],
                                                                                moved.member(2))},
        {"member 2 copied over member 3", moved.withMember(2, moved.member(1))},
        {"member 2 from another archive of f", moved.withMember(1, fromOther)},
    };
    for (const auto& c : cases) {
        ASSERT_EQ(c.bytes.size(), moved.archive.size()) << c.what;
        ScratchDirectory out;
        writeFile(out / "d.zrv", c.bytes);
        const RunResult extracted = runZerva(out.path(), {"d.zrv"});
        EXPECT_EQ(extracted.status, 1) << c.what;
        EXPECT_NE(extracted.out.find("\tf: cannot be restored\n"), std::string::npos) << c.what << ": " << extracted.out;
        EXPECT_NE(extracted.err.find("its bytes are not the ones its index names"), std::string::npos)
            << c.what << ": " << extracted.err;
        EXPECT_FALSE(exists(out / "f")) << c.what;
        const RunResult tested = runZerva(out.path(), {"-t", "d.zrv"});
        EXPECT_EQ(tested.status, 1) << c.what;
        EXPECT_NE(tested.out.find("\tf: cannot be restored\n"), std::string::npos) << c.what << ": " << tested.out;
    }
}

std::vector<DamageCase> damageCases() {
    std::vector<DamageCase> cases;
    for (int level : {0, 1, 4}) {
        for (DamagedPart part : {DamagedPart::headerIndexOrLength, DamagedPart::firstMember,
                                 DamagedPart::secondMemberLinesAndBody, DamagedPart::secondMemberTrailer})
            cases.push_back({level, part});
    }
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Levels, SegmentedDamage, ::testing::ValuesIn(damageCases()),
                         [](const ::testing::TestParamInfo<DamageCase>& test) {
                             return "level" + std::to_string(test.param.level) + "_" + caseNameOf(test.param.part);
                         });

}  // namespace
}  // namespace zerva
