#include "answers.h"

#include "assets.h"
#include "skin_photos.h"
#include "skin_textures.h"

#include <cstdio>
#include <cstring>
#include <new>

// A texture's drawing lives in its answer and is drawn into the loop's buffer.
static_assert(sizeof(texture_drawing) <= DRAWN_STATE_CAPACITY, "a drawing fits its answer");
static_assert(alignof(texture_drawing) <= alignof(std::max_align_t), "and its alignment");
static_assert(TEXTURE_BAND_MAX_BYTES <= BODY_BUFFER_BYTES, "a band fits the body buffer");

// The icon's request line up to its optional query.
static const char FAVICON_LINE[] = "GET /favicon.ico";

void memory_answer(const char *content_type, const unsigned char *bytes, std::size_t length,
                   page_answer *answer)
{
    answer->content_type = content_type;
    answer->length = length;
    answer->kind = BODY_MEMORY;
    answer->bytes = bytes;
    answer->file = NO_FILE;
    answer->file_start = 0;
    answer->owns_file = false;
    answer->draw = nullptr;
}

int favicon_request(const char *request)
{
    std::size_t length = sizeof FAVICON_LINE - 1;
    if (std::strncmp(request, FAVICON_LINE, length) != 0)
        return 0;
    const char *rest = request + length;
    if (*rest == '?')
        rest += std::strcspn(rest, " \r\n"); // a query ends at a blank, never spans a line
    return std::strncmp(rest, " HTTP/", 6) == 0 ? 1 : 0;
}

void route_request(const char *request, page_answer *answer)
{
    if (std::strstr(request, "screenshot.png") != nullptr)
        memory_answer(SCREENSHOT_PNG_TYPE, SCREENSHOT_PNG, SCREENSHOT_PNG_LEN, answer);
    else
        memory_answer(INDEX_HTML_TYPE, INDEX_HTML, INDEX_HTML_LEN, answer);
}

// Writes the next bands of the texture whose drawing is state into buffer.
static std::size_t draw_texture_body(void *state, unsigned char *buffer, std::size_t capacity)
{
    return texture_draw(static_cast<texture_drawing *>(state), buffer, capacity);
}

// Sets answer to the texture drawn for the skin name, a band at a time as
// the socket takes it.
static void texture_answer(const char *name, page_answer *answer)
{
    memory_answer(TEXTURE_TYPE, nullptr, texture_image_length(), answer);
    answer->kind = BODY_DRAWN;
    answer->draw = draw_texture_body;
    texture_begin(name, new (answer->drawn_state) texture_drawing);
}

// Answers a skin request from the local page: the skin's photo when its
// file can be opened, else the skin's drawn texture; gives 1 with answer
// set, or 0 for a request that is no such request.
static int skin_answer(const char *request, int port, page_answer *answer)
{
    char name[SKIN_NAME_CAPACITY];
    platform_file file = NO_FILE;
    std::size_t length = 0;
    if (!photo_request_name(request, name, sizeof name) || !request_host_is_local(request, port))
        return 0;
    if (open_photo(name, &file, &length) != 0) {
        texture_answer(name, answer);
        return 1;
    }
    memory_answer(PHOTO_TYPE, nullptr, length, answer);
    answer->kind = BODY_FILE;
    answer->file = file;
    answer->owns_file = true;
    return 1;
}

void choose_answer(const char *request, int port, page_answer *answer)
{
    if (favicon_request(request))
        memory_answer(FAVICON_TYPE, FAVICON, FAVICON_LEN, answer);
    else if (!skin_answer(request, port, answer))
        route_request(request, answer);
}

void release_answer(page_answer *answer)
{
    if (answer->kind == BODY_FILE && answer->owns_file && answer->file != NO_FILE)
        close_file(answer->file);
    answer->file = NO_FILE;
    answer->owns_file = false;
}

std::size_t format_response_header(const page_answer *answer, char *buffer,
                                   std::size_t capacity)
{
    int length = std::snprintf(buffer, capacity,
                               "HTTP/1.1 200 OK\r\nContent-Type: %s\r\n"
                               "Content-Length: %u\r\nConnection: close\r\n\r\n",
                               answer->content_type,
                               static_cast<unsigned>(answer->length));
    if (length < 0 || static_cast<std::size_t>(length) >= capacity)
        return 0;
    return static_cast<std::size_t>(length);
}
