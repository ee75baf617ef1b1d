// One connection of the serving loop: its record and its moves.
//
// A connection moves from WAITING (accepted, request not yet read) to
// SENDING (answer chosen, header formatted, offset into header and body)
// to DRAINING (all handed over, sending side shut, the client's input read
// and dropped until it closes, so that no later input turns the close into
// a reset). A request whose answer needs a descriptor when none is left is
// HELD until one frees. Each state has a deadline; no call here waits.
// Every move gives back what it did (connection_outcome); the loop
// (http/serve_loop.h) keeps the table, the wait, its own per-slot fields
// and the rules for giving a slot up, and acts on those outcomes.
#pragma once
#include "http/answers.h"
#include "http/drain.h"
#include "http/send.h"
#include "platform/net.h"

// Room for a request's first bytes, kept while its answer is held.
inline constexpr int CONNECTION_REQUEST_BYTES = 2048;
// Room for what clients send after their request, read and dropped.
inline constexpr int CONNECTION_DISCARD_BYTES = 16384;

// Where a connection stands.
enum connection_state { CONN_FREE, CONN_WAITING, CONN_HELD, CONN_SENDING, CONN_DRAINING };

// One connection. Nothing is allocated per request; an answer holds at
// most its buffer (its slot's) and one open file.
struct connection {
    connection_state state;
    net_socket sock;
    unsigned long long serial;  // accept order: the lowest is the oldest
    long long accepted_at;      // when it took its slot
    long long deadline_at;      // when the state's limit (or next check) is due
    long long refused_ms;       // how long its socket refused its answer's bytes, until
    long long refusal_began_at; // when its socket began to refuse them now, or -1
    bool refusals_known;        // SENDING: the system tells whether the client takes bytes
    long long drained_at;       // DRAINING: since when
    drain_watch drain;          // DRAINING: what its looks have found
    long long watched_again_at; // SENDING: left out of the wait until then
    long taken;                 // SENDING, DRAINING: bytes its client's system took, last look
    long long taken_at;         // when a look last found it taking more (or the answer began)
    unsigned char *buffer;      // its slot's body buffer (ANSWER_BUFFER_BYTES)
    answer_record answer;
    send_progress progress;     // SENDING: how far its answer has gone out
    char request[CONNECTION_REQUEST_BYTES]; // the request's first bytes, zero-terminated
};

// What every connection's moves share: how requests are answered, and
// the scratch room their clients' further input is read into and dropped.
struct connection_shared {
    answer_choose_fn choose; // what each request gets
    int port;                // listened on; a photo request's Host names it
    char discard[CONNECTION_DISCARD_BYTES];
};

// What one move did, for the loop to act on.
enum connection_event {
    CONNECTION_KEPT,       // it goes on in its state (or nothing had arrived)
    CONNECTION_WANTS_FILL, // SENDING: its socket takes bytes, its buffer wants filling
    CONNECTION_ENDED       // closed: its slot is free
};
struct connection_outcome {
    connection_event event;
    int closed; // descriptors the move closed: its socket, a photo's file
};

// Takes a new socket into the free record c, with buffer (its slot's body
// buffer); the loop then tries its request at once, as it is often there
// already.
void connection_start(connection *c, net_socket sock, unsigned long long serial,
                      unsigned char *buffer, long long now);

// Closes the connection in order and frees everything it holds.
connection_outcome connection_end(connection *c);

// Closes a connection that gives its slot up to a new client: a silent one
// in order, a held one after "503 Service Unavailable", an answer (sending
// or draining) with a reset, so that nothing of it stays queued behind the
// launcher.
connection_outcome connection_give_up(connection *c);

// Reads the request of a waiting connection, once, and answers it (or
// holds it). When nothing has arrived yet it stays WAITING.
connection_outcome connection_receive_request(connection *c, connection_shared *shared,
                                              long long now);

// Chooses the answer to the connection's request and starts sending it.
// Without a descriptor for it (a photo's file), the request is held and
// tried again at the latest after HOLD_RETRY_MS (connection.cpp), until
// the connection's silence limit (from its accept), where it is answered
// "503 Service Unavailable"; the loop tries it earlier when a descriptor
// frees.
connection_outcome connection_answer(connection *c, connection_shared *shared, long long now);

// Moves the connection on by what the wait reported (ready) and by its
// deadline. A sending connection whose next buffer must be drawn or read
// only says it wants filling: connection_fill fills it in its turn. One
// whose client has ended its input while its socket takes nothing sits
// out of the wait a while (watched_again_at): where the system reports
// such a client on every wait (Windows), watching it would wake the loop
// at once, over and over.
connection_outcome connection_advance(connection *c, int ready, connection_shared *shared,
                                      long long now);

// Whether a sending connection's client is still there to read what would
// be filled for it: its input is read and dropped (it asked once; anything
// more is not answered), and a failed connection is ended. A client that
// has only closed its sending side still reads.
connection_outcome connection_check_client(connection *c, connection_shared *shared);

// Draws or reads, and sends, the next buffer of a sending connection whose
// socket takes bytes now.
connection_outcome connection_fill(connection *c, connection_shared *shared, long long now);

// Takes note of what this round's wait, begun at wait_began_at, told of a sending
// connection's socket: whether it takes bytes (ready has NET_WRITE) or
// refuses them, from then until a wait finds it taking them again. Where
// the system cannot tell whether the client takes what it is given (no
// unsent count: Wine takes every send of a reader that has stopped), the
// socket counts as refusing from the answer's start.
void connection_note_wait(connection *c, int ready, long long wait_began_at, long long now);

// How long the connection's answer has waited on its client: the time its
// socket refused bytes while it was sent, then all the time since it was
// handed over. A reader that takes bytes as fast as they come never ages,
// however long the loop takes to serve it (where the system can tell).
long long connection_answer_age(const connection *c, long long now);

// --- Ending at a stop --------------------------------------------------

// How long a client must have taken no byte of its answer for the stop to
// reset its connection.
inline constexpr int CONNECTION_STOP_RESET_AFTER_MS = 1000;

// Looks at how much of a sending or draining connection's answer its
// client's system has taken so far, and notes when that last grew; the
// loop looks now and then, and once more at a stop. Where the system
// cannot tell, the answer counts as taken all along.
void connection_note_taken(connection *c, long long now);

// Closes the connection as the launcher stops: an answer with bytes still
// queued whose client has taken none for CONNECTION_STOP_RESET_AFTER_MS or
// more with a reset, so that nothing of it outlives the launcher; any
// other in order, so that a client still reading gets what was handed
// over.
connection_outcome connection_end_at_stop(connection *c, long long now);
