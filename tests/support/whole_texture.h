// A skin's whole texture, drawn through one buffer as the serving loop
// draws it.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "skins/texture.h"

// The whole image of name's texture, drawn with a buffer of capacity bytes;
// each call's count is kept in calls. Fails the test (and gives what was
// drawn) when name gets no texture, a call overruns the buffer or the image
// does not stay complete.
std::vector<unsigned char> whole_texture(const std::string &name,
                                         std::size_t capacity = TEXTURE_BAND_MAX_BYTES,
                                         std::vector<std::size_t> *calls = nullptr);
// The same image as text bytes, for comparing with an answer's body.
std::string whole_texture_text(const std::string &name);
