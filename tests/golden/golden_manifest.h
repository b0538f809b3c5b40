// What the golden tests share: where the golden archives and their inputs
// lie, the manifests that list them (a name, a level and the inputs on each
// line), the mode and time tools/make_golden.sh gives the inputs, and where
// a second-kind trailer keeps the files' metadata.
#pragma once

#include <sys/stat.h>

#include <ctime>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "program/archive_trailer_check.h"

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

// Where the per-file metadata of a second-kind trailer lies.
inline size_t metadataStart(const std::string& archive) {
    return programtest::bodyEnd(archive) + 7 + 8 * programtest::storedNames(archive).size();
}
inline size_t metadataEnd(const std::string& archive) {
    return metadataStart(archive) + 28 * programtest::storedNames(archive).size();
}

}  // namespace zerva::golden
