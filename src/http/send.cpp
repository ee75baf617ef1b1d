// Sending one answer by its body's path.
#include "http/send.h"

#include <cerrno>

// A file goes through the buffer on every system, as a drawn body does:
// sent straight from the file, the socket's queue would hold the file's
// cached pages, not copies, and a photo changed while it is sent would go
// out with bytes that never were the photo.
static bool is_sent_from_memory(const answer_record *answer)
{
    return answer->source == ANSWER_MEMORY;
}

// Bytes of the body already handed over.
static std::size_t body_sent(const send_progress *progress)
{
    return progress->offset > progress->header_len ? progress->offset - progress->header_len : 0;
}

// --- Memory bodies in windows -------------------------------------------------

// What of a body in memory may go out in one pass: four buffers' worth, as
// the socket's queue takes about that much at a time (smaller windows cost
// a pass, a wait, each: the capture's CPU per answer tripled at 64 KB).
static const std::size_t MEMORY_WINDOW_BYTES = 4 * ANSWER_BUFFER_BYTES;
// The start of a body in memory that goes out without waiting for a turn,
// so that a new answer (the whole page, 120 KB) is ahead of the round of
// long bodies; past it, each window waits its turn.
static const std::size_t MEMORY_HEAD_START_BYTES = MEMORY_WINDOW_BYTES;

// Makes the next MEMORY_WINDOW_BYTES (or what is left) of a body in memory
// the part that may go out now: no copy, the bytes stay where they are,
// but a body from memory goes out a window per turn, as a file does.
static void next_memory_window(const answer_record *answer, send_progress *progress)
{
    std::size_t sent = body_sent(progress);
    std::size_t left = answer->length - sent;
    progress->buffer_start = sent;
    progress->buffered = left < MEMORY_WINDOW_BYTES ? left : MEMORY_WINDOW_BYTES;
}

int send_begin(const answer_record *answer, send_progress *progress)
{
    progress->header_len = answer_format_header(answer, progress->header, sizeof progress->header);
    if (progress->header_len == 0)
        return ENOSPC;
    progress->offset = 0;
    progress->buffer_start = 0;
    progress->buffered = 0;
    if (is_sent_from_memory(answer))
        next_memory_window(answer, progress); // a new answer starts at once
    return 0;
}

// True when the file still has the stamp its answer was chosen with.
static bool file_is_unchanged(const answer_record *answer)
{
    file_stamp now;
    return file_read_stamp(answer->file, &now) == 0 && file_stamps_equal(now, answer->stamp);
}

// Reads the file's next bytes at offset into buffer; gives how many, or 0
// when the file ended or changed. Its stamp is looked at after the read: a
// write under way during it has moved the write time by then.
static std::size_t read_file_part(const answer_record *answer, std::size_t offset,
                                  std::size_t count, unsigned char *buffer)
{
    int error = 0; // a failed read ends the body short, whatever its reason
    long read = file_read_at(answer->file, offset, buffer, count, &error);
    if (read <= 0 || !file_is_unchanged(answer))
        return 0;
    return static_cast<std::size_t>(read);
}

// Fills an empty buffer with the body's next bytes, from the file or the
// drawer; gives false when the source ends before the body does (a file
// that shrank or changed, a drawer that stopped, a failed read).
static bool fill_buffer(answer_record *answer, send_progress *progress,
                        unsigned char *buffer)
{
    std::size_t sent = body_sent(progress);
    std::size_t left = answer->length - sent;
    std::size_t got = 0;
    if (answer->source == ANSWER_DRAWN)
        got = answer->draw(answer->drawn_state, buffer, ANSWER_BUFFER_BYTES);
    else
        got = read_file_part(answer, sent,
                             left < ANSWER_BUFFER_BYTES ? left : ANSWER_BUFFER_BYTES, buffer);
    progress->buffer_start = sent;
    progress->buffered = got < left ? got : left; // never more than the header announced
    return got > 0;
}

long send_next(net_socket sock, answer_record *answer, send_progress *progress,
               unsigned char *buffer)
{
    int error = 0; // a failed send ends the connection, whatever its reason
    std::size_t sent = body_sent(progress);
    bool buffer_empty = sent >= progress->buffer_start + progress->buffered;
    const unsigned char *window = buffer;
    if (is_sent_from_memory(answer)) {
        if (sent < answer->length && buffer_empty)
            next_memory_window(answer, progress);
        window = answer->bytes + progress->buffer_start;
    } else if (sent < answer->length && buffer_empty && !fill_buffer(answer, progress, buffer)) {
        return -1;
    }
    return net_send_parts(sock, progress->header, progress->header_len, window,
                          progress->buffered, progress->offset - progress->buffer_start, &error);
}

bool send_needs_fill(const answer_record *answer, const send_progress *progress)
{
    std::size_t sent = body_sent(progress);
    bool head_start = is_sent_from_memory(answer) && sent < MEMORY_HEAD_START_BYTES;
    return !head_start && sent < answer->length &&
           sent >= progress->buffer_start + progress->buffered;
}

bool send_is_done(const answer_record *answer, const send_progress *progress)
{
    return progress->offset >= progress->header_len + answer->length;
}
