// Sending one answer by its body's path.
#include "http/send.h"

#include <cerrno>

// How a body goes out.
enum send_path {
    SEND_MEMORY,  // from the answer's bytes
    SEND_FILE,    // straight from the answer's file
    SEND_BUFFERED // through the connection's buffer, from the file or the drawer
};

// The send path for an answer's body source.
static int send_path_for(const answer_record *answer)
{
    if (answer->source == ANSWER_MEMORY)
        return SEND_MEMORY;
    if (answer->source == ANSWER_FILE && net_sends_files())
        return SEND_FILE;
    return SEND_BUFFERED;
}

int send_begin(const answer_record *answer, send_progress *progress)
{
    progress->header_len = answer_format_header(answer, progress->header, sizeof progress->header);
    if (progress->header_len == 0)
        return ENOSPC;
    progress->path = send_path_for(answer);
    progress->offset = 0;
    progress->buffer_start = 0;
    progress->buffered = 0;
    return 0;
}

// Bytes of the body already handed over.
static std::size_t body_sent(const send_progress *progress)
{
    return progress->offset > progress->header_len ? progress->offset - progress->header_len : 0;
}

// Fills an empty buffer with the body's next bytes, from the file or the
// drawer; gives false when the source ends before the body does (a file
// that shrank, a drawer that stopped, a failed read).
static bool fill_buffer(answer_record *answer, send_progress *progress,
                        unsigned char *buffer)
{
    std::size_t sent = body_sent(progress);
    std::size_t left = answer->length - sent;
    std::size_t got = 0;
    if (answer->source == ANSWER_DRAWN) {
        got = answer->draw(answer->drawn_state, buffer,
                           ANSWER_BUFFER_BYTES);
    } else {
        int error = 0;
        long read = file_read_at(answer->file, sent, buffer,
                                 left < ANSWER_BUFFER_BYTES ? left : ANSWER_BUFFER_BYTES, &error);
        got = read > 0 ? static_cast<std::size_t>(read) : 0;
    }
    progress->buffer_start = sent;
    progress->buffered = got < left ? got : left; // never more than the header announced
    return got > 0;
}

long send_next(net_socket sock, answer_record *answer, send_progress *progress,
               unsigned char *buffer)
{
    int error = 0;
    switch (progress->path) {
    case SEND_MEMORY:
        return net_send_parts(sock, progress->header, progress->header_len, answer->bytes,
                              answer->length, progress->offset, &error);
    case SEND_FILE:
        return net_send_file(sock, progress->header, progress->header_len, answer->file, 0,
                             answer->length, progress->offset, &error);
    default:
        break;
    }
    std::size_t sent = body_sent(progress);
    bool buffer_empty = sent >= progress->buffer_start + progress->buffered;
    if (sent < answer->length && buffer_empty && !fill_buffer(answer, progress, buffer))
        return -1;
    return net_send_parts(sock, progress->header, progress->header_len, buffer,
                          progress->buffered, progress->offset - progress->buffer_start, &error);
}

bool send_done(const answer_record *answer, const send_progress *progress)
{
    return progress->offset >= progress->header_len + answer->length;
}
