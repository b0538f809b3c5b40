// The storage order of a new archive's files: files whose transforms and
// dictionaries are alike come together, so that the predictor sees similar
// data in one stretch.  The order is fixed by sortKey, then input order.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zerva {

// (524271 - 16*A - 128*T - B) * 2048 - F in signed 32-bit arithmetic, with
// A and B the main and short dictionary choice, T the FilterType and F the
// wrtFlags that the examination left.
int32_t sortKey(int32_t mainDictionary, int32_t shortDictionary, int32_t filterType, int32_t wrtFlags);

struct KeyedName {
    int32_t key;
    std::string name;
};

// Sorts ascending by key; names with equal keys keep their input order.
void orderForStorage(std::vector<KeyedName>& names);

// Examines each name (selectFilter without a coder) and returns the names
// in storage order.
std::vector<std::string> storageOrder(const std::vector<std::string>& names);

}  // namespace zerva
