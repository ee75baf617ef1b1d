// The serving loop: the table of connections, the wait, accepting, and
// the rules for giving a slot up.
#include "http/serve_loop.h"

#include "platform/clock.h"
#include "platform/console.h"
#include "platform/net.h"

#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <thread>

// One thread, one wait: every connection is a small record in a fixed
// table (http/connection.h has its states and deadlines). Each pass waits
// for the sockets, moves every connection on, draws or reads for a bounded
// number of drawn and file bodies in turn, and accepts. No call on a client
// socket blocks, so no connection holds up another's answer; when the
// table is full, the rules below ("Giving a slot up") say who makes room.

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
// Windows of a body in memory (the page, the capture) sent per pass after
// an answer's first, for all connections together: without a bound, each
// pass handed every capture reader what its socket would take, megabytes
// each, before the listener was looked at again.
static const int MEMORY_WINDOWS_PER_PASS = 8;

// What a move did, taken into the loop's counts and its slot's fields.
static void take_outcome(serve_loop *loop, int slot, connection_outcome outcome)
{
    loop->closes += static_cast<unsigned long>(outcome.closed);
    if (outcome.event == CONNECTION_ENDED)
        loop->open--;
    else if (outcome.event == CONNECTION_WANTS_FILL)
        loop->fill_due[slot] = true;
}

// The slot of a connection of the table.
static int slot_of(const serve_loop *loop, const connection *c)
{
    return static_cast<int>(c - loop->table);
}

// Takes note of the descriptors closed since it last looked: the table's
// end moves down past freed slots, and a freed descriptor lets accepting
// resume at once.
static void note_closes(serve_loop *loop)
{
    if (loop->closes == loop->closes_seen)
        return;
    loop->closes_seen = loop->closes;
    while (loop->slot_limit > 0 && loop->table[loop->slot_limit - 1].state == CONN_FREE)
        loop->slot_limit--;
    loop->accepts_resume_at = 0;
}

// Takes a new connection into a free slot.
static void add_connection(serve_loop *loop, net_socket sock, long long now)
{
    int slot = 0;
    while (loop->table[slot].state != CONN_FREE)
        slot++;
    connection *c = &loop->table[slot];
    if (slot >= loop->slot_limit)
        loop->slot_limit = slot + 1;
    connection_start(c, sock, loop->next_serial++, loop->body_buffers[slot], now);
    loop->open++;
    loop->wait_index[slot] = -1;
    take_outcome(loop, slot, connection_receive_request(c, &loop->shared, now));
}

// --- Giving a slot up --------------------------------------------------------
//
// The table has SERVE_LOOP_SLOTS slots and the process a limited number of
// descriptors. Who makes room, and when:
//
// | Situation                                  | What happens                                   |
// |--------------------------------------------|------------------------------------------------|
// | a slot is free                             | the listener is watched; a client is accepted  |
// | table full, a connection silent (no        | the oldest silent one gives its slot up; one   |
// |   request read) >= EVICT_AFTER_MS (250 ms) |   whose request is there unread is answered    |
// |   after its accept                         |   instead, and the next one is tried           |
// | table full, none silent that long, an      | the answer aged most gives its slot up: it is  |
// |   answer aged >= SLOW_ANSWER_MS (500 ms):  |   closed with a reset, so that nothing of it   |
// |   its socket refused bytes that long, all  |   stays queued behind the launcher             |
// |   time since handed over counted           |                                                |
// | table full, none of those, a request held  | the oldest held one is answered if it can be   |
// |   >= EVICT_AFTER_MS after its accept       |   now, else gives its slot up after "503"      |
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
// |                                            |   or a file closes (in the same pass), else    |
// |                                            |   every 100 ms, until its silence limit (5 s   |
// |                                            |   from its accept): then "503", never nothing  |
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
// client: the oldest silent one, once EVICT_AFTER_MS after its accept,
// else the answer aged most, once SLOW_ANSWER_MS old, else the oldest held
// one, once EVICT_AFTER_MS after its accept (a held request is an asker
// that is there and waits on the launcher, not on itself). Null when none
// may yet; *due_at is then when the first one may (-1: none).
static connection *slot_to_give_up(serve_loop *loop, long long now, long long *due_at)
{
    connection *silent = nullptr;
    connection *held = nullptr;
    connection *slow = nullptr;
    long long slow_age = 0;
    long long due = -1;
    for (int i = 0; i < loop->slot_limit; i++) {
        connection *c = &loop->table[i];
        long long from;
        if (c->state == CONN_WAITING || c->state == CONN_HELD) {
            from = c->accepted_at + EVICT_AFTER_MS;
            connection **oldest = c->state == CONN_WAITING ? &silent : &held;
            if (*oldest == nullptr || c->serial < (*oldest)->serial)
                *oldest = c;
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
    *due_at = due;
    if (silent != nullptr && now >= silent->accepted_at + EVICT_AFTER_MS)
        return silent;
    if (slow != nullptr && slow_age >= SLOW_ANSWER_MS)
        return slow;
    if (held != nullptr && now >= held->accepted_at + EVICT_AFTER_MS)
        return held;
    return nullptr;
}

// True when the listener belongs in this round's wait set: not paused
// for lack of descriptors, and a slot is free or may be given up. Sets
// loop->room_due_at to when a slot may be given up (-1: none, or free).
static bool listener_may_accept(serve_loop *loop, long long now)
{
    loop->room_due_at = -1;
    return now >= loop->accepts_resume_at &&
           (loop->open < SERVE_LOOP_SLOTS ||
            slot_to_give_up(loop, now, &loop->room_due_at) != nullptr);
}

// True when draining connections join the wait set: only while the
// listener is left out. Otherwise a client's close need not wake the loop
// by itself, as the next wakeup (a new connection, at the latest the next
// drain check) looks at them anyway.
static bool drains_in_wait_set(const serve_loop *loop)
{
    return !loop->listener_watched;
}

// Moves on the draining connections left out of the wait, after a look
// at them that does not wait (a lone one is simply read, which never
// waits either): closed clients are let go.
static void advance_unwatched_drains(serve_loop *loop, long long now)
{
    if (!loop->listener_watched)
        return; // they were in the wait set
    int count = 0;
    for (int i = 0; i < loop->slot_limit; i++) {
        connection *c = &loop->table[i];
        if (c->state == CONN_DRAINING && loop->wait_index[i] < 0) {
            loop->wait_index[i] = count;
            loop->drain_entries[count++] = net_wait_entry{c->sock, NET_READ, 0};
        }
    }
    if (count == 0)
        return;
    int error = 0;
    if (count == 1) {
        loop->drain_entries[0].ready = NET_READ;
    } else if (net_wait(loop->drain_entries, count, 0, &error) < 0) {
        // Left for the next pass, whose own wait reports a lasting failure.
        for (int i = 0; i < loop->slot_limit; i++)
            loop->wait_index[i] = -1;
        return;
    }
    for (int i = 0; i < loop->slot_limit; i++) {
        connection *c = &loop->table[i];
        if (c->state == CONN_DRAINING && loop->wait_index[i] >= 0) {
            int ready = loop->drain_entries[loop->wait_index[i]].ready;
            loop->wait_index[i] = -1;
            take_outcome(loop, i, connection_advance(c, ready, &loop->shared, now));
        }
    }
}

// Frees a slot (and its descriptor) by closing the connection that gives
// its slot up. A silent one whose request is there, unread, or a held one
// that can be answered now, is answered instead and the next is tried.
// Gives false when none may yet.
static bool make_room(serve_loop *loop, long long now)
{
    int before = loop->open;
    long long due = -1;
    connection *c;
    while (loop->open == before && (c = slot_to_give_up(loop, now, &due)) != nullptr) {
        int slot = slot_of(loop, c);
        if (c->state == CONN_WAITING) {
            take_outcome(loop, slot, connection_receive_request(c, &loop->shared, now));
            if (c->state != CONN_WAITING && c->state != CONN_HELD)
                continue; // answered (or it had closed)
        }
        if (c->state == CONN_HELD) {
            take_outcome(loop, slot, connection_answer(c, &loop->shared, now));
            if (c->state != CONN_HELD)
                continue; // answered after all
        }
        take_outcome(loop, slot, connection_give_up(c));
    }
    return loop->open < before;
}

// True when a client is still pending on the listener, by a look that
// does not wait.
static bool client_still_pending(serve_loop *loop)
{
    net_wait_entry entry = {loop->listener, NET_READ, 0};
    int error = 0; // a failed look knows of no client: the next wait tells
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
static void accept_pending(serve_loop *loop, long long now)
{
    bool client_pending = true; // the wait reported the listener readable
    for (int n = 0; n < ACCEPT_BATCH; n++) {
        if (loop->open == SERVE_LOOP_SLOTS && (!client_pending || !make_room(loop, now)))
            return; // the next wait tells whether anyone else is there
        int error = 0;
        net_socket sock = net_accept(loop->listener, &error);
        if (sock != NET_INVALID_SOCKET) {
            add_connection(loop, sock, now);
            client_pending = loop->open == SERVE_LOOP_SLOTS && client_still_pending(loop);
            // A lone client: another accept would almost always fail, and
            // the wait reports one that is there anyway.
            if (loop->open == 1)
                return;
        } else if (error == 0) {
            return; // nothing more pending
        } else if (net_is_out_of_descriptors(error)) {
            client_pending = true;
            if (!make_room(loop, now)) {
                loop->accepts_resume_at = now + ACCEPT_BACKOFF_MS;
                return;
            }
        }
        // Any other failure ended that one connection only.
    }
}

// --- Ending at a stop ---------------------------------------------------------
//
// Where a stop comes by a signal (net_stop_watch), the loop itself ends
// every connection before the process ends: a stopped reader's answer is
// reset, so that nothing of it stays queued behind the launcher, and every
// other connection is closed in order, so that no reset cuts an answer
// being read. Which clients have stopped is told by looking, now and then,
// at how much of its answer each has taken.

// How often the answers' clients are looked at while a stop is watched: a
// fraction of CONNECTION_STOP_RESET_AFTER_MS, so that one that reads is
// seen reading within it.
static const int TAKEN_LOOK_MS = 250;

// True when some connection has an answer out (sending or draining).
static bool answers_out(const serve_loop *loop)
{
    for (int i = 0; i < loop->slot_limit; i++)
        if (loop->table[i].state == CONN_SENDING || loop->table[i].state == CONN_DRAINING)
            return true;
    return false;
}

// The wait's earliest due moment (-1: none), made no later than the next
// look at the answers' clients while a stop is watched and answers are out.
static long long with_takers_look(const serve_loop *loop, long long earliest)
{
    if (loop->stop_handle == NET_INVALID_SOCKET || !answers_out(loop))
        return earliest;
    return earliest < 0 || loop->taken_look_at < earliest ? loop->taken_look_at : earliest;
}

// Looks at what every answer's client has taken, when due.
static void look_at_takers(serve_loop *loop, long long now)
{
    if (loop->stop_handle == NET_INVALID_SOCKET || now < loop->taken_look_at)
        return;
    loop->taken_look_at = now + TAKEN_LOOK_MS;
    for (int i = 0; i < loop->slot_limit; i++)
        connection_note_taken(&loop->table[i], now);
}

// Ends every connection as the launcher stops (connection_end_at_stop).
static void end_connections_at_stop(serve_loop *loop)
{
    long long now = clock_monotonic_ms();
    for (int i = 0; i < loop->slot_limit; i++)
        if (loop->table[i].state != CONN_FREE)
            take_outcome(loop, i, connection_end_at_stop(&loop->table[i], now));
    loop->slot_limit = 0;
}

// --- The wait ---------------------------------------------------------------

// Fills the wait set: the listener while it may accept, reading for
// waiting connections, writing for sending ones (but for those whose client
// has ended its input while their socket took nothing: they sit out a
// while, see connection_advance), and the draining ones as the slot rules
// say. Gives the entry count.
static int build_wait_set(serve_loop *loop, long long now)
{
    int count = 0;
    note_closes(loop);
    loop->listener_watched = listener_may_accept(loop, now);
    if (loop->listener_watched)
        loop->entries[count++] = net_wait_entry{loop->listener, NET_READ, 0};
    for (int i = 0; i < loop->slot_limit; i++) {
        connection *c = &loop->table[i];
        loop->wait_index[i] = -1;
        if (c->state == CONN_FREE || c->state == CONN_HELD ||
            (c->state == CONN_DRAINING && !drains_in_wait_set(loop)) ||
            (c->state == CONN_SENDING && c->watched_again_at > now))
            continue;
        loop->wait_index[i] = count;
        loop->entries[count++] =
            net_wait_entry{c->sock, c->state == CONN_SENDING ? NET_WRITE : NET_READ, 0};
    }
    if (loop->stop_handle != NET_INVALID_SOCKET)
        loop->entries[count++] = net_wait_entry{loop->stop_handle, NET_READ, 0};
    return count;
}

// The wait's time limit: until the earliest deadline, the end of an accept
// pause, or, with the table full, the moment a slot may be given up; -1 (no
// limit) when nothing is due.
static int wait_timeout(const serve_loop *loop, long long now)
{
    long long earliest = loop->accepts_resume_at > now ? loop->accepts_resume_at : -1;
    if (!loop->listener_watched && loop->room_due_at >= 0 &&
        (earliest < 0 || loop->room_due_at < earliest))
        earliest = loop->room_due_at;
    for (int i = 0; i < loop->slot_limit; i++) {
        const connection *c = &loop->table[i];
        if (c->state != CONN_FREE && (earliest < 0 || c->deadline_at < earliest))
            earliest = c->deadline_at;
        if (c->state == CONN_SENDING && c->watched_again_at > now &&
            (earliest < 0 || c->watched_again_at < earliest))
            earliest = c->watched_again_at;
    }
    earliest = with_takers_look(loop, earliest);
    if (earliest < 0)
        return -1;
    long long left = earliest - now;
    return left <= 0 ? 0 : left > 60000 ? 60000 : static_cast<int>(left);
}

// Fills the next buffer, from a body of the given source, for at most
// budget connections whose socket takes bytes now, in turn from *next
// (where the last pass stopped), and sends it. Those left over are filled
// in later passes, which their writable sockets make follow at once.
static void fill_in_turn(serve_loop *loop, answer_source source, int budget, int *next,
                         long long now)
{
    int filled = 0;
    int limit = loop->slot_limit;
    for (int n = 0; n < limit && filled < budget; n++) {
        int slot = (*next + n) % limit;
        connection *c = &loop->table[slot];
        if (c->state != CONN_SENDING || !loop->fill_due[slot] || c->answer.source != source)
            continue;
        *next = slot + 1;
        loop->fill_due[slot] = false;
        take_outcome(loop, slot, connection_check_client(c, &loop->shared));
        if (c->state != CONN_SENDING)
            continue; // its client had gone: nothing is drawn or read for it
        take_outcome(loop, slot, connection_fill(c, &loop->shared, now));
        filled++;
    }
}

// Draws the bodies due, then reads the file bodies due, then sends the
// next windows of bodies in memory, each within its budget for the pass.
static void fill_due_bodies(serve_loop *loop, long long now)
{
    fill_in_turn(loop, ANSWER_DRAWN, DRAWS_PER_PASS, &loop->draw_next, now);
    fill_in_turn(loop, ANSWER_FILE, FILE_READS_PER_PASS, &loop->read_next, now);
    fill_in_turn(loop, ANSWER_MEMORY, MEMORY_WINDOWS_PER_PASS, &loop->memory_next, now);
}

// Tries the held requests again once a connection or a file has closed.
static void retry_held_requests(serve_loop *loop, long long now)
{
    if (loop->closes == loop->held_closes_seen)
        return;
    loop->held_closes_seen = loop->closes;
    for (int i = 0; i < loop->slot_limit; i++)
        if (loop->table[i].state == CONN_HELD)
            take_outcome(loop, i, connection_answer(&loop->table[i], &loop->shared, now));
}

// Moves every connection of the wait set (begun at wait_began_at) on, then the
// draining ones left out of it, the fillings due and the held requests;
// those accepted since are left for the next round.
static void advance_connections(serve_loop *loop, long long wait_began_at, long long now)
{
    for (int i = 0; i < loop->slot_limit; i++) {
        connection *c = &loop->table[i];
        loop->fill_due[i] = false;
        int index = loop->wait_index[i];
        if (c->state == CONN_FREE || (index < 0 && c->state != CONN_HELD))
            continue;
        int ready = index >= 0 ? loop->entries[index].ready : 0;
        loop->wait_index[i] = -1;
        connection_note_wait(c, ready, wait_began_at, now);
        take_outcome(loop, i, connection_advance(c, ready, &loop->shared, now));
    }
    advance_unwatched_drains(loop, now);
    fill_due_bodies(loop, now);
    retry_held_requests(loop, now);
}

// --- A pass, and the wait's failures -------------------------------------

// The rest after a first failed wait, and the longest one.
static const int WAIT_BACKOFF_FIRST_MS = 100;
static const int WAIT_BACKOFF_LONGEST_MS = 1000;

// Says once, for a run of failed waits, why the wait failed.
static void report_wait_failure(serve_loop *loop, int error)
{
    if (loop->wait_failing)
        return;
    loop->wait_failing = true;
    char reason[256];
    char line[320];
    std::snprintf(line, sizeof line, "waiting on the sockets failed: %s; trying again\n",
                  net_error_text(error, reason, sizeof reason));
    // A report that cannot be written has nowhere else to go: serving goes on.
    console_write_text(stderr, line);
}

// Waits on the wait set; a wait cut short by a signal is tried again at
// once. A failure is reported and rested after, each rest twice the last
// up to WAIT_BACKOFF_LONGEST_MS, so that a failing system is never spun
// on; every entry then counts as not ready (the deadlines still apply).
static void wait_for_sockets(serve_loop *loop, int count, int timeout_ms)
{
    int error = 0;
    int ready;
    do {
        error = 0;
        ready = net_wait(loop->entries, count, timeout_ms, &error);
    } while (ready < 0 && error == EINTR); // Windows has no signals to cut a wait short
    if (ready >= 0) {
        loop->wait_failing = false;
        loop->wait_backoff_ms = WAIT_BACKOFF_FIRST_MS;
        return;
    }
    report_wait_failure(loop, error);
    std::this_thread::sleep_for(std::chrono::milliseconds(loop->wait_backoff_ms));
    loop->wait_backoff_ms = loop->wait_backoff_ms * 2 > WAIT_BACKOFF_LONGEST_MS
                                ? WAIT_BACKOFF_LONGEST_MS
                                : loop->wait_backoff_ms * 2;
    for (int i = 0; i < count; i++)
        loop->entries[i].ready = 0;
}

void serve_loop_init(serve_loop *loop, net_socket listener, int port, answer_choose_fn choose)
{
    loop->listener = listener;
    loop->shared.choose = choose;
    loop->shared.port = port;
    loop->open = 0;
    loop->closes = 0;
    loop->listener_watched = false;
    loop->accepts_resume_at = 0;
    loop->slot_limit = 0;
    loop->room_due_at = -1;
    loop->closes_seen = 0;
    loop->held_closes_seen = 0;
    loop->draw_next = 0;
    loop->read_next = 0;
    loop->memory_next = 0;
    loop->next_serial = 0;
    loop->wait_failing = false;
    loop->wait_backoff_ms = WAIT_BACKOFF_FIRST_MS;
    loop->stop_handle = NET_INVALID_SOCKET;
    loop->taken_look_at = 0;
    for (int i = 0; i < SERVE_LOOP_SLOTS; i++) {
        loop->table[i].state = CONN_FREE;
        loop->wait_index[i] = -1;
        loop->fill_due[i] = false;
    }
}

void serve_loop_pass(serve_loop *loop, int longest_wait_ms)
{
    long long wait_began_at = clock_monotonic_ms();
    int count = build_wait_set(loop, wait_began_at);
    int timeout_ms = wait_timeout(loop, wait_began_at);
    if (longest_wait_ms >= 0 && (timeout_ms < 0 || timeout_ms > longest_wait_ms))
        timeout_ms = longest_wait_ms;
    wait_for_sockets(loop, count, timeout_ms);
    long long now = clock_monotonic_ms();
    advance_connections(loop, wait_began_at, now);
    if (loop->listener_watched && (loop->entries[0].ready & NET_READ))
        accept_pending(loop, now);
    look_at_takers(loop, now);
}

void serve_loop_run(serve_loop *loop)
{
    loop->stop_handle = net_stop_watch();
    for (;;) {
        serve_loop_pass(loop, -1);
        int stop = net_stop_signal();
        if (stop != 0) {
            end_connections_at_stop(loop);
            net_stop_end(stop);
        }
    }
}

void serve_loop_end(serve_loop *loop)
{
    for (int i = 0; i < loop->slot_limit; i++)
        if (loop->table[i].state != CONN_FREE)
            take_outcome(loop, i, connection_give_up(&loop->table[i]));
    loop->slot_limit = 0;
    net_close(loop->listener);
}
