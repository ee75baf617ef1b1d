// The PNG writer alone, read back by a decoder written here: chunk walking
// with a bit-by-bit CRC-32, inflating stored deflate blocks, an Adler-32
// over the inflated bytes, and the rows compared with what the callback drew.
#include "png/png_stream.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

// CRC-32 of the PNG format (reflected 0xEDB88320), one bit at a time.
std::uint32_t reference_crc32(const unsigned char *bytes, std::size_t count)
{
    std::uint32_t c = 0xFFFFFFFFu;
    for (std::size_t i = 0; i < count; i++) {
        c ^= bytes[i];
        for (int k = 0; k < 8; k++)
            c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1)));
    }
    return ~c;
}

// Adler-32 of zlib, a byte at a time.
std::uint32_t reference_adler32(const std::vector<unsigned char> &bytes)
{
    std::uint32_t a = 1, b = 0;
    for (unsigned char byte : bytes) {
        a = (a + byte) % 65521;
        b = (b + a) % 65521;
    }
    return b << 16 | a;
}

// The checkers themselves against the check values the formats publish.
TEST(PngStream, TheTestsOwnChecksumsGiveTheKnownCheckValues)
{
    const std::string digits = "123456789";
    EXPECT_EQ(reference_crc32(reinterpret_cast<const unsigned char *>(digits.data()), 9),
              0xCBF43926u);
    EXPECT_EQ(reference_adler32({'W', 'i', 'k', 'i', 'p', 'e', 'd', 'i', 'a'}), 0x11E60398u);
    const unsigned char iend[4] = {'I', 'E', 'N', 'D'};
    EXPECT_EQ(reference_crc32(iend, 4), 0xAE426082u);
}

// The test pattern: every byte of every pixel its own function of x, y and channel.
unsigned char pattern(int x, int y, int channel)
{
    return static_cast<unsigned char>(x * 7 + y * 13 + channel * 101 + (x * y >> 3));
}

// The callback's context: the width, and the rows asked for in order.
struct drawn_rows {
    int width;
    std::vector<int> asked;
};

// Draws row y of the pattern and notes that it was asked for.
void draw_pattern(const void *context, int y, unsigned char *pixels)
{
    drawn_rows *rows = static_cast<drawn_rows *>(const_cast<void *>(context));
    rows->asked.push_back(y);
    for (int x = 0; x < rows->width; x++)
        for (int c = 0; c < 3; c++)
            pixels[3 * x + c] = pattern(x, y, c);
}

// A big-endian 32-bit value.
std::uint32_t be32(const unsigned char *p)
{
    return std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | p[3];
}

// What the decoder read from a file.
struct decoded {
    std::uint32_t width = 0, height = 0;
    std::vector<unsigned char> ihdr_rest;  // depth, colour type, compression, filter, interlace
    std::vector<unsigned char> inflated;   // the zlib stream's content
    int idat_chunks = 0;
};

// Inflates a zlib stream made of stored blocks only, checking its header,
// each block's length and its complement, that only the last block is
// final, and the Adler-32 at its end.
void inflate_stored(const std::vector<unsigned char> &z, decoded *out)
{
    ASSERT_GE(z.size(), 2u + 5u + 4u);
    EXPECT_EQ(z[0] & 0x0F, 8) << "deflate";
    EXPECT_EQ((z[0] * 256 + z[1]) % 31, 0) << "header check bits";
    EXPECT_EQ(z[1] & 0x20, 0) << "no preset dictionary";
    std::size_t at = 2;
    bool final = false;
    while (!final) {
        ASSERT_LE(at + 5, z.size());
        final = (z[at] & 1) != 0;
        EXPECT_EQ(z[at] >> 1 & 3, 0) << "a stored block";
        std::size_t length = z[at + 1] | z[at + 2] << 8;
        std::size_t complement = z[at + 3] | z[at + 4] << 8;
        EXPECT_EQ(length ^ 0xFFFF, complement);
        at += 5;
        ASSERT_LE(at + length, z.size());
        out->inflated.insert(out->inflated.end(), z.begin() + long(at),
                             z.begin() + long(at + length));
        at += length;
    }
    ASSERT_EQ(at + 4, z.size()) << "the Adler-32 ends the stream";
    EXPECT_EQ(be32(&z[at]), reference_adler32(out->inflated));
}

// Reads a PNG: signature, chunks with their CRCs, IHDR first, IDATs, IEND last.
decoded decode(const std::vector<unsigned char> &file)
{
    decoded out;
    static const unsigned char signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    EXPECT_TRUE(file.size() >= 8 && std::equal(signature, signature + 8, file.begin()));
    std::vector<unsigned char> z;
    std::vector<std::string> order;
    std::size_t at = 8;
    while (at + 12 <= file.size()) {
        std::uint32_t length = be32(&file[at]);
        if (at + 12 + length > file.size())
            break;
        std::string type(file.begin() + long(at + 4), file.begin() + long(at + 8));
        const unsigned char *data = &file[at + 8];
        EXPECT_EQ(be32(data + length), reference_crc32(&file[at + 4], 4 + length)) << type;
        if (type == "IHDR" && length == 13) {
            out.width = be32(data);
            out.height = be32(data + 4);
            out.ihdr_rest.assign(data + 8, data + 13);
        }
        if (type == "IDAT") {
            z.insert(z.end(), data, data + length);
            out.idat_chunks++;
        }
        if (order.empty() || order.back() != type)
            order.push_back(type);
        at += 12 + length;
    }
    EXPECT_EQ(at, file.size()) << "whole chunks to the end";
    EXPECT_EQ(order, (std::vector<std::string>{"IHDR", "IDAT", "IEND"}));
    inflate_stored(z, &out);
    return out;
}

// The file of image written with buffers of capacity; each call's count in calls.
std::vector<unsigned char> write_all(const png_image *image, std::size_t capacity,
                                     std::vector<std::size_t> *calls = nullptr)
{
    png_stream stream;
    EXPECT_TRUE(png_begin(&stream, image));
    std::vector<unsigned char> file, buffer(capacity);
    for (int guard = 0; guard < 100000; guard++) {
        std::size_t n = png_write(&stream, image, buffer.data(), capacity);
        if (n == 0)
            break;
        EXPECT_LE(n, capacity);
        if (calls != nullptr)
            calls->push_back(n);
        file.insert(file.end(), buffer.begin(), buffer.begin() + long(n));
    }
    EXPECT_EQ(png_write(&stream, image, buffer.data(), capacity), 0u) << "stays complete";
    return file;
}

// Shapes: one pixel; bands that divide the height; a short last band; one
// band for the whole image; a texture-sized row.
struct shape {
    int width, height, band_rows;
};
const shape SHAPES[] = {{1, 1, 1}, {5, 6, 3}, {5, 7, 3}, {9, 4, 4}, {17, 3, 8}, {720, 61, 30}};

// Every shape decodes to the drawn rows, filter byte 0 before each, as the
// header says; one IDAT chunk a band, at most the promised bytes a band.
TEST(PngStream, ADecoderReadsBackEveryRowAsDrawn)
{
    for (const shape &s : SHAPES) {
        SCOPED_TRACE(std::to_string(s.width) + "x" + std::to_string(s.height) + " by " +
                     std::to_string(s.band_rows));
        drawn_rows rows{s.width, {}};
        png_image image{s.width, s.height, s.band_rows, draw_pattern, &rows};
        std::vector<std::size_t> calls;
        std::vector<unsigned char> file =
            write_all(&image, png_band_max_bytes(s.width, s.band_rows), &calls);
        EXPECT_EQ(file.size(), png_image_length(&image));
        int bands = (s.height + s.band_rows - 1) / s.band_rows;
        if (s.height > s.band_rows) {  // else the one short band fits beside the header
            EXPECT_EQ(calls.size(), std::size_t(bands) + 1) << "the header, then one band a call";
        }
        decoded d = decode(file);
        EXPECT_EQ(d.width, std::uint32_t(s.width));
        EXPECT_EQ(d.height, std::uint32_t(s.height));
        EXPECT_EQ(d.ihdr_rest, (std::vector<unsigned char>{8, 2, 0, 0, 0})) << "8-bit RGB";
        EXPECT_EQ(d.idat_chunks, bands);
        std::vector<unsigned char> expected;
        for (int y = 0; y < s.height; y++) {
            expected.push_back(0);
            for (int x = 0; x < s.width; x++)
                for (int c = 0; c < 3; c++)
                    expected.push_back(pattern(x, y, c));
        }
        EXPECT_TRUE(d.inflated == expected) << "the rows as drawn";
        std::vector<int> each_row_once;
        for (int y = 0; y < s.height; y++)
            each_row_once.push_back(y);
        EXPECT_EQ(rows.asked, each_row_once);
    }
}

// Any buffer that holds the next unit gives the same bytes; one too small
// for it gets nothing rather than a part, and the stream goes on after.
TEST(PngStream, AnyBufferGivesTheSameBytesAndNoPartialBand)
{
    drawn_rows rows{11, {}};
    png_image image{11, 20, 6, draw_pattern, &rows};
    std::size_t band = png_band_max_bytes(11, 6);
    std::vector<unsigned char> banded = write_all(&image, band);
    for (std::size_t capacity : {png_image_length(&image), band * 2 - 1, band + 33})
        EXPECT_TRUE(write_all(&image, capacity) == banded) << capacity;
    png_stream stream;
    ASSERT_TRUE(png_begin(&stream, &image));
    std::vector<unsigned char> buffer(band);
    EXPECT_EQ(png_write(&stream, &image, buffer.data(), 33), 33u) << "the header alone fits";
    EXPECT_EQ(png_write(&stream, &image, buffer.data(), 100), 0u) << "a band does not";
    EXPECT_GT(png_write(&stream, &image, buffer.data(), band), 100u) << "then goes on";
}

// A band must be one stored block of at most 65,535 bytes.
TEST(PngStream, ABandOverOneStoredBlockIsRefused)
{
    drawn_rows rows{720, {}};
    png_stream stream;
    png_image fits{720, 100, 30, draw_pattern, &rows};   // 30 * 2161 bytes
    png_image over{720, 100, 31, draw_pattern, &rows};   // 31 * 2161 bytes
    png_image wide{21845, 3, 1, draw_pattern, &rows};    // 65,536 bytes
    EXPECT_TRUE(png_begin(&stream, &fits));
    EXPECT_FALSE(png_begin(&stream, &over));
    EXPECT_FALSE(png_begin(&stream, &wide));
}

}  // namespace
