// What the golden tests share: where the golden archives and their inputs
// lie, the manifests that list them (a name, a level and the inputs on each
// line), the mode and time tools/make_golden.sh gives the inputs, and where
// a second-kind trailer keeps the files' metadata.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>

#include <ctime>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "program/archive_trailer_check.h"
#include "program/program_runner.h"

namespace zerva::golden {

inline const std::string goldenDirectory = std::string(ZERVA_SOURCE_DIR) + "/tests/golden";

inline std::string inputPath(const std::string& name) { return goldenDirectory + "/inputs/" + name; }
inline std::string archivePath(const std::string& name) { return goldenDirectory + "/archives/" + name; }

// The mode and modification time of the golden inputs (tools/make_golden.sh).
constexpr mode_t goldenMode = 0644;
constexpr time_t goldenTime = 1700000000;

struct GoldenArchive {
    std::string name;
    std::string level;
    std::vector<std::string> inputs;
};

// The archives a manifest of tests/golden lists ("archives.txt", ...).
inline std::vector<GoldenArchive> goldenManifest(const std::string& manifestName) {
    std::vector<GoldenArchive> list;
    std::ifstream manifest(goldenDirectory + "/" + manifestName);
    for (std::string line; std::getline(manifest, line);) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream fields(line);
        GoldenArchive archive;
        fields >> archive.name >> archive.level;
        for (std::string input; fields >> input;) archive.inputs.push_back(input);
        list.push_back(archive);
    }
    return list;
}

// Writes the archive's inputs into `work` with the mode and time they were
// made with, as tools/make_golden.sh gives them.
inline void placeGoldenInputs(const programtest::ScratchDirectory& work, const GoldenArchive& golden) {
    for (const std::string& input : golden.inputs) {
        programtest::writeFile(work / input, programtest::readFile(inputPath(input)));
        ASSERT_EQ(chmod((work / input).c_str(), goldenMode), 0);
        const timespec times[2] = {{goldenTime, 0}, {goldenTime, 0}};
        ASSERT_EQ(utimensat(AT_FDCWD, (work / input).c_str(), times, 0), 0);
    }
}

// Where the per-file metadata of a second-kind trailer lies.
inline size_t metadataStart(const std::string& archive) {
    return programtest::bodyEnd(archive) + 7 + 8 * programtest::storedNames(archive).size();
}
inline size_t metadataEnd(const std::string& archive) {
    return metadataStart(archive) + 28 * programtest::storedNames(archive).size();
}

// A made archive equals the golden one in every byte but its per-file
// metadata (owners are whoever runs the test) and the final checksum over
// them.
inline void expectEqualOutsideMetadata(const std::string& made, const std::string& expected, const std::string& name) {
    const size_t from = metadataStart(made), to = metadataEnd(made);
    EXPECT_TRUE(made.substr(0, from) == expected.substr(0, from)) << name << " differs before the metadata";
    EXPECT_TRUE(made.substr(to, made.size() - 8 - to) == expected.substr(to, made.size() - 8 - to))
        << name << " differs after the metadata";
}

// The golden archive `name` with the extension word `word` ("copies ")
// taken out of its first line "zerva WORD -cN", written as a.zrv in `work`:
// the same bytes under the first line of the older format.
inline void writeUnderOlderFirstLine(const programtest::ScratchDirectory& work, const std::string& name,
                                     const std::string& word) {
    std::string archive = programtest::readFile(archivePath(name));
    const std::string prefix = "zerva ";
    ASSERT_EQ(archive.compare(0, prefix.size() + word.size(), prefix + word), 0) << name;
    archive.erase(prefix.size(), word.size());
    programtest::writeFile(work / "a.zrv", archive);
}

}  // namespace zerva::golden
