// ASCII letter case, the only letter case the program knows outside the
// dictionaries' charset lines: names of files and words fold and compare on
// A-Z and a-z alone, whatever the locale.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace zerva {

constexpr bool isAsciiUpper(int c) { return c >= 'A' && c <= 'Z'; }
constexpr bool isAsciiLower(int c) { return c >= 'a' && c <= 'z'; }
constexpr bool isAsciiLetter(int c) { return isAsciiUpper(c) || isAsciiLower(c); }

// The small letter of an ASCII capital, the capital of an ASCII small
// letter; every other value as it is.
constexpr int asciiLower(int c) { return isAsciiUpper(c) ? c + ('a' - 'A') : c; }
constexpr int asciiUpper(int c) { return isAsciiLower(c) ? c - ('a' - 'A') : c; }

inline std::string asciiLowerText(std::string text) {
    for (char& c : text) c = static_cast<char>(asciiLower(static_cast<unsigned char>(c)));
    return text;
}

// Same length and same bytes, ASCII capitals taken as small letters.
inline bool equalIgnoringAsciiCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (asciiLower(static_cast<unsigned char>(a[i])) != asciiLower(static_cast<unsigned char>(b[i]))) return false;
    }
    return true;
}

}  // namespace zerva
