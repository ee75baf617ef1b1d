#include "answers.h"

#include "assets.h"
#include "skin_photos.h"

#include <cstdio>
#include <cstring>

// The icon's request line up to its optional query.
static const char FAVICON_LINE[] = "GET /favicon.ico";

// Sealed copies of the embedded capture and page, sent from without a
// copy where the system can; NO_FILE until prepare_answers makes them.
static platform_file capture_file = NO_FILE;
static platform_file page_file = NO_FILE;

void memory_answer(const char *content_type, const unsigned char *bytes, std::size_t length,
                   page_answer *answer)
{
    answer->content_type = content_type;
    answer->length = length;
    answer->kind = BODY_MEMORY;
    answer->bytes = bytes;
    answer->file = NO_FILE;
    answer->owns_file = false;
    answer->draw = nullptr;
}

// Sets answer to the first length bytes of an open file; owned files are
// closed by release_answer.
static void file_answer(const char *content_type, platform_file file, std::size_t length,
                        bool owned, page_answer *answer)
{
    memory_answer(content_type, nullptr, length, answer);
    answer->kind = BODY_FILE;
    answer->file = file;
    answer->owns_file = owned;
}

// An embedded asset: from its sealed copy when there is one, else from memory.
static void embedded_answer(const char *content_type, const unsigned char *bytes,
                            std::size_t length, platform_file sealed, page_answer *answer)
{
    if (sealed != NO_FILE)
        file_answer(content_type, sealed, length, false, answer);
    else
        memory_answer(content_type, bytes, length, answer);
}

// Makes the sealed copy of an embedded asset, or leaves NO_FILE.
static platform_file sealed_copy(const char *name, const unsigned char *bytes, std::size_t length)
{
    platform_file file = NO_FILE;
    if (!net_sends_files() || sealed_memory_file(name, bytes, length, &file) != 0)
        return NO_FILE;
    return file;
}

void prepare_answers(void)
{
    if (capture_file == NO_FILE)
        capture_file = sealed_copy("capture", SCREENSHOT_PNG, SCREENSHOT_PNG_LEN);
    if (page_file == NO_FILE)
        page_file = sealed_copy("page", INDEX_HTML, INDEX_HTML_LEN);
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
        embedded_answer(SCREENSHOT_PNG_TYPE, SCREENSHOT_PNG, SCREENSHOT_PNG_LEN, capture_file,
                        answer);
    else
        embedded_answer(INDEX_HTML_TYPE, INDEX_HTML, INDEX_HTML_LEN, page_file, answer);
}

// Opens the photo a request asks for, when it may have one; gives 1 with
// answer set, else 0.
static int photo_answer(const char *request, int port, page_answer *answer)
{
    char name[SKIN_NAME_CAPACITY];
    platform_file file = NO_FILE;
    std::size_t length = 0;
    if (!photo_request_name(request, name, sizeof name) || !request_host_is_local(request, port) ||
        open_photo(name, &file, &length) != 0)
        return 0;
    file_answer(PHOTO_TYPE, file, length, true, answer);
    return 1;
}

void choose_answer(const char *request, int port, page_answer *answer)
{
    if (favicon_request(request))
        memory_answer(FAVICON_TYPE, FAVICON, FAVICON_LEN, answer);
    else if (!photo_answer(request, port, answer))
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
