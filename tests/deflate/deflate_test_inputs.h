// Inputs for the deflate tests, made from fixed seeds so that every machine
// sees the same bytes: text, binary, runs, random bytes, long matches far
// apart, and sizes that reach the window slide and the symbol-buffer limit.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

namespace zerva::deflate_test {

struct NamedInput {
    std::string name;
    std::vector<uint8_t> bytes;
};

// Failures name an input rather than dump its bytes.
inline void PrintTo(const NamedInput& input, std::ostream* out) {
    *out << input.name << " (" << input.bytes.size() << " bytes)";
}

// A small deterministic generator (xorshift64*), for reproducible bytes.
struct TestRandom {
    uint64_t state;
    uint64_t next() {
        state ^= state >> 12;
        state ^= state << 25;
        state ^= state >> 27;
        return state * 0x2545F4914F6CDD1DULL;
    }
    uint32_t below(uint32_t bound) { return static_cast<uint32_t>(next() % bound); }
};

inline std::vector<uint8_t> bytesOf(const std::string& text) { return {text.begin(), text.end()}; }

// Text of words from a small vocabulary with line breaks and numbers.
inline std::vector<uint8_t> makeText(size_t size, uint64_t seed) {
    static const char* const kWords[] = {"the",    "deflate", "stream", "window", "of",    "a",     "match", "length",
                                         "block",  "Huffman", "code",   "and",    "table", "input", "bytes", "zlib",
                                         "output", "tree",    "search", "lazy",   "chain", "hash",  "is",    "in"};
    TestRandom random{seed};
    std::string text;
    while (text.size() < size) {
        text += kWords[random.below(sizeof kWords / sizeof kWords[0])];
        const uint32_t pick = random.below(16);
        if (pick == 0) {
            text += ".\n";
        } else if (pick == 1) {
            text += ' ' + std::to_string(random.below(100000)) + ' ';
        } else {
            text += ' ';
        }
    }
    text.resize(size);
    return bytesOf(text);
}

// Structured binary: records of little-endian counters, small values and
// a few random bytes, like a table in an executable or a database page.
inline std::vector<uint8_t> makeBinary(size_t size, uint64_t seed) {
    TestRandom random{seed};
    std::vector<uint8_t> bytes;
    bytes.reserve(size);
    uint32_t counter = 0x10000;
    while (bytes.size() < size) {
        counter += 4 + random.below(64);
        for (int shift = 0; shift < 32; shift += 8) bytes.push_back(static_cast<uint8_t>(counter >> shift));
        bytes.push_back(static_cast<uint8_t>(random.below(4)));
        bytes.push_back(0);
        bytes.push_back(static_cast<uint8_t>(random.next()));
        bytes.push_back(0xFF);
    }
    bytes.resize(size);
    return bytes;
}

inline std::vector<uint8_t> makeRandom(size_t size, uint64_t seed) {
    TestRandom random{seed};
    std::vector<uint8_t> bytes(size);
    for (uint8_t& byte : bytes) byte = static_cast<uint8_t>(random.next() >> 56);
    return bytes;
}

// Runs of one byte of random lengths, and a pattern repeated.
inline std::vector<uint8_t> makeRepetitive(size_t size, uint64_t seed) {
    TestRandom random{seed};
    std::vector<uint8_t> bytes;
    bytes.reserve(size);
    while (bytes.size() < size) {
        const uint8_t byte = static_cast<uint8_t>("ab\0z"[random.below(4)]);
        const uint32_t run = 1 + random.below(600);
        bytes.insert(bytes.end(), run, byte);
        const char* pattern = "abcabcabd";
        for (uint32_t i = random.below(40); i > 0; --i) bytes.insert(bytes.end(), pattern, pattern + 9);
    }
    bytes.resize(size);
    return bytes;
}

// Random chunks each repeated once much later: matches over distances near
// the window's limit and beyond it.
inline std::vector<uint8_t> makeFarMatches(size_t size, uint64_t seed) {
    TestRandom random{seed};
    std::vector<uint8_t> bytes = makeRandom(size, seed ^ 0x5555);
    for (size_t at = 40000; at + 300 < size; at += 1000 + random.below(3000)) {
        const size_t back = 200 + random.below(40000);
        const size_t length = 3 + random.below(280);
        if (back > at) continue;
        for (size_t i = 0; i < length && at + i < size; ++i) bytes[at + i] = bytes[at + i - back];
    }
    return bytes;
}

// Mixed text and binary, so that blocks of different kinds follow.
inline std::vector<uint8_t> makeMixed(size_t size, uint64_t seed) {
    std::vector<uint8_t> bytes;
    uint64_t part = 0;
    while (bytes.size() < size) {
        std::vector<uint8_t> piece;
        switch (part % 4) {
        case 0: piece = makeText(30000, seed + part); break;
        case 1: piece = makeRandom(5000, seed + part); break;
        case 2: piece = makeBinary(20000, seed + part); break;
        default: piece = makeRepetitive(8000, seed + part); break;
        }
        bytes.insert(bytes.end(), piece.begin(), piece.end());
        ++part;
    }
    bytes.resize(size);
    return bytes;
}

inline std::vector<NamedInput> deflateTestInputs() {
    return {
        {"Empty", {}},
        {"OneByte", {0x41}},
        {"TwoBytes", {0x41, 0x41}},
        {"ShortText", bytesOf("Hello, hello, hello world! The world says hello.\n")},
        {"Text100K", makeText(100000, 1)},
        {"Binary200K", makeBinary(200000, 2)},
        {"Random70K", makeRandom(70000, 3)},
        {"Zeros300K", std::vector<uint8_t>(300000, 0)},
        {"Repetitive250K", makeRepetitive(250000, 4)},
        {"FarMatches400K", makeFarMatches(400000, 5)},
        {"Mixed600K", makeMixed(600000, 6)},
    };
}

// A few megabytes with long matches far apart (kept apart from the table so
// that only the common parameter sets run on it).
inline std::vector<uint8_t> makeLargeInput() {
    std::vector<uint8_t> bytes = makeMixed(3'000'000, 7);
    const std::vector<uint8_t> far = makeFarMatches(500'000, 8);
    bytes.insert(bytes.begin() + 1'000'000, far.begin(), far.end());
    return bytes;
}

}  // namespace zerva::deflate_test
