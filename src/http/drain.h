// The drain's rule: when a connection whose answer is all handed over, and
// whose sending side is shut, is closed, and whether in order or with a
// reset, judged from looks at what the system tells of it. It reads no
// socket and no clock: the connection hands it each reading, so a recorded
// sequence of readings can be replayed.
//
// A client that still takes bytes, however slowly, is drained to the end;
// one that has everything has DRAIN_CLOSE_GRACE_MS to close first (a close
// with its input unread would reset the connection), then is closed in
// order; one that takes nothing for DRAIN_STALL_LIMIT_MS is reset, lest
// the system keep its bytes beyond the launcher's end.
#pragma once

// How long a draining client may take nothing before it is given up.
inline constexpr int DRAIN_STALL_LIMIT_MS = 10000;
// How long a client that has everything has to close first.
inline constexpr int DRAIN_CLOSE_GRACE_MS = 2000;
// How often a draining connection is looked at.
inline constexpr int DRAIN_LOOK_MS = 250;

// What a look can tell, by what the system gives.
enum drain_source {
    DRAIN_DELIVERY, // how much the client has taken, and whether it has everything
    DRAIN_QUEUE,    // only how many bytes are still queued for it
    DRAIN_NOTHING   // nothing (Wine, Windows before 10 1703)
};

// One look at a draining connection.
struct drain_reading {
    drain_source source;
    unsigned long long taken; // DRAIN_DELIVERY: bytes its client has taken so far
    bool acknowledged;        // DRAIN_DELIVERY: its client has acknowledged the end
    long queued;              // DRAIN_QUEUE: bytes not yet acknowledged
};

// What the rule keeps of one drain between looks.
struct drain_watch {
    long long progressed_at;  // the last progress (at first, the last send)
    bool looked;              // a reading has been kept
    unsigned long long taken; // the most taken seen
    bool acknowledged;        // the end seen acknowledged
    long queued;              // the smallest queue seen
};

// What to do with the connection after a look.
enum drain_verdict { DRAIN_GOES_ON, DRAIN_CLOSE, DRAIN_RESET };
struct drain_step {
    drain_verdict verdict;
    long long look_at; // DRAIN_GOES_ON: when to look next
};

// Begins the watch of a drain at now, the moment its answer's last byte
// was handed over; gives when the first look is due.
long long drain_begin(drain_watch *watch, long long now);

// Judges the look taken at now. Progress is the taken count growing, the
// end's acknowledgement coming, or (DRAIN_QUEUE) the queue falling below
// its lowest; the first reading counts as progress too. Done is the end
// acknowledged (DRAIN_DELIVERY), never a count of 0 (bytes can wait in
// the send buffer behind an empty flight), or an empty queue (DRAIN_QUEUE,
// whose count holds the buffer's bytes). Done, the client has
// DRAIN_CLOSE_GRACE_MS from the last progress, then DRAIN_CLOSE; not done,
// DRAIN_STALL_LIMIT_MS without progress gives DRAIN_RESET. With nothing to
// tell (DRAIN_NOTHING), a slow reader who is still reading cannot be told
// from one that has stopped, and a reset would cut the first: the client
// has DRAIN_STALL_LIMIT_MS from the last send, then DRAIN_CLOSE (the
// system still sends what it holds).
drain_step drain_judge(drain_watch *watch, const drain_reading *reading, long long now);
