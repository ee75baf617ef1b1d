#include "answers.h"

#include "assets.h"
#include "skin_photos.h"
#include "skin_textures.h"
#include "version.h"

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
    answer->status = 200;
    answer->etag[0] = '\0';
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

// True when the length bytes at text are name, in any case.
static bool same_word(const char *text, std::size_t length, const char *name)
{
    if (std::strlen(name) != length)
        return false;
    for (std::size_t i = 0; i < length; i++) {
        char c = text[i];
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
        if (c != name[i])
            return false;
    }
    return true;
}

// Tells whether one item of a header's list (length bytes at item, without
// the blanks around it) is the one looked for (wanted).
typedef bool (*list_item_fn)(const char *item, std::size_t length, const char *wanted);

// True when an item of the comma-separated list of length bytes at value,
// blanks around it ignored, is the one looked for.
static bool list_has(const char *value, std::size_t length, list_item_fn is_it, const char *wanted)
{
    std::size_t start = 0;
    while (start <= length) {
        std::size_t end = start;
        while (end < length && value[end] != ',')
            end++;
        std::size_t first = start, last = end;
        while (first < last && (value[first] == ' ' || value[first] == '\t'))
            first++;
        while (last > first && (value[last - 1] == ' ' || value[last - 1] == '\t'))
            last--;
        if (is_it(value + first, last - first, wanted))
            return true;
        start = end + 1;
    }
    return false;
}

// How one header line (without its CRLF) bears on request_ends_input.
enum header_verdict { HEADER_OTHER, HEADER_CLOSE, HEADER_BODY };

// Judges one header line: a Connection list with "close", an announced
// body, or anything else.
static header_verdict judge_header(const char *line, std::size_t length)
{
    const char *colon = static_cast<const char *>(std::memchr(line, ':', length));
    if (colon == nullptr)
        return HEADER_OTHER;
    std::size_t name_length = static_cast<std::size_t>(colon - line);
    const char *value = colon + 1;
    std::size_t value_length = length - name_length - 1;
    while (value_length > 0 && (*value == ' ' || *value == '\t')) {
        value++;
        value_length--;
    }
    if (same_word(line, name_length, "connection"))
        return list_has(value, value_length, same_word, "close") ? HEADER_CLOSE : HEADER_OTHER;
    if (same_word(line, name_length, "transfer-encoding"))
        return HEADER_BODY;
    if (same_word(line, name_length, "content-length"))
        return value_length == 1 && value[0] == '0' ? HEADER_OTHER : HEADER_BODY;
    return HEADER_OTHER;
}

int request_ends_input(const char *request, std::size_t length, std::size_t capacity)
{
    static const char BLANK_LINE[] = "\r\n\r\n";
    if (length < 4 || length >= capacity || std::memchr(request, '\0', length) != nullptr)
        return 0;
    const char *end = std::strstr(request, BLANK_LINE);
    if (end == nullptr || end + 4 != request + length)
        return 0; // not whole yet, or more (a body, another request) follows
    bool close = false;
    const char *line = static_cast<const char *>(std::memchr(request, '\n', length)) + 1;
    while (line < end + 2) {
        const char *line_end = std::strstr(line, "\r\n");
        header_verdict verdict = judge_header(line, static_cast<std::size_t>(line_end - line));
        if (verdict == HEADER_BODY)
            return 0;
        close = close || verdict == HEADER_CLOSE;
        line = line_end + 2;
    }
    return close ? 1 : 0;
}

// True when an If-None-Match item is "*" or the entity tag etag, also in
// its weak form W/etag; tags are compared byte for byte.
static bool names_etag(const char *item, std::size_t length, const char *etag)
{
    if (length >= 2 && item[0] == 'W' && item[1] == '/') {
        item += 2;
        length -= 2;
    }
    return (length == 1 && item[0] == '*') ||
           (length == std::strlen(etag) && std::memcmp(item, etag, length) == 0);
}

int etag_listed(const char *request, const char *etag)
{
    static const char NAME[] = "if-none-match";
    const char *line = std::strchr(request, '\n');
    // Only whole lines count: a line cut off by the end of what was
    // received may be a longer list.
    while (line != nullptr) {
        line++;
        const char *end = std::strchr(line, '\n');
        if (end == nullptr || end == line || (end == line + 1 && line[0] == '\r'))
            return 0;
        std::size_t length = static_cast<std::size_t>(end - line);
        if (length > 0 && line[length - 1] == '\r')
            length--;
        const char *colon = static_cast<const char *>(std::memchr(line, ':', length));
        if (colon != nullptr && same_word(line, static_cast<std::size_t>(colon - line), NAME) &&
            list_has(colon + 1, length - static_cast<std::size_t>(colon + 1 - line), names_etag, etag))
            return 1;
        line = end;
    }
    return 0;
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

// Sets answer to the open photo file of length bytes, tagged by its length
// and last write, so that a photo replaced while the launcher runs gets a
// new tag; untagged when the system cannot tell the time.
static void photo_answer(platform_file file, std::size_t length, page_answer *answer)
{
    memory_answer(PHOTO_TYPE, nullptr, length, answer);
    answer->kind = BODY_FILE;
    answer->file = file;
    answer->owns_file = true;
    unsigned long long stamp = 0;
    if (file_modified_stamp(file, &stamp) == 0)
        std::snprintf(answer->etag, sizeof answer->etag, "\"p-%zu-%llu\"", length, stamp);
}

// Turns an answer into a 304 that keeps its validator and sends no body.
static void not_modified(page_answer *answer)
{
    char etag[ETAG_CAPACITY];
    std::memcpy(etag, answer->etag, sizeof etag);
    release_answer(answer);
    memory_answer(answer->content_type, nullptr, 0, answer);
    answer->status = 304;
    std::memcpy(answer->etag, etag, sizeof etag);
}

// Answers a skin request from the local page: the skin's photo when its
// file can be opened, else the skin's drawn texture, tagged by this
// version and the name (the drawing depends on nothing else); a 304 when
// the request names the tag. Gives 1 with answer set, or 0 for a request
// that is no such request.
static int skin_answer(const char *request, int port, page_answer *answer)
{
    char name[SKIN_NAME_CAPACITY];
    platform_file file = NO_FILE;
    std::size_t length = 0;
    if (!photo_request_name(request, name, sizeof name) || !request_host_is_local(request, port))
        return 0;
    if (open_photo(name, &file, &length) == 0) {
        photo_answer(file, length, answer);
    } else {
        texture_answer(name, answer);
        std::snprintf(answer->etag, sizeof answer->etag, "\"t-%s-%s\"", PELLAX_VERSION, name);
    }
    if (answer->etag[0] != '\0' && etag_listed(request, answer->etag))
        not_modified(answer);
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
    int length;
    if (answer->status == 304)
        length = std::snprintf(buffer, capacity,
                               "HTTP/1.1 304 Not Modified\r\nETag: %s\r\n"
                               "Cache-Control: no-cache\r\nConnection: close\r\n\r\n",
                               answer->etag);
    else if (answer->etag[0] != '\0')
        length = std::snprintf(buffer, capacity,
                               "HTTP/1.1 200 OK\r\nContent-Type: %s\r\n"
                               "Content-Length: %u\r\nETag: %s\r\n"
                               "Cache-Control: no-cache\r\nConnection: close\r\n\r\n",
                               answer->content_type, static_cast<unsigned>(answer->length),
                               answer->etag);
    else
        length = std::snprintf(buffer, capacity,
                               "HTTP/1.1 200 OK\r\nContent-Type: %s\r\n"
                               "Content-Length: %u\r\nConnection: close\r\n\r\n",
                               answer->content_type,
                               static_cast<unsigned>(answer->length));
    if (length < 0 || static_cast<std::size_t>(length) >= capacity)
        return 0;
    return static_cast<std::size_t>(length);
}
