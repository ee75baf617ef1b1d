#include "stand_in_listener.h"

#include "loopback.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

stand_in_listener::stand_in_listener(std::string reply, int delay_ms, int trickle_ms, bool silent)
    : reply_(std::move(reply)), delay_ms_(delay_ms), trickle_ms_(trickle_ms)
{
    sock_ = listen_on_free_port(&port_);
    if (sock_ >= 0 && !silent)
        thread_ = std::thread([this]() { serve(); });
}

stand_in_listener::~stand_in_listener()
{
    stop_ = true;
    if (thread_.joinable())
        thread_.join();
    if (sock_ >= 0)
        close(sock_);
}

void stand_in_listener::serve()
{
    while (!stop_) {
        struct pollfd entry = {sock_, POLLIN, 0};
        if (poll(&entry, 1, 50) <= 0)
            continue;
        int client = accept(sock_, nullptr, nullptr);
        if (client < 0)
            continue;
        reply_to(client);
        close(client);
    }
}

void stand_in_listener::reply_to(int client)
{
    char request[2048];
    (void)recv(client, request, sizeof request, 0);
    usleep(static_cast<useconds_t>(delay_ms_) * 1000);
    if (trickle_ms_ <= 0) {
        send_text(client, reply_);
        return;
    }
    for (std::size_t i = 0; !stop_ && i < reply_.size(); i++) {
        if (send(client, &reply_[i], 1, MSG_NOSIGNAL) != 1)
            return;
        usleep(static_cast<useconds_t>(trickle_ms_) * 1000);
    }
}
