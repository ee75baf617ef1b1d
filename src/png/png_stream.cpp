// The PNG around rows of pixels.
//
// The rows go into stored (uncompressed) deflate blocks, one IDAT chunk per
// band of rows. Stored blocks give a length known before the first byte,
// and each band can be written, checksummed (CRC-32 per chunk, Adler-32
// carried across bands) and sent on its own, so no image is ever held whole.
#include "png/png_stream.h"

#include <cstring>

namespace {

// Signature and IHDR chunk.
constexpr std::size_t HEADER_BYTES = 8 + 25;

// The CRC-32 of the PNG chunks, eight tables of 256 steps so that eight
// bytes are taken at a time.
struct crc_table {
    std::uint32_t value[8][256];
};

// Builds the CRC-32 tables (reflected polynomial 0xEDB88320).
constexpr crc_table make_crc_table()
{
    crc_table table{};
    for (std::uint32_t n = 0; n < 256; n++) {
        std::uint32_t c = n;
        for (int k = 0; k < 8; k++)
            c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        table.value[0][n] = c;
    }
    for (int t = 1; t < 8; t++)
        for (std::uint32_t n = 0; n < 256; n++) {
            std::uint32_t c = table.value[t - 1][n];
            table.value[t][n] = table.value[0][c & 255] ^ (c >> 8);
        }
    return table;
}
// CRC-32 steps by byte value and position.
constexpr crc_table CRC = make_crc_table();

}  // namespace

// Writes a 32-bit value in network byte order.
static void put_u32(unsigned char *out, std::uint32_t v)
{
    out[0] = std::uint8_t(v >> 24);
    out[1] = std::uint8_t(v >> 16);
    out[2] = std::uint8_t(v >> 8);
    out[3] = std::uint8_t(v);
}

// The CRC-32 of bytes.
static std::uint32_t crc32(const unsigned char *bytes, std::size_t count)
{
    std::uint32_t c = 0xFFFFFFFFu;
    const auto &t = CRC.value;
    std::size_t i = 0;
    for (; i + 8 <= count; i += 8) {
        const unsigned char *b = bytes + i;
        std::uint32_t low = c ^ (std::uint32_t(b[0]) | std::uint32_t(b[1]) << 8 |
                                 std::uint32_t(b[2]) << 16 | std::uint32_t(b[3]) << 24);
        c = t[7][low & 255] ^ t[6][low >> 8 & 255] ^ t[5][low >> 16 & 255] ^ t[4][low >> 24] ^
            t[3][b[4]] ^ t[2][b[5]] ^ t[1][b[6]] ^ t[0][b[7]];
    }
    for (; i < count; i++)
        c = t[0][(c ^ bytes[i]) & 255] ^ (c >> 8);
    return c ^ 0xFFFFFFFFu;
}

// Carries the Adler-32 (b in the high half, a in the low) over more bytes.
static std::uint32_t adler32(std::uint32_t adler, const unsigned char *bytes, std::size_t count)
{
    std::uint32_t a = adler & 0xFFFF, b = adler >> 16;
    while (count > 0) {
        std::size_t run = count < 5552 ? count : 5552;  // no overflow before the modulo
        for (std::size_t i = 0; i < run; i++) {
            a += bytes[i];
            b += a;
        }
        a %= 65521;
        b %= 65521;
        bytes += run;
        count -= run;
    }
    return b << 16 | a;
}

// Closes a chunk whose length field starts at chunk: sets the length of its
// data and appends the CRC; gives the chunk's whole size.
static std::size_t close_chunk(unsigned char *chunk, std::size_t data_length)
{
    put_u32(chunk, std::uint32_t(data_length));
    put_u32(chunk + 8 + data_length, crc32(chunk + 4, 4 + data_length));
    return 12 + data_length;
}

// Writes the signature and the IHDR chunk (8-bit RGB, no interlace).
static std::size_t write_header(const png_image *image, unsigned char *out)
{
    static const unsigned char signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    std::memcpy(out, signature, 8);
    unsigned char *chunk = out + 8;
    std::memcpy(chunk + 4, "IHDR", 4);
    put_u32(chunk + 8, std::uint32_t(image->width));
    put_u32(chunk + 12, std::uint32_t(image->height));
    const unsigned char rest[5] = {8, 2, 0, 0, 0};  // depth, RGB, deflate, filter, no interlace
    std::memcpy(chunk + 16, rest, 5);
    return 8 + close_chunk(chunk, 13);
}

// Number of bands of image.
static std::uint32_t band_count(const png_image *image)
{
    return std::uint32_t((image->height + image->band_rows - 1) / image->band_rows);
}

// Rows in band (1 to band_count).
static int band_rows(const png_image *image, std::uint32_t band)
{
    int first = int(band - 1) * image->band_rows;
    return image->height - first < image->band_rows ? image->height - first : image->band_rows;
}

// Bytes band takes in the file.
static std::size_t band_bytes(const png_image *image, std::uint32_t band)
{
    std::size_t size = 12 + 5 + std::size_t(band_rows(image, band)) * png_row_bytes(image->width);
    if (band == 1)
        size += 2;        // the zlib header
    if (band == band_count(image))
        size += 4 + 12;   // the Adler-32 and the IEND chunk
    return size;
}

// Writes the stored block header of a block of size bytes, final or not;
// gives the byte past it.
static unsigned char *write_block_header(unsigned char *p, std::size_t size, bool final)
{
    *p++ = final ? 1 : 0;  // stored block
    p[0] = std::uint8_t(size);
    p[1] = std::uint8_t(size >> 8);
    p[2] = std::uint8_t(~size);
    p[3] = std::uint8_t(~size >> 8);
    return p + 4;
}

// Writes band as one IDAT chunk holding one stored deflate block of its
// rows (the zlib stream's opening and closing where they fall); gives bytes.
static std::size_t write_band(png_stream *stream, const png_image *image, std::uint32_t band,
                              unsigned char *out)
{
    unsigned char *chunk = out, *p = out + 8;
    std::memcpy(chunk + 4, "IDAT", 4);
    if (band == 1) {
        *p++ = 0x78;  // deflate, 32 KiB window
        *p++ = 0x01;  // no preset dictionary, check bits
    }
    bool last = band == band_count(image);
    int rows = band_rows(image, band);
    std::size_t row_bytes = png_row_bytes(image->width);
    p = write_block_header(p, std::size_t(rows) * row_bytes, last);
    int first = int(band - 1) * image->band_rows;
    for (int y = first; y < first + rows; y++) {
        p[0] = 0;  // filter: none
        image->rows(image->context, y, p + 1);
        stream->adler = adler32(stream->adler, p, row_bytes);
        p += row_bytes;
    }
    if (last) {
        put_u32(p, stream->adler);
        p += 4;
    }
    std::size_t size = close_chunk(chunk, std::size_t(p - (chunk + 8)));
    if (last) {
        std::memcpy(out + size + 4, "IEND", 4);
        size += close_chunk(out + size, 0);
    }
    return size;
}

std::size_t png_image_length(const png_image *image)
{
    std::size_t length = HEADER_BYTES;
    for (std::uint32_t band = 1; band <= band_count(image); band++)
        length += band_bytes(image, band);
    return length;
}

bool png_begin(png_stream *stream, const png_image *image)
{
    if (std::size_t(image->band_rows) * png_row_bytes(image->width) > PNG_STORED_BLOCK_MAX)
        return false;
    stream->next_unit = 0;
    stream->adler = 1;
    return true;
}

std::size_t png_write(png_stream *stream, const png_image *image, unsigned char *buffer,
                      std::size_t capacity)
{
    std::size_t written = 0;
    while (stream->next_unit <= band_count(image)) {
        std::uint32_t unit = stream->next_unit;
        std::size_t need = unit == 0 ? HEADER_BYTES : band_bytes(image, unit);
        if (capacity - written < need)
            break;
        written += unit == 0 ? write_header(image, buffer + written)
                             : write_band(stream, image, unit, buffer + written);
        stream->next_unit++;
    }
    return written;
}
