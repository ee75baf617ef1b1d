// The routes: each request's answer, from the embedded content or a skin.
#include "routes/routes.h"

#include "content/assets.h"
#include "content/catalogues.h"
#include "http/request.h"
#include "skins/photos.h"
#include "skins/texture.h"
#include "version.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

// A texture band must fit the loop's buffer: the drawn body's bound.
static_assert(TEXTURE_BAND_MAX_BYTES <= ANSWER_BUFFER_BYTES, "a band fits the body buffer");

// The icon's path.
static const char FAVICON_PATH[] = "/favicon.ico";
// A photo's path: this, the skin's name, then PHOTO_PATH_SUFFIX.
static const char PHOTO_PATH_PREFIX[] = "/skins/";
// What follows a skin's name in its photo's path.
static const char PHOTO_PATH_SUFFIX[] = ".jpg";
// A request that names this anywhere gets the capture.
static const char CAPTURE_NAME[] = "screenshot.png";

void routes_embedded(const request_view *view, answer_record *answer)
{
    if (view->mentions_word)
        answer_memory(SCREENSHOT_PNG_TYPE, SCREENSHOT_PNG, SCREENSHOT_PNG_LEN, answer);
    else
        answer_memory(INDEX_HTML_TYPE, INDEX_HTML, INDEX_HTML_LEN, answer);
}

// True for the letters, digits, '-' and '_' that skin names are made of.
static bool is_name_character(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           c == '-' || c == '_';
}

// True when the path is "/skins/NAME.jpg" with NAME one whole catalogue
// skin name in its exact letter case; NAME is then copied into name (room
// for PHOTO_NAME_CAPACITY bytes).
static bool photo_path_name(const request_piece *path, char *name)
{
    const std::size_t prefix = sizeof PHOTO_PATH_PREFIX - 1;
    const std::size_t suffix = sizeof PHOTO_PATH_SUFFIX - 1;
    if (path->length <= prefix + suffix ||
        std::memcmp(path->text, PHOTO_PATH_PREFIX, prefix) != 0 ||
        std::memcmp(path->text + path->length - suffix, PHOTO_PATH_SUFFIX, suffix) != 0)
        return false;
    const char *start = path->text + prefix;
    std::size_t length = path->length - prefix - suffix;
    if (length >= PHOTO_NAME_CAPACITY)
        return false;
    for (std::size_t i = 0; i < length; i++)
        if (!is_name_character(start[i]))
            return false;
    std::memcpy(name, start, length);
    name[length] = '\0';
    return skin_is_valid(name);
}

// Writes the next bands of the texture whose drawing is state into buffer.
static std::size_t draw_texture_body(void *state, unsigned char *buffer, std::size_t capacity)
{
    return texture_draw(static_cast<texture_drawing *>(state), buffer, capacity);
}

// Sets answer to the texture drawn for the skin name, a band at a time as
// the socket takes it.
static void texture_answer(const char *name, answer_record *answer)
{
    texture_drawing drawing;
    // The name is a catalogue skin's (photo_path_name checked it), so the
    // drawing is never refused.
    texture_begin(name, &drawing);
    answer_drawn(TEXTURE_TYPE, texture_image_length(), draw_texture_body, drawing, answer);
}

// Sets answer to the open photo file, tagged by its whole stamp as it was
// opened ("p-LENGTH-WRITTEN-" then the change time, device and identity in
// hex), so that a photo saved over, touched back or replaced while the
// launcher runs gets a new tag, and a tag never names a length that its
// answer's bytes were not read against.
static void photo_answer(file_descriptor file, const file_stamp &stamp, answer_record *answer)
{
    answer_file(ROUTES_PHOTO_TYPE, file, stamp, answer);
    std::snprintf(answer->etag, sizeof answer->etag, "\"p-%llu-%lld-%llx-%llx-%llx\"",
                  stamp.length, stamp.written_at, static_cast<unsigned long long>(stamp.changed_at),
                  stamp.device, stamp.identity);
}

// Turns a tagged answer into a 304 that keeps its tag and has no body.
static void not_modified(answer_record *answer)
{
    char etag[ANSWER_ETAG_BYTES];
    std::memcpy(etag, answer->etag, sizeof etag);
    answer_release(answer);
    answer_memory(answer->content_type, nullptr, 0, answer);
    answer->status = 304;
    std::memcpy(answer->etag, etag, sizeof etag);
}

// Sets answer to the skin's photo when its file can be opened, else to
// the skin's drawn texture, tagged by this version and the name (the
// drawing depends on nothing else); a 304 when the request names the tag.
// Gives 0, or the code for no descriptor left (the answer untouched).
static int skin_answer(const request_view *view, const char *name, answer_record *answer)
{
    file_descriptor file = FILE_NONE;
    file_stamp stamp;
    int status = photo_open(name, &file, &stamp);
    if (status == 0) {
        photo_answer(file, stamp, answer);
    } else if (status == EMFILE || status == ENFILE) {
        return status; // the photo may well be there: not a reason for the texture
    } else {
        texture_answer(name, answer);
        std::snprintf(answer->etag, sizeof answer->etag, "\"t-%s-%s\"", PELLAX_VERSION, name);
    }
    if (answer->etag[0] != '\0' && request_names_etag(view, answer->etag))
        not_modified(answer);
    return 0;
}

// Sets answer to the page's media library, tagged by this version (the
// embedded bytes change with nothing else); a 304 when the request names
// the tag.
static void library_answer(const request_view *view, answer_record *answer)
{
    answer_memory(MEDIA_LIBRARY_TYPE, MEDIA_LIBRARY, MEDIA_LIBRARY_LEN, answer);
    std::snprintf(answer->etag, sizeof answer->etag, "\"l-%s-mediabunny\"", PELLAX_VERSION);
    if (request_names_etag(view, answer->etag))
        not_modified(answer);
}

int routes_choose(const char *request, int port, answer_record *answer)
{
    request_view view;
    request_read(request, port, CAPTURE_NAME, &view);
    char name[PHOTO_NAME_CAPACITY];
    if (request_path_is(&view, FAVICON_PATH))
        answer_memory(FAVICON_TYPE, FAVICON, FAVICON_LEN, answer);
    else if (request_path_is(&view, MEDIA_LIBRARY_PATH))
        library_answer(&view, answer);
    else if (view.is_get && photo_path_name(&view.path, name) && view.host_is_local)
        return skin_answer(&view, name, answer);
    else
        routes_embedded(&view, answer);
    return 0;
}
