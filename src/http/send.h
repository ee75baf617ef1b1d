// Sending one answer: its header, then its body, as the socket takes them.
//
// A body goes out by one of two paths: from memory, or through the
// connection's buffer, filled from the file or the drawer whenever it is
// empty. No call here waits.
#pragma once
#include <cstddef>

#include "http/answers.h"
#include "platform/files.h"
#include "platform/net.h"

// One answer on its way out.
struct send_progress {
    std::size_t header_len;
    std::size_t offset;       // bytes of header and body already handed over
    std::size_t buffer_start; // buffered path: the body offset of buffer[0]
    std::size_t buffered;     // buffered path: body bytes in the buffer
    char header[256];
};

// Prepares the sending of answer: formats its header. The body goes out
// from memory for an ANSWER_MEMORY answer, a window of ANSWER_BUFFER_BYTES
// at a time (the first windows at once, the rest each in its turn), else
// through the buffer.
// Gives 0, or ENOSPC when the header does not fit (no body goes out
// without one).
int send_begin(const answer_record *answer, send_progress *progress);

// Hands the socket what it takes now of what is left, through buffer
// (ANSWER_BUFFER_BYTES, the connection's own) where the path needs it.
// Gives the count taken, NET_WOULD_BLOCK, or -1 when the connection has
// failed (whatever the system's reason: the connection ends either way,
// so none is handed back) or the body's source ended early: a drawer that stopped, a file
// that shrank, or one whose stamp moved since it was opened (saved over
// in place: any field of it); the bytes of such a read are not sent. A
// file replaced by a rename or removed ends short too where unlinking it
// moves its change time (it does on Linux): the client asks again.
long send_next(net_socket sock, answer_record *answer, send_progress *progress,
               unsigned char *buffer);

// True when the next bytes to hand over must first be drawn or read (a
// drawn or file body whose buffer has all gone out), or are a memory
// body's next window past its first few: the steps the loop takes in turns.
bool send_needs_fill(const answer_record *answer, const send_progress *progress);

// True once the header and the whole body have been handed over.
bool send_is_done(const answer_record *answer, const send_progress *progress);
