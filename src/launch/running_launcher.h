// Telling a launcher that already serves a port from any other program there.
#pragma once

// How long the whole exchange may take: connect, request, answer, close.
// Three seconds, so that a launcher slowed by a busy machine is still joined.
inline constexpr int RUNNING_LAUNCHER_ANSWER_LIMIT_MS = 3000;

// True when what listens on 127.0.0.1:port answers a request for "/" with
// this launcher's page (a "200 OK" answer whose body is the embedded page,
// byte for byte, and nothing after it) and closes, all within
// RUNNING_LAUNCHER_ANSWER_LIMIT_MS by the platform's monotonic clock. Any
// failure along the way (no connection, a failed wait, send or receive) is
// an answer of false: whatever holds the port then, it is not a launcher
// this start can hand over to.
bool running_launcher_serves_port(int port);

// The same, the limit measured by now_ms (milliseconds, never going
// backwards), which running_launcher_serves_port passes the platform's
// clock as.
bool running_launcher_serves_port_by(int port, long long (*now_ms)(void));
