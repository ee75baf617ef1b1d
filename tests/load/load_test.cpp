// The page server under load and under clients that misbehave: many
// requests at once, silent connections, a slow reader, resets in the middle
// of an answer and odd request sizes. After each fault a normal request must
// still get the whole answer.
#include "clients.h"
#include "loopback.h"
#include "process.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <netinet/in.h>
#include <poll.h>
#include <random>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// Which asset a request text selects: the capture when "screenshot.png"
// occurs in what one receive takes (at most 2047 bytes) before a zero byte.
bool selects_image(const std::string &request)
{
    std::string searched = request.substr(0, 2047);
    searched = searched.substr(0, searched.find('\0'));
    return searched.find("screenshot.png") != std::string::npos;
}

class Load : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(load_served_assets(&assets));
        ASSERT_TRUE(start_serving({"--no-open"}, &server, &port))
            << "server did not listen";
    }
    void TearDown() override { stop_running_server(&server); }
    const std::string &answer_for(const std::string &request) const
    {
        return selects_image(request) ? assets.image_answer : assets.page_answer;
    }
    // Normal requests right after a fault: the whole page and the whole
    // capture, promptly (nothing of a broken answer may leak into them).
    void expect_served(const std::string &after, int limit_ms = 1000)
    {
        for (const char *request : {PAGE_REQUEST, IMAGE_REQUEST}) {
            long long start = now_ms();
            std::string raw = fetch(port, request);
            long long took = now_ms() - start;
            const std::string &expected = answer_for(request);
            EXPECT_TRUE(raw == expected)
                << "after " << after << ": answer of " << raw.size() << " bytes, expected "
                << expected.size();
            EXPECT_LT(took, limit_ms) << "after " << after;
        }
    }

    background_process server;
    int port = 0;
    served_assets assets;
};

// Runs requests over the given number of parallel clients, page and image
// alternating; gives the number of answers that were not byte-exact. Each
// answer is compared as it arrives: keeping 10,000 captures of 2.4 MB whole
// cost six times the test's run time under AddressSanitizer.
int run_clients(int port, int clients, int requests_each, const served_assets &assets,
                std::string *first_failure)
{
    std::atomic<int> failures{0};
    std::atomic<bool> reported{false};
    std::vector<std::thread> threads;
    for (int c = 0; c < clients; c++) {
        threads.emplace_back([&, c] {
            for (int k = 0; k < requests_each; k++) {
                bool want_image = (c + k) % 2 == 1;
                const std::string &expected =
                    want_image ? assets.image_answer : assets.page_answer;
                std::size_t received = 0;
                if (!fetch_equals(port, want_image ? IMAGE_REQUEST : PAGE_REQUEST, expected,
                                  &received)) {
                    failures++;
                    if (!reported.exchange(true))
                        *first_failure = (want_image ? "image" : "page") +
                                         std::string(": not the expected ") +
                                         std::to_string(expected.size()) + " bytes (" +
                                         std::to_string(received) +
                                         " came, the last chunk differing or cut)";
                }
            }
        });
    }
    for (std::thread &thread : threads)
        thread.join();
    return failures;
}

TEST_F(Load, TwentyThousandMixedRequestsOverEightConnections)
{
    const int clients = 8;
    std::string failure;
    // The first thousand warm the process up; its memory is measured after.
    EXPECT_EQ(run_clients(port, clients, 125, assets, &failure), 0)
        << failure;
    long warm_kb = resident_kb(server.pid);
    EXPECT_EQ(run_clients(port, clients, 2375, assets, &failure), 0)
        << failure;
    long end_kb = resident_kb(server.pid);
    ASSERT_GT(warm_kb, 0);
    ASSERT_GT(end_kb, 0);
    EXPECT_LT(end_kb - warm_kb, 1024)
        << "resident memory grew from " << warm_kb << " kB to " << end_kb << " kB";
}

TEST_F(Load, EightSilentConnectionsDoNotDelayARealClient)
{
    std::vector<int> silent;
    for (int i = 0; i < 8; i++) {
        int sock = connect_loopback(port);
        ASSERT_GE(sock, 0);
        silent.push_back(sock);
    }
    // As with a browser's spare connections, they come first and are taken
    // in; opened all at once, the real one could find the listen queue full
    // and have its connect retried a second later.
    usleep(200000);
    expect_served("8 silent connections");
    // A second round while they are all still open.
    expect_served("8 silent connections, again");
    for (int sock : silent)
        close(sock);
}

TEST_F(Load, FortySilentConnectionsAreClosedAndARealClientIsAnswered)
{
    // In batches, so that the kernel's accept queue never overflows (a
    // dropped handshake is retried seconds later, which would blur when the
    // server took each connection).
    std::vector<int> silent = open_silent_connections(port, 40);
    ASSERT_EQ(silent.size(), 40u);
    long long start = now_ms();
    // Within the 5 s silence limit plus a margin, however the waiting slots
    // are shared out.
    expect_served("40 silent connections", 7000);

    // Each silent connection ends by the server's doing: evicted to make
    // room, or closed when its silence limit runs out.
    const long long limit_ms = 5000 + 4000;
    for (std::size_t i = 0; i < silent.size(); i++) {
        long long left = limit_ms - (now_ms() - start);
        EXPECT_TRUE(peer_closed(silent[i], left > 0 ? static_cast<int>(left) : 0))
            << "silent connection " << i << " still open after " << (now_ms() - start)
            << " ms";
        close(silent[i]);
    }
    expect_served("the silent connections were closed");
}

TEST_F(Load, ASlowReaderDoesNotHoldUpTheNextClient)
{
    // A small receive buffer so that, with a large capture, the server's
    // send really waits on this reader.
    int slow = connect_small_window(port, 4096, 0);
    ASSERT_GE(slow, 0);
    ASSERT_TRUE(send_text(slow, IMAGE_REQUEST));

    // Meanwhile another client asks for the page.
    std::string next_raw;
    long long next_took = -1;
    long long start = now_ms();
    std::thread next([&] {
        usleep(300000);
        next_raw = fetch(port, PAGE_REQUEST);
        next_took = now_ms() - start;
    });

    // One byte a second for three seconds, then the reader goes away.
    std::string got;
    for (int i = 0; i < 3; i++) {
        char byte;
        struct pollfd entry = {slow, POLLIN, 0};
        if (poll(&entry, 1, 2000) == 1 && recv(slow, &byte, 1, 0) == 1)
            got += byte;
        sleep(1);
    }
    close(slow);
    long long gone_ms = now_ms() - start;
    next.join();

    EXPECT_EQ(got, assets.image_answer.substr(0, got.size()));
    EXPECT_FALSE(got.empty()) << "the slow reader got nothing";
    EXPECT_TRUE(next_raw == assets.page_answer)
        << "the next client got " << next_raw.size() << " bytes";
    EXPECT_LT(next_took, gone_ms + 3000) << "the next client waited " << next_took
                                         << " ms; the slow reader left at " << gone_ms;
    expect_served("a slow reader");
}

TEST_F(Load, ClientsThatResetTheConnection)
{
    // In the middle of an answer: some before any byte arrives, some after
    // the first ones, with a small receive window so that the server is
    // still sending.
    for (int i = 0; i < 20; i++) {
        int sock = connect_small_window(port, 4096, 0);
        ASSERT_GE(sock, 0);
        ASSERT_TRUE(send_text(sock, i % 2 == 0 ? IMAGE_REQUEST : PAGE_REQUEST));
        if (i % 4 >= 2) {
            char head[100];
            struct pollfd entry = {sock, POLLIN, 0};
            if (poll(&entry, 1, 2000) == 1) {
                EXPECT_GT(recv(sock, head, sizeof head, 0), 0);
            }
        }
        reset_close(sock);
    }
    expect_served("20 resets mid-answer", 3000);

    // Before the server reads them: it is busy with a client that has its
    // answer but has not closed yet, so the requests and resets queue up
    // (fewer than the listen backlog, so that no connect has to retry).
    int holder = connect_loopback(port);
    ASSERT_GE(holder, 0);
    ASSERT_TRUE(send_text(holder, PAGE_REQUEST));
    usleep(100000);
    for (int i = 0; i < 6; i++) {
        int sock = connect_loopback(port);
        ASSERT_GE(sock, 0);
        ASSERT_TRUE(send_text(sock, i % 2 == 0 ? IMAGE_REQUEST : PAGE_REQUEST));
        reset_close(sock);
    }
    EXPECT_TRUE(read_until_close(holder) == assets.page_answer);
    close(holder);
    expect_served("6 resets queued behind a busy answer", 3000);
}

TEST_F(Load, OddRequestsAreAnsweredInFull)
{
    std::mt19937 random(20240601);
    std::string random_bytes(1500, '\0');
    for (char &byte : random_bytes)
        byte = static_cast<char>(random() & 0xff);
    std::string filler_2047 = std::string(2047 - 14, 'a') + "screenshot.png";
    std::string filler_2048 = std::string(2048 - 14, 'a') + "screenshot.png";
    struct odd_request {
        const char *what;
        std::string bytes;
    } cases[] = {
        {"random bytes", random_bytes},
        {"zero bytes", std::string(600, '\0')},
        {"zero bytes before the name", std::string(10, '\0') + IMAGE_REQUEST},
        {"2047 bytes, the name at the end", filler_2047},
        {"2048 bytes, the name one past the limit", filler_2048},
        {"64 KB", std::string(65536, 'x')},
        {"64 KB after an image request", IMAGE_REQUEST + std::string(65536, 'x')},
    };
    for (const odd_request &c : cases) {
        std::string raw = fetch(port, c.bytes);
        const std::string &expected = answer_for(c.bytes);
        EXPECT_TRUE(raw == expected) << c.what << ": answer of " << raw.size()
                                     << " bytes, expected " << expected.size();
        expect_served(c.what);
    }

    // Nothing at all: connected and closed unanswered.
    int sock = connect_loopback(port);
    ASSERT_GE(sock, 0);
    shutdown(sock, SHUT_WR);
    EXPECT_TRUE(peer_closed(sock, 2000)) << "an empty request got an answer";
    close(sock);
    expect_served("an empty request");
}

} // namespace
