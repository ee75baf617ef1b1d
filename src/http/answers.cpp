// The three answer constructors and the response header.
#include "http/answers.h"

#include <cstdio>
#include <cstring>

void answer_memory(const char *content_type, const unsigned char *bytes, std::size_t length,
                   answer_record *answer)
{
    answer->status = 200;
    answer->etag[0] = '\0';
    answer->content_type = content_type;
    answer->length = length;
    answer->source = ANSWER_MEMORY;
    answer->bytes = bytes;
    answer->file = FILE_NONE;
    answer->draw = nullptr;
}

void answer_unavailable(answer_record *answer)
{
    answer_memory("", nullptr, 0, answer);
    answer->status = 503;
}

void answer_file(const char *content_type, file_descriptor file, const file_stamp &stamp,
                 answer_record *answer)
{
    answer_memory(content_type, nullptr, static_cast<std::size_t>(stamp.length), answer);
    answer->source = ANSWER_FILE;
    answer->file = file;
    answer->stamp = stamp;
}

void answer_release(answer_record *answer)
{
    if (answer->source == ANSWER_FILE && answer->file != FILE_NONE)
        file_close(answer->file);
    answer->file = FILE_NONE;
}

// --- The header, built from its parts ----------------------------------------

// Where the header being written stands: its buffer, and how much is written
// (past capacity once a part did not fit).
struct header_writer {
    char *buffer;
    std::size_t capacity;
    std::size_t length;
};

// Appends one formatted part; one that does not fit whole leaves the writer
// past its capacity, and the header is refused (nothing goes out cut short).
template <typename... Values>
static void add_part(header_writer *writer, const char *format, Values... values)
{
    std::size_t room = writer->length < writer->capacity ? writer->capacity - writer->length : 0;
    int written = std::snprintf(writer->buffer + (room > 0 ? writer->length : 0), room, format,
                                values...);
    writer->length += written < 0 ? writer->capacity + 1 : static_cast<std::size_t>(written);
}

std::size_t answer_format_header(const answer_record *answer, char *buffer,
                                 std::size_t capacity)
{
    header_writer writer = {buffer, capacity, 0};
    bool not_modified = answer->status == 304;
    bool unavailable = answer->status == 503;
    add_part(&writer, "%s", not_modified ? "HTTP/1.1 304 Not Modified\r\n"
                            : unavailable ? "HTTP/1.1 503 Service Unavailable\r\nRetry-After: 1\r\n"
                                          : "HTTP/1.1 200 OK\r\n");
    if (unavailable)
        add_part(&writer, "%s", "Content-Length: 0\r\n");
    else if (!not_modified)
        add_part(&writer, "Content-Type: %s\r\nContent-Length: %u\r\n", answer->content_type,
                 static_cast<unsigned>(answer->length));
    if (answer->etag[0] != '\0')
        add_part(&writer, "ETag: %s\r\nCache-Control: no-cache\r\n", answer->etag);
    add_part(&writer, "%s", "Connection: close\r\n\r\n");
    if (writer.length >= capacity)
        return 0;
    return writer.length;
}
