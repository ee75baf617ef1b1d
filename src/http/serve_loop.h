// The serving loop: one thread, a table of connections, no call that blocks.
//
// The loop is a value its caller owns: serve_loop_init makes it ready on a
// listening socket, each serve_loop_pass waits once and moves everything
// on, and serve_loop_run passes for ever. Its record holds every buffer it
// uses (some 35 MB, 32 MiB of it the body buffers): the program keeps
// one for its whole run, outside the stack.
#pragma once
#include "http/answers.h"
#include "http/connection.h"
#include "platform/net.h"

// Connections served at once. Bursts of 100 clients and a browser's spare
// connections fit with room to spare, and so do 400 clients reading
// textures at full speed, which no rule may cut short, with a second start
// beside them; the poll set stays small (some microseconds to scan) and
// within the usual limit of 1024 descriptors (running out is handled: no
// accept for a while, a photo waits for one).
inline constexpr int SERVE_LOOP_SLOTS = 512;
static_assert(SERVE_LOOP_SLOTS + 2 <= NET_WAIT_CAPACITY,
              "the wait set must hold the listener, the table and the stop");

// The whole state of one loop.
struct serve_loop {
    net_socket listener;
    connection_shared shared;      // what the connections share: choose, port, scratch
    int open;                      // connections not CONN_FREE
    unsigned long closes;          // descriptors closed so far (connections and files)
    bool listener_watched;         // the listener is in this round's wait set
    long long accepts_resume_at;   // no accepts before this (out of descriptors)
    int slot_limit;                // no connection at or past this slot
    long long room_due_at;         // table full: when a slot may be given up, or -1
    unsigned long closes_seen;     // closes when the table last took note
    unsigned long held_closes_seen; // closes when held requests were last tried
    int draw_next;                 // the slot whose turn to draw comes first
    int read_next;                 // the slot whose turn to read a file comes first
    int memory_next;               // the slot whose turn to send from memory comes first
    unsigned long long next_serial;
    bool wait_failing;             // the last wait failed (and was reported)
    int wait_backoff_ms;           // the rest after the next failed wait
    net_socket stop_handle;        // readable once a stop signal came, or NET_INVALID_SOCKET
    long long taken_look_at;       // stop watched: when the answers' clients are looked at next
    connection table[SERVE_LOOP_SLOTS];
    int wait_index[SERVE_LOOP_SLOTS]; // each slot's entry in this round's wait set, or -1
    bool fill_due[SERVE_LOOP_SLOTS];  // each slot's buffer wants filling in this pass
    net_wait_entry entries[2 + SERVE_LOOP_SLOTS]; // listener, table, stop
    net_wait_entry drain_entries[SERVE_LOOP_SLOTS]; // the draining ones left out of the wait
    unsigned char body_buffers[SERVE_LOOP_SLOTS][ANSWER_BUFFER_BYTES];
};

// Makes loop ready to serve connections on the listening socket, each
// request answered as choose decides; port is the one listened on.
void serve_loop_init(serve_loop *loop, net_socket listener, int port, answer_choose_fn choose);

// One pass: waits for the sockets (at most longest_wait_ms, or as long as
// nothing is due when it is -1), moves every connection on, accepts. A
// wait that fails is tried again at once when a signal cut it short;
// otherwise the pass says so once on standard error (until a wait
// succeeds again), rests 100 ms, twice as long after each further failure
// up to 1 s, and moves the connections on by their deadlines alone.
void serve_loop_pass(serve_loop *loop, int longest_wait_ms);

// Serves pass after pass until a stop signal comes (where the system has
// them: net_stop_watch), then ends every connection (an answer whose
// client has taken nothing for a second with a reset, the others in order:
// connection_end_at_stop) and ends the process by that signal's own
// action. A signal before the call ends the process at once, as ever.
[[noreturn]] void serve_loop_run(serve_loop *loop);

// Closes every connection and the listener; the loop may then be made
// ready again.
void serve_loop_end(serve_loop *loop);
