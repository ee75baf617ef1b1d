// One connection's moves: receive, answer or hold, send, drain.
#include "http/connection.h"

#include <cstddef>

// A connection whose request does not arrive within this long is closed.
static const int SILENCE_LIMIT_MS = 5000;
// A send, or a draining send queue, that makes no progress for this long
// ends its connection.
static const int STALL_LIMIT_MS = 10000;
// Once the client's system has acknowledged every byte, it has this long
// more to close: closing first with its input unread would reset the
// connection.
static const int CLOSE_GRACE_MS = 2000;
// How often a draining connection's send queue is looked at.
static const int DRAIN_CHECK_MS = 250;
// How often a held request is tried again when no descriptor has freed.
static const int HOLD_RETRY_MS = 100;
// How long a sending connection whose client has ended its input, and
// whose socket takes nothing now, stays out of the wait.
static const int PEER_ENDED_RETRY_MS = 20;

// What clients send after their request, read and dropped.
static char discard_buffer[16384];

// Closes the connection in order (the system sends what is queued, then the
// end) or, with reset, at once with a reset; frees what it holds.
static void close_connection(connection *c, connection_context *ctx, bool reset)
{
    if (reset)
        net_close_reset(c->sock);
    else
        net_close(c->sock);
    answer_release(&c->answer);
    c->state = CONN_FREE;
    ctx->open--;
    ctx->closes++;
}

void connection_end(connection *c, connection_context *ctx)
{
    close_connection(c, ctx, false);
}

void connection_give_up(connection *c, connection_context *ctx)
{
    close_connection(c, ctx, c->state == CONN_SENDING || c->state == CONN_DRAINING);
}

// Reads and drops what the client has sent; gives what the receive gave
// (a count, 0 at the end of its input, NET_WOULD_BLOCK or a failure).
static long discard_input(connection *c)
{
    int error = 0;
    return net_receive(c->sock, discard_buffer, sizeof discard_buffer, &error);
}

// Reads and drops what a draining client sends; ends the connection once
// the client has closed (or the connection failed).
static void drain_input(connection *c, connection_context *ctx)
{
    long got = discard_input(c);
    if (got == 0 || (got < 0 && got != NET_WOULD_BLOCK))
        connection_end(c, ctx);
}

// Hands the socket all it takes now of what is left; ends the connection on
// a failure, and moves it to draining once everything is sent.
static void send_some(connection *c, connection_context *ctx, long long now)
{
    long sent = send_next(c->sock, &c->answer, &c->progress, c->buffer);
    if (sent == NET_WOULD_BLOCK)
        return;
    if (sent < 0) {
        connection_end(c, ctx);
        return;
    }
    c->progress.offset += static_cast<std::size_t>(sent);
    c->progress_ms = now;
    c->deadline_ms = now + STALL_LIMIT_MS;
    if (!send_done(&c->answer, &c->progress))
        return;
    // All handed over: a photo's file is closed now, not at the close.
    if (c->answer.source == ANSWER_FILE)
        ctx->closes++;
    answer_release(&c->answer);
    // A client whose input has ended already can send nothing that would
    // turn the close into a reset: it is closed on at once (the system
    // sends what is queued, then the end).
    long got = discard_input(c);
    if (got == 0 || (got < 0 && got != NET_WOULD_BLOCK)) {
        connection_end(c, ctx);
        return;
    }
    // Every other client is drained, "Connection: close" or not: what it
    // still sends, read or not, would otherwise turn the close into a reset.
    if (net_shutdown_send(c->sock) != 0) {
        connection_end(c, ctx);
        return;
    }
    if (c->refusing_since >= 0)
        c->refused_ms += now - c->refusing_since;
    c->refusing_since = -1;
    c->state = CONN_DRAINING;
    c->unsent = -1;
    c->drained_ms = now;
    c->deadline_ms = now + DRAIN_CHECK_MS;
}

// Starts sending the chosen answer. A header that does not fit, or a file
// whose stamp cannot be read, fails the connection: no body goes out
// without its header, nor a photo that cannot be checked.
static void begin_sending(connection *c, connection_context *ctx, long long now)
{
    c->state = CONN_SENDING;
    if (send_begin(&c->answer, &c->progress) != 0) {
        connection_end(c, ctx);
        return;
    }
    long unsent = 0;
    c->refusals_seen = net_unsent_bytes(c->sock, &unsent) == 0;
    c->refused_ms = 0;
    c->refusing_since = c->refusals_seen ? -1 : now;
    c->unwatched_until = 0;
    c->fill_due = false;
    c->progress_ms = now;
    c->deadline_ms = now + STALL_LIMIT_MS;
    if (!send_fills_next(&c->answer, &c->progress))
        send_some(c, ctx, now); // a drawing or a read waits for its turn (fill_due_bodies)
}

// Chooses the answer to the connection's request and starts sending it.
// Without a descriptor for it (a photo's file), the request is held and
// tried again once one frees, at the latest after HOLD_RETRY_MS, until
// the connection's silence limit.
void connection_answer(connection *c, connection_context *ctx, long long now)
{
    if (ctx->choose(c->request, ctx->port, &c->answer) == 0) {
        begin_sending(c, ctx, now);
        return;
    }
    long long limit = c->accepted_ms + SILENCE_LIMIT_MS;
    if (now >= limit) {
        connection_end(c, ctx);
        return;
    }
    c->state = CONN_HELD;
    c->deadline_ms = now + HOLD_RETRY_MS < limit ? now + HOLD_RETRY_MS : limit;
}

// Reads the request of a waiting connection, once, and answers it. Gives
// false when nothing has arrived yet (the connection keeps waiting).
bool connection_receive_request(connection *c, connection_context *ctx, long long now)
{
    int error = 0;
    long got = net_receive(c->sock, c->request, sizeof c->request - 1, &error);
    if (got == NET_WOULD_BLOCK)
        return false;
    if (got <= 0) {
        connection_end(c, ctx); // closed or failed before a word: no answer
        return true;
    }
    c->request[got] = '\0';
    connection_answer(c, ctx, now);
    return true;
}

// Looks at a draining connection's send queue: a shrinking queue is
// progress, an empty one leaves the client CLOSE_GRACE_MS to close (then
// closed in order), and STALL_LIMIT_MS without progress ends it with a
// reset. Where the system cannot tell (Wine), the client has
// STALL_LIMIT_MS from the last send progress to close, and is then closed
// in order: the system may still hold most of the answer for a slow reader
// who is reading it, which a reset would cut.
static void check_drain(connection *c, connection_context *ctx, long long now)
{
    long unsent = 0;
    long long limit;
    bool known = net_unsent_bytes(c->sock, &unsent) == 0;
    if (!known) {
        limit = c->progress_ms + STALL_LIMIT_MS;
    } else {
        if (c->unsent < 0 || unsent < c->unsent) {
            c->unsent = unsent;
            c->progress_ms = now;
        }
        limit = c->progress_ms + (unsent == 0 ? CLOSE_GRACE_MS : STALL_LIMIT_MS);
    }
    if (now >= limit) {
        // Bytes still queued without progress are reset, lest the system
        // keep them (and the connection) beyond the launcher's end.
        close_connection(c, ctx, known && unsent > 0);
        return;
    }
    c->deadline_ms = unsent == 0 || now + DRAIN_CHECK_MS > limit ? limit : now + DRAIN_CHECK_MS;
}

// Moves one connection on by what the wait reported and by its deadline.
void connection_advance(connection *c, int ready, connection_context *ctx, long long now)
{
    switch (c->state) {
    case CONN_WAITING:
        if ((ready & NET_READ) && connection_receive_request(c, ctx, now))
            return;
        if (now >= c->deadline_ms)
            connection_end(c, ctx); // silent for too long
        return;
    case CONN_HELD:
        if (now >= c->deadline_ms)
            connection_answer(c, ctx, now);
        return;
    case CONN_SENDING:
        if ((ready & NET_WRITE) && send_fills_next(&c->answer, &c->progress))
            c->fill_due = true; // filled in its turn, after every connection has moved
        else if (ready & NET_WRITE)
            send_some(c, ctx, now);
        else if (ready & NET_PEER_ENDED)
            c->unwatched_until = now + PEER_ENDED_RETRY_MS;
        if (c->state == CONN_SENDING && now >= c->deadline_ms)
            close_connection(c, ctx, true); // the client stopped reading: reset
        return;
    case CONN_DRAINING:
        if (ready & NET_READ)
            drain_input(c, ctx);
        if (c->state == CONN_DRAINING && now >= c->deadline_ms)
            check_drain(c, ctx, now);
        return;
    default:
        return;
    }
}

// Whether a filled body's client is still there to read what is filled for
// it: its input is read and dropped (it asked once; anything more is not
// answered), and a failed connection is ended. A client that has only
// closed its sending side still reads.
static bool client_still_there(connection *c, connection_context *ctx)
{
    long got = discard_input(c);
    if (got < 0 && got != NET_WOULD_BLOCK) {
        connection_end(c, ctx);
        return false;
    }
    return true;
}

bool connection_fill(connection *c, connection_context *ctx, long long now)
{
    c->fill_due = false;
    if (c->state != CONN_SENDING || !client_still_there(c, ctx))
        return false;
    send_some(c, ctx, now);
    return true;
}

void connection_note_wait(connection *c, int ready, long long began, long long now)
{
    if (c->state != CONN_SENDING || !c->refusals_seen)
        return;
    if (!(ready & NET_WRITE)) {
        if (c->refusing_since < 0)
            c->refusing_since = began;
    } else if (c->refusing_since >= 0) {
        c->refused_ms += now - c->refusing_since;
        c->refusing_since = -1;
    }
}

long long connection_answer_age(const connection *c, long long now)
{
    long long age = c->refused_ms + (c->refusing_since >= 0 ? now - c->refusing_since : 0);
    return age + (c->state == CONN_DRAINING ? now - c->drained_ms : 0);
}

void connection_open(connection *c, net_socket sock, unsigned long long serial,
                     connection_context *ctx, long long now)
{
    c->state = CONN_WAITING;
    c->wait_index = -1;
    c->sock = sock;
    c->serial = serial;
    c->accepted_ms = now;
    c->deadline_ms = now + SILENCE_LIMIT_MS;
    c->fill_due = false;
    answer_memory("", nullptr, 0, &c->answer); // holds nothing until chosen
    ctx->open++;
    connection_receive_request(c, ctx, now);
}
