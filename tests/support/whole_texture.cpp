#include "whole_texture.h"

#include <gtest/gtest.h>

std::vector<unsigned char> whole_texture(const std::string &name, std::size_t capacity,
                                         std::vector<std::size_t> *calls)
{
    texture_drawing drawing;
    std::vector<unsigned char> image, buffer(capacity);
    bool begun = texture_begin(name.c_str(), &drawing);
    EXPECT_TRUE(begun) << name;
    if (!begun)
        return image;
    for (int guard = 0; guard < 100000; guard++) {
        std::size_t n = texture_draw(&drawing, buffer.data(), capacity);
        if (n == 0)
            break;
        EXPECT_LE(n, capacity);
        if (calls != nullptr)
            calls->push_back(n);
        image.insert(image.end(), buffer.begin(), buffer.begin() + long(n));
    }
    EXPECT_EQ(texture_draw(&drawing, buffer.data(), capacity), 0u) << "stays complete";
    return image;
}

std::string whole_texture_text(const std::string &name)
{
    std::vector<unsigned char> image = whole_texture(name);
    return std::string(image.begin(), image.end());
}
