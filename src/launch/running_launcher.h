// Telling a launcher that already serves a port from any other program there.
#pragma once

// True when what listens on 127.0.0.1:port answers a request for "/" with
// this launcher's page (a "200 OK" answer whose body is the embedded page,
// byte for byte, and nothing after it) and closes, all within a second.
bool running_launcher_serves_port(int port);
