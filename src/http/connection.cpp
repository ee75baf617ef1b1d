// One connection's moves: receive, answer or hold, send, drain.
#include "http/connection.h"

#include <cstddef>

// A connection whose request does not arrive within this long is closed.
static const int SILENCE_LIMIT_MS = 5000;
// A send that makes no progress for this long ends its connection, as a
// drain's client that takes nothing does (http/drain.h).
static const int STALL_LIMIT_MS = DRAIN_STALL_LIMIT_MS;
// How often a held request is tried again when no descriptor has freed.
static const int HOLD_RETRY_MS = 100;
// How long a sending connection whose client has ended its input, and
// whose socket takes nothing now, stays out of the wait.
static const int PEER_ENDED_RETRY_MS = 20;

// The outcome of a move that left the connection open.
static connection_outcome kept(int closed = 0)
{
    return connection_outcome{CONNECTION_KEPT, closed};
}

// Closes the connection in order (the system sends what is queued, then the
// end) or, with reset, at once with a reset; frees what it holds, and
// counts what it closed: the socket, and a photo's file still open.
static connection_outcome close_connection(connection *c, bool reset)
{
    if (reset)
        net_close_reset(c->sock);
    else
        net_close(c->sock);
    int closed = 1 + (c->answer.source == ANSWER_FILE && c->answer.file != FILE_NONE ? 1 : 0);
    answer_release(&c->answer);
    c->state = CONN_FREE;
    return connection_outcome{CONNECTION_ENDED, closed};
}

connection_outcome connection_end(connection *c)
{
    return close_connection(c, false);
}

connection_outcome connection_give_up(connection *c)
{
    if (c->state == CONN_HELD) {
        // Its request is told why it goes unmet: the short 503 fits the
        // empty send buffer of its socket, then the end follows in order.
        answer_unavailable(&c->answer);
        if (send_begin(&c->answer, &c->progress) == 0)
            (void)send_next(c->sock, &c->answer, &c->progress, c->buffer);
        return close_connection(c, false);
    }
    return close_connection(c, c->state == CONN_SENDING || c->state == CONN_DRAINING);
}

// Reads and drops what the client has sent; gives what the receive gave
// (a count, 0 at the end of its input, NET_WOULD_BLOCK or a failure).
// Which failure it was changes nothing: any ends the client's input, so
// its reason is not kept.
static long receive_and_drop(connection *c, connection_shared *shared)
{
    int error = 0;
    return net_receive(c->sock, shared->discard, sizeof shared->discard, &error);
}

// Drops the client's input; true while it goes on (something read, or
// nothing there now), false at its end or on a failure.
static bool discard_input(connection *c, connection_shared *shared)
{
    long got = receive_and_drop(c, shared);
    return got > 0 || got == NET_WOULD_BLOCK;
}

// True when the client's connection has failed: its input is read and
// dropped, and only a failed receive says so (its end alone does not).
static bool client_has_failed(connection *c, connection_shared *shared)
{
    long got = receive_and_drop(c, shared);
    return got < 0 && got != NET_WOULD_BLOCK;
}

// Moves a connection whose answer is all handed over to draining, or
// closes it at once when its client's input has ended already.
static connection_outcome begin_draining(connection *c, connection_shared *shared,
                                         long long now)
{
    // A photo's file is closed now, not at the close.
    int closed = c->answer.source == ANSWER_FILE && c->answer.file != FILE_NONE ? 1 : 0;
    answer_release(&c->answer);
    // A client whose input has ended already can send nothing that would
    // turn the close into a reset: it is closed on at once (the system
    // sends what is queued, then the end).
    if (!discard_input(c, shared)) {
        connection_outcome ended = connection_end(c);
        ended.closed += closed;
        return ended;
    }
    // Every other client is drained, "Connection: close" or not: what it
    // still sends, read or not, would otherwise turn the close into a reset.
    // A shutdown that fails leaves nothing to drain: the connection ends.
    if (net_shutdown_send(c->sock) != 0) {
        connection_outcome ended = connection_end(c);
        ended.closed += closed;
        return ended;
    }
    if (c->refusal_began_at >= 0)
        c->refused_ms += now - c->refusal_began_at;
    c->refusal_began_at = -1;
    c->state = CONN_DRAINING;
    c->drained_at = now;
    c->deadline_at = drain_begin(&c->drain, now);
    return kept(closed);
}

// Hands the socket all it takes now of what is left; ends the connection on
// a failure, and begins draining once everything is sent.
static connection_outcome send_some(connection *c, connection_shared *shared, long long now)
{
    long sent = send_next(c->sock, &c->answer, &c->progress, c->buffer);
    if (sent == NET_WOULD_BLOCK)
        return kept();
    if (sent < 0)
        return connection_end(c);
    c->progress.offset += static_cast<std::size_t>(sent);
    c->deadline_at = now + STALL_LIMIT_MS;
    if (!send_is_done(&c->answer, &c->progress))
        return kept();
    return begin_draining(c, shared, now);
}

// Starts sending the chosen answer. A header that does not fit fails the
// connection: no body goes out without its header.
static connection_outcome begin_sending(connection *c, connection_shared *shared,
                                        long long now)
{
    c->state = CONN_SENDING;
    if (send_begin(&c->answer, &c->progress) != 0)
        return connection_end(c);
    long unsent = 0;
    c->refusals_known = net_unsent_bytes(c->sock, &unsent) == 0;
    c->refused_ms = 0;
    c->refusal_began_at = c->refusals_known ? -1 : now;
    c->watched_again_at = 0;
    c->taken = 0;
    c->taken_at = now;
    c->deadline_at = now + STALL_LIMIT_MS;
    if (send_needs_fill(&c->answer, &c->progress))
        return kept(); // a drawing or a read waits for its turn (fill_due_bodies)
    return send_some(c, shared, now);
}

// Answers a held request that can no longer wait: "503 Service
// Unavailable", never a close with nothing said.
static connection_outcome answer_unavailable_now(connection *c, connection_shared *shared,
                                                 long long now)
{
    answer_unavailable(&c->answer);
    return begin_sending(c, shared, now);
}

connection_outcome connection_answer(connection *c, connection_shared *shared, long long now)
{
    if (shared->choose(c->request, shared->port, &c->answer) == 0)
        return begin_sending(c, shared, now);
    long long limit = c->accepted_at + SILENCE_LIMIT_MS;
    if (now >= limit)
        return answer_unavailable_now(c, shared, now);
    c->state = CONN_HELD;
    c->deadline_at = now + HOLD_RETRY_MS < limit ? now + HOLD_RETRY_MS : limit;
    return kept();
}

connection_outcome connection_receive_request(connection *c, connection_shared *shared,
                                              long long now)
{
    int error = 0;
    long got = net_receive(c->sock, c->request, sizeof c->request - 1, &error);
    if (got == NET_WOULD_BLOCK)
        return kept();
    if (got <= 0)
        return connection_end(c); // closed or failed before a word, whyever: no answer
    c->request[got] = '\0';
    return connection_answer(c, shared, now);
}

// What the system tells of a draining connection now: how much its client
// has taken, where it can tell; else how much is still queued for it
// (systems with only that count); else nothing.
static drain_reading read_drain(net_socket sock)
{
    drain_reading reading{DRAIN_NOTHING, 0, false, 0};
    net_delivery delivery{0, false};
    long queued = 0;
    if (net_read_delivery(sock, &delivery) == 0) {
        reading.source = DRAIN_DELIVERY;
        reading.taken = delivery.taken;
        reading.acknowledged = delivery.all_acknowledged;
    } else if (net_unsent_bytes(sock, &queued) == 0) {
        reading.source = DRAIN_QUEUE;
        reading.queued = queued;
    }
    return reading;
}

// Looks at a draining connection and acts on the drain's rule (http/drain.h).
static connection_outcome check_drain(connection *c, long long now)
{
    const drain_reading reading = read_drain(c->sock);
    const drain_step step = drain_judge(&c->drain, &reading, now);
    if (step.verdict != DRAIN_GOES_ON)
        return close_connection(c, step.verdict == DRAIN_RESET);
    c->deadline_at = step.look_at;
    return kept();
}

// Moves a waiting connection on: its request if it is there, else the
// silence limit.
static connection_outcome advance_waiting(connection *c, int ready, connection_shared *shared,
                                          long long now)
{
    if (ready & NET_READ) {
        connection_outcome outcome = connection_receive_request(c, shared, now);
        if (c->state != CONN_WAITING)
            return outcome;
    }
    if (now >= c->deadline_at)
        return connection_end(c); // silent for too long
    return kept();
}

// Moves a sending connection on: wants filling, sends, or rests while
// its client has ended its input; the stall limit resets it.
static connection_outcome advance_sending(connection *c, int ready, connection_shared *shared,
                                          long long now)
{
    connection_outcome outcome = kept();
    if ((ready & NET_WRITE) && send_needs_fill(&c->answer, &c->progress))
        outcome.event = CONNECTION_WANTS_FILL; // filled in its turn, after every one has moved
    else if (ready & NET_WRITE)
        outcome = send_some(c, shared, now);
    else if (ready & NET_PEER_ENDED)
        c->watched_again_at = now + PEER_ENDED_RETRY_MS;
    if (c->state == CONN_SENDING && now >= c->deadline_at)
        return close_connection(c, true); // the client stopped reading: reset
    return outcome;
}

// Moves a draining connection on: its client's input read and dropped
// until it closes, its send queue looked at when due.
static connection_outcome advance_draining(connection *c, int ready, connection_shared *shared,
                                           long long now)
{
    if ((ready & NET_READ) && !discard_input(c, shared))
        return connection_end(c);
    if (now >= c->deadline_at)
        return check_drain(c, now);
    return kept();
}

connection_outcome connection_advance(connection *c, int ready, connection_shared *shared,
                                      long long now)
{
    switch (c->state) {
    case CONN_WAITING:
        return advance_waiting(c, ready, shared, now);
    case CONN_HELD:
        return now >= c->deadline_at ? connection_answer(c, shared, now) : kept();
    case CONN_SENDING:
        return advance_sending(c, ready, shared, now);
    case CONN_DRAINING:
        return advance_draining(c, ready, shared, now);
    case CONN_FREE:
        break;
    }
    return kept();
}

connection_outcome connection_check_client(connection *c, connection_shared *shared)
{
    return client_has_failed(c, shared) ? connection_end(c) : kept();
}

connection_outcome connection_fill(connection *c, connection_shared *shared, long long now)
{
    return send_some(c, shared, now);
}

void connection_note_wait(connection *c, int ready, long long wait_began_at, long long now)
{
    if (c->state != CONN_SENDING || !c->refusals_known)
        return;
    if (!(ready & NET_WRITE)) {
        if (c->refusal_began_at < 0)
            c->refusal_began_at = wait_began_at;
    } else if (c->refusal_began_at >= 0) {
        c->refused_ms += now - c->refusal_began_at;
        c->refusal_began_at = -1;
    }
}

long long connection_answer_age(const connection *c, long long now)
{
    long long age = c->refused_ms + (c->refusal_began_at >= 0 ? now - c->refusal_began_at : 0);
    return age + (c->state == CONN_DRAINING ? now - c->drained_at : 0);
}

void connection_start(connection *c, net_socket sock, unsigned long long serial,
                      unsigned char *buffer, long long now)
{
    c->state = CONN_WAITING;
    c->sock = sock;
    c->serial = serial;
    c->buffer = buffer;
    c->accepted_at = now;
    c->deadline_at = now + SILENCE_LIMIT_MS;
    answer_memory("", nullptr, 0, &c->answer); // holds nothing until chosen
}

// --- Ending at a stop -----------------------------------------------------

// Takes note of what the client's system has taken of the answer; gives
// how many bytes are still queued for it, or -1 when the system cannot tell.
static long note_taken(connection *c, long long now)
{
    long unsent = 0;
    if (net_unsent_bytes(c->sock, &unsent) != 0) {
        c->taken_at = now; // cannot tell: never counted as stopped
        return -1;
    }
    // What was handed over, less what is still queued, is what its client
    // has acknowledged: it grows only while the client reads.
    long taken = static_cast<long>(c->progress.offset) - unsent;
    if (taken > c->taken) {
        c->taken = taken;
        c->taken_at = now;
    }
    return unsent;
}

void connection_note_taken(connection *c, long long now)
{
    if (c->state == CONN_SENDING || c->state == CONN_DRAINING)
        (void)note_taken(c, now);
}

connection_outcome connection_end_at_stop(connection *c, long long now)
{
    if (c->state != CONN_SENDING && c->state != CONN_DRAINING)
        return connection_end(c);
    // A client with nothing left queued for it has everything it was
    // given: an orderly end loses it nothing and keeps nothing queued.
    long unsent = note_taken(c, now);
    bool stopped = unsent > 0 && now - c->taken_at >= CONNECTION_STOP_RESET_AFTER_MS;
    return close_connection(c, stopped);
}
