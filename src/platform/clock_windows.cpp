// Windows backend of the platform layer's clock.
#include "platform/clock.h"
#include "platform/windows_api.h"

long long clock_monotonic_ms(void)
{
    return static_cast<long long>(GetTickCount64());
}
