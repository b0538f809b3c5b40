// Computing sortKey from what the filter selection leaves behind, and the
// stable sort that turns input order into storage order.
#include "driver/file_order.h"

#include <algorithm>

#include "driver/filter_selection.h"
#include "framework/run_state.h"
#include "wrt/wrt_state.h"

namespace zerva {

int32_t sortKey(int32_t mainDictionary, int32_t shortDictionary, int32_t filterType, int32_t wrtFlags) {
    const uint32_t group =
        524271u - 16u * uint32_t(mainDictionary) - 128u * uint32_t(filterType) - uint32_t(shortDictionary);
    return int32_t(group * 2048u - uint32_t(wrtFlags));
}

void orderForStorage(std::vector<KeyedName>& names) {
    std::stable_sort(names.begin(), names.end(), [](const KeyedName& a, const KeyedName& b) { return a.key < b.key; });
}

std::vector<std::string> storageOrder(const std::vector<std::string>& names) {
    std::vector<KeyedName> keyed;
    keyed.reserve(names.size());
    for (const std::string& name : names) {
        // Without a coder selectFilter only decides (and examines); files it
        // does not examine keep the choices of the last examined file.
        selectFilter(name.c_str(), nullptr);
        keyed.push_back(
            {sortKey(wrt.mainDictionaryChoice, wrt.shortDictionaryChoice, run.filterType, wrt.wrtFlags), name});
    }
    orderForStorage(keyed);
    std::vector<std::string> ordered;
    ordered.reserve(keyed.size());
    for (KeyedName& entry : keyed) ordered.push_back(std::move(entry.name));
    return ordered;
}

}  // namespace zerva
