// The serving loop: one thread, a table of connections, no call that blocks.
#pragma once
#include "http/answers.h"
#include "platform/net.h"

// Serves connections on the listening socket forever, each request
// answered as choose decides; port is the one listened on.
[[noreturn]] void serve_loop_run(net_socket listener, int port, answer_choose_fn choose);
