// The drain's rule replayed over recorded readings: when a drained client
// is closed in order, when it is reset, and that a slow reader who still
// reads is neither.
#include "http/drain.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

// The limits the launcher documents: a client that takes nothing for 10 s
// is reset; one that has everything has 2 s to close first.
const long long STALL_MS = 10000;
const long long GRACE_MS = 2000;

// One row of a recording: the system tells this from at (ms after the
// drain began) until the next row.
struct recorded {
    long long at;
    drain_reading reading;
};

drain_reading delivery(unsigned long long taken, bool acknowledged)
{
    return drain_reading{DRAIN_DELIVERY, taken, acknowledged, 0};
}

drain_reading queue(long queued)
{
    return drain_reading{DRAIN_QUEUE, 0, false, queued};
}

const drain_reading NOTHING{DRAIN_NOTHING, 0, false, 0};

// How a replay ended: the verdict and when it came, and the looks taken.
struct replayed {
    drain_verdict verdict = DRAIN_GOES_ON;
    long long at = -1;
    int looks = 0;
    long long longest_gap = 0; // between two looks while the drain went on
};

// Replays the recording through the rule, looking whenever it asks, until
// it closes or resets the connection (or 5 minutes have passed).
replayed replay(const std::vector<recorded> &recording)
{
    drain_watch watch;
    long long look_at = drain_begin(&watch, 0);
    long long last_look = 0;
    replayed out;
    while (look_at < 300000) {
        std::size_t row = 0;
        while (row + 1 < recording.size() && recording[row + 1].at <= look_at)
            row++;
        const drain_step step = drain_judge(&watch, &recording[row].reading, look_at);
        out.looks++;
        out.longest_gap = std::max(out.longest_gap, look_at - last_look);
        last_look = look_at;
        if (step.verdict != DRAIN_GOES_ON) {
            out.verdict = step.verdict;
            out.at = look_at;
            return out;
        }
        EXPECT_GT(step.look_at, look_at) << "a look that asks for no later look";
        look_at = step.look_at;
    }
    return out;
}

// A reader whose window is shut at every look but who takes bytes between
// them: per_look bytes more at each 250 ms look from start_ms for count
// looks, then nothing more, its end acknowledged at acknowledged_at (or
// never, when -1).
std::vector<recorded> steady_reader(unsigned long long per_look, long long start_ms, int count,
                                    long long acknowledged_at)
{
    std::vector<recorded> rows;
    // A reader of the capture's 2.4 MB answer, of which the system held
    // the last 176 KB when the drain began.
    unsigned long long taken = 2413062 - 176647;
    rows.push_back({0, delivery(taken, false)});
    for (int i = 1; i <= count; i++) {
        taken += per_look;
        rows.push_back({start_ms + 250LL * (i - 1), delivery(taken, false)});
    }
    if (acknowledged_at >= 0)
        rows.push_back({acknowledged_at, delivery(taken, true)});
    return rows;
}

const char *verdict_name(drain_verdict verdict)
{
    return verdict == DRAIN_CLOSE ? "close" : verdict == DRAIN_RESET ? "reset" : "goes on";
}

struct drain_case {
    const char *what;
    std::vector<recorded> recording;
    drain_verdict verdict;
    long long at; // when the verdict comes, ms after the drain began
};

TEST(DrainRule, ClosesResetsOrGoesOnAsTheRecordedReadingsSay)
{
    const std::vector<drain_case> cases = {
        // 8 KB every 125 ms is 16 KB a look: 1 MB left at the drain's start
        // takes 64 looks, 16 s, beyond the 10 s a drain may go without
        // progress; then everything is acknowledged and it has 2 s to close.
        {"a reader whose window is shut at each look but who reads 8 KB every 125 ms",
         steady_reader(16384, 250, 64, 16250), DRAIN_CLOSE, 16250 + GRACE_MS},
        // The same reader stops after 2 s: 10 s later it is reset.
        {"a reader that stops", steady_reader(16384, 250, 8, -1), DRAIN_RESET,
         2000 + STALL_MS},
        // Nothing taken after the drain began: the first look (250 ms) is
        // the last progress.
        {"a reader that never reads again", steady_reader(0, 250, 0, -1), DRAIN_RESET,
         250 + STALL_MS},
        // Between 1 s and 5 s the client has taken every byte sent so far,
        // nothing is in flight, but the buffer still holds bytes (its end is
        // not acknowledged): that is no end, so no close after 2 s; it
        // reads again, then has everything.
        {"a reading of nothing in flight while bytes are still buffered",
         {{0, delivery(0, false)},
          {250, delivery(8192, false)},
          {1000, delivery(16384, false)},
          {5000, delivery(32768, false)},
          {6000, delivery(65536, false)},
          {6500, delivery(65536, true)}},
         DRAIN_CLOSE, 6500 + GRACE_MS},
        {"a client that has everything at the first look", {{0, delivery(4096, true)}},
         DRAIN_CLOSE, 250 + GRACE_MS},
        // A stalled client that has everything but the end still waits for
        // its reset: only an acknowledged end is done.
        {"an end never acknowledged", {{0, delivery(65536, false)}}, DRAIN_RESET,
         250 + STALL_MS},
        // Systems that count only the queue: each shrinking is progress,
        // an empty queue is done.
        {"a queue that shrinks slowly, then empties",
         {{0, queue(6000)},
          {4000, queue(5000)},
          {8000, queue(4000)},
          {12000, queue(2000)},
          {16000, queue(0)}},
         DRAIN_CLOSE, 16000 + GRACE_MS},
        {"a queue that stops shrinking",
         {{0, queue(6000)}, {3000, queue(5000)}, {3500, queue(7000)}}, DRAIN_RESET,
         3000 + STALL_MS},
        // Nothing to tell (Wine): a reader who still reads cannot be told
        // from one that has stopped, so it is closed in order, never reset,
        // 10 s after the last send (the drain's start).
        {"a system that tells nothing", {{0, NOTHING}}, DRAIN_CLOSE, STALL_MS},
    };
    for (const drain_case &c : cases) {
        const replayed got = replay(c.recording);
        EXPECT_EQ(verdict_name(got.verdict), std::string(verdict_name(c.verdict))) << c.what;
        EXPECT_EQ(got.at, c.at) << c.what;
    }
}

// A drain that can still change is looked at every 250 ms; one that cannot
// (everything acknowledged, or nothing to tell) only at its limit.
TEST(DrainRule, LooksOnlyWhileALookCanChangeSomething)
{
    const replayed reading = replay(steady_reader(16384, 250, 64, -1));
    EXPECT_EQ(reading.longest_gap, 250) << "a reader who reads was left unlooked at";
    const replayed done = replay({{0, delivery(4096, true)}});
    EXPECT_EQ(done.looks, 2) << "the first look, then the end of the grace";
    const replayed blind = replay({{0, NOTHING}});
    EXPECT_EQ(blind.looks, 2) << "the first look, then the limit";
}

} // namespace
