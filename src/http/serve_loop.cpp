#include "http/serve_loop.h"

#include "http/request.h"
#include "http/send.h"

#include "platform/clock.h"
#include "platform/files.h"
#include "platform/net.h"

#include <cstddef>

// One thread, one wait: every connection is a small record in a fixed
// table, moving from WAITING (accepted, request not yet read) to SENDING
// (answer chosen, header formatted, offset into header and body) to
// DRAINING (all handed over, sending side shut, the client's input read and
// dropped until it closes), or straight to closed when the client said it
// would send nothing more. A body is handed to the socket as it takes it
// (http/send.h). No call on a client socket blocks, and each state has a
// deadline, so no connection holds up another's answer; when the table is
// full, the rules below ("Giving a slot up") say who makes room.

// Connections served at once. Bursts of 100 clients and a browser's spare
// connections fit with room to spare; the poll set stays small (a few
// microseconds to scan) and far below the usual limit of 1024 descriptors.
static const int MAX_CONNECTIONS = 256;
static_assert(MAX_CONNECTIONS + 1 <= NET_WAIT_CAPACITY, "the wait set must hold the table");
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
// A connection whose client has ended its input, and whose socket takes
// nothing now, waits this long outside the wait set before it is watched
// again: where the system reports such a client on every wait (Windows),
// watching it would wake the loop at once, over and over.
static const int PEER_ENDED_RETRY_MS = 20;
// Where a connection stands.
enum connection_state { CONN_FREE, CONN_WAITING, CONN_SENDING, CONN_DRAINING };

// One connection of the table. Nothing is allocated per request; an
// answer holds at most its buffer (the table's) and one open file.
struct connection {
    int state;
    int wait_index;          // its entry in this round's wait set, or -1
    net_socket sock;
    unsigned long long serial; // accept order: the lowest is the oldest
    long long accepted_ms;   // when it took its slot
    long long deadline_ms;   // when the state's limit (or next check) is due
    long long progress_ms;   // last progress of the send or the send queue
    long long answered_ms;   // when its answer began to go out
    long long unwatched_until; // SENDING: left out of the wait until then
    long unsent;             // DRAINING: smallest send queue seen
    bool input_ended;        // the client said it sends nothing after its request
    answer_record answer;
    send_progress progress;  // SENDING: how far its answer has gone out
};

// The whole state of the loop.
struct server_state {
    net_socket listener;
    int port;                     // listened on; a photo request's Host names it
    answer_choose_fn choose;      // what each request gets
    bool listener_watched;        // the listener is in this round's wait set
    long long accept_paused_until; // no accepts before this (out of descriptors)
    int used;                     // connections not CONN_FREE
    int slot_limit;               // no connection at or past this slot
    long long room_due_ms;        // table full: when a slot may be given up, or -1
    unsigned long long next_serial;
    connection table[MAX_CONNECTIONS];
    net_wait_entry entries[1 + MAX_CONNECTIONS];
};

// The loop's state, kept out of the stack for its size.
static server_state server;
// The first bytes of one request, read and routed at once.
static char request_buffer[2048];
// The draining connections left out of the wait, looked at after it.
static net_wait_entry drain_entries[MAX_CONNECTIONS];
// What clients send after their request, read and dropped.
static char discard_buffer[16384];
// Each slot's body buffer, touched only by answers sent through it.
static unsigned char body_buffers[MAX_CONNECTIONS][ANSWER_BUFFER_BYTES];

// Closes a connection and frees everything it holds, on every path that
// ends one. A freed descriptor lets accepting resume at once.
static void end_connection(connection *c)
{
    net_close(c->sock);
    answer_release(&c->answer);
    c->state = CONN_FREE;
    server.used--;
    while (server.slot_limit > 0 && server.table[server.slot_limit - 1].state == CONN_FREE)
        server.slot_limit--;
    server.accept_paused_until = 0;
}

// Hands the socket all it takes now of what is left; ends the connection on
// a failure, and moves it to draining once everything is sent.
static void send_some(connection *c, long long now)
{
    long sent = send_next(c->sock, &c->answer, &c->progress, body_buffers[c - server.table]);
    if (sent == NET_WOULD_BLOCK)
        return;
    if (sent < 0) {
        end_connection(c);
        return;
    }
    c->progress.offset += static_cast<std::size_t>(sent);
    c->progress_ms = now;
    c->deadline_ms = now + STALL_LIMIT_MS;
    if (!send_done(&c->answer, &c->progress))
        return;
    // All handed over: a photo's file is closed now, not at the close.
    answer_release(&c->answer);
    // With nothing more to come from the client, closing now cannot reset
    // the connection: the system sends what is left, then the end. Others
    // are drained, lest what they still send turn the close into a reset.
    if (c->input_ended || net_shutdown_send(c->sock) != 0) {
        end_connection(c);
        return;
    }
    c->state = CONN_DRAINING;
    c->unsent = -1;
    c->deadline_ms = now + DRAIN_CHECK_MS;
}

// Starts sending the chosen answer. A header that does not fit fails the
// connection: no body goes out without one.
static void begin_sending(connection *c, long long now)
{
    c->state = CONN_SENDING;
    if (send_begin(&c->answer, &c->progress) != 0) {
        end_connection(c);
        return;
    }
    c->answered_ms = now;
    c->unwatched_until = 0;
    c->progress_ms = now;
    c->deadline_ms = now + STALL_LIMIT_MS;
    send_some(c, now);
}

// Reads the request of a waiting connection, once, and answers it. Gives
// false when nothing has arrived yet (the connection keeps waiting).
static bool receive_request(connection *c, long long now)
{
    int error = 0;
    long got = net_receive(c->sock, request_buffer, sizeof request_buffer - 1, &error);
    if (got == NET_WOULD_BLOCK)
        return false;
    if (got <= 0) {
        end_connection(c); // closed or failed before a word: no answer
        return true;
    }
    request_buffer[got] = '\0';
    c->input_ended = request_ends_input(request_buffer, static_cast<std::size_t>(got),
                                        sizeof request_buffer - 1);
    server.choose(request_buffer, server.port, &c->answer);
    begin_sending(c, now);
    return true;
}

// Reads and drops what a draining client sends; ends the connection once
// the client has closed (or the connection failed).
static void drain_input(connection *c)
{
    int error = 0;
    long got = net_receive(c->sock, discard_buffer, sizeof discard_buffer, &error);
    if (got == 0 || (got < 0 && got != NET_WOULD_BLOCK))
        end_connection(c);
}

// Looks at a draining connection's send queue: a shrinking queue is
// progress, an empty one leaves the client CLOSE_GRACE_MS to close, and
// STALL_LIMIT_MS without progress ends it. Where the system cannot tell
// (Windows before 10 1703, Wine), the client has STALL_LIMIT_MS from the
// last send progress to close: the system may still hold most of the
// answer then, and a close while a slow reader still sends would reset it.
static void check_drain(connection *c, long long now)
{
    long unsent = 0;
    long long limit;
    if (net_unsent_bytes(c->sock, &unsent) != 0) {
        limit = c->progress_ms + STALL_LIMIT_MS;
    } else {
        if (c->unsent < 0 || unsent < c->unsent) {
            c->unsent = unsent;
            c->progress_ms = now;
        }
        limit = c->progress_ms + (unsent == 0 ? CLOSE_GRACE_MS : STALL_LIMIT_MS);
    }
    if (now >= limit) {
        end_connection(c);
        return;
    }
    c->deadline_ms = unsent == 0 || now + DRAIN_CHECK_MS > limit ? limit : now + DRAIN_CHECK_MS;
}

// Moves one connection on by what the wait reported and by its deadline.
static void advance_connection(connection *c, int ready, long long now)
{
    switch (c->state) {
    case CONN_WAITING:
        if ((ready & NET_READ) && receive_request(c, now))
            return;
        if (now >= c->deadline_ms)
            end_connection(c); // silent for too long
        return;
    case CONN_SENDING:
        if (ready & NET_WRITE)
            send_some(c, now);
        else if (ready & NET_PEER_ENDED)
            c->unwatched_until = now + PEER_ENDED_RETRY_MS;
        if (c->state == CONN_SENDING && now >= c->deadline_ms)
            end_connection(c); // the client stopped reading
        return;
    case CONN_DRAINING:
        if (ready & NET_READ)
            drain_input(c);
        if (c->state == CONN_DRAINING && now >= c->deadline_ms)
            check_drain(c, now);
        return;
    default:
        return;
    }
}

// Takes a new connection into a free slot and tries its request at once:
// it is often there already.
static void add_connection(net_socket sock, long long now)
{
    int slot = 0;
    while (server.table[slot].state != CONN_FREE)
        slot++;
    connection *c = &server.table[slot];
    c->state = CONN_WAITING;
    c->wait_index = -1;
    c->sock = sock;
    c->serial = server.next_serial++;
    c->accepted_ms = now;
    c->deadline_ms = now + SILENCE_LIMIT_MS;
    c->answer.source = ANSWER_MEMORY;
    c->answer.file = FILE_NONE;
    c->input_ended = false;
    server.used++;
    if (slot >= server.slot_limit)
        server.slot_limit = slot + 1;
    receive_request(c, now);
}

// --- Giving a slot up --------------------------------------------------------
//
// The table has MAX_CONNECTIONS slots and the process a limited number of
// descriptors. Who makes room, and when:
//
// | Situation                                  | What happens                                   |
// |--------------------------------------------|------------------------------------------------|
// | a slot is free                             | the listener is watched; a client is accepted  |
// | table full, a connection silent (no        | the oldest silent one gives its slot up; one   |
// |   request read) >= EVICT_AFTER_MS (250 ms) |   whose request is there unread is answered    |
// |                                            |   instead, and the next one is tried           |
// | table full, none silent that long, an      | the one whose answer began first gives its     |
// |   answer begun >= SLOW_ANSWER_MS (500 ms)  |   slot up (it is closed)                       |
// |   ago (sending or draining)                |                                                |
// | table full, none may yet                   | the listener leaves the wait until the first   |
// |                                            |   may (the wait's timeout); the listen queue   |
// |                                            |   holds the clients                            |
// | a slot is given up only for a client known | the wait reported the listener, the listener   |
// |   to be pending                            |   still reports one after an accept filled the |
// |                                            |   table, or an accept lacked a descriptor      |
// | out of descriptors (accept fails EMFILE,   | a connection gives its slot up by the rows     |
// |   ENFILE, ENOBUFS...)                      |   above; with none that may, no accept for     |
// |                                            |   ACCEPT_BACKOFF_MS or until a connection ends |
// | draining connections                       | count as answers (the 500 ms row); in the wait |
// |                                            |   set only while the listener is left out,     |
// |                                            |   else looked at after each wait without       |
// |                                            |   waiting (a lone one simply read)             |
// | a connection ends                          | accepting resumes at once (the pause is over)  |

// A silent connection may give its slot up for another only after this
// long: a browser's request follows its handshake within milliseconds, so
// one accepted just now may have its request on the way.
static const int EVICT_AFTER_MS = 250;
// When every slot is taken and none is silent, the connection answered
// longest ago gives its slot up to a new client, once its answer has taken
// this long: slow readers that take a little now and then never reach the
// stall limit, and would otherwise lock everyone else out. A loopback
// answer, even a large photo, takes milliseconds; this lets a table of
// slow readers turn over some 500 times a second.
static const int SLOW_ANSWER_MS = 500;
// At most this many connections are accepted per wakeup.
static const int ACCEPT_BATCH = 32;
// The listener is left alone this long when no slot or descriptor can be had.
static const int ACCEPT_BACKOFF_MS = 100;

// With every slot taken, the connection that gives its slot up to a new
// client: the oldest silent one, once EVICT_AFTER_MS after its accept, else
// the one whose answer began longest ago, once SLOW_ANSWER_MS after that.
// Null when none may yet; *due_ms is then when the first one may (-1: none).
static connection *slot_to_give_up(long long now, long long *due_ms)
{
    connection *silent = nullptr;
    connection *slow = nullptr;
    long long due = -1;
    for (int i = 0; i < server.slot_limit; i++) {
        connection *c = &server.table[i];
        long long from;
        if (c->state == CONN_WAITING) {
            from = c->accepted_ms + EVICT_AFTER_MS;
            if (silent == nullptr || c->serial < silent->serial)
                silent = c;
        } else if (c->state == CONN_SENDING || c->state == CONN_DRAINING) {
            from = c->answered_ms + SLOW_ANSWER_MS;
            if (slow == nullptr || c->answered_ms < slow->answered_ms)
                slow = c;
        } else {
            continue;
        }
        if (due < 0 || from < due)
            due = from;
    }
    *due_ms = due;
    if (silent != nullptr && now >= silent->accepted_ms + EVICT_AFTER_MS)
        return silent;
    if (slow != nullptr && now >= slow->answered_ms + SLOW_ANSWER_MS)
        return slow;
    return nullptr;
}

// True when the listener belongs in this round's wait set: not paused
// for lack of descriptors, and a slot is free or may be given up. Sets
// server.room_due_ms to when a slot may be given up (-1: none, or free).
static bool listener_may_accept(long long now)
{
    server.room_due_ms = -1;
    return now >= server.accept_paused_until &&
           (server.used < MAX_CONNECTIONS ||
            slot_to_give_up(now, &server.room_due_ms) != nullptr);
}

// True when draining connections join the wait set: only while the
// listener is left out. Otherwise a client's close need not wake the loop
// by itself, as the next wakeup (a new connection, at the latest the next
// drain check) looks at them anyway.
static bool drains_in_wait_set(void)
{
    return !server.listener_watched;
}

// Moves on the draining connections left out of the wait, after a look
// at them that does not wait (a lone one is simply read, which never
// waits either): closed clients are let go.
static void advance_unwatched_drains(long long now)
{
    if (!server.listener_watched)
        return; // they were in the wait set
    int count = 0;
    for (int i = 0; i < server.slot_limit; i++) {
        connection *c = &server.table[i];
        if (c->state == CONN_DRAINING && c->wait_index < 0) {
            c->wait_index = count;
            drain_entries[count++] = net_wait_entry{c->sock, NET_READ, 0};
        }
    }
    int error = 0;
    if (count == 0)
        return;
    if (count == 1) {
        drain_entries[0].ready = NET_READ;
    } else if (net_wait(drain_entries, count, 0, &error) < 0) {
        return;
    }
    for (int i = 0; i < server.slot_limit; i++) {
        connection *c = &server.table[i];
        if (c->state == CONN_DRAINING && c->wait_index >= 0) {
            int ready = drain_entries[c->wait_index].ready;
            c->wait_index = -1;
            advance_connection(c, ready, now);
        }
    }
}

// Frees a slot (and its descriptor) by closing the connection that gives
// its slot up. A silent one whose request is there, unread, is answered
// instead and the next is tried. Gives false when none may yet.
static bool make_room(long long now)
{
    int before = server.used;
    long long due = -1;
    connection *c;
    while (server.used == before && (c = slot_to_give_up(now, &due)) != nullptr) {
        if (c->state == CONN_WAITING && receive_request(c, now))
            continue; // answered (or it had closed)
        end_connection(c);
    }
    return server.used < before;
}

// True when a client is still pending on the listener, by a look that
// does not wait.
static bool client_still_pending(void)
{
    net_wait_entry entry = {server.listener, NET_READ, 0};
    int error = 0;
    return net_wait(&entry, 1, 0, &error) > 0 && (entry.ready & NET_READ) != 0;
}

// Accepts what is pending, up to a batch. With the table full, or out of
// descriptors, a connection gives its slot up (see slot_to_give_up), but
// only for a client known to be pending: the one the wait reported, one
// the listener still reports after an accept that filled the table, or one
// whose accept failed for want of a descriptor. Every such client of the
// batch gets its slot in this round: a round may be long where the system
// takes every send (Wine buffers what a stopped reader leaves unread), and
// one slot per round would leave the last of a queue of them, and the
// listen queue behind it, waiting rounds on end. With none that may, the
// listen queue holds the rest: a full table leaves the listener out of the
// wait until one may, and a lack of descriptors rests it briefly (or until
// a connection ends) instead of spinning.
static void accept_pending(long long now)
{
    bool client_pending = true; // the wait reported the listener readable
    for (int n = 0; n < ACCEPT_BATCH; n++) {
        if (server.used == MAX_CONNECTIONS && (!client_pending || !make_room(now)))
            return; // the next wait tells whether anyone else is there
        int error = 0;
        net_socket sock = net_accept(server.listener, &error);
        if (sock != NET_INVALID_SOCKET) {
            add_connection(sock, now);
            client_pending = server.used == MAX_CONNECTIONS && client_still_pending();
            // A lone client: another accept would almost always fail, and
            // the wait reports one that is there anyway.
            if (server.used == 1)
                return;
        } else if (error == 0) {
            return; // nothing more pending
        } else if (net_out_of_descriptors(error)) {
            client_pending = true;
            if (!make_room(now)) {
                server.accept_paused_until = now + ACCEPT_BACKOFF_MS;
                return;
            }
        }
        // Any other failure ended that one connection only.
    }
}

// --- The wait ---------------------------------------------------------------

// Fills the wait set: the listener while it may accept, reading for
// waiting connections, writing for sending ones (but for those whose client
// has ended its input while their socket took nothing: they sit out
// PEER_ENDED_RETRY_MS), and the draining ones as the slot rules say. Gives
// the entry count.
static int build_wait_set(long long now)
{
    int count = 0;
    server.listener_watched = listener_may_accept(now);
    if (server.listener_watched)
        server.entries[count++] = net_wait_entry{server.listener, NET_READ, 0};
    for (int i = 0; i < server.slot_limit; i++) {
        connection *c = &server.table[i];
        c->wait_index = -1;
        if (c->state == CONN_FREE || (c->state == CONN_DRAINING && !drains_in_wait_set()) ||
            (c->state == CONN_SENDING && c->unwatched_until > now))
            continue;
        c->wait_index = count;
        server.entries[count++] =
            net_wait_entry{c->sock, c->state == CONN_SENDING ? NET_WRITE : NET_READ, 0};
    }
    return count;
}

// The wait's time limit: until the earliest deadline, the end of an accept
// pause, or, with the table full, the moment a slot may be given up; -1 (no
// limit) when nothing is due.
static int wait_timeout(long long now)
{
    long long earliest = server.accept_paused_until > now ? server.accept_paused_until : -1;
    if (!server.listener_watched && server.room_due_ms >= 0 &&
        (earliest < 0 || server.room_due_ms < earliest))
        earliest = server.room_due_ms;
    for (int i = 0; i < server.slot_limit; i++) {
        const connection *c = &server.table[i];
        if (c->state != CONN_FREE && (earliest < 0 || c->deadline_ms < earliest))
            earliest = c->deadline_ms;
        if (c->state == CONN_SENDING && c->unwatched_until > now &&
            (earliest < 0 || c->unwatched_until < earliest))
            earliest = c->unwatched_until;
    }
    if (earliest < 0)
        return -1;
    long long left = earliest - now;
    return left <= 0 ? 0 : left > 60000 ? 60000 : static_cast<int>(left);
}

// Moves every connection of the wait set on, then the draining ones left
// out of it; those accepted since are left for the next round.
static void advance_connections(long long now)
{
    for (int i = 0; i < server.slot_limit; i++) {
        connection *c = &server.table[i];
        if (c->state == CONN_FREE || c->wait_index < 0)
            continue;
        int ready = server.entries[c->wait_index].ready;
        c->wait_index = -1;
        advance_connection(c, ready, now);
    }
    advance_unwatched_drains(now);
}

// Serves forever: wait, move every connection on, accept.
[[noreturn]] void serve_loop_run(net_socket listener, int port, answer_choose_fn choose)
{
    server.listener = listener;
    server.port = port;
    server.choose = choose;
    for (;;) {
        long long now = clock_monotonic_ms();
        int count = build_wait_set(now);
        int error = 0;
        int ready = net_wait(server.entries, count, wait_timeout(now), &error);
        now = clock_monotonic_ms();
        if (ready < 0) {
            for (int i = 0; i < count; i++)
                server.entries[i].ready = 0; // deadlines still apply
        }
        advance_connections(now);
        if (server.listener_watched && (server.entries[0].ready & NET_READ))
            accept_pending(now);
    }
}
