// One connection of the serving loop: its record and its moves.
//
// A connection moves from WAITING (accepted, request not yet read) to
// SENDING (answer chosen, header formatted, offset into header and body)
// to DRAINING (all handed over, sending side shut, the client's input read
// and dropped until it closes, so that no later input turns the close into
// a reset). A request whose answer needs a descriptor when none is left is
// HELD until one frees. Each state has a deadline; no call here waits.
// The loop (http/serve_loop.cpp) keeps the table, the wait and the rules
// for giving a slot up.
#pragma once
#include "http/answers.h"
#include "http/send.h"
#include "platform/net.h"

// Room for a request's first bytes, kept while its answer is held.
inline constexpr int CONNECTION_REQUEST_BYTES = 2048;

// Where a connection stands.
enum connection_state { CONN_FREE, CONN_WAITING, CONN_HELD, CONN_SENDING, CONN_DRAINING };

// One connection. Nothing is allocated per request; an answer holds at
// most its buffer (the table's) and one open file.
struct connection {
    int state;
    int wait_index;            // its entry in this round's wait set, or -1
    net_socket sock;
    unsigned long long serial; // accept order: the lowest is the oldest
    long long accepted_ms;     // when it took its slot
    long long deadline_ms;     // when the state's limit (or next check) is due
    long long progress_ms;     // last progress of the send or the send queue
    long long refused_ms;      // how long its socket refused its answer's bytes, until
    long long refusing_since;  // when its socket began to refuse them now, or -1
    bool refusals_seen;        // SENDING: the system tells whether the client takes bytes
    long long drained_ms;      // DRAINING: since when
    long unsent;               // DRAINING: smallest send queue seen
    long long unwatched_until; // SENDING: left out of the wait until then
    bool fill_due;             // SENDING: its socket takes bytes, its buffer wants filling
    unsigned char *buffer;     // its slot's body buffer (ANSWER_BUFFER_BYTES)
    answer_record answer;
    send_progress progress;    // SENDING: how far its answer has gone out
    char request[CONNECTION_REQUEST_BYTES]; // the request's first bytes, zero-terminated
};

// What the moves of all connections share with the loop around them.
struct connection_context {
    answer_choose_fn choose; // what each request gets
    int port;                // listened on; a photo request's Host names it
    int open;                // connections not CONN_FREE
    unsigned long closes;    // descriptors closed so far (connections and files)
};

// Takes a new socket into the free record c (whose buffer is set) and
// tries its request at once: it is often there already.
void connection_open(connection *c, net_socket sock, unsigned long long serial,
                     connection_context *ctx, long long now);

// Closes the connection in order and frees everything it holds.
void connection_end(connection *c, connection_context *ctx);

// Closes a connection that gives its slot up to a new client: a silent one
// in order, an answer (sending or draining) with a reset, so that nothing
// of it stays queued behind the launcher.
void connection_give_up(connection *c, connection_context *ctx);

// Reads the request of a waiting connection, once, and answers it (or
// holds it). Gives false when nothing has arrived yet.
bool connection_receive_request(connection *c, connection_context *ctx, long long now);

// Chooses the answer to the connection's request and starts sending it.
// Without a descriptor for it (a photo's file), the request is held and
// tried again at the latest after a tenth of a second, until the
// connection's silence limit; the loop tries it earlier when a descriptor
// frees.
void connection_answer(connection *c, connection_context *ctx, long long now);

// Moves the connection on by what the wait reported (ready) and by its
// deadline. A sending connection whose next buffer must be drawn or read
// only gets fill_due set: connection_fill fills it in its turn. One
// whose client has ended its input while its socket takes nothing sits
// out of the wait a while (unwatched_until): where the system reports such
// a client on every wait (Windows), watching it would wake the loop at
// once, over and over.
void connection_advance(connection *c, int ready, connection_context *ctx, long long now);

// Draws or reads, and sends, the next buffer of a connection whose socket
// takes bytes now, unless its client has gone. Gives true when it filled.
bool connection_fill(connection *c, connection_context *ctx, long long now);

// Takes note of what this round's wait, begun at began, told of a sending
// connection's socket: whether it takes bytes (ready has NET_WRITE) or
// refuses them, from then until a wait finds it taking them again. Where
// the system cannot tell whether the client takes what it is given (no
// unsent count: Wine takes every send of a reader that has stopped), the
// socket counts as refusing from the answer's start.
void connection_note_wait(connection *c, int ready, long long began, long long now);

// How long the connection's answer has waited on its client: the time its
// socket refused bytes while it was sent, then all the time since it was
// handed over. A reader that takes bytes as fast as they come never ages,
// however long the loop takes to serve it (where the system can tell).
long long connection_answer_age(const connection *c, long long now);
