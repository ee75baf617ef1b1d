// A listener on a free loopback port that is not the launcher, for the
// second start to meet: it answers in its own time, or never.
#pragma once
#include <atomic>
#include <string>
#include <thread>

class stand_in_listener {
public:
    // A silent one never accepts: the system completes the handshake and
    // the client hears nothing. Otherwise it accepts each connection, reads
    // what comes first, waits delay_ms, sends reply (all at once, or with
    // trickle_ms above 0 one byte every trickle_ms while the client stays)
    // and closes.
    stand_in_listener(std::string reply, int delay_ms, int trickle_ms, bool silent);
    ~stand_in_listener();
    stand_in_listener(const stand_in_listener &) = delete;
    stand_in_listener &operator=(const stand_in_listener &) = delete;
    // The port it listens on, or 0 when it could not listen.
    int port() const { return sock_ >= 0 ? port_ : 0; }

private:
    void serve();
    void reply_to(int client);

    std::string reply_;
    int delay_ms_;
    int trickle_ms_;
    int sock_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};
