// The texture's face: a catalogue name's look drawn by its family's drawer,
// row by row, into the PNG stream.
//
// Every pixel comes from integer arithmetic only, so a name gives the same
// bytes with every compiler and C runtime. The image is a PNG of stored
// blocks: both browsers decode PNG at once, its length is known before the
// first byte, and it is the format the server already serves.
#include "skins/texture.h"

#include <cstring>

#include "content/catalogues.h"
#include "skins/materials.h"

// Draws row y of the texture whose look is context.
static void draw_row(const void *context, int y, unsigned char *pixels)
{
    const texture_look *look = static_cast<const texture_look *>(context);
    MATERIAL_FAMILIES[look->family].draw(look, y, pixels);
}

// The image of a look: every texture's size, rows from the look's family.
static png_image image_of(const texture_look *look)
{
    return {TEXTURE_WIDTH, TEXTURE_HEIGHT, TEXTURE_BAND_ROWS, draw_row, look};
}

const char *texture_family(const char *name)
{
    texture_drawing drawing;
    if (!texture_begin(name, &drawing))
        return nullptr;
    return MATERIAL_FAMILIES[drawing.look.family].name;
}

std::size_t texture_image_length(void)
{
    png_image image = image_of(nullptr);
    return png_image_length(&image);
}

bool texture_begin(const char *name, texture_drawing *drawing)
{
    if (name == nullptr || name[0] == '\0' || !skin_is_valid(name))
        return false;
    std::memset(drawing, 0, sizeof *drawing);
    texture_look_of(name, &drawing->look);
    png_image image = image_of(&drawing->look);
    return png_begin(&drawing->png, &image);
}

std::size_t texture_draw(texture_drawing *drawing, unsigned char *buffer, std::size_t capacity)
{
    png_image image = image_of(&drawing->look);
    return png_write(&drawing->png, &image, buffer, capacity);
}
