// The page server over real loopback sockets.
#include "clients.h"
#include "process.h"
#include "loopback.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <utility>

namespace {



// Holds at most one launcher process for a test, together with the bytes it is expected to serve.
// A test calls start or start_quiet, talks to port, and checks raw answers with expect_page or
// expect_image.
class Server : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(load_served_assets(&assets));
    }
    // Runs even when an ASSERT has ended the test early, so no server outlives its test. It also
    // runs after tests that never started one, so stop_running_server must accept an untouched
    // background_process.
    void TearDown() override { stop_running_server(&server); }
    // Entries of env have the form NAME=value, as in "PATH=/some/folder". On success port holds
    // the number the server listens on, which the requests and the expected URLs are built from.
    void start(std::vector<std::string> args, const std::vector<std::string> &env = {})
    {
        ASSERT_TRUE(start_serving(std::move(args), &server, &port, env))
            << "server did not listen";
    }
    void start_quiet()
    {
        start({"--no-open", "--quiet"});
    }
    // The header is compared as a whole, so an extra, missing or reordered line fails as much as a
    // wrong length does. The expected length comes from the asset itself, so the page can change
    // without a change here.
    void expect_page(const std::string &raw, const std::string &what)
    {
        http_reply reply = split_reply(raw);
        EXPECT_EQ(reply.header, expected_header("text/html; charset=utf-8", page.size()))
            << what;
        // Compared inside EXPECT_TRUE, not with EXPECT_EQ, so that a mismatch prints the two
        // sizes' worth of explanation and not the whole page.
        EXPECT_TRUE(reply.body == page) << what << ": body of " << reply.body.size()
                                        << " bytes differs from the page";
    }
    void expect_image(const std::string &raw, const std::string &what)
    {
        http_reply reply = split_reply(raw);
        EXPECT_EQ(reply.header, expected_header("image/png", image.size())) << what;
        EXPECT_TRUE(reply.body == image) << what << ": body of " << reply.body.size()
                                         << " bytes differs from the capture";
    }

    // A member and not a local of each test, since TearDown has to reach the process after the
    // test body has returned.
    background_process server;
    // Stays 0 until start fills it in. The test that asks for port 0 bypasses start and takes the
    // number from the banner.
    int port = 0;
    served_assets assets;
    // Bound to the members of assets before SetUp fills them. Being references they show the
    // loaded bytes later, but they must stay declared after assets.
    const std::string &page = assets.page;
    const std::string &image = assets.image;
};

// The rows pin down a plain, case-sensitive text search: "screenshot.png" anywhere in the request,
// even in a query or a Referer, gives the image. Anything else gives the page with its full body,
// whatever the method, so HEAD and a lone "x" are answered like a GET.
TEST_F(Server, RoutesOnTheScreenshotNameAlone)
{
    start_quiet();
    struct route_case {
        std::string request;
        // True when the capture is expected, false for the page.
        bool image;
    } cases[] = {
        {"GET /?theme=dracula&skin=asphalt_01 HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", false},
        {"GET /screenshot.png HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", true},
        {"GET /SCREENSHOT.PNG HTTP/1.1\r\n\r\n", false},
        {"GET /a/screenshot.png.old HTTP/1.1\r\n\r\n", true},
        {"GET /?x=screenshot.png HTTP/1.1\r\n\r\n", true},
        {"GET /logo.png HTTP/1.1\r\nReferer: http://127.0.0.1/screenshot.png\r\n\r\n", true},
        {"GET /skins/coral_gravel.jpg HTTP/1.1\r\n\r\n", false},
        {"HEAD / HTTP/1.1\r\n\r\n", false},
        {"POST /upload HTTP/1.0\r\nContent-Length: 3\r\n\r\nabc", false},
        {"BREW /pot HTCPCP/1.0\r\n\r\n", false},
        {"x", false},
        // The search ends at the first zero byte.
        {std::string("GET /\0screenshot.png HTTP/1.1\r\n\r\n", 34), false},
    };
    for (const route_case &c : cases) {
        std::string raw = fetch(port, c.request);
        const std::string label = c.request.substr(0, 40);
        if (c.image)
            expect_image(raw, label);
        else
            expect_page(raw, label);
    }
}

// In the first request the name starts at byte 5029 (24 bytes of request line and header name,
// 5000 of cookie, 5 more), far beyond the searched part. In the second it starts at byte 5, so the
// length of what follows must not matter.
TEST_F(Server, OnlyTheFirstReceiveIsSearched)
{
    start_quiet();
    // Over 2047 bytes, with the name past the limit: the page. The rest of
    // the request is never read, yet the whole answer must arrive.
    std::string request = "GET / HTTP/1.1\r\nCookie: " + std::string(5000, 'c') +
                          "\r\nX: screenshot.png\r\n\r\n";
    int sock = connect_loopback(port);
    ASSERT_GE(sock, 0);
    ASSERT_TRUE(send_text(sock, request));
    // Give the server time to close before reading, so that a reset would
    // have destroyed what was still unread.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    expect_page(read_until_close(sock), "long request");
    close(sock);

    // The same for the image, with an even longer request.
    request = "GET /screenshot.png HTTP/1.1\r\nCookie: " + std::string(200000, 'c') + "\r\n\r\n";
    sock = connect_loopback(port);
    ASSERT_GE(sock, 0);
    ASSERT_TRUE(send_text(sock, request));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    expect_image(read_until_close(sock), "long image request");
    close(sock);

    // A request in two pieces: the name is split across them.
    sock = connect_loopback(port);
    ASSERT_GE(sock, 0);
    // The pause after this piece lets the server receive "GET /screen" by itself. It must decide
    // on that alone, without waiting for the end of the header.
    ASSERT_TRUE(send_text(sock, "GET /screen"));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    // The result is not checked: by now the server may have answered and be done with the
    // connection, and only the answer matters here.
    send_text(sock, "shot.png HTTP/1.1\r\n\r\n");
    expect_page(read_until_close(sock), "split request");
    close(sock);
}

// The silent connection is opened first, so a server that handled its clients strictly in turn
// would be stuck on it when the real request comes.
TEST_F(Server, SilentConnectionsDoNotHoldUpOthers)
{
    start_quiet();
    int idle = connect_loopback(port);
    ASSERT_GE(idle, 0);
    // A client that closes without a word is dropped unanswered.
    int quitter = connect_loopback(port);
    ASSERT_GE(quitter, 0);
    close(quitter);
    // Gives the server time to notice the client that left before the next one is timed.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));

    long long started = now_ms();
    expect_page(fetch(port, "GET / HTTP/1.1\r\n\r\n"), "behind an idle connection");
    EXPECT_LT(now_ms() - started, 1000) << "the idle connection held up the real one";

    // The idle one is closed unanswered after about five seconds.
    EXPECT_TRUE(peer_closed(idle, 8000)) << "idle connection answered or left open";
    // The clock started at least 50 ms after the idle client connected, so a five-second limit
    // shows up here as slightly less than 5000. The bound of 4000 leaves room for that, yet
    // catches a server that drops silent clients too early.
    EXPECT_GE(now_ms() - started, 4000);
    close(idle);
}

// One idle client could be absorbed by a single spare slot or thread; thirty at once show that
// silent connections do not use up whatever the server needs to answer a real one.
TEST_F(Server, ManySilentConnectionsDoNotLockOutAClient)
{
    start_quiet();
    std::vector<int> idle;
    for (int i = 0; i < 30; i++) {
        int sock = connect_loopback(port);
        ASSERT_GE(sock, 0);
        idle.push_back(sock);
    }
    long long started = now_ms();
    expect_page(fetch(port, "GET / HTTP/1.1\r\n\r\n"), "behind 30 idle connections");
    // Well under the roughly five seconds a silent connection is kept, so the client cannot have
    // been waiting for the idle ones to expire.
    EXPECT_LT(now_ms() - started, 2000);
    for (int sock : idle) {
        EXPECT_TRUE(peer_closed(sock, 8000));
        close(sock);
    }
}

TEST_F(Server, AClientThatLingersAfterItsAnswerHoldsUpNoOne)
{
    start_quiet();
    // Takes its answer, then neither closes nor stops sending for a while.
    int lingering = connect_loopback(port);
    ASSERT_GE(lingering, 0);
    ASSERT_TRUE(send_text(lingering, "GET / HTTP/1.1\r\n\r\n"));
    bool closed = false;
    // With closed passed in, the test can tell an answer that ended with the end of the stream
    // from one where reading merely stopped at the time limit.
    expect_page(read_until_close(lingering, 10000, &closed), "lingering client");
    EXPECT_TRUE(closed) << "the answer did not end with the end of the stream";
    // The client's own direction is still open after the server has finished its answer, so these
    // bytes can be sent. What the server does with them must not delay the next client.
    EXPECT_TRUE(send_text(lingering, "more bytes nobody asked for"));

    long long started = now_ms();
    expect_page(fetch(port, "GET / HTTP/1.1\r\n\r\n"), "after the lingering client");
    EXPECT_LT(now_ms() - started, 1000);
    close(lingering);
}

// A client that said it sends nothing after its request is closed on as
// soon as its answer is handed over; any other has what it sends later read
// and dropped, so that its close never meets a reset.
TEST_F(Server, OnlyAClientThatSaidItIsDoneIsClosedOnAtOnce)
{
    start_quiet();
    // The error a client's socket holds after its whole answer and a few
    // more bytes of its own: a reset, when the server had closed, leaves
    // EPIPE there (recv cannot tell: it reports the end of stream first).
    auto after_more_bytes = [&](const std::string &request) {
        int sock = connect_loopback(port);
        // The value -1 differs from both results expected below, 0 and EPIPE, so a failed
        // connection cannot pass for either.
        if (sock < 0 || !send_text(sock, request))
            return -1;
        bool closed = false;
        expect_page(read_until_close(sock, 10000, &closed), request);
        EXPECT_TRUE(closed) << request;
        EXPECT_TRUE(send_text(sock, "more bytes nobody asked for"));
        // Time for the bytes to reach the server and for a reset, if there is one, to come back.
        // Asking sooner could find no error yet and report 0 for a closed connection.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        int result = -1;
        socklen_t size = sizeof result;
        // The error is taken from the socket itself. On Linux a reset that arrives after the
        // peer's end of stream is recorded as EPIPE, which is why the whole answer has to be read
        // before the extra bytes go out.
        if (getsockopt(sock, SOL_SOCKET, SO_ERROR, &result, &size) != 0)
            result = -1;
        close(sock);
        return result;
    };
    EXPECT_EQ(after_more_bytes("GET / HTTP/1.1\r\nConnection: close\r\n\r\n"), EPIPE)
        << "the connection of a client done sending was still open";
    EXPECT_EQ(after_more_bytes("GET / HTTP/1.1\r\nConnection: keep-alive\r\n\r\n"), 0)
        << "a client that might send more was not drained";
}

TEST_F(Server, ClientsThatLeaveMidAnswerDoNotEndTheServer)
{
    start_quiet();
    for (int i = 0; i < 10; i++) {
        int sock = connect_loopback(port);
        ASSERT_GE(sock, 0);
        ASSERT_TRUE(send_text(sock, "GET /screenshot.png HTTP/1.1\r\n\r\n"));
        char first[16];
        // At least one byte has to arrive before leaving, so that the server is already sending
        // when the client disappears. Leaving earlier would test an unanswered connection instead.
        EXPECT_GT(recv(sock, first, sizeof first, 0), 0);
        // Every other one resets instead of closing politely.
        if (i % 2 == 0)
            reset_close(sock);
        else
            close(sock);
    }
    // A write to a vanished client can raise SIGPIPE, which ends a process by default. A complete
    // answer here shows that the server survived all ten.
    expect_image(fetch(port, "GET /screenshot.png HTTP/1.1\r\n\r\n"), "after leavers");
}

TEST_F(Server, TwoClientsAtOnceAreBothAnsweredInFull)
{
    start_quiet();
    int first = connect_loopback(port);
    int second = connect_loopback(port);
    ASSERT_GE(first, 0);
    ASSERT_GE(second, 0);
    ASSERT_TRUE(send_text(first, "GET /screenshot.png HTTP/1.1\r\n\r\n"));
    ASSERT_TRUE(send_text(second, "GET / HTTP/1.1\r\n\r\n"));
    std::string second_raw;
    // Reads the second answer while the main thread reads the first, so neither client makes the
    // server wait for the other to be drained. No ASSERT may come between here and join: returning
    // with the thread unjoined would end the test program. The main thread touches second_raw only
    // after join.
    std::thread reader([&]() { second_raw = read_until_close(second); });
    expect_image(read_until_close(first), "first client");
    close(first);
    reader.join();
    close(second);
    expect_page(second_raw, "second client");
}

TEST_F(Server, PortInUseIsAStartFailure)
{
    int busy_port = 0;
    int blocker = listen_on_free_port(&busy_port);
    ASSERT_GE(blocker, 0);
    const std::string busy = std::to_string(busy_port);

    process_result result = run_launcher({"--no-open", "--port", busy}, LAUNCHER_START_TIMEOUT_MS);
    close(blocker);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, "") << "nothing is printed before the server listens";
    const std::string err = console_text(result.err);
    if (launcher_is_native())
        EXPECT_EQ(err, "bind/listen: Address already in use\n");
    else
        EXPECT_EQ(err.rfind("bind/listen: ", 0), 0u) << err;
    EXPECT_GT(err.size(), std::string("bind/listen: \n").size()) << "no reason given";
}

// Reads the banner's two lines, waiting for them to be written.
std::string wait_for_banner(const background_process &server)
{
    wait_until(LAUNCHER_START_TIMEOUT_MS, [&]() {
        return console_text(read_file(server.out_path)).find("(Ctrl-C to stop)\n") !=
               std::string::npos;
    });
    return console_text(read_file(server.out_path));
}

// Mixes both option forms, "--theme dracula" and "--skin=asphalt_01". Theme, skin and fullscreen
// go into the URL, while the geometry appears only in the banner.
TEST_F(Server, BannerCarriesTheLaunchUrl)
{
    start({"--no-open", "--theme", "dracula", "--skin=asphalt_01", "--fullscreen",
           "--geometry", "800x600"});
    const std::string url = "http://127.0.0.1:" + std::to_string(port) +
                            "/?theme=dracula&skin=asphalt_01&fullscreen";
    EXPECT_EQ(wait_for_banner(server),
              "Marrowvale Player theme=dracula geometry=800x600 fullscreen=1 " + url +
                  "\n(Ctrl-C to stop)\n");
}

// Quiet wins over verbose. A page is fetched before the output is read, so messages about a
// request would be noticed as well as those about the start.
TEST_F(Server, QuietPrintsNothing)
{
    start({"--no-open", "--verbose", "--quiet"});
    expect_page(fetch(port, "GET / HTTP/1.1\r\n\r\n"), "quiet server");
    EXPECT_EQ(read_file(server.out_path), "");
    EXPECT_EQ(read_file(server.err_path), "");
}

TEST_F(Server, PortZeroAnnouncesThePortActuallyListenedOn)
{
    // Started directly and not through start, because the banner is what has to reveal the port.
    // Storing the process in server still lets TearDown stop it.
    server = start_launcher({"--no-open", "--port", "0"});
    const std::string banner = wait_for_banner(server);
    const std::string prefix =
        "Marrowvale Player theme=github-dark geometry=1600x1100 fullscreen=0 http://127.0.0.1:";
    ASSERT_EQ(banner.rfind(prefix, 0), 0u) << banner;
    // atoi stops at the slash after the number: "41234/?theme=..." gives 41234. Text without a
    // number gives 0, which the next check refuses.
    const int announced = std::atoi(banner.c_str() + prefix.size());
    ASSERT_GT(announced, 0) << banner;
    EXPECT_EQ(banner, prefix + std::to_string(announced) +
                          "/?theme=github-dark&skin=\n(Ctrl-C to stop)\n");
    expect_page(fetch(announced, "GET /?theme=github-dark&skin= HTTP/1.1\r\n\r\n"),
                "announced port");
}


TEST_F(Server, OpensTheBrowserOnceWithoutWaitingForIt)
{
    if (!launcher_is_native())
        GTEST_SKIP() << "the Windows build opens the browser with start";
    const temp_dir scratch;
    const std::string &dir = scratch.path;
    const std::string calls = dir + "/calls";
    {
        // A stand-in opener that records its arguments and then hangs.
        std::ofstream opener(dir + "/xdg-open");
        opener << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\" >> '" << calls
               << "'; done\necho $$ > '" << dir << "/pid'\nexec sleep 30\n";
    }
    chmod((dir + "/xdg-open").c_str(), 0755);
    const char *path = std::getenv("PATH");
    start({"--quiet"}, {"PATH=" + dir + ":" + (path != nullptr ? path : "/usr/bin:/bin")});

    long long started = now_ms();
    expect_page(fetch(port, "GET / HTTP/1.1\r\n\r\n"), "while the opener hangs");
    EXPECT_LT(now_ms() - started, 2000);
    wait_until(5000, [&]() { return !read_file(dir + "/pid").empty(); });
    EXPECT_EQ(read_file(calls), "http://127.0.0.1:" + std::to_string(port) +
                                    "/?theme=github-dark&skin=\n");
    EXPECT_TRUE(zombie_children(server.pid).empty()) << "a child was left unreaped";
    // The opener has a session of its own: the server's stop does not reach it.
    const int opener = std::atoi(read_file(dir + "/pid").c_str());
    if (opener > 0)
        kill(opener, SIGKILL);
}

TEST_F(Server, MissingBrowserOpenerIsIgnored)
{
    if (!launcher_is_native())
        GTEST_SKIP() << "the Windows build opens the browser with start";
    const temp_dir scratch;
    const std::string &empty_dir = scratch.path;
    start({"--quiet"}, {"PATH=" + empty_dir});
    expect_page(fetch(port, "GET / HTTP/1.1\r\n\r\n"), "without an opener");
    EXPECT_TRUE(zombie_children(server.pid).empty());
}

} // namespace
