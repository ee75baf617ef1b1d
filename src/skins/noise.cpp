// Integer noise: value noise and its octaves, cellular distances.
#include "skins/noise.h"

namespace {

constexpr int W = TEXTURE_WIDTH;  // a noise row is one texture row

// The square root of every distance squared below 65,536, times 16.
struct root_table {
    std::uint16_t value[65536];
};

// Builds the square-root table by counting up, so no floating point.
constexpr root_table make_root_table()
{
    root_table table{};
    std::uint32_t root = 0;
    for (std::uint32_t i = 0; i < 65536; i++) {
        while ((root + 1) * (root + 1) <= i * 256)
            root++;
        table.value[i] = std::uint16_t(root);
    }
    return table;
}
// Square roots in 1/16 pixel of squared distances.
constexpr root_table ROOTS = make_root_table();

}  // namespace

// The part of a lattice hash that depends on the row and the seed only.
static inline std::uint32_t row_hash(int y, std::uint32_t seed)
{
    return noise_mix(std::uint32_t(y) * 0x85EBCA77u ^ seed);
}

// The lattice columns first, then the pixels between them.
void noise_add(int *acc, int y, int cell_x, int cell_y, int amp, std::uint32_t seed)
{
    int cy = y / cell_y;
    int sy = noise_smooth((y % cell_y) * 256 / cell_y);
    std::uint32_t upper = row_hash(cy, seed), lower = row_hash(cy + 1, seed);
    // First the lattice columns of the row (0..65280 each), in one loop the
    // compiler can run on several columns at once.
    int columns = (W - 1) / cell_x + 2;
    int value[W + 2];
    for (int c = 0; c < columns; c++) {
        std::uint32_t h = std::uint32_t(c) * 0x9E3779B1u;
        int a = int(noise_mix(h ^ upper) & 255), b = int(noise_mix(h ^ lower) & 255);
        value[c] = a * 256 + (b - a) * sy;
    }
    if (cell_x == 1) {
        for (int x = 0; x < W; x++)
            acc[x] += ((value[x] - 32640) * amp) >> 15;
        return;
    }
    if (cell_x == 2) {
        for (int c = 0; c < W / 2; c++) {
            acc[2 * c] += ((value[c] - 32640) * amp) >> 15;
            acc[2 * c + 1] += (((value[c] + value[c + 1]) / 2 - 32640) * amp) >> 15;
        }
        return;
    }
    // The position inside a cell in 1/65536 of 256, stepped without division.
    int step = (256 << 16) / cell_x;
    for (int x = 0, c = 0; x < W; c++) {
        int end = x + cell_x < W ? x + cell_x : W;
        int left = value[c], slope = (value[c + 1] - left) >> 4;
        for (int inside = 0; x < end; x++, inside += step) {
            int v = left + ((slope * noise_smooth(inside >> 16)) >> 4);
            acc[x] += ((v - 32640) * amp) >> 15;
        }
    }
}

int noise_at_left(int y, int cell_y, int amp, std::uint32_t seed)
{
    int cy = y / cell_y;
    int sy = noise_smooth((y % cell_y) * 256 / cell_y);
    int a = int(noise_mix(row_hash(cy, seed)) & 255);
    int b = int(noise_mix(row_hash(cy + 1, seed)) & 255);
    return ((a * 256 + (b - a) * sy - 32640) * amp) >> 15;
}

void noise_add_fractal(int *acc, int y, int cell, int octaves, int amp, std::uint32_t seed)
{
    for (int i = 0; i < octaves && cell >= 1; i++) {
        noise_add(acc, y, cell, cell, amp, seed + std::uint32_t(i) * 7919u);
        cell /= 2;
        amp /= 2;
    }
}

// The most lattice columns a cell row reaches, at the smallest cell (4 px).
constexpr int CELL_COLUMNS_MAX = W / 4 + 3;

void noise_fill_cells(noise_cells *cells, int y, int cell, std::uint32_t seed)
{
    if (cell < 4)
        cell = 4;
    int cy = y / cell;
    int columns = W / cell + 3;
    int px[3][CELL_COLUMNS_MAX], py[3][CELL_COLUMNS_MAX];
    std::uint32_t ids[3][CELL_COLUMNS_MAX];
    for (int r = 0; r < 3; r++)
        for (int c = 0; c < columns; c++) {
            std::uint32_t h = noise_hash2(c - 1, cy + r - 1, seed);
            ids[r][c] = h;
            px[r][c] = (c - 1) * cell + int((h & 255) * unsigned(cell) >> 8);
            py[r][c] = (cy + r - 1) * cell + int((h >> 8 & 255) * unsigned(cell) >> 8);
        }
    // The distances are found at every other pixel (half the work) and
    // the pixels between take the mean of their neighbours: a cell border
    // moves by at most one pixel. Span by span of one cell's width, the
    // nine neighbouring points are held in registers and each pixel keeps
    // its nearest two without branches.
    constexpr int HALF = W / 2 + 1;
    int best[HALF], next[HALF];
    std::uint32_t best_id[HALF];
    for (int first = 0, cx = 0; first < W + 1; first += cell, cx++) {
        int end = first + cell < W + 1 ? first + cell : W + 1;
        int point_x[9], rise[9];
        std::uint32_t id[9];
        for (int r = 0, j = 0; r < 3; r++)
            for (int c = cx; c < cx + 3; c++, j++) {
                int dy = py[r][c] - y;
                point_x[j] = px[r][c];
                rise[j] = dy * dy;
                id[j] = ids[r][c];
            }
        for (int i = (first + 1) / 2; i < (end + 1) / 2; i++) {
            int nearest = 1 << 30, second = 1 << 30;
            std::uint32_t nearest_id = 0;
            for (int j = 0; j < 9; j++) {
                int dx = point_x[j] - 2 * i;
                int d = dx * dx + rise[j];
                int larger = d > nearest ? d : nearest;
                second = larger < second ? larger : second;
                nearest_id = d < nearest ? id[j] : nearest_id;
                nearest = d < nearest ? d : nearest;
            }
            best[i] = nearest;
            next[i] = second;
            best_id[i] = nearest_id;
        }
    }
    int near[HALF], edge[HALF];
    for (int i = 0; i < HALF; i++) {
        near[i] = ROOTS.value[best[i] < 65535 ? best[i] : 65535];
        edge[i] = ROOTS.value[next[i] < 65535 ? next[i] : 65535] - near[i];
    }
    for (int x = 0; x < W; x++) {
        int i = x >> 1, j = (x + 1) >> 1;
        cells->near[x] = (near[i] + near[j]) >> 1;
        cells->edge[x] = (edge[i] + edge[j]) >> 1;
        cells->id[x] = best_id[i];
    }
}

