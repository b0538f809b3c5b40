// Times the predictor alone: codes a file through the arithmetic coder at a
// level (no filters, no archive format) and decodes it again, then prints
// sizes, bits per byte and microseconds per byte for both directions.
// Built as build/predictor_speed (not installed).
// usage: predictor_speed FILE [LEVEL]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "models/archive_coder.h"

using namespace zerva;

static double secondsSince(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s FILE [LEVEL]\n", argv[0]);
        return 1;
    }
    const int level = argc > 2 ? std::atoi(argv[2]) : 4;
    std::FILE* in = std::fopen(argv[1], "rb");
    if (!in) {
        std::perror(argv[1]);
        return 1;
    }
    std::vector<unsigned char> data;
    int c;
    while ((c = std::getc(in)) != EOF) data.push_back((unsigned char)c);
    std::fclose(in);

    std::FILE* archive = std::tmpfile();
    auto t0 = std::chrono::steady_clock::now();
    {
        ArithmeticCoder coder(CoderMode::compress, archive, level);
        for (unsigned char b : data) coder.compressByte(b);
        coder.flush();
    }
    const double encodeSeconds = secondsSince(t0);
    const long packed = std::ftell(archive);
    std::rewind(archive);

    t0 = std::chrono::steady_clock::now();
    bool same = true;
    {
        ArithmeticCoder coder(CoderMode::decompress, archive, level);
        for (unsigned char b : data) same &= coder.decompressByte() == b;
    }
    const double decodeSeconds = secondsSince(t0);
    const double bytes = double(data.size());
    std::printf("%s level %d: %zu -> %ld (%.4f bpb), encode %.3f s (%.2f us/byte), decode %.3f s, %s\n", argv[1], level,
                data.size(), packed, 8.0 * double(packed) / bytes, encodeSeconds, 1e6 * encodeSeconds / bytes,
                decodeSeconds, same ? "identical" : "DIFFERENT");
    return same ? 0 : 1;
}
