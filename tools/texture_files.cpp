// Draws the texture of every skin in the catalogue, for the contact sheet
// and for comparing builds.
//
//   texture_files DIR        writes DIR/NAME.png for each skin name
//   texture_files --digest   prints "NAME DIGEST" per skin, then "all DIGEST"
//
// The digest is FNV-1a (64-bit) of the image's bytes; the last line digests
// all images in catalogue order. Exit status 0, or 1 on a failure.
#include <cstdio>
#include <cstring>

#include "content/catalogues.h"
#include "skins/texture.h"

// Room for one band of an image.
static unsigned char band_buffer[TEXTURE_BAND_MAX_BYTES];

// Carries a 64-bit FNV-1a digest over more bytes.
static unsigned long long fnv64(unsigned long long h, const unsigned char *bytes, std::size_t n)
{
    for (std::size_t i = 0; i < n; i++)
        h = (h ^ bytes[i]) * 1099511628211ull;
    return h;
}

// Draws one texture into file (or only digests it when file is null);
// gives 0, or 1 when a write fails or the length is not the promised one.
static int draw_one(const char *name, std::FILE *file, unsigned long long *digest,
                    unsigned long long *all)
{
    texture_drawing drawing;
    if (!texture_begin(name, &drawing)) {
        std::fprintf(stderr, "texture_files: no texture for %s\n", name);
        return 1;
    }
    std::size_t total = 0, n;
    *digest = 1469598103934665603ull;
    while ((n = texture_draw(&drawing, band_buffer, sizeof band_buffer)) > 0) {
        *digest = fnv64(*digest, band_buffer, n);
        *all = fnv64(*all, band_buffer, n);
        if (file != nullptr && std::fwrite(band_buffer, 1, n, file) != n)
            return 1;
        total += n;
    }
    if (total != texture_image_length()) {
        std::fprintf(stderr, "texture_files: %s gave %zu bytes\n", name, total);
        return 1;
    }
    return 0;
}

// Opens DIR/NAME.png for writing; gives the file or null.
static std::FILE *open_image(const char *dir, const char *name)
{
    char path[4096];
    int length = std::snprintf(path, sizeof path, "%s/%s.png", dir, name);
    if (length < 0 || std::size_t(length) >= sizeof path)
        return nullptr;
    return std::fopen(path, "wb");
}

int main(int argc, char **argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: texture_files DIR | --digest\n");
        return 1;
    }
    bool digest_only = std::strcmp(argv[1], "--digest") == 0;
    unsigned long long all = 1469598103934665603ull;
    char name[64];
    const char *p = SKIN_NAMES;
    while (*p) {
        std::size_t length = std::strcspn(p, " ");
        std::snprintf(name, sizeof name, "%.*s", int(length), p);
        p += length + 1;
        std::FILE *file = digest_only ? nullptr : open_image(argv[1], name);
        if (!digest_only && file == nullptr) {
            std::fprintf(stderr, "texture_files: cannot write %s/%s.png\n", argv[1], name);
            return 1;
        }
        unsigned long long digest = 0;
        int failed = draw_one(name, file, &digest, &all);
        if (file != nullptr && std::fclose(file) != 0)
            failed = 1;
        if (failed)
            return 1;
        if (digest_only)
            std::printf("%s %016llx\n", name, digest);
    }
    if (digest_only)
        std::printf("all %016llx\n", all);
    return 0;
}
