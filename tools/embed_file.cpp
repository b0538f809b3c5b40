// Build-time tool: turns a data file into a C++ source that defines it as a
// byte array, so that the program carries the file and never reads it at run
// time.  Usage: zerva_embed INPUT OUTPUT.cpp SYMBOL
#include <cstdio>
#include <vector>

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s input output.cpp symbol\n", argv[0]);
        return 1;
    }
    std::FILE* in = std::fopen(argv[1], "rb");
    if (!in) {
        std::perror(argv[1]);
        return 1;
    }
    std::vector<unsigned char> bytes;
    int c;
    while ((c = std::getc(in)) != EOF) bytes.push_back(static_cast<unsigned char>(c));
    std::fclose(in);

    std::FILE* out = std::fopen(argv[2], "wb");
    if (!out) {
        std::perror(argv[2]);
        return 1;
    }
    std::fprintf(out, "// Generated from %s; do not edit.\n#include <cstddef>\n", argv[1]);
    std::fprintf(out, "namespace zerva {\nextern const unsigned char %s[];\nextern const std::size_t %sSize;\n",
                 argv[3], argv[3]);
    std::fprintf(out, "const std::size_t %sSize = %zu;\n", argv[3], bytes.size());
    std::fprintf(out, "const unsigned char %s[%zu] = {\n", argv[3], bytes.size() + 1);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        std::fprintf(out, "%u,", bytes[i]);
        if (i % 24 == 23) std::fputc('\n', out);
    }
    std::fprintf(out, "0};\n}  // namespace zerva\n");
    if (std::fclose(out) != 0) {
        std::perror(argv[2]);
        return 1;
    }
    return 0;
}
