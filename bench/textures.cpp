// Drawing time and state size of the skin textures.
//
//   bench_textures [ROUNDS]
//
// Draws every catalogue skin's texture ROUNDS times (default 3) through one
// band buffer, as the serving loop does, and prints for each name the best
// time of one whole drawing in milliseconds of this process's CPU time, then
// the slowest and the mean, and the size of a drawing's state.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "catalogues.h"
#include "skin_textures.h"

// The band buffer, as large as the serving loop's.
static unsigned char buffer[65536];

// CPU time of this process in milliseconds.
static double cpu_ms(void)
{
    return double(std::clock()) * 1000.0 / CLOCKS_PER_SEC;
}

// The best CPU time of drawing name whole, over rounds.
static double best_drawing_ms(const char *name, int rounds)
{
    double best = 1e9;
    for (int r = 0; r < rounds; r++) {
        texture_drawing drawing;
        texture_begin(name, &drawing);
        double start = cpu_ms();
        std::size_t total = 0, n;
        while ((n = texture_draw(&drawing, buffer, sizeof buffer)) > 0)
            total += n;
        double spent = cpu_ms() - start;
        if (total != texture_image_length())
            std::exit(1);
        if (spent < best)
            best = spent;
    }
    return best;
}

int main(int argc, char **argv)
{
    int rounds = argc > 1 ? std::atoi(argv[1]) : 3;
    double worst = 0, sum = 0;
    int count = 0;
    char name[64], worst_name[64] = "";
    for (const char *p = SKIN_NAMES; *p;) {
        std::size_t length = std::strcspn(p, " ");
        std::snprintf(name, sizeof name, "%.*s", int(length), p);
        p += length + 1;
        double ms = best_drawing_ms(name, rounds);
        std::printf("%-30s %6.1f ms\n", name, ms);
        sum += ms;
        count++;
        if (ms > worst) {
            worst = ms;
            std::snprintf(worst_name, sizeof worst_name, "%s", name);
        }
    }
    std::printf("slowest %s %.1f ms, mean %.1f ms over %d textures\n", worst_name, worst,
                sum / count, count);
    std::printf("image %zu bytes, band at most %zu bytes, drawing state %zu bytes\n",
                texture_image_length(), TEXTURE_BAND_MAX_BYTES, sizeof(texture_drawing));
    return 0;
}
