// Answers from memory take their turn: beside a crowd of clients reading
// the capture (2.4 MB from memory) as fast as it comes, the page still
// comes about as soon as it does alone.
//
// The bound is the same run's: the page beside the crowd against the page
// alone, so that a loaded machine slows both. The launcher runs on one core
// (as a busy machine would leave it) and the crowd reads from several
// threads, so that the launcher, not the crowd, is what the page waits on.
#include "clients.h"
#include "launcher_copy.h"
#include "loopback.h"
#include "process.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <dirent.h>
#include <sched.h>
#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <memory>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/resource.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// Clients reading an answer (the capture, a photo) at full speed, each
// asking again on a new connection as soon as an answer ends, until
// stopped; counts the answers that arrived whole.
class reader_crowd {
public:
    reader_crowd(int port, int count, const std::string &request, std::size_t answer_size)
        : port_(port), socks_(count, -1), request_(request), answer_size_(answer_size)
    {
        worker_ = std::thread([this] { run(); });
    }
    ~reader_crowd()
    {
        stop_ = true;
        worker_.join();
        for (int sock : socks_)
            if (sock >= 0)
                close(sock);
    }
    // Waits until every client has had bytes of an answer.
    bool wait_all_reading(int limit_ms) const
    {
        const long long deadline = now_ms() + limit_ms;
        while (reading_ < static_cast<int>(socks_.size()) && now_ms() < deadline)
            usleep(10000);
        return reading_ == static_cast<int>(socks_.size());
    }
    // Waits until a capture has arrived whole (the crowd's answers end too).
    bool wait_one_whole(int limit_ms) const
    {
        const long long deadline = now_ms() + limit_ms;
        while (whole_ == 0 && now_ms() < deadline)
            usleep(10000);
        return whole_ > 0;
    }
    int whole() const { return whole_; }

private:
    int open_one()
    {
        int sock = socket(AF_INET, SOCK_STREAM, 0);
        struct sockaddr_in address = {};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<uint16_t>(port_));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (sock >= 0 &&
            (connect(sock, reinterpret_cast<struct sockaddr *>(&address), sizeof address) != 0 ||
             !send_text(sock, request_))) {
            close(sock);
            return -1;
        }
        return sock;
    }
    void run()
    {
        std::vector<bool> had_bytes(socks_.size(), false);
        std::vector<std::size_t> got(socks_.size(), 0);
        std::vector<char> chunk(1 << 18);
        std::vector<struct pollfd> entries(socks_.size());
        while (!stop_) {
            for (std::size_t i = 0; i < socks_.size(); i++) {
                if (socks_[i] < 0) {
                    socks_[i] = open_one();
                    got[i] = 0;
                }
                entries[i] = {socks_[i], POLLIN, 0};
            }
            if (poll(entries.data(), entries.size(), 100) < 0 && errno != EINTR)
                return;
            for (std::size_t i = 0; i < socks_.size(); i++) {
                if (entries[i].revents == 0)
                    continue;
                ssize_t n = recv(socks_[i], chunk.data(), chunk.size(), 0);
                if (n > 0) {
                    got[i] += static_cast<std::size_t>(n);
                    if (!had_bytes[i]) {
                        had_bytes[i] = true;
                        reading_++;
                    }
                    continue;
                }
                whole_ += got[i] == answer_size_ ? 1 : 0;
                close(socks_[i]);
                socks_[i] = -1;
            }
        }
    }

    int port_;
    std::vector<int> socks_;
    std::string request_;
    std::size_t answer_size_;
    std::atomic<bool> stop_{false};
    std::atomic<int> reading_{0};
    std::atomic<int> whole_{0};
    std::thread worker_;
};

// Puts every thread of process pid on one core: the first this process may
// run on. True when it took.
bool pin_to_one_core(pid_t pid)
{
    cpu_set_t mine;
    if (sched_getaffinity(0, sizeof mine, &mine) != 0)
        return false;
    int core = 0;
    while (core < CPU_SETSIZE && !CPU_ISSET(core, &mine))
        core++;
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(core, &one);
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    DIR *folder = opendir(tasks.c_str());
    if (folder == nullptr)
        return false;
    bool pinned = true;
    while (struct dirent *entry = readdir(folder))
        if (entry->d_name[0] != '.')
            pinned = sched_setaffinity(std::atoi(entry->d_name), sizeof one, &one) == 0 && pinned;
    closedir(folder);
    return pinned;
}

class MemoryBudget : public LauncherCopyTest {
protected:
    // The page fetched count times, one after another, each timed from the
    // connect to its last byte; gives the times in ms, sorted (a page that
    // did not arrive whole fails the test).
    std::vector<long long> page_times(int count, const std::string &when)
    {
        std::vector<long long> times;
        for (int i = 0; i < count; i++) {
            const long long started = now_ms();
            const std::string raw = fetch(port, PAGE_REQUEST);
            times.push_back(now_ms() - started);
            EXPECT_TRUE(raw == assets.page_answer) << "the page " << when << ", fetch " << i;
            usleep(10000);
        }
        std::sort(times.begin(), times.end());
        return times;
    }
    void expect_page_as_alone_beside(int readers, const std::string &request,
                                     std::size_t answer_size, const std::string &what);
};

// The page fetched 40 times alone, then 40 times beside `readers` clients
// reading request's answer (answer_size bytes) at full speed, with the
// launcher on one core: the third quartile beside them within 5 times the
// lone case's median and 20 ms over it, the worst but one (about the 97th
// percentile) within 5 times the lone one's and 50 ms over. Without a budget
// the page waits on a pass that feeds every reader: tens of milliseconds
// on one core, most of it for most fetches.
void MemoryBudget::expect_page_as_alone_beside(int readers, const std::string &request,
                                               std::size_t answer_size, const std::string &what)
{
    if (launcher_is_native()) {
        ASSERT_TRUE(pin_to_one_core(server.pid));
    }
    const std::vector<long long> alone = page_times(40, "alone");
    const int crowd_threads = 5;
    std::vector<std::unique_ptr<reader_crowd>> crowds;
    for (int i = 0; i < crowd_threads; i++)
        crowds.emplace_back(new reader_crowd(port, readers / crowd_threads, request, answer_size));
    for (const std::unique_ptr<reader_crowd> &crowd : crowds)
        ASSERT_TRUE(crowd->wait_all_reading(30000)) << "not every reader of " << what << " got bytes";
    const std::vector<long long> beside = page_times(40, "beside the readers of " + what);
    const long long median_alone = alone[alone.size() / 2];
    const long long high_alone = alone[alone.size() - 2];
    const long long quartile_beside = beside[beside.size() * 3 / 4];
    EXPECT_LE(quartile_beside, 5 * median_alone + 20) << "median alone " << median_alone << " ms";
    EXPECT_LE(beside[beside.size() - 2], 5 * high_alone + 50)
        << "the worst but one alone " << high_alone << " ms";
    std::printf("page alone: median %lld ms, worst but one %lld ms; beside %d readers of %s: "
                "median %lld ms, third quartile %lld ms, worst but one %lld ms; %d answers "
                "whole (one thread's)\n",
                median_alone, high_alone, readers, what.c_str(), beside[beside.size() / 2],
                quartile_beside, beside[beside.size() - 2], crowds[0]->whole());
    EXPECT_TRUE(crowds[0]->wait_one_whole(60000)) << "no answer of " << what
                                                  << " arrived whole beside the page";
}

TEST_F(MemoryBudget, ThePageBesideFullSpeedCaptureReadersComesAsAlone)
{
    ASSERT_NO_FATAL_FAILURE(serve());
    expect_page_as_alone_beside(launcher_is_native() ? 250 : 50, IMAGE_REQUEST,
                                assets.image_answer.size(), "the capture");
}

// Files have their own budget a pass: photo readers leave the page as the
// capture's readers do.
TEST_F(MemoryBudget, ThePageBesideFullSpeedPhotoReadersComesAsAlone)
{
    ASSERT_TRUE(write_pattern_file(copy.beside() / "gravel.jpg", 8u << 20));
    ASSERT_NO_FATAL_FAILURE(serve());
    // Each reader holds a socket and the photo's file.
    const int readers = launcher_is_native() ? 500 : 50;
    struct rlimit limit;
    ASSERT_EQ(prlimit(server.pid, RLIMIT_NOFILE, nullptr, &limit), 0);
    if (limit.rlim_cur < static_cast<rlim_t>(4 * readers)) {
        limit.rlim_cur = limit.rlim_max < static_cast<rlim_t>(4 * readers) ? limit.rlim_max
                                                                           : 4 * readers;
        ASSERT_EQ(prlimit(server.pid, RLIMIT_NOFILE, &limit, nullptr), 0);
    }
    const std::string request = photo_request("gravel");
    const std::size_t answer_size = fetch(port, request).size();
    ASSERT_GT(answer_size, 8u << 20);
    expect_page_as_alone_beside(readers, request, answer_size, "a photo of 8 MB");
}

} // namespace
