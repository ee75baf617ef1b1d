// Answers from memory take their turn: beside a crowd of clients reading
// the capture (2.4 MB from memory) as fast as it comes, the page still
// comes about as soon as it does alone.
//
// The bound is the same run's: the page beside the crowd against the page
// alone, so that a loaded machine slows both.
#include "clients.h"
#include "launcher_copy.h"
#include "loopback.h"
#include "process.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// Clients reading the capture at full speed, each asking again on a new
// connection as soon as an answer ends, until stopped; counts the answers
// that arrived whole.
class capture_crowd {
public:
    capture_crowd(int port, int count, std::size_t answer_size)
        : port_(port), socks_(count, -1), answer_size_(answer_size)
    {
        worker_ = std::thread([this] { run(); });
    }
    ~capture_crowd()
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
             !send_text(sock, IMAGE_REQUEST))) {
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
    std::size_t answer_size_;
    std::atomic<bool> stop_{false};
    std::atomic<int> reading_{0};
    std::atomic<int> whole_{0};
    std::thread worker_;
};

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
};

TEST_F(MemoryBudget, ThePageBesideFullSpeedCaptureReadersComesAsAlone)
{
    ASSERT_NO_FATAL_FAILURE(serve());
    const std::vector<long long> alone = page_times(40, "alone");
    const int readers = launcher_is_native() ? 250 : 50;
    capture_crowd crowd(port, readers, assets.image_answer.size());
    ASSERT_TRUE(crowd.wait_all_reading(30000)) << "not every capture reader got bytes";
    const std::vector<long long> beside = page_times(40, "beside the capture readers");
    // The median and the worst but one (40 fetches: about the 97th
    // percentile), each within 5 times the lone case and 50 ms over it.
    const long long median_alone = alone[alone.size() / 2];
    const long long high_alone = alone[alone.size() - 2];
    EXPECT_LE(beside[beside.size() / 2], 5 * median_alone + 50)
        << "median alone " << median_alone << " ms";
    EXPECT_LE(beside[beside.size() - 2], 5 * high_alone + 50)
        << "the worst but one alone " << high_alone << " ms";
    std::printf("page alone: median %lld ms, worst but one %lld ms; beside %d capture readers: "
                "%lld ms, %lld ms; %d captures whole\n",
                median_alone, high_alone, readers, beside[beside.size() / 2],
                beside[beside.size() - 2], crowd.whole());
    EXPECT_TRUE(crowd.wait_one_whole(60000)) << "no capture arrived whole beside the page";
}

} // namespace
