// The serving loop: the table of connections, the wait, accepting, and
// the rules for giving a slot up.
#include "http/serve_loop.h"

#include "http/connection.h"

#include "platform/clock.h"
#include "platform/net.h"

#include <cstddef>

// One thread, one wait: every connection is a small record in a fixed
// table (http/connection.h has its states and deadlines). Each pass waits
// for the sockets, moves every connection on, draws or reads for a bounded
// number of drawn and file bodies in turn, and accepts. No call on a client
// socket blocks, so no connection holds up another's answer; when the
// table is full, the rules below ("Giving a slot up") say who makes room.

// Connections served at once. Bursts of 100 clients and a browser's spare
// connections fit with room to spare, and so do 400 clients reading
// textures at full speed, which no rule may cut short, with a second start
// beside them; the poll set stays small (some microseconds to scan) and
// within the usual limit of 1024 descriptors (running out is handled: no
// accept for a while, a photo waits for one).
static const int MAX_CONNECTIONS = 512;
static_assert(MAX_CONNECTIONS + 1 <= NET_WAIT_CAPACITY, "the wait set must hold the table");
// Drawn buffers filled per pass of the loop, for all connections together:
// a texture's band takes some 0.3 ms, so that a pass stays well under a
// millisecond and the listener and every other connection are looked at
// between two bands.
static const int DRAWS_PER_PASS = 1;
// Buffers read from files per pass, for all connections together. A read
// of a buffer takes some tens of microseconds; where the system takes
// every send (Wine buffers what a stopped reader leaves unread), a pass
// that read for every photo reader would copy a buffer for each of
// hundreds of them before looking at the listener again.
static const int FILE_READS_PER_PASS = 16;

// The whole state of the loop.
struct server_state {
    net_socket listener;
    connection_context ctx;        // what the connections share: choose, port, counts
    bool listener_watched;         // the listener is in this round's wait set
    long long accept_paused_until; // no accepts before this (out of descriptors)
    int slot_limit;                // no connection at or past this slot
    long long room_due_ms;         // table full: when a slot may be given up, or -1
    unsigned long closes_seen;     // ctx.closes when the table last took note
    unsigned long held_closes_seen; // ctx.closes when held requests were last tried
    int draw_next;                 // the slot whose turn to draw comes first
    int read_next;                 // the slot whose turn to read a file comes first
    unsigned long long next_serial;
    connection table[MAX_CONNECTIONS];
    net_wait_entry entries[1 + MAX_CONNECTIONS];
};

// The loop's state, kept out of the stack for its size.
static server_state server;
// The draining connections left out of the wait, looked at after it.
static net_wait_entry drain_entries[MAX_CONNECTIONS];
// Each slot's body buffer, touched only by answers sent through it.
static unsigned char body_buffers[MAX_CONNECTIONS][ANSWER_BUFFER_BYTES];

// Takes note of the descriptors closed since it last looked: the table's
// end moves down past freed slots, and a freed descriptor lets accepting
// resume at once.
static void note_closes(void)
{
    if (server.ctx.closes == server.closes_seen)
        return;
    server.closes_seen = server.ctx.closes;
    while (server.slot_limit > 0 && server.table[server.slot_limit - 1].state == CONN_FREE)
        server.slot_limit--;
    server.accept_paused_until = 0;
}

// Takes a new connection into a free slot.
static void add_connection(net_socket sock, long long now)
{
    int slot = 0;
    while (server.table[slot].state != CONN_FREE)
        slot++;
    connection *c = &server.table[slot];
    c->buffer = body_buffers[slot];
    if (slot >= server.slot_limit)
        server.slot_limit = slot + 1;
    connection_open(c, sock, server.next_serial++, &server.ctx, now);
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
// |   request read, or its answer held) >=     |   whose request is there unread, or held and   |
// |   EVICT_AFTER_MS (250 ms) after its accept |   answerable now, is answered instead, and the |
// |                                            |   next one is tried                            |
// | table full, none silent that long, an      | the answer aged most gives its slot up: it is  |
// |   answer aged >= SLOW_ANSWER_MS (500 ms):  |   closed with a reset, so that nothing of it   |
// |   its socket refused bytes that long, all  |   stays queued behind the launcher             |
// |   time since handed over counted           |                                                |
// | table full, none may yet                   | the listener leaves the wait until the first   |
// |                                            |   may (the wait's timeout); the listen queue   |
// |                                            |   holds the clients                            |
// | a slot is given up only for a client known | the wait reported the listener, the listener   |
// |   to be pending                            |   still reports one after an accept filled the |
// |                                            |   table, or an accept lacked a descriptor      |
// | out of descriptors (accept fails EMFILE,   | a connection gives its slot up by the rows     |
// |   ENFILE, ENOBUFS...)                      |   above; with none that may, no accept for     |
// |                                            |   ACCEPT_BACKOFF_MS or until a connection ends |
// | out of descriptors for a photo's file      | the request is held (not answered with the     |
// |                                            |   texture) and tried again when a connection   |
// |                                            |   or a file closes, else every 100 ms,         |
// |                                            |   until its silence limit                      |
// | draining connections                       | count as answers (the 500 ms row); in the wait |
// |                                            |   set only while the listener is left out,     |
// |                                            |   else looked at after each wait without       |
// |                                            |   waiting (a lone one simply read)             |
// | a connection ends                          | accepting resumes at once (the pause is over)  |

// A silent connection may give its slot up for another only after this
// long: a browser's request follows its handshake within milliseconds, so
// one accepted just now may have its request on the way.
static const int EVICT_AFTER_MS = 250;
// When every slot is taken and none is silent, the answer aged most (see
// connection_answer_age) gives its slot up to a new client, once it has
// waited this long on its client: slow readers that take a little now and
// then never reach the stall limit, and would otherwise lock everyone else
// out. A loopback answer, even a large photo, takes milliseconds; this
// lets a table of slow readers turn over some 500 times a second.
static const int SLOW_ANSWER_MS = 500;
// At most this many connections are accepted per wakeup.
static const int ACCEPT_BATCH = 32;
// The listener is left alone this long when no slot or descriptor can be had.
static const int ACCEPT_BACKOFF_MS = 100;

// With every slot taken, the connection that gives its slot up to a new
// client: the oldest silent (or held) one, once EVICT_AFTER_MS after its
// accept, else the answer aged most, once SLOW_ANSWER_MS old. Null when
// none may yet; *due_ms is then when the first one may (-1: none).
static connection *slot_to_give_up(long long now, long long *due_ms)
{
    connection *silent = nullptr;
    connection *slow = nullptr;
    long long slow_age = 0;
    long long due = -1;
    for (int i = 0; i < server.slot_limit; i++) {
        connection *c = &server.table[i];
        long long from;
        if (c->state == CONN_WAITING || c->state == CONN_HELD) {
            from = c->accepted_ms + EVICT_AFTER_MS;
            if (silent == nullptr || c->serial < silent->serial)
                silent = c;
        } else if (c->state == CONN_SENDING || c->state == CONN_DRAINING) {
            long long age = connection_answer_age(c, now);
            from = now + SLOW_ANSWER_MS - age;
            if (slow == nullptr || age > slow_age) {
                slow = c;
                slow_age = age;
            }
        } else {
            continue;
        }
        if (due < 0 || from < due)
            due = from;
    }
    *due_ms = due;
    if (silent != nullptr && now >= silent->accepted_ms + EVICT_AFTER_MS)
        return silent;
    if (slow != nullptr && slow_age >= SLOW_ANSWER_MS)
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
           (server.ctx.open < MAX_CONNECTIONS ||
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
            connection_advance(c, ready, &server.ctx, now);
        }
    }
}

// Frees a slot (and its descriptor) by closing the connection that gives
// its slot up. A silent one whose request is there, unread, or a held one
// that can be answered now, is answered instead and the next is tried.
// Gives false when none may yet.
static bool make_room(long long now)
{
    int before = server.ctx.open;
    long long due = -1;
    connection *c;
    while (server.ctx.open == before && (c = slot_to_give_up(now, &due)) != nullptr) {
        if (c->state == CONN_WAITING && connection_receive_request(c, &server.ctx, now) &&
            c->state != CONN_HELD)
            continue; // answered (or it had closed)
        if (c->state == CONN_HELD) {
            connection_answer(c, &server.ctx, now);
            if (c->state != CONN_HELD)
                continue; // answered after all
        }
        connection_give_up(c, &server.ctx);
    }
    return server.ctx.open < before;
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
        if (server.ctx.open == MAX_CONNECTIONS && (!client_pending || !make_room(now)))
            return; // the next wait tells whether anyone else is there
        int error = 0;
        net_socket sock = net_accept(server.listener, &error);
        if (sock != NET_INVALID_SOCKET) {
            add_connection(sock, now);
            client_pending = server.ctx.open == MAX_CONNECTIONS && client_still_pending();
            // A lone client: another accept would almost always fail, and
            // the wait reports one that is there anyway.
            if (server.ctx.open == 1)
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
// has ended its input while their socket took nothing: they sit out a
// while, see connection_advance), and the draining ones as the slot rules
// say. Gives the entry count.
static int build_wait_set(long long now)
{
    int count = 0;
    note_closes();
    server.listener_watched = listener_may_accept(now);
    if (server.listener_watched)
        server.entries[count++] = net_wait_entry{server.listener, NET_READ, 0};
    for (int i = 0; i < server.slot_limit; i++) {
        connection *c = &server.table[i];
        c->wait_index = -1;
        if (c->state == CONN_FREE || c->state == CONN_HELD ||
            (c->state == CONN_DRAINING && !drains_in_wait_set()) ||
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

// Fills the next buffer, from a body of the given source, for at most
// budget connections whose socket takes bytes now, in turn from *next
// (where the last pass stopped), and sends it. Those left over are filled
// in later passes, which their writable sockets make follow at once.
static void fill_in_turn(answer_source source, int budget, int *next, long long now)
{
    int filled = 0;
    int limit = server.slot_limit;
    for (int n = 0; n < limit && filled < budget; n++) {
        int slot = (*next + n) % limit;
        connection *c = &server.table[slot];
        if (c->state != CONN_SENDING || !c->fill_due || c->answer.source != source)
            continue;
        *next = slot + 1;
        if (connection_fill(c, &server.ctx, now))
            filled++;
    }
}

// Draws the bodies due, then reads the file bodies due, each within its
// budget for the pass.
static void fill_due_bodies(long long now)
{
    fill_in_turn(ANSWER_DRAWN, DRAWS_PER_PASS, &server.draw_next, now);
    fill_in_turn(ANSWER_FILE, FILE_READS_PER_PASS, &server.read_next, now);
}

// Tries the held requests again once a connection or a file has closed.
static void retry_held_requests(long long now)
{
    if (server.ctx.closes == server.held_closes_seen)
        return;
    server.held_closes_seen = server.ctx.closes;
    for (int i = 0; i < server.slot_limit; i++)
        if (server.table[i].state == CONN_HELD)
            connection_answer(&server.table[i], &server.ctx, now);
}

// Moves every connection of the wait set (begun at began) on, then the
// draining ones left out of it, the fillings due and the held requests;
// those accepted since are left for the next round.
static void advance_connections(long long began, long long now)
{
    for (int i = 0; i < server.slot_limit; i++) {
        connection *c = &server.table[i];
        c->fill_due = false;
        if (c->state == CONN_FREE || (c->wait_index < 0 && c->state != CONN_HELD))
            continue;
        int ready = c->wait_index >= 0 ? server.entries[c->wait_index].ready : 0;
        c->wait_index = -1;
        connection_note_wait(c, ready, began, now);
        connection_advance(c, ready, &server.ctx, now);
    }
    advance_unwatched_drains(now);
    fill_due_bodies(now);
    retry_held_requests(now);
}

// Serves forever: wait, move every connection on, accept.
[[noreturn]] void serve_loop_run(net_socket listener, int port, answer_choose_fn choose)
{
    server.listener = listener;
    server.ctx.port = port;
    server.ctx.choose = choose;
    for (;;) {
        long long began = clock_monotonic_ms();
        int count = build_wait_set(began);
        int error = 0;
        int ready = net_wait(server.entries, count, wait_timeout(began), &error);
        long long now = clock_monotonic_ms();
        if (ready < 0) {
            for (int i = 0; i < count; i++)
                server.entries[i].ready = 0; // deadlines still apply
        }
        advance_connections(began, now);
        if (server.listener_watched && (server.entries[0].ready & NET_READ))
            accept_pending(now);
    }
}
