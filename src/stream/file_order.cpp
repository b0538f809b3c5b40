// Examining each file once, computing sortKey from what the examination
// decides, the stable sort that turns input order into storage order, and
// the choices of the files in storage order.
#include "stream/file_order.h"

#include <algorithm>
#include <memory>

#include "stream/filter_selection.h"
#include "wrt/examination.h"
#include "wrt/wrt_filter.h"

namespace zerva {

namespace {

struct ExaminedName {
    std::string name;
    FileExamination examination;
    int32_t key = 0;
};

// The files examined in input order, with their sort keys.  The text
// examination's decision favours the short dictionary of the text examined
// before; `previousShort` is left at the last one.
std::vector<ExaminedName> examineInInputOrder(const std::vector<std::string>& names, WrtExamination& text,
                                              int32_t& previousShort, bool inflateStreams) {
    std::vector<ExaminedName> files;
    files.reserve(names.size());
    FilterChoice last;  // of the last text examined; all 0 before the first
    for (const std::string& name : names) {
        ExaminedName file{name, examineFile(name.c_str(), text, inflateStreams)};
        int32_t type = file.examination.filterType;
        if (file.examination.examined) {
            last = decideText(text, file.examination.evidence, previousShort);
            previousShort = last.shortDictionary;
            type = textFilterType(last);
        }
        file.key = sortKey(last.mainDictionary, last.shortDictionary, type, last.wrtFlags);
        files.push_back(std::move(file));
    }
    return files;
}

}  // namespace

int32_t sortKey(int32_t mainDictionary, int32_t shortDictionary, int32_t filterType, int32_t wrtFlags) {
    const uint32_t group =
        524271u - 16u * uint32_t(mainDictionary) - 128u * uint32_t(filterType) - uint32_t(shortDictionary);
    return int32_t(group * 2048u - uint32_t(wrtFlags));
}

void orderForStorage(std::vector<KeyedName>& names) {
    std::stable_sort(names.begin(), names.end(), [](const KeyedName& a, const KeyedName& b) { return a.key < b.key; });
}

std::vector<PlannedFile> planStorage(const std::vector<std::string>& names,
                                     const std::function<bool(const std::string&)>& list, bool inflateStreams) {
    // The dictionaries found for this list; the choices carry what coding
    // needs of them.
    const std::unique_ptr<WrtExamination> text(new WrtExamination());
    int32_t previousShort = -1;
    std::vector<ExaminedName> files = examineInInputOrder(names, *text, previousShort, inflateStreams);
    std::stable_sort(files.begin(), files.end(),
                     [](const ExaminedName& a, const ExaminedName& b) { return a.key < b.key; });

    // Coding starts with the charset tables every sample was read with.
    const bool foldsMayChange = dictionariesHaveCharsetLetters(*text);
    SampleFold fold = {};
    for (const ExaminedName& file : files) {
        if (file.examination.examined) {
            fold = file.examination.fold;
            break;
        }
    }

    std::vector<PlannedFile> planned;
    planned.reserve(files.size());
    for (ExaminedName& file : files) {
        if (!list(file.name)) continue;
        FilterChoice choice;
        choice.filterType = file.examination.filterType;
        if (file.examination.examined) {
            SampleEvidence& evidence = file.examination.evidence;
            if (foldsMayChange && !(file.examination.fold == fold))
                reexamineFile(file.name.c_str(), *text, fold, evidence);
            choice = decideText(*text, evidence, previousShort);
            choice.filterType = textFilterType(choice);
            previousShort = choice.shortDictionary;
            if (foldsMayChange) fold = foldAfterCoding(choice);
        }
        planned.push_back({std::move(file.name), std::move(choice)});
    }
    return planned;
}

}  // namespace zerva
