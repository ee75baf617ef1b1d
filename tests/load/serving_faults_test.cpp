// Serving faults that hostile and ordinary clients meet at the machine's
// limit: later input after "Connection: close", a photo that changes while
// it is sent, a photo asked for with no descriptor to spare, a reader given
// up for making no progress after the launcher has stopped, and a full table
// of readers taking textures as fast as they come. Each case holds the
// behaviour to itself: the answer's own bytes, the same run's lone answer.
#include "http/serve_loop.h"
#include "clients.h"
#include "launcher_copy.h"
#include "loopback.h"
#include "process.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <poll.h>
#include <string>
#include <sys/resource.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

const std::size_t MIB = 1u << 20;
// The server gives up on a send that makes no progress for this long.
const int SEND_LIMIT_MS = 10000;

// Skin names of the catalogue, which get a texture when no photo is beside.
std::vector<std::string> skin_names(void)
{
    return read_lines(source_path("tests/data/skins.txt"));
}

class ServingFaults : public LauncherCopyTest {
protected:
    // The answer for the photo file at path as it is now, body its bytes.
    std::string photo_answer(const fs::path &path, const std::string &body) const
    {
        return expected_skin_header("image/jpeg", body.size(), photo_etag(path.string())) + body;
    }
};

// A client that asks for the capture saying "Connection: close", sends more
// some time later, and reads slowly: whatever comes after the request (HTTP
// asks servers to tolerate a stray CRLF) must not throw away the answer.
TEST_F(ServingFaults, LaterInputAfterConnectionCloseLeavesTheCaptureWhole)
{
    ASSERT_NO_FATAL_FAILURE(serve());
    const std::string request =
        "GET /screenshot.png HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
    struct later_case {
        const char *what;
        std::string bytes;
        int after_ms;
    } cases[] = {
        {"a pipelined GET 20 ms later", PAGE_REQUEST, 20},
        {"a body without Content-Length", "name=value&more=1", 20},
        {"a stray CRLF 300 ms later", "\r\n", 300},
    };
    for (const later_case &c : cases) {
        int sock = connect_small_window(port, 16384, 0);
        ASSERT_GE(sock, 0) << c.what;
        ASSERT_TRUE(send_text(sock, request)) << c.what;
        std::thread later([&]() {
            usleep(static_cast<useconds_t>(c.after_ms) * 1000);
            (void)send(sock, c.bytes.data(), c.bytes.size(), MSG_NOSIGNAL);
        });
        // 16 KB every 5 ms: the capture takes over a second to read, long
        // after the server handed its last byte to the system.
        read_outcome got = read_slowly(sock, 16384, 5, 1 << 30, 5000);
        later.join();
        close(sock);
        EXPECT_TRUE(got.data == assets.image_answer)
            << c.what << ": got " << got.data.size() << " of " << assets.image_answer.size()
            << " bytes" << (got.reset ? ", then a reset" : "");
        EXPECT_TRUE(got.closed) << c.what << ": the answer did not end in order";
    }
}

// Writes size bytes of 'z' over the file at path in place: the same file,
// new content, as an editor that saves without a rename does.
bool save_over_in_place(const fs::path &path, std::size_t size)
{
    int fd = open(path.c_str(), O_WRONLY);
    if (fd < 0)
        return false;
    const std::string block(MIB, 'z');
    bool ok = true;
    for (std::size_t done = 0; ok && done < size; done += block.size())
        ok = write(fd, block.data(), block.size()) == static_cast<ssize_t>(block.size());
    return close(fd) == 0 && ok;
}

// Reads chunk bytes every interval_ms until at least count bytes have come
// into *data; gives false when the stream ended or stayed idle for 5 s first.
bool read_at_least_slowly(int sock, std::size_t count, std::size_t chunk, int interval_ms,
                          std::string *data)
{
    std::vector<char> buffer(chunk);
    while (data->size() < count) {
        struct pollfd entry = {sock, POLLIN, 0};
        if (poll(&entry, 1, 5000) <= 0)
            return false;
        ssize_t got = recv(sock, buffer.data(), buffer.size(), 0);
        if (got <= 0)
            return false;
        data->append(buffer.data(), static_cast<std::size_t>(got));
        usleep(static_cast<useconds_t>(interval_ms) * 1000);
    }
    return true;
}

// An 8 MiB photo changed while a slow reader takes it, once 256 KB of it
// have arrived. Every byte that arrives must be the file's as it was when
// the answer began: cut at an offset inside a page, or saved over in place,
// the answer ends short; replaced by a rename, the old file (still open,
// its change time moved by the unlinking) ends short or goes on whole.
TEST_F(ServingFaults, APhotoChangedWhileSentCarriesOnlyItsOwnBytes)
{
    const std::size_t size = 8 * MIB;
    ASSERT_NO_FATAL_FAILURE(serve());
    enum change { CUT, SAVED_OVER, RENAMED };
    struct change_case {
        const char *what;
        change how;
    } cases[] = {{"cut at 1 MiB + 12,345 bytes", CUT},
                 {"saved over in place", SAVED_OVER},
                 {"replaced by a rename", RENAMED}};
    for (const change_case &c : cases) {
        const fs::path file = copy.beside() / "asphalt_floor.jpg";
        ASSERT_TRUE(write_pattern_file(file, size)) << c.what;
        const std::string expected = photo_answer(file, pattern_bytes(size));
        int sock = connect_small_window(port, 4096, 0);
        ASSERT_GE(sock, 0) << c.what;
        ASSERT_TRUE(send_text(sock, photo_request("asphalt_floor")));
        std::string raw;
        ASSERT_TRUE(read_at_least_slowly(sock, 256 * 1024, 4096, 2, &raw)) << c.what;
        if (c.how == CUT) {
            fs::resize_file(file, MIB + 12345);
        } else if (c.how == SAVED_OVER) {
            ASSERT_TRUE(save_over_in_place(file, size)) << c.what;
        } else {
            const fs::path incoming = copy.beside() / "incoming";
            ASSERT_TRUE(write_file(incoming, std::string(size, 'z'))) << c.what;
            fs::rename(incoming, file);
        }
        // 16 KB every 2 ms: well within the send limit, so the server ends
        // the answer or sends it on, it does not give up on the reader.
        read_outcome rest = read_slowly(sock, 16384, 2, 1 << 30, 5000);
        close(sock);
        raw += rest.data;
        EXPECT_FALSE(rest.timed_out) << c.what << ": the connection stayed open";
        std::size_t same = 0;
        while (same < raw.size() && same < expected.size() && raw[same] == expected[same])
            same++;
        EXPECT_EQ(same, raw.size()) << c.what << ": of " << raw.size()
                                    << " bytes, the first that is not the file's as it was is at "
                                    << same;
        if (c.how != RENAMED) {
            EXPECT_LT(raw.size(), expected.size()) << c.what << ": the answer did not end short";
        }
    }
}

// A photo asked for while the launcher has no descriptor to spare: the
// photo's open fails for lack of one, which is not a missing photo. Once a
// descriptor frees, within the connection's deadlines, the photo must come,
// never the skin's texture.
TEST_F(ServingFaults, APhotoAskedForWithoutADescriptorIsThePhotoOnceOneFrees)
{
    if (!launcher_is_native())
        GTEST_SKIP() << "sets the descriptor limit of a Linux process";
    const std::string body = pattern_bytes(64 * 1024);
    ASSERT_TRUE(write_file(copy.beside() / "asphalt_floor.jpg", body));
    ASSERT_NO_FATAL_FAILURE(serve());
    // Room for eight more descriptors: seven silent connections and the
    // photo's own connection take them all.
    const int open_fds = serving_descriptor_count(server.pid, port);
    const int limit_value = descriptor_limit_leaving(server.pid, 8);
    ASSERT_GT(open_fds, 0);
    ASSERT_GT(limit_value, 0);
    const struct rlimit limit = {static_cast<rlim_t>(limit_value),
                                 static_cast<rlim_t>(limit_value)};
    ASSERT_EQ(prlimit(server.pid, RLIMIT_NOFILE, &limit, nullptr), 0);
    std::vector<int> silent = open_silent_connections(port, 7);
    ASSERT_EQ(silent.size(), 7u);
    int sock = connect_loopback(port);
    ASSERT_GE(sock, 0);
    ASSERT_TRUE(wait_until(3000, [&]() { return descriptor_count(server.pid) == open_fds + 8; }))
        << "the server holds " << descriptor_count(server.pid) - open_fds
        << " descriptors more, not 8";
    ASSERT_TRUE(send_text(sock, photo_request("asphalt_floor")));
    usleep(300 * 1000);
    close(silent.back());
    silent.pop_back();
    read_outcome got = read_to_end(sock, 4000);
    close(sock);
    close_all(silent);
    const http_reply reply = split_reply(got.data);
    EXPECT_EQ(reply.header, expected_photo_header(got.data, body.size()))
        << "the photo was not answered as the photo";
    EXPECT_TRUE(reply.body == body) << "a body of " << reply.body.size() << " bytes";
}

// A reader that stops reading the capture is given up after the send limit.
// Once the launcher has stopped, nothing of that connection may be left: the
// client, reading again, must find it reset, not the whole capture followed
// by an orderly end from a launcher that is gone.
TEST_F(ServingFaults, AReaderGivenUpForNoProgressIsResetNotLeftBehindTheStop)
{
    ASSERT_NO_FATAL_FAILURE(serve());
    int sock = connect_small_window(port, 4096, 0);
    ASSERT_GE(sock, 0);
    ASSERT_TRUE(send_text(sock, IMAGE_REQUEST));
    std::string head;
    ASSERT_TRUE(read_at_least_slowly(sock, 1, 4096, 0, &head));
    ASSERT_TRUE(server_holds(port, sock)) << "the server let go of a reader at once";
    EXPECT_TRUE(wait_until(SEND_LIMIT_MS + 10000, [&]() { return !server_holds(port, sock); }, 200))
        << "the server kept a reader that made no progress";
    stop_running_server(&server);
    usleep(200 * 1000);
    read_outcome rest = read_to_end(sock, 3000);
    close(sock);
    const std::size_t received = head.size() + rest.data.size();
    EXPECT_TRUE(rest.reset) << "after the stop the client read " << received << " of "
                            << assets.image_answer.size() << " bytes"
                            << (rest.closed ? " and an orderly end" : "");
    EXPECT_FALSE(rest.closed && received == assets.image_answer.size())
        << "the whole capture came from a launcher that had stopped";
}

// A reader of a texture that compares what arrives with the same texture
// fetched alone, without keeping it.
struct texture_reader {
    int sock = -1;
    const std::string *expected = nullptr;
    std::size_t received = 0;
    bool same = true;
    bool done = false;
};

// Connects every reader without waiting (the listen queue may make some
// wait) and sends its request once connected, then reads all of them as
// fast as the data comes until each has ended or 60 s have passed.
void read_textures_at_full_speed(int port, std::vector<texture_reader> *readers,
                                 const std::vector<std::string> *requests)
{
    std::vector<struct pollfd> entries(readers->size());
    std::vector<bool> asked(readers->size(), false);
    client_setup setup;
    setup.non_blocking = true;
    for (std::size_t i = 0; i < readers->size(); i++) {
        texture_reader &r = (*readers)[i];
        r.sock = connect_client(port, setup);
        r.done = r.sock < 0;
        entries[i] = {r.sock, POLLOUT, 0};
    }
    std::vector<char> chunk(1 << 18);
    const long long deadline = now_ms() + 60000;
    for (std::size_t left = readers->size(); left > 0 && now_ms() < deadline;) {
        if (poll(entries.data(), entries.size(), 1000) < 0 && errno != EINTR)
            break;
        left = 0;
        for (std::size_t i = 0; i < readers->size(); i++) {
            texture_reader &r = (*readers)[i];
            if (r.done)
                continue;
            left++;
            if (entries[i].revents == 0)
                continue;
            if (!asked[i]) {
                const std::string &request = (*requests)[i];
                asked[i] = send(r.sock, request.data(), request.size(), MSG_NOSIGNAL) ==
                           static_cast<ssize_t>(request.size());
                r.done = !asked[i];
                entries[i].events = POLLIN;
                continue;
            }
            ssize_t got = recv(r.sock, chunk.data(), chunk.size(), 0);
            if (got > 0) {
                const std::size_t n = static_cast<std::size_t>(got);
                r.same = r.same && r.received + n <= r.expected->size() &&
                         r.expected->compare(r.received, n, chunk.data(), n) == 0;
                r.received += n;
            } else if (got == 0 || errno != EAGAIN) {
                r.done = true;
            }
        }
    }
}

// Three hundred readers, more than the launcher serves at once, each asking
// for a texture and taking it as fast as it comes: none of them is slow, so
// none may be cut to make room. Each must get exactly the texture the same
// launcher gave a lone client.
TEST_F(ServingFaults, ThreeHundredFullSpeedTextureReadersAllGetWholeAnswers)
{
    ASSERT_NO_FATAL_FAILURE(serve());
    std::vector<std::string> names = skin_names();
    ASSERT_GE(names.size(), 10u);
    names.resize(10);
    std::vector<std::string> alone;
    for (const std::string &name : names) {
        alone.push_back(fetch(port, photo_request(name)));
        ASSERT_EQ(alone.back().rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << name;
        ASSERT_NE(alone.back().find("Content-Type: image/png\r\n"), std::string::npos) << name;
    }
    const int client_threads = 4, per_thread = 75;
    std::vector<std::vector<texture_reader>> readers(client_threads);
    std::vector<std::vector<std::string>> requests(client_threads);
    for (int t = 0; t < client_threads; t++) {
        for (int i = 0; i < per_thread; i++) {
            const std::size_t which = static_cast<std::size_t>(t * per_thread + i) % names.size();
            texture_reader r;
            r.expected = &alone[which];
            readers[t].push_back(r);
            requests[t].push_back(photo_request(names[which]));
        }
    }
    std::vector<std::thread> threads;
    for (int t = 0; t < client_threads; t++)
        threads.emplace_back(read_textures_at_full_speed, port, &readers[t], &requests[t]);
    for (std::thread &thread : threads)
        thread.join();
    int cut = 0, wrong = 0;
    std::string first;
    for (const std::vector<texture_reader> &group : readers) {
        for (const texture_reader &r : group) {
            cut += r.same && r.received < r.expected->size() ? 1 : 0;
            wrong += r.same ? 0 : 1;
            if (first.empty() && (!r.same || r.received != r.expected->size()))
                first = std::to_string(r.received) + " of " + std::to_string(r.expected->size());
            close(r.sock);
        }
    }
    EXPECT_EQ(cut, 0) << "answers cut short; the first: " << first << " bytes";
    EXPECT_EQ(wrong, 0) << "answers with other bytes than the lone client's";
}

// The middle of a set of times (the upper one of an even count).
long long median(std::vector<long long> times)
{
    std::sort(times.begin(), times.end());
    return times.empty() ? -1 : times[times.size() / 2];
}

// How long a page takes on a fresh connection, from the connect to the
// end of its answer; -1 when the answer was not the page, whole.
long long page_fetch_ms(int port, const std::string &page_answer)
{
    const long long started = now_ms();
    const std::string raw = fetch(port, PAGE_REQUEST);
    return raw == page_answer ? now_ms() - started : -1;
}

// The connections the launcher serves at once.
const int TABLE = SERVE_LOOP_SLOTS;

// Fills the table with connections that ask for the page, get all of it
// and stay open, so that the server drains them; adds them to *kept.
void keep_answered_connections(int port, const std::string &page_answer, std::vector<int> *kept)
{
    for (int i = 0; i < TABLE; i++) {
        int sock = connect_loopback(port);
        ASSERT_GE(sock, 0);
        kept->push_back(sock);
        ASSERT_TRUE(send_text(sock, PAGE_REQUEST));
        read_outcome got = read_to_end(sock, 5000);
        ASSERT_TRUE(got.data == page_answer && got.closed) << "kept connection " << i;
    }
}

// Out of descriptors, a client waits in the listen queue while the launcher
// rests its listener. A connection that ends frees a descriptor, and the
// queued page must then be served at once, as fast as a page is when
// nothing waits (the same run's baseline), not after the rest is over.
TEST_F(ServingFaults, AQueuedPageIsServedAsSoonAsADescriptorFrees)
{
    if (!launcher_is_native())
        GTEST_SKIP() << "sets the descriptor limit of a Linux process";
    ASSERT_NO_FATAL_FAILURE(serve());
    const int open_fds = serving_descriptor_count(server.pid, port);
    ASSERT_GT(open_fds, 0);
    std::vector<long long> alone, freed;
    for (int i = 0; i < 9; i++) {
        alone.push_back(page_fetch_ms(port, assets.page_answer));
        ASSERT_GE(alone.back(), 0) << "the page alone";
    }
    ASSERT_TRUE(wait_until(3000, [&]() { return descriptor_count(server.pid) == open_fds; }))
        << "the server kept the pages' connections";
    const int limit_value = descriptor_limit_leaving(server.pid, 3);
    ASSERT_GT(limit_value, 0);
    const struct rlimit limit = {static_cast<rlim_t>(limit_value),
                                 static_cast<rlim_t>(limit_value)};
    ASSERT_EQ(prlimit(server.pid, RLIMIT_NOFILE, &limit, nullptr), 0);
    for (int round = 0; round < 9; round++) {
        // Three readers of the capture that stop take the spare descriptors.
        std::vector<int> readers;
        for (int i = 0; i < 3; i++) {
            readers.push_back(connect_small_window(port, 4096, 0));
            ASSERT_GE(readers.back(), 0);
            ASSERT_TRUE(send_text(readers.back(), IMAGE_REQUEST));
        }
        ASSERT_TRUE(wait_until(3000, [&]() { return descriptor_count(server.pid) == open_fds + 3; }))
            << "round " << round << ": the readers were not all taken in ";
        int queued = connect_loopback(port);
        ASSERT_GE(queued, 0);
        ASSERT_TRUE(send_text(queued, PAGE_REQUEST));
        usleep(10 * 1000);
        const long long started = now_ms();
        reset_close(readers[0]);
        read_outcome got = read_to_end(queued, 3000);
        freed.push_back(now_ms() - started);
        EXPECT_TRUE(got.data == assets.page_answer)
            << "round " << round << ": the queued client got " << got.data.size() << " bytes";
        close(queued);
        for (std::size_t i = 1; i < readers.size(); i++)
            reset_close(readers[i]);
        ASSERT_TRUE(wait_until(3000, [&]() { return descriptor_count(server.pid) == open_fds; }))
            << "round " << round << ": the readers' descriptors stayed";
    }
    EXPECT_LT(median(freed), 2 * median(alone) + 25)
        << "a queued page came " << median(freed) << " ms (median of " << freed.size()
        << ") after a descriptor freed; a page alone takes " << median(alone) << " ms";
}

// A table full of connections whose answers are all handed over and which
// the clients keep open (the server drains them for a grace of seconds): a
// new client needs the slot of one of them and must get it as soon as they
// are old enough to give it up, not once the grace is over.
TEST_F(ServingFaults, ANewClientTakesTheSlotOfADrainingAnswerAtOnce)
{
    ASSERT_NO_FATAL_FAILURE(serve());
    std::vector<long long> alone;
    for (int i = 0; i < 5; i++) {
        alone.push_back(page_fetch_ms(port, assets.page_answer));
        ASSERT_GE(alone.back(), 0) << "the page alone";
    }
    std::vector<int> kept;
    ASSERT_NO_FATAL_FAILURE(keep_answered_connections(port, assets.page_answer, &kept));
    // Old enough to count as slow answers (half a second), the first well
    // within the grace it has to close.
    usleep(600 * 1000);
    const long long took = page_fetch_ms(port, assets.page_answer);
    close_all(kept);
    EXPECT_GE(took, 0) << "the new client did not get the page";
    EXPECT_LT(took, 2 * median(alone) + 250)
        << "a new client waited " << took << " ms behind " << TABLE
        << " draining answers; a page alone takes " << median(alone) << " ms";
}

// Every slot taken by answers that are handed over and drained, too young
// to give a slot up, and a new client waiting in the listen queue: when one
// of those clients closes, its slot must reach the waiting client at once,
// as fast as a page is when nothing waits (the same run's baseline).
TEST_F(ServingFaults, AFreedSlotReachesAWaitingClientAtOnce)
{
    ASSERT_NO_FATAL_FAILURE(serve());
    std::vector<long long> alone, freed;
    for (int i = 0; i < 7; i++) {
        alone.push_back(page_fetch_ms(port, assets.page_answer));
        ASSERT_GE(alone.back(), 0) << "the page alone";
    }
    for (int round = 0; round < 7; round++) {
        std::vector<int> kept;
        ASSERT_NO_FATAL_FAILURE(keep_answered_connections(port, assets.page_answer, &kept));
        int waiting = connect_loopback(port);
        ASSERT_GE(waiting, 0);
        ASSERT_TRUE(send_text(waiting, PAGE_REQUEST));
        usleep(20 * 1000);
        const long long started = now_ms();
        close(kept.back());
        kept.pop_back();
        read_outcome got = read_to_end(waiting, 5000);
        freed.push_back(now_ms() - started);
        close(waiting);
        close_all(kept);
        EXPECT_TRUE(got.data == assets.page_answer)
            << "round " << round << ": the waiting client got " << got.data.size() << " bytes";
        ASSERT_TRUE(wait_until(5000, [&]() { return server_held_connections(port) == 0; }))
            << "round " << round << ": the kept connections stayed";
    }
    EXPECT_LT(median(freed), 2 * median(alone) + 25)
        << "a waiting client got its page " << median(freed) << " ms (median of "
        << freed.size() << ") after a slot freed; a page alone takes " << median(alone)
        << " ms";
}

} // namespace
