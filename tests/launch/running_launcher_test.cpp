// The second start's probe against a clock the test moves: a deadline
// found already past when the probe is about to wait ends the probe at
// once, whichever wait it was.
#include "launch/running_launcher.h"

#include "clients.h"
#include "stand_in_listener.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>

namespace {

// How many readings of the clock show the start; every later one shows
// jump_to_ms. Set by each case before its probe.
std::atomic<int> readings_at_start{1 << 30};
std::atomic<long long> jump_to_ms{0};
std::atomic<int> readings{0};

// The probe's clock in these cases: it stands still at 0 until the set
// number of readings have been taken, then jumps.
long long test_clock_ms(void)
{
    return readings++ < readings_at_start ? 0 : jump_to_ms.load();
}

// Runs the probe against holder's port with the clock jumping to jump_ms
// after still_readings readings and expects its answer; fails the case when
// the probe is still waiting after 20 real seconds, and then ends that wait
// by dropping the holder.
void expect_probe(std::unique_ptr<stand_in_listener> holder, int still_readings,
                  long long jump_ms, bool expected, const char *what)
{
    readings = 0;
    readings_at_start = still_readings;
    jump_to_ms = jump_ms;
    const int port = holder->port();
    std::future<bool> probe =
        std::async(std::launch::async,
                   [port] { return running_launcher_serves_port_by(port, test_clock_ms); });
    if (probe.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
        holder.reset(); // its queued connection is reset, and the probe's wait ends
        probe.wait();
        ADD_FAILURE() << what << ": the probe was still waiting after 20 s";
        return;
    }
    EXPECT_EQ(probe.get(), expected) << what;
}

TEST(RunningLauncher, ADeadlinePastBeforeAWaitEndsTheProbeAtOnce)
{
    const long long long_past_ms = 1000 * RUNNING_LAUNCHER_ANSWER_LIMIT_MS; // past any deadline
    struct jump_case {
        int still_readings;
        const char *what;
    } cases[] = {
        // The first reading sets the deadline; the second comes before the
        // request's send, the third before the first wait for the answer.
        {1, "the deadline long past before the send"},
        {2, "the deadline long past before the answer's first wait"},
    };
    for (const jump_case &c : cases) {
        // Never accepts: the connection completes and nothing ever comes.
        auto silent = std::make_unique<stand_in_listener>("", 0, 0, true);
        ASSERT_NE(silent->port(), 0);
        expect_probe(std::move(silent), c.still_readings, long_past_ms, false, c.what);
    }
}

// The baseline for the cases above: with the clock standing still, the
// probe talks to a holder that answers with the page and finds it.
TEST(RunningLauncher, WithTheClockStillTheProbeFindsAnAnswerWithThePage)
{
    served_assets assets;
    ASSERT_TRUE(load_served_assets(&assets));
    auto page = std::make_unique<stand_in_listener>(assets.page_answer, 0, 0, false);
    ASSERT_NE(page->port(), 0);
    expect_probe(std::move(page), 1 << 30, 0, true, "a holder answering with the page");
}

} // namespace
