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

void answer_file(const char *content_type, file_descriptor file, std::size_t length,
                 answer_record *answer)
{
    answer_memory(content_type, nullptr, length, answer);
    answer->source = ANSWER_FILE;
    answer->file = file;
    answer->stamp = file_stamp{0, 0};
    answer->stamp_error = file_read_stamp(file, &answer->stamp);
}

void answer_release(answer_record *answer)
{
    if (answer->source == ANSWER_FILE && answer->file != FILE_NONE)
        file_close(answer->file);
    answer->file = FILE_NONE;
}

std::size_t answer_format_header(const answer_record *answer, char *buffer,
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
