// Build-time generator: turns asset files into constant byte arrays.
//
// usage: embed_assets OUT.h OUT.cpp NAME=FILE...
//
// OUT.h gets a constexpr length per asset; OUT.cpp the bytes themselves, in
// order, with nothing added (no terminator, no line-ending conversion).
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

static int read_file(const char *path, std::vector<unsigned char> *bytes)
{
    std::FILE *file = std::fopen(path, "rb");
    if (file == nullptr) {
        std::perror(path);
        return 1;
    }
    unsigned char chunk[65536];
    std::size_t got;
    while ((got = std::fread(chunk, 1, sizeof chunk, file)) > 0)
        bytes->insert(bytes->end(), chunk, chunk + got);
    int failed = std::ferror(file);
    std::fclose(file);
    if (failed) {
        std::fprintf(stderr, "%s: read error\n", path);
        return 1;
    }
    return 0;
}

static void write_array(std::FILE *out, const std::string &name,
                        const std::vector<unsigned char> &bytes)
{
    // An empty initializer list is not valid C++, so an empty asset still
    // gets one byte of storage; its length constant stays 0.
    std::fprintf(out, "extern const unsigned char %s[] = {", name.c_str());
    if (bytes.empty())
        std::fputs("0", out);
    for (std::size_t i = 0; i < bytes.size(); i++)
        std::fprintf(out, "%s%u,", i % 32 == 0 ? "\n" : "", bytes[i]);
    std::fputs("\n};\n", out);
}

int main(int argc, char **argv)
{
    if (argc < 4) {
        std::fputs("usage: embed_assets OUT.h OUT.cpp NAME=FILE...\n", stderr);
        return 2;
    }
    std::string header = "// Generated at build time from the asset files.\n"
                         "#pragma once\n#include <cstddef>\n";
    std::FILE *source = std::fopen(argv[2], "wb");
    if (source == nullptr) {
        std::perror(argv[2]);
        return 1;
    }
    std::fputs("// Generated at build time from the asset files.\n", source);
    std::fprintf(source, "#include \"%s\"\n", "embedded_assets.h");
    for (int i = 3; i < argc; i++) {
        const char *eq = std::strchr(argv[i], '=');
        if (eq == nullptr || eq == argv[i]) {
            std::fprintf(stderr, "bad asset argument %s\n", argv[i]);
            return 2;
        }
        std::string name(argv[i], static_cast<std::size_t>(eq - argv[i]));
        std::vector<unsigned char> bytes;
        if (read_file(eq + 1, &bytes) != 0)
            return 1;
        header += "inline constexpr std::size_t " + name + "_LEN = " +
                  std::to_string(bytes.size()) + ";\n" +
                  "extern const unsigned char " + name + "[];\n";
        write_array(source, name, bytes);
    }
    if (std::fclose(source) != 0) {
        std::perror(argv[2]);
        return 1;
    }
    std::FILE *out = std::fopen(argv[1], "wb");
    if (out == nullptr || std::fputs(header.c_str(), out) < 0 ||
        std::fclose(out) != 0) {
        std::perror(argv[1]);
        return 1;
    }
    return 0;
}
