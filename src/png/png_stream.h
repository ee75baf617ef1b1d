// A PNG of 8-bit RGB rows in stored (uncompressed) deflate blocks, written a
// band of rows at a time into the caller's buffer. The rows come from a
// callback; the writer knows nothing of what they show.
#pragma once

#include <cstddef>
#include <cstdint>

// The most bytes a stored deflate block holds: a band's rows must fit one.
inline constexpr std::size_t PNG_STORED_BLOCK_MAX = 65535;

// Bytes of one stored row of width pixels: the filter byte and three per pixel.
inline constexpr std::size_t png_row_bytes(int width)
{
    return 1 + 3 * std::size_t(width);
}

// The most bytes one band of band_rows rows takes: chunk frame, zlib header,
// block header, rows, and for the last band the Adler-32 and the end chunk.
inline constexpr std::size_t png_band_max_bytes(int width, int band_rows)
{
    return 12 + 2 + 5 + std::size_t(band_rows) * png_row_bytes(width) + 4 + 12;
}

// Writes the pixels of row y (three bytes, red, green, blue, per pixel).
typedef void (*png_row_source)(const void *context, int y, unsigned char *pixels);

// The shape of an image and where its rows come from.
struct png_image {
    int width;              // pixels a row
    int height;             // rows
    int band_rows;          // rows a band; band_rows * png_row_bytes(width) <= PNG_STORED_BLOCK_MAX
    png_row_source rows;    // draws one row
    const void *context;    // handed to rows
};

// A stream in progress; small and trivially copyable.
struct png_stream {
    std::uint32_t next_unit;  // 0 the signature and header, 1.. the bands, past them done
    std::uint32_t adler;      // running Adler-32 of the rows so far
};

// Bytes of the whole file of image (known before the first byte is written).
std::size_t png_image_length(const png_image *image);
// Starts a stream of image; false when a band does not fit one stored block.
bool png_begin(png_stream *stream, const png_image *image);
// Writes the next whole units of the file (the header first, then bands) into buffer;
// gives how many bytes, 0 once the file is complete or when capacity holds no unit.
std::size_t png_write(png_stream *stream, const png_image *image, unsigned char *buffer,
                      std::size_t capacity);
