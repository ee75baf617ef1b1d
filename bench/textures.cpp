// Drawing time and state size of the skin textures.
//
//   bench_textures [ROUNDS]
//
// Draws every catalogue skin's texture through one band buffer, as the
// serving loop does, in ROUNDS rounds over all names (default 3), and prints
// for each name the best time of one whole drawing in milliseconds of this
// process's CPU time, then the slowest and the mean, and the size of a
// drawing's state.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "content/catalogues.h"
#include "skins/texture.h"

// The band buffer, as large as the serving loop's.
static unsigned char buffer[65536];

// CPU time of this process in milliseconds.
static double cpu_ms(void)
{
    return double(std::clock()) * 1000.0 / CLOCKS_PER_SEC;
}

// The CPU time of drawing name whole once.
static double drawing_ms(const char *name)
{
    texture_drawing drawing;
    texture_begin(name, &drawing);
    double start = cpu_ms();
    std::size_t total = 0, n;
    while ((n = texture_draw(&drawing, buffer, sizeof buffer)) > 0)
        total += n;
    double spent = cpu_ms() - start;
    if (total != texture_image_length())
        std::exit(1);
    return spent;
}

// The skin names and the best time of each so far.
struct timing {
    char name[64];
    double best_ms;
};
static timing timings[128];

int main(int argc, char **argv)
{
    int rounds = argc > 1 ? std::atoi(argv[1]) : 3;
    int count = 0;
    for (const char *p = SKIN_NAMES; *p && count < 128; count++) {
        std::size_t length = std::strcspn(p, " ");
        std::snprintf(timings[count].name, sizeof timings[count].name, "%.*s", int(length), p);
        timings[count].best_ms = 1e9;
        p += length + 1;
    }
    // Round after round over all names, so that a slow spell of a shared
    // machine meets one round of a name, not all of them.
    for (int r = 0; r < rounds; r++)
        for (int i = 0; i < count; i++) {
            double ms = drawing_ms(timings[i].name);
            if (ms < timings[i].best_ms)
                timings[i].best_ms = ms;
        }
    double worst = 0, sum = 0;
    int worst_index = 0;
    for (int i = 0; i < count; i++) {
        std::printf("%-30s %6.1f ms\n", timings[i].name, timings[i].best_ms);
        sum += timings[i].best_ms;
        if (timings[i].best_ms > worst) {
            worst = timings[i].best_ms;
            worst_index = i;
        }
    }
    std::printf("slowest %s %.1f ms, mean %.1f ms over %d textures\n", timings[worst_index].name,
                worst, sum / count, count);
    std::printf("image %zu bytes, band at most %zu bytes, drawing state %zu bytes\n",
                texture_image_length(), TEXTURE_BAND_MAX_BYTES, sizeof(texture_drawing));
    return 0;
}
