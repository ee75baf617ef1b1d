// The platform layer's clock. One backend is compiled: clock_unix.cpp or
// clock_windows.cpp.
#pragma once

// Milliseconds from an arbitrary fixed start, never going backwards.
long long clock_monotonic_ms(void);
