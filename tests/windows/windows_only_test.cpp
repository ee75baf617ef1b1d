// What only the Windows build has to get right, run against the .exe.
#include "loopback.h"
#include "process.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

namespace {

const int START_TIMEOUT_MS = 30000;

std::string lower(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// A reason for "address in use" in the system's words or the launcher's own.
// None of the C runtime's errno texts reads like this, so a reason taken
// from errno (which Winsock does not set) fails here.
bool names_address_in_use(const std::string &reason)
{
    const std::string text = lower(reason);
    return text.find("address") != std::string::npos &&
           (text.find("in use") != std::string::npos || text.find("usage") != std::string::npos);
}

// Listens on a free loopback port from this process; gives the socket.
int hold_port(int *port)
{
    int sock = socket(AF_INET, SOCK_STREAM, 0);
    struct sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (sock < 0 || bind(sock, reinterpret_cast<struct sockaddr *>(&address), sizeof address) != 0 ||
        listen(sock, 1) != 0 ||
        getsockname(sock, reinterpret_cast<struct sockaddr *>(&address), &length) != 0) {
        if (sock >= 0)
            close(sock);
        return -1;
    }
    *port = ntohs(address.sin_port);
    return sock;
}

// A port already taken, by another program or by another launcher: the
// start fails with status 1 and the Winsock reason after "bind/listen: ".
TEST(WindowsBuild, PortInUseIsReportedWithTheWinsockReason)
{
    ASSERT_TRUE(launcher_writes_crlf()) << "this suite is for the Windows build";
    const std::string page = read_file(source_path("assets/index.html"));
    ASSERT_FALSE(page.empty());
    for (bool held_by_launcher : {false, true}) {
        const char *label = held_by_launcher ? "held by a launcher" : "held by a plain listener";
        int port = 0;
        int blocker = -1;
        background_process first;
        if (held_by_launcher) {
            port = free_port();
            first = start_launcher({"--no-open", "--quiet", "--port", std::to_string(port)});
            ASSERT_TRUE(wait_for_listener(port, START_TIMEOUT_MS)) << label;
        } else {
            blocker = hold_port(&port);
            ASSERT_GE(blocker, 0) << label;
        }

        process_result result =
            run_launcher({"--no-open", "--port", std::to_string(port)}, START_TIMEOUT_MS);
        EXPECT_EQ(result.status, 1) << label;
        EXPECT_EQ(result.out, "") << label;
        const std::string err = console_text(result.err);
        const std::string prefix = "bind/listen: ";
        ASSERT_EQ(err.rfind(prefix, 0), 0u) << label << ": " << err;
        const std::string reason = err.substr(prefix.size(), err.size() - prefix.size() - 1);
        EXPECT_EQ(err.back(), '\n') << label;
        EXPECT_EQ(reason.find('\n'), std::string::npos) << label << ": one line: " << err;
        EXPECT_TRUE(names_address_in_use(reason)) << label << ": " << err;

        if (held_by_launcher) {
            // The launcher that holds the port keeps it and keeps serving.
            EXPECT_TRUE(split_reply(fetch(port, "GET / HTTP/1.1\r\n\r\n")).body == page)
                << label;
            stop_process(&first);
        } else {
            close(blocker);
        }
    }
}

} // namespace
