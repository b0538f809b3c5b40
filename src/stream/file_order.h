// The storage order of a new archive's files and the choice each is coded
// with: files whose transforms and dictionaries are alike come together, so
// that the predictor sees similar data in one stretch.  The order is fixed
// by sortKey, then input order.  Each file is examined once, here.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "wrt/filter_choice.h"

namespace zerva {

// (524271 - 16*A - 128*T - B) * 2048 - F in signed 32-bit arithmetic, with
// A and B the main and short dictionary choice, T the FilterType and F the
// wrtFlags of the file (a file that is not examined for text takes A, B and
// F of the last one that was, in input order; 0 before the first).
int32_t sortKey(int32_t mainDictionary, int32_t shortDictionary, int32_t filterType, int32_t wrtFlags);

struct KeyedName {
    int32_t key;
    std::string name;
};

// Sorts ascending by key; names with equal keys keep their input order.
void orderForStorage(std::vector<KeyedName>& names);

// A file of a new archive and the choice it is coded with.
struct PlannedFile {
    std::string name;
    FilterChoice choice;
};

// Examines each name once (in the order given), puts the names in storage
// order and offers each to `list` in that order (which writes its header
// line, say, and returns false for a name it leaves out).  Returns the
// listed files in storage order with their choices.  The dictionaries are
// found for each call (dictionary_names.h) and kept only while it runs;
// each choice names the dictionary files it is coded with.
//
// The choices are those of coding the listed files one after another in
// that order: the text examination favours the short dictionary of the
// text examined before, and reads a sample's capitals through the charset
// tables that coding the text before left behind (a difference only with
// dictionary files that have charset letters, for which such a sample is
// read again).  To code a list of files, hand each file's choice to
// makeCompressingFilter (filter_selection.h) and call compressFile.
// `inflateStreams`: files with deflate streams may get FilterType 5
// (examineFile); without it the choices are those of the older format.
std::vector<PlannedFile> planStorage(const std::vector<std::string>& names,
                                     const std::function<bool(const std::string&)>& list, bool inflateStreams = false);

}  // namespace zerva
