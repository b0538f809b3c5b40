// Files that hold deflate streams, made in the tests: gzip members (with
// and without extra fields, names and comments), zlib streams, ZIP entries,
// a PNG image and a PDF-like file of FlateDecode streams.  The streams come
// from the program's own encoder with given parameters (equal to zlib's, or
// to GNU gzip's in its flavour),
// or from the system's zlib where a stream no parameters make is wanted.
#pragma once

#include <zlib.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "deflate/deflate_encoder.h"
#include "deflate/deflate_parameters.h"

namespace zerva::containers {

using Bytes = std::vector<uint8_t>;

inline Bytes textBytes(const std::string& text) { return Bytes(text.begin(), text.end()); }

inline void append(Bytes& to, const Bytes& from) { to.insert(to.end(), from.begin(), from.end()); }

inline void appendLittle32(Bytes& to, uint32_t v) {
    for (int shift = 0; shift < 32; shift += 8) to.push_back(uint8_t(v >> shift));
}
inline void appendLittle16(Bytes& to, uint32_t v) {
    to.push_back(uint8_t(v));
    to.push_back(uint8_t(v >> 8));
}
inline void appendBig32(Bytes& to, uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) to.push_back(uint8_t(v >> shift));
}

// Text of numbered lines and words, `size` bytes, varied by `seed`.
inline Bytes sampleText(size_t size, uint32_t seed) {
    static const char* const words[] = {"manual", "page", "of", "the", "program", "option", "file", "archive",
                                        "stream", "bytes", "and", "is", "a", "to", "with", "changelog"};
    std::string text;
    uint32_t state = seed * 2654435761u + 1;
    while (text.size() < size) {
        state = state * 1103515245u + 12345u;
        text += words[(state >> 16) % 16];
        text += (state >> 8) % 11 == 0 ? ".\n" : " ";
        if ((state >> 4) % 37 == 0) text += std::to_string(state % 1000) + "\n";
    }
    text.resize(size);
    return textBytes(text);
}

// Raw deflate by the program's encoder.
inline Bytes rawDeflate(const Bytes& data, const DeflateParameters& p) {
    DeflateEncoder encoder;
    Bytes out;
    deflateRaw(encoder, data.data(), data.size(), p, out);
    return out;
}

// Raw deflate by the system's zlib in chunks of `chunk` bytes, each ended
// with `flush` (Z_SYNC_FLUSH, Z_FULL_FLUSH): blocks no one-call encoder
// ends where these end.  Level 0 gives stored blocks.
inline Bytes zlibRawDeflate(const Bytes& data, int level, int flush = Z_NO_FLUSH, size_t chunk = 0) {
    z_stream z;
    std::memset(&z, 0, sizeof z);
    if (deflateInit2(&z, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) return {};
    Bytes out(deflateBound(&z, uLong(data.size())) + 1024 + data.size() / 8);
    z.next_out = out.data();
    z.avail_out = uInt(out.size());
    size_t at = 0;
    while (chunk != 0 && data.size() - at > chunk) {
        z.next_in = const_cast<Bytef*>(data.data() + at);
        z.avail_in = uInt(chunk);
        deflate(&z, flush);
        at += chunk;
    }
    z.next_in = const_cast<Bytef*>(data.data() + at);
    z.avail_in = uInt(data.size() - at);
    deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

inline uint32_t crcOf(const Bytes& data) { return uint32_t(crc32(0, data.data(), uInt(data.size()))); }
inline uint32_t adlerOf(const Bytes& data) { return uint32_t(adler32(1, data.data(), uInt(data.size()))); }

// What a gzip header carries besides the method: extra field, name, comment.
struct GzipFields {
    Bytes extra;
    std::string name;
    std::string comment;
};

// A gzip member around an already deflated `stream` of `data`.
inline Bytes gzipAround(const Bytes& data, const Bytes& stream, const GzipFields& fields = {}) {
    uint8_t flags = 0;
    if (!fields.extra.empty()) flags |= 4;
    if (!fields.name.empty()) flags |= 8;
    if (!fields.comment.empty()) flags |= 16;
    Bytes out = {0x1F, 0x8B, 8, flags, 0, 0, 0, 0, 0, 3};
    if (!fields.extra.empty()) {
        appendLittle16(out, uint32_t(fields.extra.size()));
        append(out, fields.extra);
    }
    if (!fields.name.empty()) {
        append(out, textBytes(fields.name));
        out.push_back(0);
    }
    if (!fields.comment.empty()) {
        append(out, textBytes(fields.comment));
        out.push_back(0);
    }
    append(out, stream);
    appendLittle32(out, crcOf(data));
    appendLittle32(out, uint32_t(data.size()));
    return out;
}

inline Bytes gzipOf(const Bytes& data, const DeflateParameters& p = {}) { return gzipAround(data, rawDeflate(data, p)); }

// A zlib stream (header 78 xx, Adler-32 after the raw stream).
inline Bytes zlibAround(const Bytes& data, const Bytes& stream, bool presetDictionary = false) {
    uint32_t header = 0x7800 | (presetDictionary ? 0x20 : 0) | 0x80;
    header += 31 - header % 31;
    Bytes out = {uint8_t(header >> 8), uint8_t(header)};
    if (presetDictionary) appendBig32(out, 0x12345678u);
    append(out, stream);
    appendBig32(out, adlerOf(data));
    return out;
}

inline Bytes zlibOf(const Bytes& data, const DeflateParameters& p = {}) { return zlibAround(data, rawDeflate(data, p)); }

// A ZIP archive of method-8 entries (local headers, central directory).
inline Bytes zipOf(const std::vector<std::pair<std::string, Bytes>>& entries, const DeflateParameters& p = {}) {
    Bytes out, central;
    for (const auto& [name, data] : entries) {
        const Bytes stream = rawDeflate(data, p);
        const uint32_t at = uint32_t(out.size());
        const auto header = [&](Bytes& to, uint32_t signature, bool isCentral) {
            appendLittle32(to, signature);
            if (isCentral) appendLittle16(to, 20);
            appendLittle16(to, 20);
            appendLittle16(to, 0);
            appendLittle16(to, 8);
            appendLittle32(to, 0);
            appendLittle32(to, crcOf(data));
            appendLittle32(to, uint32_t(stream.size()));
            appendLittle32(to, uint32_t(data.size()));
            appendLittle16(to, uint32_t(name.size()));
            appendLittle16(to, 0);
            if (isCentral) {
                for (int i = 0; i < 3; ++i) appendLittle16(to, 0);
                appendLittle32(to, 0);
                appendLittle32(to, at);
            }
            append(to, textBytes(name));
        };
        header(out, 0x04034B50u, false);
        append(out, stream);
        header(central, 0x02014B50u, true);
    }
    const uint32_t centralAt = uint32_t(out.size());
    append(out, central);
    appendLittle32(out, 0x06054B50u);
    appendLittle32(out, 0);
    appendLittle16(out, uint32_t(entries.size()));
    appendLittle16(out, uint32_t(entries.size()));
    appendLittle32(out, uint32_t(central.size()));
    appendLittle32(out, centralAt);
    appendLittle16(out, 0);
    return out;
}

inline void appendPngChunk(Bytes& to, const char* type, const Bytes& data) {
    appendBig32(to, uint32_t(data.size()));
    Bytes typed = textBytes(type);
    append(typed, data);
    append(to, typed);
    appendBig32(to, crcOf(typed));
}

// A grey PNG image of width x height with a gradient and a pattern.
inline Bytes pngOf(uint32_t width, uint32_t height) {
    Bytes out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    Bytes header;
    appendBig32(header, width);
    appendBig32(header, height);
    append(header, {8, 0, 0, 0, 0});
    appendPngChunk(out, "IHDR", header);
    Bytes rows;
    for (uint32_t y = 0; y < height; ++y) {
        rows.push_back(1);  // filter Sub
        for (uint32_t x = 0; x < width; ++x) rows.push_back(uint8_t((x * y) % 7 == 0 ? 5 : 1));
    }
    appendPngChunk(out, "IDAT", zlibOf(rows, DeflateParameters{}));
    appendPngChunk(out, "IEND", {});
    return out;
}

// A PDF-like file: objects whose streams are zlib streams of text.
inline Bytes pdfOf(int streams) {
    Bytes out = textBytes("%PDF-1.4\n");
    for (int i = 0; i < streams; ++i) {
        const Bytes content = sampleText(3000 + size_t(i) * 1500, uint32_t(i + 7));
        const Bytes stream = zlibOf(content, DeflateParameters{i % 2 ? 9 : 6, 15, 8, DeflateStrategy::Default});
        append(out, textBytes(std::to_string(i + 1) + " 0 obj\n<< /Length " + std::to_string(stream.size()) +
                              " /Filter /FlateDecode >>\nstream\r\n"));
        append(out, stream);
        append(out, textBytes("\r\nendstream\nendobj\n"));
    }
    append(out, textBytes("trailer\n<< /Root 1 0 R >>\n%%EOF\n"));
    return out;
}

}  // namespace zerva::containers
