// What standard error must repeat of a run's file lines: every line whose
// verdict is a failure ("archive is truncated", "checksum mismatch",
// "differ at ...") comes again as "NAME: verdict", so a log of standard
// error alone holds every failed file.
#pragma once

#include <string>

namespace zerva::programtest {

// The "NAME: verdict" lines that standard error holds for the failed file
// lines of `out`, in order.
inline std::string failuresOnLines(const std::string& out) {
    static const char* const verdicts[] = {
        // clang-format off
        "archive is truncated", "archive is damaged", "cannot be restored", "checksum mismatch",
        "file is longer", "differs", "not checked", "no checksum", "no checksum, not kept",
        "changed while it was stored: this may not be any version of the file",
        // clang-format on
    };
    std::string failures;
    for (size_t start = 0; start < out.size();) {
        size_t end = out.find('\n', start);
        if (end == std::string::npos) end = out.size();
        const std::string line = out.substr(start, end - start);
        start = end + 1;
        const size_t tab = line.find('\t');
        if (tab == std::string::npos) continue;
        const std::string rest = line.substr(tab + 1);
        size_t cut = rest.rfind(": differ at ");
        if (cut == std::string::npos) {
            for (const char* verdict : verdicts) {
                const std::string ending = std::string(": ") + verdict;
                if (rest.size() >= ending.size() &&
                    rest.compare(rest.size() - ending.size(), ending.size(), ending) == 0)
                    cut = rest.size() - ending.size();
            }
        }
        if (cut != std::string::npos) failures += rest + "\n";
    }
    return failures;
}

}  // namespace zerva::programtest
