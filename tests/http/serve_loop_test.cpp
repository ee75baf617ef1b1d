// The serving loop in this process, with answers of every body source made
// by the test itself: drawn bodies from a small drawer, files that shrink,
// and the life of an answer's open file.
#include "routes/routes.h"
#include "http/serve_loop.h"
#include "clients.h"
#include "loopback.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/net.h"
#include "process.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <fcntl.h>
#include <netinet/in.h>
#include <string>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// The drawn bodies' length: many buffers, not a whole number of them.
const std::size_t DRAWN_LENGTH = 5 * ANSWER_BUFFER_BYTES + 12345;
// Where the stopping drawer gives 0 although the body is not whole.
const std::size_t DRAWN_STOP = 2 * ANSWER_BUFFER_BYTES + 99;
// Where the overdrawing drawer stops: past the body's length.
const std::size_t DRAWN_PAST = DRAWN_LENGTH + 3 * ANSWER_BUFFER_BYTES;
// The body for the steady slow reader: at its pace, longer than the send
// limit of 10 s in all.
const std::size_t DRAWN_LONG = 1280u << 10;
// A body that the small send buffer (4 KB asked, some 6 KB queued) and a
// 2 KB receive buffer take whole: it is all handed over at once.
const std::size_t DRAWN_SMALL = 7000;

// Byte i of every drawn body: no period short enough to hide a misplaced
// buffer.
unsigned char drawn_byte(std::size_t i)
{
    return static_cast<unsigned char>((i * 131u) ^ (i >> 9) ^ (i >> 17));
}

// The test drawer's state, kept inside the answer.
struct test_drawing {
    std::size_t drawn; // bytes drawn so far
    std::size_t stop;  // gives 0 from here on
    int wrong_capacity; // calls with a capacity other than ANSWER_BUFFER_BYTES
    bool watched;      // a "/drawn-watched" answer: its calls are counted
    int pause_ms;      // a "/drawn-slow" answer: each call takes this long
};

// Calls of the drawer for "/drawn-watched" answers.
std::atomic<int> watched_draws{0};
// Run by the loop's thread at every call of the drawer while set, and at
// the choice of a "/hook" answer: a test's look into the loop between two
// of its steps. Set and cleared only while the loop is not drawing or
// choosing (or by the hook itself).
std::function<void(void)> on_draw;
std::function<void(void)> on_choose;

// Draws pieces of changing size (a few bytes up to the whole buffer), so
// that the loop meets short fills as well as full ones.
std::size_t draw_test_body(void *state, unsigned char *buffer, std::size_t capacity)
{
    test_drawing *d = static_cast<test_drawing *>(state);
    if (capacity != ANSWER_BUFFER_BYTES)
        d->wrong_capacity++;
    if (d->watched)
        watched_draws++;
    if (d->pause_ms > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(d->pause_ms));
    if (on_draw)
        on_draw();
    if (d->drawn >= d->stop)
        return 0;
    static const std::size_t pieces[] = {ANSWER_BUFFER_BYTES, 7, 40000, ANSWER_BUFFER_BYTES, 1};
    std::size_t count = pieces[(d->drawn / 7) % 5];
    if (count > capacity)
        count = capacity;
    if (count > d->stop - d->drawn)
        count = d->stop - d->drawn;
    for (std::size_t i = 0; i < count; i++)
        buffer[i] = drawn_byte(d->drawn + i);
    d->drawn += count;
    return count;
}

// A temporary file served by "/file" and "/shrink", and the file the last
// such answer opened (its descriptor in this process).
std::string served_path;
std::atomic<int> last_file{-1};
// Bytes of the served file.
const std::size_t FILE_LENGTH = 3u << 20;
// What "/shrink" cuts the file to once it is open.
const std::size_t SHRUNK_LENGTH = 200000;

// Gives answer a drawn body of length bytes with the test drawer, stopping
// at stop, watched or taking pause_ms a call.
void drawn_answer(std::size_t length, std::size_t stop, answer_record *answer,
                  bool watched = false, int pause_ms = 0)
{
    answer_drawn("application/octet-stream", length, draw_test_body,
                 test_drawing{0, stop, 0, watched, pause_ms}, answer);
}

// The test's routes: the drawer, the served file (cut short for
// "/shrink"), else the usual answers.
int choose_test_answer(const char *request, int port, answer_record *answer)
{
    bool shrink = std::strncmp(request, "GET /shrink ", 12) == 0;
    if (std::strncmp(request, "GET /drawn ", 11) == 0) {
        drawn_answer(DRAWN_LENGTH, DRAWN_LENGTH, answer);
    } else if (std::strncmp(request, "GET /drawn-stops ", 17) == 0) {
        drawn_answer(DRAWN_LENGTH, DRAWN_STOP, answer);
    } else if (std::strncmp(request, "GET /drawn-past ", 16) == 0) {
        drawn_answer(DRAWN_LENGTH, DRAWN_PAST, answer);
    } else if (std::strncmp(request, "GET /drawn-long ", 16) == 0) {
        drawn_answer(DRAWN_LONG, DRAWN_LONG, answer);
    } else if (std::strncmp(request, "GET /drawn-small ", 17) == 0) {
        drawn_answer(DRAWN_SMALL, DRAWN_SMALL, answer);
    } else if (std::strncmp(request, "GET /drawn-watched ", 19) == 0) {
        drawn_answer(DRAWN_LENGTH, DRAWN_LENGTH, answer, true);
    } else if (std::strncmp(request, "GET /drawn-slow ", 16) == 0) {
        drawn_answer(DRAWN_LONG, DRAWN_LONG, answer, false, 50);
    } else if (std::strncmp(request, "GET /hook ", 10) == 0) {
        if (on_choose)
            on_choose();
        return routes_choose(request, port, answer);
    } else if (shrink || std::strncmp(request, "GET /file ", 10) == 0) {
        file_descriptor file = FILE_NONE;
        file_stamp stamp;
        if (file_open_regular(served_path.c_str(), FILE_LENGTH, &file, &stamp) != 0)
            return routes_choose(request, port, answer);
        if (shrink) {
            EXPECT_EQ(truncate(served_path.c_str(), SHRUNK_LENGTH), 0);
        }
        answer_file("application/octet-stream", file, stamp, answer);
        last_file = static_cast<int>(file);
    } else {
        return routes_choose(request, port, answer);
    }
    return 0;
}

std::string drawn_body(std::size_t length)
{
    std::string body(length, '\0');
    for (std::size_t i = 0; i < length; i++)
        body[i] = static_cast<char>(drawn_byte(i));
    return body;
}

std::string file_bytes(std::size_t length)
{
    std::string bytes(length, '\0');
    for (std::size_t i = 0; i < length; i++)
        bytes[i] = static_cast<char>('a' + (i * 7 + i / 4096) % 26);
    return bytes;
}

int port_of(int sock, bool peer);

// A fresh loop for each case, on a listener of its own, passed by a thread
// the case owns: the case may stop it between two passes (pause), set
// things up while the loop looks at nothing, and let it go on (resume).
// It is built with the test build's small send buffer (4 KB per accepted
// socket), so that an answer is still being sent while its client reads it.
class ServeLoop : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // A full table is this process's clients and the loop's ends of
        // them: more than the usual 1024 descriptors.
        struct rlimit limit;
        ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &limit), 0);
        const rlim_t wanted = 4 * SERVE_LOOP_SLOTS;
        if (limit.rlim_cur < wanted) {
            limit.rlim_cur = limit.rlim_max < wanted ? limit.rlim_max : wanted;
            ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &limit), 0);
        }
        const char *failed_call = "";
        ASSERT_EQ(net_startup(&failed_call), 0) << failed_call;
    }
    // Passes the loop on the case's thread until pause.
    void resume()
    {
        stopping = false;
        passes = std::thread([this]() {
            while (!stopping)
                serve_loop_pass(loop.get(), PASS_WAIT_MS);
        });
    }
    // Stops the loop between two passes.
    void pause()
    {
        stopping = true;
        passes.join();
    }
    // The longest wait of a pass: how soon pause takes.
    static const int PASS_WAIT_MS = 20;
    std::unique_ptr<serve_loop> loop{new serve_loop};
    bool loop_made = false;
    temp_dir files; // the served file's folder
    std::thread passes;
    std::atomic<bool> stopping{false};
    // The served file first, then the loop's thread that may read its path.
    void SetUp() override
    {
        ASSERT_FALSE(files.path.empty());
        served_path = files.path + "/served";
        int fd = open(served_path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
        ASSERT_GE(fd, 0);
        const std::string bytes = file_bytes(FILE_LENGTH);
        ASSERT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
        close(fd);
        int error = 0;
        net_socket listener = net_listen_loopback(0, NET_BACKLOG_LARGEST, &port, &error);
        ASSERT_NE(listener, NET_INVALID_SOCKET) << error;
        serve_loop_init(loop.get(), listener, port, choose_test_answer);
        loop_made = true;
        resume();
    }
    void TearDown() override
    {
        if (passes.joinable())
            pause();
        if (loop_made)
            serve_loop_end(loop.get());
        unlink(served_path.c_str());
    }
    // Sends a request on a connection with a small receive buffer, so that
    // the body goes out in many sends; gives the socket.
    static int ask(const std::string &target)
    {
        int sock = connect_loopback(port, 8192);
        EXPECT_GE(sock, 0);
        EXPECT_TRUE(send_text(sock, "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
        return sock;
    }
    // The age of the answer aged most (see connection_answer_age), 0 for
    // none; the loop paused.
    long long oldest_answer_age()
    {
        const long long now = clock_monotonic_ms();
        long long most = 0;
        for (int i = 0; i < loop->slot_limit; i++) {
            const connection *c = &loop->table[i];
            if ((c->state == CONN_SENDING || c->state == CONN_DRAINING) &&
                connection_answer_age(c, now) > most)
                most = connection_answer_age(c, now);
        }
        return most;
    }
    // The client ports of the answers aged most (all of a tie), by a look at
    // the loop's table between two passes.
    std::vector<int> client_ports_aged_most()
    {
        pause();
        const long long now = clock_monotonic_ms();
        long long most = -1;
        std::vector<int> ports;
        for (int i = 0; i < loop->slot_limit; i++) {
            const connection *c = &loop->table[i];
            if (c->state != CONN_SENDING && c->state != CONN_DRAINING)
                continue;
            const long long age = connection_answer_age(c, now);
            if (age > most) {
                most = age;
                ports.clear();
            }
            if (age == most)
                ports.push_back(port_of(static_cast<int>(c->sock), true));
        }
        resume();
        return ports;
    }
    static int port;
};
int ServeLoop::port = 0;

const char OCTETS[] = "application/octet-stream";

// Descriptors open in this process: the test's clients and the loop's.
int open_descriptors(void)
{
    int count = 0;
    for (int fd = 0; fd < 4096; fd++)
        if (fcntl(fd, F_GETFD) != -1)
            count++;
    return count;
}

// Waits until the count of open descriptors has held still for 300 ms
// (earlier answers' connections have ended); gives it.
int settled_descriptors(void)
{
    int count = open_descriptors();
    wait_until(5000, [&]() {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        int now = open_descriptors();
        bool still = now == count;
        count = now;
        return still;
    });
    return count;
}

// The port of a socket's own end, or of its peer's; -1 when it has none.
int port_of(int sock, bool peer)
{
    struct sockaddr_in address;
    socklen_t length = sizeof address;
    int got = peer ? getpeername(sock, reinterpret_cast<struct sockaddr *>(&address), &length)
                   : getsockname(sock, reinterpret_cast<struct sockaddr *>(&address), &length);
    return got == 0 && address.sin_family == AF_INET ? ntohs(address.sin_port) : -1;
}

// True while the loop (in this process) holds its end of a client's
// connection to server_port.
bool server_end_open(int client, int server_port)
{
    const int client_port = port_of(client, false);
    for (int fd = 0; fd < 4096; fd++)
        if (fd != client && fcntl(fd, F_GETFD) != -1 && port_of(fd, false) == server_port &&
            port_of(fd, true) == client_port)
            return true;
    return false;
}

// The client ports of the connections to server_port whose loop end (in
// this process) is open.
std::vector<int> held_client_ports(int server_port)
{
    std::vector<int> ports;
    for (int fd = 0; fd < 4096; fd++)
        if (fcntl(fd, F_GETFD) != -1 && port_of(fd, false) == server_port &&
            port_of(fd, true) >= 0) // not the listener
            ports.push_back(port_of(fd, true));
    std::sort(ports.begin(), ports.end());
    return ports;
}

// The table holds SERVE_LOOP_SLOTS connections. Once the last is
// accepted, no slot is given up until another client is there to take it;
// then one is, that of an answer aged most. Which answer that is comes from
// a look at the loop's table between two passes, not from the order of the
// connects, which a busy machine may not keep.
TEST_F(ServeLoop, AFullTableGivesASlotUpOnlyForAClientThatIsThere)
{
    const int table = SERVE_LOOP_SLOTS;
    const int before = settled_descriptors();
    std::vector<int> readers;
    for (int i = 0; i < table - 1; i++) {
        readers.push_back(ask("/drawn")); // and never read: slow answers
        ASSERT_GE(readers.back(), 0);
    }
    ASSERT_TRUE(wait_until(10000, [&]() { return open_descriptors() == before + 2 * (table - 1); }))
        << "the loop did not take " << table - 1 << " clients";
    // All of them may now give their slot up (after 500 ms of answer).
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
    readers.push_back(ask("/drawn")); // fills the table
    const int full = before + 2 * table;
    EXPECT_TRUE(wait_until(5000, [&]() { return open_descriptors() == full; }))
        << "descriptors: " << open_descriptors() << " instead of " << full;
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_EQ(open_descriptors(), full) << "a slot was given up with no one waiting for it";
    // Each answer's age grows only while its reader takes nothing, and none
    // of them reads: those aged most now stay so.
    const std::vector<int> aged_most = client_ports_aged_most();
    ASSERT_FALSE(aged_most.empty());
    // A client that comes now gets a slot, and its answer: the slot of an
    // answer aged most, and no other.
    const std::string page = read_file(source_path("assets/index.html"));
    long long started = now_ms();
    http_reply reply = split_reply(fetch(port, "GET / HTTP/1.1\r\n\r\n"));
    EXPECT_TRUE(reply.body == page) << "page of " << reply.body.size() << " bytes";
    EXPECT_LT(now_ms() - started, 5000);
    const std::vector<int> held = held_client_ports(port);
    std::vector<int> given_up;
    for (int sock : readers)
        if (!std::binary_search(held.begin(), held.end(), port_of(sock, false)))
            given_up.push_back(port_of(sock, false));
    ASSERT_EQ(given_up.size(), 1u) << "slots given up for one client";
    EXPECT_TRUE(std::find(aged_most.begin(), aged_most.end(), given_up[0]) != aged_most.end())
        << "the answer of client port " << given_up[0] << " gave its slot up, not one of the "
        << aged_most.size() << " aged most";
    // Given up with its answer cut: reset, so that nothing of it stays queued
    // and its client cannot take the cut answer for a whole one.
    for (int sock : readers) {
        if (port_of(sock, false) == given_up[0]) {
            EXPECT_EQ(read_to_end(sock, 3000).error, ECONNRESET)
                << "the given-up answer did not end with a reset";
        }
    }
    for (int sock : readers)
        close(sock);
}

// A client is waiting on the listener and the table is full of silent
// connections. The oldest of them sends its request after the loop's wait
// has looked at it (here: while the loop chooses another answer), so the
// loop has not read it when it makes room: it must read it then and answer
// it, and give the next one's slot up instead.
TEST_F(ServeLoop, ARequestThatCameJustNowIsAnsweredRatherThanItsSlotGivenUp)
{
    const int table = SERVE_LOOP_SLOTS;
    const int before = settled_descriptors();
    const int oldest = connect_loopback(port);
    ASSERT_GE(oldest, 0);
    std::vector<int> silent = {oldest};
    for (int i = 0; i < table - 3; i++)
        silent.push_back(connect_loopback(port));
    const int hooked = connect_loopback(port); // sends "/hook" later
    const int filler = connect_loopback(port); // silent, the table's last
    ASSERT_TRUE(wait_until(10000, [&]() { return open_descriptors() == before + 2 * table; }))
        << "the loop did not take " << table << " clients";
    std::this_thread::sleep_for(std::chrono::milliseconds(400)); // all silent >= 250 ms
    int newcomer = -1;
    on_choose = [&]() {
        EXPECT_TRUE(send_text(oldest, "GET / HTTP/1.1\r\n\r\n"));
        on_choose = nullptr;
    };
    // The loop is stopped between two passes while the newcomer connects
    // and the hooked request arrives, then stepped once: that pass's wait
    // sees both, the hooked request is read (and sends the oldest's
    // request), then the newcomer is accepted into a full table, in that
    // one pass.
    pause();
    newcomer = connect_loopback(port);
    ASSERT_TRUE(send_text(hooked, "GET /hook HTTP/1.1\r\n\r\n"));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    serve_loop_pass(loop.get(), 1000);
    EXPECT_TRUE(server_end_open(newcomer, port)) << "the newcomer was not taken in that pass";
    char byte;
    EXPECT_EQ(recv(oldest, &byte, 1, MSG_PEEK | MSG_DONTWAIT), 1)
        << "the oldest's request was not answered in that pass";
    resume();
    const std::string page = read_file(source_path("assets/index.html"));
    http_reply reply = split_reply(read_until_close(oldest, 5000));
    EXPECT_TRUE(reply.body == page) << "the oldest's request was not answered: "
                                    << reply.header.size() + reply.body.size() << " bytes";
    ASSERT_TRUE(send_text(newcomer, "GET / HTTP/1.1\r\n\r\n"));
    EXPECT_TRUE(split_reply(read_until_close(newcomer, 5000)).body == page) << "the newcomer";
    on_choose = nullptr;
    for (int sock : silent)
        close(sock);
    close(hooked);
    close(filler);
    close(newcomer);
}

// With the table full and no slot to give up yet, the listener is out of
// the wait; a draining connection's close must still wake the loop, so
// that the client waiting on the listener gets the slot the close freed,
// and no answer is given up for it. The draining answer is the youngest
// (it began after every other), so a loop that missed the close would give
// up an older one once it had aged. The close and the new client come
// while the loop is paused, so that no slot is due to be given up between
// them however long a busy machine took to fill the table.
TEST_F(ServeLoop, ADrainingClientsCloseFreesItsSlotForAWaitingClientAtOnce)
{
    const int table = SERVE_LOOP_SLOTS;
    const int before = settled_descriptors();
    const std::string page = read_file(source_path("assets/index.html"));
    std::vector<int> readers; // answers that take nothing: they age
    for (int i = 0; i < table - 1; i++)
        readers.push_back(ask("/drawn"));
    ASSERT_TRUE(wait_until(10000, [&]() { return open_descriptors() == before + 2 * (table - 1); }))
        << "the loop did not take " << table - 1 << " clients";
    // The draining one: its whole answer read, its connection kept open.
    const int draining = connect_loopback(port);
    ASSERT_TRUE(send_text(draining, "GET / HTTP/1.1\r\n\r\n"));
    std::string got;
    char chunk[65536];
    const std::size_t whole = expected_header("text/html; charset=utf-8", page.size()).size() +
                              page.size();
    while (got.size() < whole) {
        ssize_t n = recv(draining, chunk, sizeof chunk, 0);
        ASSERT_GT(n, 0);
        got.append(chunk, static_cast<std::size_t>(n));
    }
    ASSERT_TRUE(wait_until(5000, [&]() { return open_descriptors() == before + 2 * table; }));
    const std::vector<int> held_before = held_client_ports(port);
    pause();
    const long long oldest = oldest_answer_age();
    close(draining);
    const int waiting = connect_loopback(port);
    ASSERT_TRUE(send_text(waiting, "GET / HTTP/1.1\r\n\r\n"));
    // A few passes that do not wait: the close, the accept, the answer. Few
    // enough that, unless an answer had aged to its limit already, none is
    // due to give its slot up meanwhile: the slot must be the close's.
    for (int i = 0; i < 8 && !server_end_open(waiting, port); i++)
        serve_loop_pass(loop.get(), 0);
    const bool taken_in = server_end_open(waiting, port);
    const long long oldest_after = oldest_answer_age();
    resume();
    std::printf("the oldest answer at the close: %lld ms\n", oldest);
    EXPECT_TRUE(taken_in || oldest_after >= 500)
        << "the waiting client was not taken in after the close (the oldest answer "
        << oldest << " ms, then " << oldest_after << " ms)";
    EXPECT_TRUE(split_reply(read_until_close(waiting, 5000)).body == page);
    const std::vector<int> held = held_client_ports(port);
    int given_up = 0;
    for (int sock : readers)
        given_up += std::binary_search(held.begin(), held.end(), port_of(sock, false)) ? 0 : 1;
    EXPECT_EQ(given_up, 0) << "answers gave their slot up for the client a close had made room for";
    EXPECT_EQ(held_before.size(), static_cast<std::size_t>(table));
    close(waiting);
    for (int sock : readers)
        close(sock);
}

// Every fast reader's socket takes bytes in every pass; the loop still
// looks at the listener between two bands: a client that connects while a
// band is drawn has its page before more than two further bands are drawn,
// whatever the number of readers.
TEST_F(ServeLoop, TheListenerIsLookedAtBetweenTwoBands)
{
    const int readers = 24;
    std::atomic<bool> stop{false};
    std::vector<std::thread> threads;
    for (int i = 0; i < readers; i++)
        threads.emplace_back([&]() {
            while (!stop) {
                int sock = ask("/drawn");
                read_until_close(sock);
                close(sock);
            }
        });
    std::this_thread::sleep_for(std::chrono::milliseconds(300)); // all reading
    int page_client = -1;
    int draws_after = -1; // bands drawn once the client has connected
    std::atomic<bool> seen{false};
    on_draw = [&]() {
        if (seen)
            return;
        if (page_client < 0) {
            page_client = connect_loopback(port);
            send_text(page_client, "GET / HTTP/1.1\r\n\r\n");
            return;
        }
        draws_after++;
        char byte;
        if (recv(page_client, &byte, 1, MSG_PEEK | MSG_DONTWAIT) == 1)
            seen = true;
    };
    EXPECT_TRUE(wait_until(5000, [&]() { return seen.load(); }));
    // The hook is cleared only once the loop has nothing left to draw: the
    // readers have had their last answers whole and their connections have
    // ended. Cleared while the loop still draws, it could be destroyed in
    // the middle of a call.
    stop = true;
    for (std::thread &t : threads)
        t.join();
    settled_descriptors();
    on_draw = nullptr;
    EXPECT_LE(draws_after, 2) << "bands drawn before the page was sent";
    close(page_client);
}

// A drawn answer's client that resets as soon as it has asked is not drawn
// for: the loop finds it gone before it draws, while the first band of an
// answer waits for its turn.
TEST_F(ServeLoop, NothingIsDrawnForAClientThatHasReset)
{
    const int clients = 20;
    const int drawn = watched_draws;
    // The loop is stopped between two passes while the clients ask and
    // reset, so that every reset has arrived before the loop reads their
    // requests: none of them is there any more when its turn to be drawn
    // for comes (without the stop, a loop quicker than a client's reset
    // rightly draws a band for a client still there).
    pause();
    for (int i = 0; i < clients; i++) {
        int sock = ask("/drawn-watched");
        reset_close(sock);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(300)); // the resets are taken in
    resume();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(watched_draws - drawn, 0) << "bands drawn for clients that had gone";
    // A client that reads has its bands drawn: the others' were not held
    // back by anything but their reset.
    const int before_reader = watched_draws;
    int reader = ask("/drawn-watched");
    EXPECT_EQ(split_reply(read_until_close(reader)).body.size(), DRAWN_LENGTH);
    close(reader);
    EXPECT_GT(watched_draws - before_reader, 1);
}

// An answer's age for the slot rules counts only while its socket refuses
// bytes: a reader that takes every byte as it comes keeps its slot while
// the server is slow to draw, and a slot is given up by an answer whose
// reader does not read.
TEST_F(ServeLoop, AReaderThatTakesEveryByteIsNeverTheSlowAnswer)
{
    const int table = SERVE_LOOP_SLOTS;
    const int before = settled_descriptors();
    // The first answer, so the one begun longest ago: some 50 ms a call to
    // draw, seconds in all, and read as fast as it comes.
    int fast = ask("/drawn-slow");
    std::string fast_raw;
    std::atomic<bool> fast_done{false};
    std::thread reader([&]() {
        fast_raw = read_until_close(fast);
        fast_done = true;
    });
    std::vector<int> stopped;
    for (int i = 0; i < table - 1; i++)
        stopped.push_back(ask("/drawn"));
    EXPECT_TRUE(wait_until(10000, [&]() { return open_descriptors() >= before + 2 * table; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(600)); // the stopped ones age
    const std::string page = read_file(source_path("assets/index.html"));
    EXPECT_TRUE(split_reply(fetch(port, "GET / HTTP/1.1\r\n\r\n")).body == page);
    EXPECT_FALSE(fast_done) << "the fast answer was over before the case could show";
    reader.join();
    close(fast);
    http_reply reply = split_reply(fast_raw);
    EXPECT_TRUE(reply.body == drawn_body(DRAWN_LONG))
        << "the fast reader's answer was cut at " << reply.body.size();
    EXPECT_EQ(reply.header, expected_header(OCTETS, DRAWN_LONG));
    for (int s : stopped)
        close(s);
}

TEST_F(ServeLoop, ADrawnBodyArrivesWholeAndInOrderBufferByBuffer)
{
    // Read slowly at first, so that the buffer is still full when the
    // socket can take no more.
    int sock = ask("/drawn");
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const std::string raw = read_until_close(sock);
    close(sock);
    http_reply reply = split_reply(raw);
    EXPECT_EQ(reply.header, expected_header(OCTETS, DRAWN_LENGTH));
    ASSERT_EQ(reply.body.size(), DRAWN_LENGTH);
    EXPECT_TRUE(reply.body == drawn_body(DRAWN_LENGTH)) << "drawn bytes out of order";
}

TEST_F(ServeLoop, ManyDrawnBodiesAtOnceKeepTheirOwnBuffers)
{
    const int count = 6;
    int socks[count];
    for (int &sock : socks)
        sock = ask("/drawn");
    const std::string expected = drawn_body(DRAWN_LENGTH);
    for (int sock : socks) {
        http_reply reply = split_reply(read_until_close(sock));
        close(sock);
        EXPECT_TRUE(reply.body == expected) << "body of " << reply.body.size() << " bytes";
    }
}

TEST_F(ServeLoop, ADrawerThatStopsEarlyEndsTheConnectionShort)
{
    int sock = ask("/drawn-stops");
    bool closed = false;
    http_reply reply = split_reply(read_until_close(sock, 10000, &closed));
    close(sock);
    EXPECT_TRUE(closed);
    EXPECT_EQ(reply.header, expected_header(OCTETS, DRAWN_LENGTH));
    EXPECT_TRUE(reply.body == drawn_body(DRAWN_STOP)) << "body of " << reply.body.size();
}

TEST_F(ServeLoop, ASteadySlowReaderGetsTheWholeBodyBeyondTheSendLimit)
{
    // 16 KB every 160 ms: the body takes some 13 s, every send progress
    // renewing the 10 s limit.
    int sock = ask("/drawn-long");
    long long started = now_ms();
    const read_outcome got = read_slowly(sock, 16384, 160, 1 << 30, 10000);
    close(sock);
    http_reply reply = split_reply(got.data);
    EXPECT_TRUE(got.closed) << "the answer did not end with the end of the stream";
    EXPECT_GT(now_ms() - started, 10000) << "the reader was not slow enough to matter";
    EXPECT_EQ(reply.header, expected_header(OCTETS, DRAWN_LONG));
    EXPECT_TRUE(reply.body == drawn_body(DRAWN_LONG)) << "body of " << reply.body.size();
}

// An answer all handed over at once to a client that reads it slowly: its
// send queue shrinks a little every few seconds, for longer than the 10 s
// a drain may go without progress. Each shrinking is progress: the client
// gets every byte and then the end, not a reset once 10 s have passed.
TEST_F(ServeLoop, ADrainQueueThatShrinksSlowlyIsProgress)
{
    int sock = connect_loopback(port, 2048);
    ASSERT_GE(sock, 0);
    ASSERT_TRUE(send_text(sock, "GET /drawn-small HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
    std::this_thread::sleep_for(std::chrono::milliseconds(300)); // all handed over
    const long long started = now_ms();
    const read_outcome got = read_slowly(sock, 125, 250, 1 << 30, 10000); // 500 bytes a second
    close(sock);
    EXPECT_FALSE(got.reset) << "the drain was reset after " << now_ms() - started << " ms";
    http_reply reply = split_reply(got.data);
    EXPECT_TRUE(reply.body == drawn_body(DRAWN_SMALL)) << "body of " << reply.body.size();
    EXPECT_GT(now_ms() - started, 10000) << "the drain did not outlast the no-progress limit";
}

TEST_F(ServeLoop, BytesDrawnPastTheLengthAreNeverSent)
{
    int sock = ask("/drawn-past");
    bool closed = false;
    http_reply reply = split_reply(read_until_close(sock, 10000, &closed));
    close(sock);
    EXPECT_TRUE(closed);
    EXPECT_EQ(reply.header, expected_header(OCTETS, DRAWN_LENGTH));
    EXPECT_TRUE(reply.body == drawn_body(DRAWN_LENGTH)) << "body of " << reply.body.size();
}

TEST_F(ServeLoop, AFileIsSentWholeAndClosedOnceSentWhileTheClientStaysConnected)
{
    int sock = ask("/file");
    const std::string expected = file_bytes(FILE_LENGTH);
    // The answer is read to its last byte while the client keeps the
    // connection open (the server waits for the client to close).
    std::string raw;
    const std::size_t whole = expected_header(OCTETS, FILE_LENGTH).size() + FILE_LENGTH;
    char chunk[65536];
    while (raw.size() < whole) {
        ssize_t got = recv(sock, chunk, sizeof chunk, 0);
        if (got <= 0)
            break;
        raw.append(chunk, static_cast<std::size_t>(got));
    }
    http_reply reply = split_reply(raw);
    EXPECT_EQ(reply.header, expected_header(OCTETS, FILE_LENGTH));
    EXPECT_TRUE(reply.body == expected) << "body of " << reply.body.size() << " bytes";
    // The file is closed once its bytes are handed over, not when the
    // connection ends: that is only after the client closes, or after a
    // grace of seconds once all is acknowledged.
    const int fd = last_file;
    ASSERT_GE(fd, 0);
    struct stat served;
    ASSERT_EQ(stat(served_path.c_str(), &served), 0);
    bool closed = wait_until(1000, [&]() {
        struct stat now;
        return fstat(fd, &now) != 0 || now.st_ino != served.st_ino || now.st_dev != served.st_dev;
    });
    EXPECT_TRUE(closed) << "the answer's file is held while the connection drains";
    close(sock);
}

TEST_F(ServeLoop, AFileThatShrinksWhileSentEndsTheConnectionShort)
{
    long long started = now_ms();
    int sock = ask("/shrink");
    bool closed = false;
    http_reply reply = split_reply(read_until_close(sock, 10000, &closed));
    close(sock);
    EXPECT_TRUE(closed);
    // At once, not by the send limit of 10 s that a send stuck at the
    // file's end would meet.
    EXPECT_LT(now_ms() - started, 5000);
    // Shrunk before a byte was read, the file's length is no longer the
    // one it was opened with: what comes is a cut answer, at most the
    // header and the shrunk file's bytes.
    if (!reply.header.empty()) {
        EXPECT_EQ(reply.header, expected_header(OCTETS, FILE_LENGTH));
    }
    EXPECT_TRUE(reply.body.size() <= SHRUNK_LENGTH &&
                reply.body == file_bytes(SHRUNK_LENGTH).substr(0, reply.body.size()))
        << "body of " << reply.body.size() << " bytes, the file now " << SHRUNK_LENGTH;
}

TEST_F(ServeLoop, TheUsualAnswersStillComeThroughTheSameLoop)
{
    const std::string capture = read_file(source_path("assets/screenshot.png"));
    int sock = ask("/screenshot.png");
    http_reply reply = split_reply(read_until_close(sock));
    close(sock);
    EXPECT_EQ(reply.header, expected_header("image/png", capture.size()));
    EXPECT_TRUE(reply.body == capture);
}

// Stepped pass by pass, with the loop's thread stopped: a request that is
// there when its client is accepted is answered in the same pass, not a
// wait later.
TEST_F(ServeLoop, ARequestThereAtTheAcceptIsAnsweredInThatPass)
{
    pause();
    int sock = ask("/");
    serve_loop_pass(loop.get(), 1000);
    char byte;
    EXPECT_EQ(recv(sock, &byte, 1, MSG_PEEK | MSG_DONTWAIT), 1) << "nothing after one pass";
    resume();
    const std::string page = read_file(source_path("assets/index.html"));
    EXPECT_TRUE(split_reply(read_until_close(sock)).body == page);
    close(sock);
}

// Stepped pass by pass: however many drawn bodies want a band, each pass
// draws one, so that the listener and every other connection are looked
// at between two bands.
TEST_F(ServeLoop, EachPassDrawsOneBandForAllConnections)
{
    pause();
    std::vector<int> readers;
    for (int i = 0; i < 4; i++)
        readers.push_back(ask("/drawn-watched"));
    int drawn = watched_draws;
    int most = 0;
    for (int pass = 0; pass < 40; pass++) {
        serve_loop_pass(loop.get(), 100);
        most = std::max(most, watched_draws - drawn);
        drawn = watched_draws;
    }
    EXPECT_EQ(most, 1) << "bands drawn in one pass";
    resume();
    for (int sock : readers) {
        EXPECT_EQ(split_reply(read_until_close(sock)).body.size(), DRAWN_LENGTH);
        close(sock);
    }
}

} // namespace
