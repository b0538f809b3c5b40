// The names of dictionary files, the one place they are spelled: a main
// dictionary is "temp_VRKT_dict" + tag + ".dic", a short one
// "temp_VRKT_dict_sh" + tag + ".dic", where the tag is what a text stream's
// header carries; the built-in dictionary has the main tag "1".  Files are
// found beside the program and matched without regard to ASCII case.
#pragma once

#include <cstdint>
#include <string>

#include "platform/platform.h"

namespace zerva {

constexpr char mainDictionaryPrefix[] = "temp_VRKT_dict";
constexpr char shortDictionaryPrefix[] = "temp_VRKT_dict_sh";
constexpr char dictionarySuffix[] = ".dic";
constexpr char builtinDictionaryTag[] = "1";
constexpr int32_t mainPrefixLength = int32_t(sizeof mainDictionaryPrefix) - 1;
constexpr int32_t shortPrefixLength = int32_t(sizeof shortDictionaryPrefix) - 1;
constexpr int32_t dictionarySuffixLength = int32_t(sizeof dictionarySuffix) - 1;

inline std::string mainDictionaryFileName(const std::string& tag) {
    return mainDictionaryPrefix + tag + dictionarySuffix;
}
inline std::string shortDictionaryFileName(const std::string& tag) {
    return shortDictionaryPrefix + tag + dictionarySuffix;
}
inline std::string builtinDictionaryName() { return mainDictionaryFileName(builtinDictionaryTag); }

// The wildcard that every main and short dictionary name matches.
inline std::string dictionaryFilePattern() { return std::string(mainDictionaryPrefix) + "*" + dictionarySuffix; }

// Where the dictionary files are looked for: the program's own directory
// followed by "./", or "./" alone when that directory is unknown.
inline std::string dictionaryDirectory() { return programDirectory() + "./"; }
inline std::string dictionaryPath(const std::string& fileName) { return dictionaryDirectory() + fileName; }

}  // namespace zerva
