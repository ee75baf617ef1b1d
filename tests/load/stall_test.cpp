// Faults of the serving loop that only show over time: readers that are
// slow or stop, answered connections that stay open, bursts of clients,
// descriptor exhaustion and resets in the middle of a long send. No state of
// one connection may hold up another's answer, no answer may be lost or cut
// while its client keeps reading, and after every fault the server still
// answers in full.
#include "http/serve_loop.h"
#include "clients.h"
#include "loopback.h"
#include "process.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <cstdlib>
#include <sstream>
#include <string>
#include <sys/resource.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// What "answered promptly" allows: far above a loopback answer's few
// milliseconds, far below the seconds a held-up loop costs.
const int PROMPT_MS = 500;
// The server gives up on a send that makes no progress for this long.
const int SEND_LIMIT_MS = 10000;


// The build whose accepted sockets have a 4 KB send buffer.
std::string small_sndbuf_exe(void)
{
    const char *exe = std::getenv("PELLAX_SMALL_SNDBUF_EXE");
    return exe != nullptr && exe[0] != '\0' ? exe : PELLAX_DEFAULT_SMALL_SNDBUF_EXE;
}

enum class build { normal, small_sndbuf };

class Stall : public testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(load_served_assets(&assets)); }
    void TearDown() override { stop_running_server(&server); }
    // Starts the given build quietly, without a browser.
    void start(build which = build::normal)
    {
        const char *saved = std::getenv("PELLAX_EXE");
        const std::string previous = saved != nullptr ? saved : "";
        if (which == build::small_sndbuf)
            setenv("PELLAX_EXE", small_sndbuf_exe().c_str(), 1);
        bool listening = start_serving({"--no-open"}, &server, &port);
        if (saved != nullptr)
            setenv("PELLAX_EXE", previous.c_str(), 1);
        else
            unsetenv("PELLAX_EXE");
        ASSERT_TRUE(listening) << "server did not listen";
    }
    // The page and the capture, each whole, its first byte within limit_ms
    // of the connect. The rest of a large answer through a small send buffer
    // comes as fast as the machine moves it, which is not the loop's doing.
    void expect_served(const std::string &after, int limit_ms = PROMPT_MS)
    {
        for (const char *request : {PAGE_REQUEST, IMAGE_REQUEST}) {
            const std::string &expected =
                request == PAGE_REQUEST ? assets.page_answer : assets.image_answer;
            long long first_ms = -1;
            std::string raw = fetch_timing_first_byte(request, &first_ms);
            EXPECT_TRUE(raw == expected) << after << ": answer of " << raw.size()
                                         << " bytes, expected " << expected.size();
            EXPECT_GE(first_ms, 0) << after << ": no answer";
            EXPECT_LT(first_ms, limit_ms) << after << ": the first byte";
        }
    }
    // Sends request on a new connection and reads the answer until the
    // server closes; *first_ms is how long its first byte took from the
    // connect (-1 when none came).
    std::string fetch_timing_first_byte(const char *request, long long *first_ms)
    {
        const long long start = now_ms();
        int sock = connect_loopback(port);
        if (sock < 0)
            return "";
        std::string raw;
        char first = 0;
        if (send_text(sock, request) && recv(sock, &first, 1, MSG_WAITALL) == 1) {
            *first_ms = now_ms() - start;
            raw = first + read_until_close(sock);
        }
        close(sock);
        return raw;
    }

    served_assets assets;
    background_process server;
    int port = 0;
};

TEST_F(Stall, ASlowReaderThatSpeaksAfterItsRequestGetsTheWholeCapture)
{
    start();
    int sock = connect_loopback(port);
    ASSERT_GE(sock, 0);
    ASSERT_TRUE(send_text(sock, IMAGE_REQUEST));
    // 4 KB every 0.1 s: the capture takes about nine seconds, long after the
    // server handed its last byte to the system. The byte sent at 3 s must
    // be read and dropped, not answered with a reset.
    read_outcome got = read_slowly(sock, 4096, 100, 3000, 5000);
    close(sock);
    EXPECT_TRUE(got.data == assets.image_answer)
        << "got " << got.data.size() << " of " << assets.image_answer.size() << " bytes"
        << (got.reset ? ", then a reset" : "");
    EXPECT_TRUE(got.closed) << "the answer did not end with the end of the stream";
    expect_served("a slow reader");
}

// Connections that asked for the page, got all of it and stay open.
std::vector<int> answered_connections(int port, int count, const std::string &page_answer)
{
    std::vector<int> socks;
    for (int i = 0; i < count; i++) {
        int sock = connect_loopback(port);
        if (sock < 0)
            break;
        socks.push_back(sock);
        read_outcome got;
        if (send_text(sock, PAGE_REQUEST))
            got = read_to_end(sock, 5000);
        EXPECT_TRUE(got.data == page_answer) << "answered connection " << i;
    }
    return socks;
}

TEST_F(Stall, AnsweredConnectionsLeftOpenDoNotDelayTheNextClient)
{
    start();
    std::vector<int> open = answered_connections(port, 33, assets.page_answer);
    ASSERT_EQ(open.size(), 33u);
    long long started = now_ms();
    std::string raw = fetch(port, PAGE_REQUEST);
    long long took = now_ms() - started;
    EXPECT_TRUE(raw == assets.page_answer) << "answer of " << raw.size() << " bytes";
    EXPECT_LT(took, PROMPT_MS) << "behind 33 answered connections that stay open";
    close_all(open);
    expect_served("33 answered connections");
}

TEST_F(Stall, SilentConnectionsThatSpeakTogetherAreAnsweredAtOnce)
{
    start();
    std::vector<int> silent = open_silent_connections(port, 15);
    ASSERT_EQ(silent.size(), 15u);
    std::vector<int> open = answered_connections(port, 32, assets.page_answer);
    ASSERT_EQ(open.size(), 32u);

    long long started = now_ms();
    for (int sock : silent)
        ASSERT_TRUE(send_text(sock, PAGE_REQUEST));
    for (std::size_t i = 0; i < silent.size(); i++) {
        read_outcome got = read_to_end(silent[i], 5000);
        EXPECT_TRUE(got.data == assets.page_answer)
            << "connection " << i << " got " << got.data.size() << " bytes";
    }
    std::string raw = fetch(port, PAGE_REQUEST);
    long long took = now_ms() - started;
    EXPECT_TRUE(raw == assets.page_answer);
    // Sixteen page answers over loopback; a loop that drains each answer in
    // place needs seconds for every one.
    EXPECT_LT(took, 3 * PROMPT_MS) << "15 answers and one more, next to 32 open ones";
    close_all(silent);
    close_all(open);
    expect_served("15 silent connections that spoke at once");
}

// How the clients of a burst ask.
enum class asking {
    whole_request, // the page or (every fourth) the capture, in one send
    one_byte,      // one byte, which the server takes for a request for the page
};

// The burst's outcome: clients that did not get their whole answer, and
// clients whose handshake had to be resent (the first of each described),
// and the slowest of the probes that asked for the page meanwhile.
struct burst_outcome {
    int lost = 0;
    std::string first_lost;
    int resent = 0;
    std::string first_resent;
    long long slowest_probe_ms = 0;
    std::string probe_failure;
};

// A client may wait this long for its connect and for each part of its
// answer: longer than the system takes to resend a dropped handshake
// three times (1 + 2 + 4 s), as a browser waits.
const int PATIENT_MS = 20000;

// How one client of a burst fared: "" in what when its whole answer came.
struct client_outcome {
    std::string what;
    int handshake_resends = 0;
};

// One client of a burst: connects (unless connected already), asks and
// reads to the end.
client_outcome burst_client(int port, int sock, int index, asking how,
                            const served_assets &assets)
{
    client_outcome outcome;
    if (sock < 0)
        sock = connect_patiently(port, PATIENT_MS);
    if (sock < 0) {
        outcome.what = std::string("connect failed: ") + std::strerror(errno);
        return outcome;
    }
    // Dropped by a full listen queue, a handshake is resent after 1 s.
    outcome.handshake_resends = resent_segments(sock);
    const bool image = how == asking::whole_request && index % 4 == 3;
    const std::string request = how == asking::one_byte ? std::string("G")
                                : image                 ? IMAGE_REQUEST
                                                        : PAGE_REQUEST;
    read_outcome got;
    const bool sent = send_text(sock, request);
    if (sent)
        got = read_to_end(sock, PATIENT_MS);
    close(sock);
    const std::string &expected = image ? assets.image_answer : assets.page_answer;
    if (got.data == expected && got.closed)
        return outcome;
    outcome.what = "got " + std::to_string(got.data.size()) + " of " +
                   std::to_string(expected.size()) + " bytes" +
                   (!sent           ? ", its request could not be sent"
                    : got.reset     ? ", then a reset"
                    : got.timed_out ? ", then nothing"
                                    : ", then the end");
    return outcome;
}

// Fetches the page on fresh connections one after another until done is
// set (at least once), keeping the slowest fetch and the first that failed.
void probe_while(int port, const std::atomic<bool> &done, const served_assets &assets,
                 burst_outcome *outcome)
{
    do {
        const long long started = now_ms();
        int sock = connect_patiently(port, PATIENT_MS);
        read_outcome got;
        if (sock >= 0 && send_text(sock, PAGE_REQUEST))
            got = read_to_end(sock, PATIENT_MS);
        if (sock >= 0)
            close(sock);
        outcome->slowest_probe_ms = std::max(outcome->slowest_probe_ms, now_ms() - started);
        if (got.data != assets.page_answer && outcome->probe_failure.empty())
            outcome->probe_failure = "a probe got " + std::to_string(got.data.size()) + " bytes";
        usleep(50000);
    } while (!done);
}

// Clients that all connect and ask at the same moment, each in its own
// thread, while a probe asks for the page. connected_first: the clients are
// connected beforehand (in batches), and only ask at the same moment.
burst_outcome burst(int port, int clients, asking how, bool connected_first,
                    const served_assets &assets)
{
    std::vector<int> socks;
    if (connected_first)
        socks = open_silent_connections(port, clients);
    socks.resize(static_cast<std::size_t>(clients), -1);
    burst_outcome outcome;
    std::vector<client_outcome> outcomes(static_cast<std::size_t>(clients));
    const long long start_at = now_ms() + 200;
    std::atomic<bool> done{false};
    std::vector<std::thread> threads;
    for (int c = 0; c < clients; c++) {
        threads.emplace_back([&, c] {
            while (now_ms() < start_at)
                usleep(1000);
            outcomes[static_cast<std::size_t>(c)] =
                burst_client(port, socks[static_cast<std::size_t>(c)], c, how, assets);
        });
    }
    std::thread probe([&] {
        while (now_ms() < start_at)
            usleep(1000);
        probe_while(port, done, assets, &outcome);
    });
    for (std::thread &thread : threads)
        thread.join();
    done = true;
    probe.join();
    for (int c = 0; c < clients; c++) {
        const client_outcome &o = outcomes[static_cast<std::size_t>(c)];
        const std::string who = "client " + std::to_string(c);
        if (!o.what.empty() && outcome.lost++ == 0)
            outcome.first_lost = who + " " + o.what;
        if (o.handshake_resends != 0 && outcome.resent++ == 0)
            outcome.first_resent = who + " connected only after " +
                                   std::to_string(o.handshake_resends) + " resends";
    }
    return outcome;
}

struct burst_case {
    int clients;
    asking how;
    bool connected_first;
};

void PrintTo(const burst_case &c, std::ostream *out)
{
    *out << c.clients << (c.how == asking::one_byte ? " one-byte" : "") << " clients"
         << (c.connected_first ? " connected first" : " at once");
}

class Burst : public Stall, public testing::WithParamInterface<burst_case> {};

// Every client of a burst gets its whole answer, however many connect at
// the same moment: the listen queue holds their handshakes, so none has to
// be resent a second later (as the system does for a handshake that a full
// queue dropped), and the loop answers them side by side. A probe
// asking for the page meanwhile is answered within 2 s: a handshake that
// had to be resent would take 1 s, and a second resend 3 s.
TEST_P(Burst, EveryClientGetsItsWholeAnswerAndAProbeWaitsAtMostTwoSeconds)
{
    const burst_case &c = GetParam();
    ASSERT_NO_FATAL_FAILURE(start());
    std::ostringstream what;
    PrintTo(c, &what);
    burst_outcome got = burst(port, c.clients, c.how, c.connected_first, assets);
    EXPECT_EQ(got.lost, 0) << what.str() << ": clients without their whole answer, first "
                           << got.first_lost;
    EXPECT_EQ(got.resent, 0) << what.str() << ": clients whose handshake was resent, first "
                             << got.first_resent;
    EXPECT_TRUE(got.probe_failure.empty()) << what.str() << ": " << got.probe_failure;
    EXPECT_LE(got.slowest_probe_ms, 2000) << what.str() << ": the slowest probe";
    expect_served(what.str());
}

INSTANTIATE_TEST_SUITE_P(
    Stall, Burst,
    testing::Values(burst_case{40, asking::whole_request, true},
                    burst_case{100, asking::whole_request, true},
                    burst_case{100, asking::whole_request, false},
                    burst_case{200, asking::whole_request, false},
                    burst_case{100, asking::one_byte, false},
                    burst_case{200, asking::one_byte, false}),
    [](const testing::TestParamInfo<burst_case> &info) {
        return std::to_string(info.param.clients) +
               (info.param.how == asking::one_byte ? "OneByte" : "") +
               (info.param.connected_first ? "ConnectedFirst" : "AtOnce");
    });

// A client that asks for an answer and reads only its first bytes (kept in
// *head).
int stopped_reader(int port, const char *request, int receive_buffer, int max_segment,
                   std::string *head)
{
    int sock = connect_small_window(port, receive_buffer, max_segment);
    if (sock < 0 || !send_text(sock, request))
        return sock;
    char first[64];
    ssize_t got = recv(sock, first, sizeof first, 0);
    if (got > 0)
        head->assign(first, static_cast<std::size_t>(got));
    return sock;
}

struct stopped_reader_case {
    const char *what;
    build which;
    bool image;
    int receive_buffer;
    int max_segment;
};

// Names a case in gtest's output.
void PrintTo(const stopped_reader_case &c, std::ostream *out)
{
    *out << c.what;
}

class StoppedReader : public Stall, public testing::WithParamInterface<stopped_reader_case> {
};

TEST_P(StoppedReader, IsGivenUpAfterTheSendLimitWhileOthersAreAnswered)
{
    const stopped_reader_case &c = GetParam();
    if (c.max_segment > 0 && !launcher_is_native())
        GTEST_SKIP() << "the send path this case aims at is the Linux build's";
    start(c.which);
    const char *request = c.image ? IMAGE_REQUEST : PAGE_REQUEST;
    const std::string &answer = c.image ? assets.image_answer : assets.page_answer;
    const long long started = now_ms();
    std::string given_up_data, resumed_data;
    int given_up = stopped_reader(port, request, c.receive_buffer, c.max_segment,
                                  &given_up_data);
    int resumed = stopped_reader(port, request, c.receive_buffer, c.max_segment,
                                 &resumed_data);
    ASSERT_GE(given_up, 0);
    ASSERT_GE(resumed, 0);

    // One reader pauses for well under the limit and then reads on: it must
    // get everything, so the limit is not a short one.
    bool resumed_closed = false;
    std::thread resuming([&] {
        usleep(6000 * 1000);
        read_outcome got = read_to_end(resumed, 5000);
        resumed_data += got.data;
        resumed_closed = got.closed;
    });

    // Meanwhile the server answers everyone else at once.
    for (int at_ms : {500, 3000, 7000, 11000}) {
        long long left = started + at_ms - now_ms();
        if (left > 0)
            usleep(static_cast<useconds_t>(left) * 1000);
        expect_served(std::string(c.what) + ", at " + std::to_string(at_ms) + " ms");
    }
    resuming.join();
    close(resumed);
    EXPECT_TRUE(resumed_data == answer)
        << "a reader that paused 6 s got " << resumed_data.size() << " bytes";
    EXPECT_TRUE(resumed_closed) << "a reader that paused 6 s";

    // The other reads on only after the limit and a margin: by then the
    // server has given up, so the answer ends short.
    long long left = started + SEND_LIMIT_MS + 5000 - now_ms();
    if (left > 0)
        usleep(static_cast<useconds_t>(left) * 1000);
    read_outcome got = read_to_end(given_up, 5000);
    close(given_up);
    given_up_data += got.data;
    EXPECT_FALSE(got.timed_out) << "the connection was still open after 15 s";
    EXPECT_LT(given_up_data.size(), answer.size()) << "the whole answer came after 15 s";
    EXPECT_TRUE(given_up_data == answer.substr(0, given_up_data.size()))
        << "the cut answer differs";
    expect_served(std::string(c.what) + ", given up");
}

INSTANTIATE_TEST_SUITE_P(
    Stall, StoppedReader,
    testing::Values(
        // The capture through a window of a few small segments: on Linux
        // one send of it once waited 20 to 30 s here, past any limit.
        stopped_reader_case{"a reader of the capture with a tiny window", build::normal, true,
                            2048, 536},
        // The page is larger than the small build's send buffer and the
        // reader's window together.
        stopped_reader_case{"a reader of the page, small send buffer", build::small_sndbuf,
                            false, 4096, 0}),
    [](const testing::TestParamInfo<stopped_reader_case> &info) {
        return info.param.which == build::normal ? std::string("CaptureTinyWindow")
                                                 : std::string("PageSmallSendBuffer");
    });

// Slow readers of the capture that fill every slot of the server. Readers
// that take a little now and then make progress well within the send limit,
// so none is ever given up, the way slowhttptest's slow-read attack works;
// readers that stop wake the server for nothing until the send limit.
// Either way a new client gets its answer once the readers have held their
// slots for a while. Readers that take every slot at once leave the server,
// when its table fills, with no connection that may give way yet: it has
// to wake by itself once one may.
struct slot_filler_case {
    const char *name;
    bool keeps_reading;
    bool at_once;
};

void PrintTo(const slot_filler_case &c, std::ostream *out)
{
    *out << c.name;
}

class SlotFillers : public Stall, public testing::WithParamInterface<slot_filler_case> {};

TEST_P(SlotFillers, DoNotLockANewClientOut)
{
    const slot_filler_case &fill = GetParam();
    if (fill.at_once && !launcher_is_native())
        GTEST_SKIP() << "counts the server's descriptors to pace the readers";
    start();
    // A few more than the server's table holds: the rest wait in the
    // listen queue, which has room for them and the new client.
    const int table = SERVE_LOOP_SLOTS;
    const int readers = table + 4;
    const int descriptors_before = descriptor_count(server.pid);
    const long long fill_start = now_ms();
    long long fill_ms = 0;
    std::vector<int> socks;
    char chunk[2048];
    auto read_a_little = [&] {
        for (int sock : socks)
            (void)recv(sock, chunk, sizeof chunk, MSG_DONTWAIT);
    };
    for (int i = 0; i < readers; i++) {
        int sock = connect_small_window(port, 2048, 536);
        ASSERT_GE(sock, 0) << "slow reader " << i;
        socks.push_back(sock);
        ASSERT_TRUE(send_text(sock, IMAGE_REQUEST)) << "slow reader " << i;
        if (i % 8 != 7)
            continue;
        // No more at once than the listen queue holds.
        if (fill.keeps_reading)
            read_a_little();
        if (!fill.at_once) {
            usleep(20000);
            continue;
        }
        const int held = std::min(i + 1, table);
        wait_until(1000, [&] { return descriptor_count(server.pid) >= descriptors_before + held; }, 1);
        if (held == table && fill_ms == 0)
            fill_ms = now_ms() - fill_start;
    }
    if (fill_ms == 0)
        fill_ms = now_ms() - fill_start;
    // The server lets an answer give way after half a second.
    if (fill.at_once && fill_ms >= 400) {
        close_all(socks);
        GTEST_SKIP() << "the readers took " << fill_ms << " ms to fill the table";
    }
    std::atomic<bool> stop{false};
    std::thread trickle([&] {
        while (fill.keeps_reading && !stop) {
            read_a_little();
            usleep(500000);
        }
    });
    usleep(3000000); // the first readers have held their slots for seconds
    long long start_ms = now_ms();
    std::string raw = fetch(port, PAGE_REQUEST);
    long long took = now_ms() - start_ms;
    int held = descriptor_count(server.pid);
    stop = true;
    trickle.join();
    close_all(socks);
    EXPECT_TRUE(raw == assets.page_answer)
        << fill.name << ": a new client got " << raw.size() << " bytes"
        << " (the server held " << held << " descriptors)";
    EXPECT_LT(took, 2000) << fill.name;
    expect_served(fill.name);
}

INSTANTIATE_TEST_SUITE_P(
    EverySlot, SlotFillers,
    testing::Values(slot_filler_case{"slow readers in every slot", true, false},
                    slot_filler_case{"stopped readers in every slot", false, false},
                    slot_filler_case{"stopped readers taking every slot at once", false, true}),
    [](const testing::TestParamInfo<slot_filler_case> &info) {
        if (info.param.at_once)
            return std::string("StoppedReadersAtOnce");
        return info.param.keeps_reading ? std::string("SlowReaders")
                                        : std::string("StoppedReaders");
    });

// Readers of the capture that take every slot of the table, one at a time
// and each once the server holds the one before, and read a little now and
// then so that none meets the send limit. A full table closes no one while
// nobody waits for a slot; a new client takes the slot of the answer that
// began first, and of no other.
TEST_F(Stall, AFullTableGivesUpTheOldestAnswerOnlyWhenAClientWaits)
{
    ASSERT_NO_FATAL_FAILURE(start());
    const int table = SERVE_LOOP_SLOTS;
    std::vector<int> readers;
    char chunk[2048];
    auto read_a_little = [&] {
        for (int sock : readers)
            (void)recv(sock, chunk, sizeof chunk, MSG_DONTWAIT);
    };
    // Adds count readers, a few at a time, and waits until the server
    // holds every reader.
    auto add_readers = [&](int count) {
        for (int i = 0; i < count; i++) {
            int sock = connect_small_window(port, 2048, 536);
            if (sock < 0 || !send_text(sock, IMAGE_REQUEST))
                return false;
            readers.push_back(sock);
            if (i % 8 == 7) {
                read_a_little();
                usleep(20000);
            }
        }
        read_a_little();
        const int want = static_cast<int>(readers.size());
        return wait_until(10000, [&] {
            read_a_little();
            return server_held_connections(port) >= want;
        }, 50);
    };
    // The first alone, so that its answer is the oldest by far.
    ASSERT_TRUE(add_readers(1)) << "the first reader";
    usleep(100000);
    ASSERT_TRUE(add_readers(table - 2)) << "readers up to " << table - 1;
    // Every answer is old enough to give way by now; the last reader fills
    // the table with nobody left waiting.
    read_a_little();
    usleep(1000000);
    const bool filled = add_readers(1);
    usleep(1000000);
    read_a_little();
    const int held = server_held_connections(port);
    EXPECT_TRUE(filled && held == table)
        << "the server holds " << held << " of " << table
        << " readers: closed although nobody waited for their slot";

    long long started = now_ms();
    std::string raw = fetch(port, PAGE_REQUEST);
    long long took = now_ms() - started;
    EXPECT_TRUE(raw == assets.page_answer) << "a new client got " << raw.size() << " bytes";
    EXPECT_LT(took, 2000) << "a new client with every slot taken";
    EXPECT_FALSE(server_holds(port, readers.front()))
        << "the oldest answer did not give its slot up";
    const int others_gone =
        server_let_go(port, std::vector<int>(readers.begin() + 1, readers.end()));
    EXPECT_EQ(others_gone, 0) << "answers closed besides the oldest, for one new client";
    close_all(readers);
    expect_served("a full table");
}

TEST_F(Stall, AClientThatKeepsItsAnswerOpenIsClosedByTheServer)
{
    start();
    int sock = connect_loopback(port);
    ASSERT_GE(sock, 0);
    ASSERT_TRUE(send_text(sock, PAGE_REQUEST));
    read_outcome got = read_to_end(sock, 5000);
    EXPECT_TRUE(got.data == assets.page_answer);
    EXPECT_TRUE(got.closed);
    // The client has everything and never closes. After a short grace the
    // server closes its side, so a byte sent then draws a reset; one that
    // is still being read and dropped draws nothing. The Windows build
    // cannot see when its client has everything and waits the send limit.
    const int kept_ms = launcher_is_native() ? 4000 : SEND_LIMIT_MS + 2000;
    usleep(static_cast<useconds_t>(kept_ms) * 1000);
    (void)send(sock, "x", 1, MSG_NOSIGNAL);
    EXPECT_TRUE(reset_within(sock, 2000))
        << "the server kept the connection for over " << kept_ms << " ms";
    close(sock);
    expect_served("a client that kept its answer open");
}

TEST_F(Stall, ResetsDuringALongSendLeaveTheServerRunning)
{
    for (build which : {build::normal, build::small_sndbuf}) {
        start(which);
        for (int i = 0; i < 8; i++) {
            // Half of them have closed their sending side first: a reset then
            // makes the server's next send fail as a broken pipe.
            std::string head;
            int sock = stopped_reader(port, IMAGE_REQUEST, 4096, 0, &head);
            ASSERT_GE(sock, 0);
            if (i % 2 == 0)
                shutdown(sock, SHUT_WR);
            usleep(50000);
            reset_close(sock);
        }
        usleep(200000);
        expect_served(which == build::normal ? "resets mid-send"
                                             : "resets mid-send, small send buffer");
        int status = 0;
        EXPECT_FALSE(wait_exit(&server, 0, &status)) << "ended with status " << status;
        stop_process(&server);
    }
}

// CPU time the server uses in two seconds, in milliseconds.
long long cpu_used_in_two_seconds(pid_t pid)
{
    const long long before = cpu_time_ms(pid);
    usleep(2000 * 1000);
    const long long after = cpu_time_ms(pid);
    return before >= 0 && after >= 0 ? after - before : -1;
}

// What one attempt at an accept may cost at most, in 2 s: a loop that
// retries at once uses all of them.
const long long IDLE_CPU_MS = 300;

TEST_F(Stall, DescriptorExhaustionLeavesTheCpuIdleAndServesOnceOneFrees)
{
    if (!launcher_is_native())
        GTEST_SKIP() << "sets the descriptor limit of a Linux process";
    start();
    // Eight descriptors to spare; more connections than that wait in the
    // listen queue, and accepting them fails.
    const int open_fds = serving_descriptor_count(server.pid, port);
    ASSERT_GT(open_fds, 0);
    const struct rlimit limit = {static_cast<rlim_t>(open_fds + 8),
                                 static_cast<rlim_t>(open_fds + 8)};
    ASSERT_EQ(prlimit(server.pid, RLIMIT_NOFILE, &limit, nullptr), 0);

    // Filled with silent connections: they may make room, or time out.
    long long filled = now_ms();
    std::vector<int> idle = open_silent_connections(port, 8 + 4);
    ASSERT_EQ(idle.size(), 12u);
    EXPECT_LT(cpu_used_in_two_seconds(server.pid), IDLE_CPU_MS) << "silent connections";
    std::string raw = fetch(port, PAGE_REQUEST);
    EXPECT_TRUE(raw == assets.page_answer) << "answer of " << raw.size() << " bytes";
    EXPECT_LT(now_ms() - filled, 5000 + 3000) << "the real client was served late";
    close_all(idle);
    expect_served("descriptors filled with silent connections");

    // Filled with readers that asked for the capture and stopped: nothing
    // may be closed to make room, so the listener must rest.
    std::vector<int> stalled;
    for (int i = 0; i < 8; i++) {
        std::string head;
        stalled.push_back(stopped_reader(port, IMAGE_REQUEST, 2048, 0, &head));
        ASSERT_GE(stalled.back(), 0);
    }
    usleep(100000);
    // Each asks a few milliseconds after its handshake, as a browser does:
    // too soon to count as a silent connection that may make room.
    std::vector<int> queued;
    for (int i = 0; i < 4; i++) {
        queued.push_back(connect_loopback(port));
        ASSERT_GE(queued.back(), 0);
        usleep(5000);
        ASSERT_TRUE(send_text(queued.back(), PAGE_REQUEST));
    }
    EXPECT_LT(cpu_used_in_two_seconds(server.pid), IDLE_CPU_MS) << "stalled readers";
    // Once the readers leave, the queued requests are answered at once.
    for (int sock : stalled)
        reset_close(sock);
    const long long freed = now_ms();
    for (std::size_t i = 0; i < queued.size(); i++) {
        read_outcome got = read_to_end(queued[i], 5000);
        EXPECT_TRUE(got.data == assets.page_answer)
            << "queued client " << i << " got " << got.data.size() << " bytes"
            << (got.reset ? ", reset" : got.closed ? ", closed" : ", nothing");
    }
    EXPECT_LT(now_ms() - freed, 2 * PROMPT_MS) << "queued clients served late";
    close_all(queued);
    expect_served("descriptors filled with stalled readers");
}

} // namespace
