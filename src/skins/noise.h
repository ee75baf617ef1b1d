// Integer noise and shades: value noise, cellular distances and the
// colours being worked on, one row of a texture at a time.
//
// Every value comes from integer arithmetic only (hashes, fixed-point value
// and cellular noise, tables made at compile time), so a name gives the
// same bytes with every compiler and C runtime. The per-pixel helpers are
// inline here, since the drawers call them for every pixel.
#pragma once

#include <cstdint>

#include "skins/texture_size.h"

// A well-mixed 32-bit value from one input.
inline std::uint32_t noise_mix(std::uint32_t h)
{
    h ^= h >> 16;
    h *= 0x7feb352du;
    h ^= h >> 15;
    h *= 0x846ca68bu;
    h ^= h >> 16;
    return h;
}

// A hash of a lattice point and a seed.
inline std::uint32_t noise_hash2(int x, int y, std::uint32_t seed)
{
    return noise_mix(std::uint32_t(x) * 0x9E3779B1u ^ (std::uint32_t(y) * 0x85EBCA77u + seed));
}

// The smoothstep curve 3t^2 - 2t^3 for t in 0..256, giving 0..256.
inline int noise_smooth(int t)
{
    return (t * t * (768 - 2 * t)) >> 16;
}

// A sine-like wave of a phase in 1/1024 of its period, from -256 to 256
// (two parabolas).
inline int noise_wave(int phase)
{
    int p = phase & 1023;
    int half = p & 511;
    int v = (half * (512 - half)) >> 8;  // 0..256
    return p < 512 ? v : -v;
}

// A divisor fixed for a row: division by multiplying with its reciprocal,
// exact for n from 0 to 2^31 and d from 1 to 2^11.
struct noise_divisor {
    int d;
    std::uint64_t reciprocal;
};

// The divisor d (from 1 to 2^11).
inline noise_divisor noise_divisor_of(int d)
{
    return {d, ((std::uint64_t(1) << 42) + std::uint64_t(d) - 1) / std::uint64_t(d)};
}

// n / d for n from 0 to 2^31.
inline int noise_quotient(int n, noise_divisor d)
{
    return int(std::uint64_t(n) * d.reciprocal >> 42);
}

// Per-pixel grain from -amp to amp.
inline int noise_grain(int x, int y, std::uint32_t seed, int amp)
{
    return int((noise_hash2(x, y, seed) & 0xFFFF) * unsigned(2 * amp + 1) >> 16) - amp;
}

// Distances of one pixel of a row to the nearest cell points.
struct noise_cells {
    int near[TEXTURE_WIDTH];            // to the nearest point, in 1/16 pixel
    int edge[TEXTURE_WIDTH];            // second nearest less nearest: small at a border
    std::uint32_t id[TEXTURE_WIDTH];    // the hash of the nearest point's cell
};

// A colour being worked on, channels unbounded until written.
struct shade {
    int r, g, b;
};

// The colour c of a look, as a shade.
inline shade shade_from(const std::uint8_t *c)
{
    return {c[0], c[1], c[2]};
}

// a mixed towards b by t of 256.
inline shade shade_blend(shade a, shade b, int t)
{
    return {a.r + (b.r - a.r) * t / 256, a.g + (b.g - a.g) * t / 256, a.b + (b.b - a.b) * t / 256};
}

// s brightened by percent (100 keeps it) and lifted by add.
inline shade shade_lit(shade s, int percent, int add)
{
    return {s.r * percent / 100 + add, s.g * percent / 100 + add, s.b * percent / 100 + add};
}

// Writes pixel x of a row: the shade with the look's tone, clamped.
inline void shade_put(unsigned char *row, int x, shade s, int tone)
{
    int v[3] = {s.r + tone, s.g + tone, s.b + tone};
    for (int i = 0; i < 3; i++)
        row[3 * x + i] = std::uint8_t(v[i] < 0 ? 0 : v[i] > 255 ? 255 : v[i]);
}

// Adds to acc (one value per pixel of row y) smooth value noise with lattice
// cells of cell_x by cell_y pixels, from -amp to about +amp.
void noise_add(int *acc, int y, int cell_x, int cell_y, int amp, std::uint32_t seed);
// Value noise at the left edge of row y, as noise_add gives it there.
int noise_at_left(int y, int cell_y, int amp, std::uint32_t seed);
// Adds octaves of value noise, each half the cell and amplitude of the last.
void noise_add_fractal(int *acc, int y, int cell, int octaves, int amp, std::uint32_t seed);
// Fills cells with cellular (Worley) distances for row y: one jittered
// point per square cell of cell pixels (at least 4).
void noise_fill_cells(noise_cells *cells, int y, int cell, std::uint32_t seed);
