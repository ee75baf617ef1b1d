// The drain's rule over its readings.
#include "http/drain.h"

long long drain_begin(drain_watch *watch, long long now)
{
    *watch = drain_watch{now, false, 0, false, 0};
    return now + DRAIN_LOOK_MS;
}

// Keeps the reading; gives whether it shows progress.
static bool note_reading(drain_watch *watch, const drain_reading *reading)
{
    bool progress = !watch->looked;
    if (reading->source == DRAIN_DELIVERY) {
        progress = progress || reading->taken > watch->taken ||
                   (reading->acknowledged && !watch->acknowledged);
        if (reading->taken > watch->taken)
            watch->taken = reading->taken;
        watch->acknowledged = watch->acknowledged || reading->acknowledged;
    } else if (reading->source == DRAIN_QUEUE) {
        progress = progress || reading->queued < watch->queued;
        if (progress)
            watch->queued = reading->queued;
    } else {
        return false; // nothing seen, nothing kept
    }
    watch->looked = true;
    return progress;
}

// Whether the reading shows the client has everything.
static bool has_everything(const drain_reading *reading)
{
    if (reading->source == DRAIN_DELIVERY)
        return reading->acknowledged;
    return reading->source == DRAIN_QUEUE && reading->queued == 0;
}

drain_step drain_judge(drain_watch *watch, const drain_reading *reading, long long now)
{
    if (note_reading(watch, reading))
        watch->progressed_at = now;
    const bool known = reading->source != DRAIN_NOTHING;
    const bool done = has_everything(reading);
    const long long limit =
        watch->progressed_at + (done ? DRAIN_CLOSE_GRACE_MS : DRAIN_STALL_LIMIT_MS);
    if (now >= limit)
        return drain_step{known && !done ? DRAIN_RESET : DRAIN_CLOSE, limit};
    // With nothing to look at, or everything taken, nothing can change
    // before the limit.
    const bool look_again = known && !done && now + DRAIN_LOOK_MS < limit;
    return drain_step{DRAIN_GOES_ON, look_again ? now + DRAIN_LOOK_MS : limit};
}
