#include "clients.h"

#include "loopback.h"
#include "process.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

const char PAGE_REQUEST[] = "GET /?theme=dracula&skin=asphalt_01 HTTP/1.1\r\n"
                            "Host: 127.0.0.1\r\n\r\n";
const char IMAGE_REQUEST[] = "GET /screenshot.png HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";

// Connections opened at once by open_silent_connections: the listen backlog.
static const int BATCH = 8;
// Pause between such batches, for the server to accept the last one.
static const int BATCH_PAUSE_US = 50000;

bool load_served_assets(served_assets *assets)
{
    assets->page = read_file(source_path("assets/index.html"));
    assets->image = read_file(source_path("assets/screenshot.png"));
    // Header and body are joined so that a test can compare a raw answer byte for byte; the length
    // in the header is taken from the file just read.
    assets->page_answer =
        expected_header("text/html; charset=utf-8", assets->page.size()) + assets->page;
    assets->image_answer = expected_header("image/png", assets->image.size()) + assets->image;
    // An empty file counts as missing, since an empty string is all that is checked.
    return !assets->page.empty() && !assets->image.empty();
}

int connect_small_window(int port, int receive_buffer, int max_segment)
{
    client_setup setup;
    setup.receive_buffer = receive_buffer;
    setup.max_segment = max_segment;
    return connect_client(port, setup);
}

int connect_patiently(int port, int limit_ms)
{
    client_setup setup;
    setup.limit_ms = limit_ms;
    return connect_client(port, setup);
}

int resent_segments(int sock)
{
    struct tcp_info info;
    socklen_t length = sizeof info;
    if (getsockopt(sock, IPPROTO_TCP, TCP_INFO, &info, &length) != 0)
        return -1;
    // A running total over the connection's life, not the segments now awaiting an answer, so two
    // readings can be subtracted.
    return static_cast<int>(info.tcpi_total_retrans);
}

void reset_close(int sock)
{
    // Linger switched on with zero seconds makes close drop unsent data and send a reset; with
    // linger off, close would normally send a FIN.
    const struct linger reset = {1, 0};
    setsockopt(sock, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
    close(sock);
}

std::vector<int> open_silent_connections(int port, int count)
{
    std::vector<int> socks;
    for (int i = 0; i < count; i++) {
        // Pauses before every batch but the first. With a count of 20 it waits at i = 8 and i =
        // 16, and once more after the loop for the last, partial batch: 150 ms in all.
        if (i % BATCH == 0 && i > 0)
            usleep(BATCH_PAUSE_US);
        int sock = connect_loopback(port);
        if (sock < 0)
            break;
        socks.push_back(sock);
    }
    usleep(BATCH_PAUSE_US);
    return socks;
}

void close_all(const std::vector<int> &socks)
{
    for (int sock : socks)
        close(sock);
}

read_outcome read_slowly(int sock, std::size_t chunk, int interval_ms, int speak_after_ms,
                         int idle_ms)
{
    read_outcome outcome;
    const long long speak_at = now_ms() + speak_after_ms;
    bool spoken = false;
    long long last_data_at = now_ms();
    for (;;) {
        if (!spoken && now_ms() >= speak_at) {
            // Its result does not matter: a server that has closed shows
            // in what is read next.
            (void)send(sock, "x", 1, MSG_NOSIGNAL);
            spoken = true;
        }
        if (wait_input(sock, interval_ms)) {
            if (!receive_some(sock, chunk, &outcome))
                return outcome;
            last_data_at = now_ms();
            usleep(static_cast<useconds_t>(interval_ms) * 1000);
        } else if (now_ms() - last_data_at >= idle_ms) {
            outcome.timed_out = true;
            return outcome;
        }
    }
}

bool reset_within(int sock, int timeout_ms)
{
    const long long deadline_at = now_ms() + timeout_ms;
    for (;;) {
        struct tcp_info info;
        socklen_t length = sizeof info;
        if (getsockopt(sock, IPPROTO_TCP, TCP_INFO, &info, &length) == 0 &&
            info.tcpi_state == TCP_CLOSE)
            return true;
        if (now_ms() >= deadline_at)
            return false;
        usleep(10000);
    }
}

long long cpu_time_ms(pid_t pid)
{
    std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
    // The process name stands in parentheses and may itself hold spaces or parentheses, so
    // counting fields is only reliable after the last one.
    std::size_t end = stat.rfind(')');
    if (end == std::string::npos)
        return -1;
    // After the name: state, then fields 4 to 13, then utime and stime.
    unsigned long long user = 0, system = 0;
    // Skipped fields do not add to the result of sscanf, so 2 means that both times were read.
    if (std::sscanf(stat.c_str() + end + 1,
                    " %*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %llu %llu", &user,
                    &system) != 2)
        return -1;
    const long ticks = sysconf(_SC_CLK_TCK);
    // Multiplying before dividing keeps the fractions of a second: 42 ticks at 100 a second give
    // 420 ms, not 0.
    return ticks > 0 ? static_cast<long long>((user + system) * 1000 / ticks) : -1;
}

int descriptor_count(pid_t pid)
{
    DIR *fds = opendir(("/proc/" + std::to_string(pid) + "/fd").c_str());
    if (fds == nullptr)
        return -1;
    int count = 0;
    // Skips "." and ".."; the other entries are one per descriptor. For the calling process
    // itself, the descriptor opendir holds is counted too.
    while (struct dirent *entry = readdir(fds))
        if (entry->d_name[0] != '.')
            count++;
    closedir(fds);
    return count;
}

int descriptor_limit_leaving(pid_t pid, int spare)
{
    DIR *fds = opendir(("/proc/" + std::to_string(pid) + "/fd").c_str());
    if (fds == nullptr)
        return -1;
    std::vector<bool> used;
    while (struct dirent *entry = readdir(fds)) {
        if (entry->d_name[0] == '.')
            continue;
        const std::size_t number = std::strtoul(entry->d_name, nullptr, 10);
        if (number >= used.size())
            used.resize(number + 1, false);
        used[number] = true;
    }
    closedir(fds);
    int limit = 0;
    for (int free_below = 0; free_below < spare; limit++)
        if (static_cast<std::size_t>(limit) >= used.size() || !used[static_cast<std::size_t>(limit)])
            free_below++;
    return limit;
}

// --- The descriptors of a launcher that serves ------------------------------

// The sockets among the descriptors process pid holds, or -1.
static int socket_count(pid_t pid)
{
    const std::string folder = "/proc/" + std::to_string(pid) + "/fd";
    DIR *fds = opendir(folder.c_str());
    if (fds == nullptr)
        return -1;
    int count = 0;
    char target[64];
    while (struct dirent *entry = readdir(fds)) {
        const std::string link = folder + "/" + entry->d_name;
        const ssize_t length = readlink(link.c_str(), target, sizeof target - 1);
        count += length > 7 && std::strncmp(target, "socket:", 7) == 0 ? 1 : 0;
    }
    closedir(fds);
    return count;
}

int serving_descriptor_count(pid_t pid, int port)
{
    // Its sockets before the answer: the listener (made before the banner)
    // and whatever it inherited; the same again once the answer's
    // connection is closed. The loop notices that close at its next wakeup.
    const int sockets = socket_count(pid);
    if (sockets < 0 || fetch(port, "GET /favicon.ico HTTP/1.1\r\n\r\n").empty() ||
        !wait_until(10000, [pid, sockets]() { return socket_count(pid) == sockets; }))
        return -1;
    return descriptor_count(pid);
}

int descriptors_open_on(pid_t pid, const std::string &path)
{
    struct stat target;
    if (stat(path.c_str(), &target) != 0)
        return -1;
    const std::string folder = "/proc/" + std::to_string(pid) + "/fd";
    DIR *fds = opendir(folder.c_str());
    if (fds == nullptr)
        return -1;
    int count = 0;
    while (struct dirent *entry = readdir(fds)) {
        struct stat opened;
        // stat follows the link to the opened file itself, so a file since replaced at path no
        // longer matches. A descriptor closed in the meantime fails here and is left out.
        if (entry->d_name[0] != '.' && stat((folder + "/" + entry->d_name).c_str(), &opened) == 0 &&
            opened.st_dev == target.st_dev && opened.st_ino == target.st_ino)
            count++;
    }
    closedir(fds);
    return count;
}

// The value in kB of one "Name:" line of /proc/PID/status, or -1.
static long status_kb(pid_t pid, const char *name)
{
    const std::string status = read_file("/proc/" + std::to_string(pid) + "/status");
    // The leading newline ties the name to the start of a line, so a longer name ending in the
    // same letters cannot match.
    const std::size_t at = status.find(std::string("\n") + name + ":");
    if (at == std::string::npos)
        return -1;
    // The 2 skips the newline and the colon; atol then passes over the blanks and stops before the
    // unit.
    return std::atol(status.c_str() + at + std::strlen(name) + 2);
}

long resident_kb(pid_t pid)
{
    return status_kb(pid, "VmRSS");
}

long peak_resident_kb(pid_t pid)
{
    return status_kb(pid, "VmHWM");
}

// Calls found(peer_port) for every connected TCP socket on 127.0.0.1:port
// that a process still owns (not one closed and left to the system), asked of
// the system by a socket-diagnostics dump filtered on that port.
template <typename F> static void each_server_connection(int port, F found)
{
    int query = socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
    if (query < 0)
        return;
    // Sent as one block, so the members must follow each other without gaps: 16 + 56 + 4 + 16 = 92
    // bytes.
    struct {
        struct nlmsghdr header;
        struct inet_diag_req_v2 request;
        struct nlattr filter_header;
        struct inet_diag_bc_op filter[4]; // source port >= port, and <= port
    } message;
    std::memset(&message, 0, sizeof message);
    message.header.nlmsg_len = sizeof message;
    message.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    // The dump flag asks for every matching socket instead of a single one.
    message.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    message.request.sdiag_family = AF_INET;
    message.request.sdiag_protocol = IPPROTO_TCP;
    // Every state of a connection that its owner may still hold.
    message.request.idiag_states = (1u << TCP_ESTABLISHED) | (1u << TCP_FIN_WAIT1) |
                                   (1u << TCP_FIN_WAIT2) | (1u << TCP_CLOSE_WAIT) |
                                   (1u << TCP_LAST_ACK) | (1u << TCP_CLOSING);
    message.filter_header.nla_len = sizeof message.filter_header + sizeof message.filter;
    message.filter_header.nla_type = INET_DIAG_REQ_BYTECODE;
    const unsigned short port_value = static_cast<unsigned short>(port);
    // A failed test jumps past the end (rejected), a passed one to the next.
    message.filter[0] = inet_diag_bc_op{INET_DIAG_BC_S_GE, 8, 20};
    // Each test takes two 4-byte entries, the second holding the port in host byte order. From
    // offset 0 a jump of 20, and from offset 8 one of 12, both land at 20, beyond the 16 bytes of
    // the filter. Passing both tests ends exactly at 16 and means the port is equal.
    message.filter[1] = inet_diag_bc_op{0, 0, port_value};
    message.filter[2] = inet_diag_bc_op{INET_DIAG_BC_S_LE, 8, 12};
    message.filter[3] = inet_diag_bc_op{0, 0, port_value};
    if (send(query, &message, sizeof message, 0) != static_cast<ssize_t>(sizeof message)) {
        close(query);
        return;
    }
    // Static to keep 64 kB off the stack, so calls from several threads must not overlap.
    static char reply[1 << 16];
    // A dump may come in several datagrams, each with several messages. The break on the closing
    // message leaves only the inner loop; done ends the outer one.
    for (bool done = false; !done;) {
        ssize_t got = recv(query, reply, sizeof reply, 0);
        if (got <= 0)
            break;
        int left = static_cast<int>(got);
        for (struct nlmsghdr *part = reinterpret_cast<struct nlmsghdr *>(reply);
             NLMSG_OK(part, left); part = NLMSG_NEXT(part, left)) {
            if (part->nlmsg_type == NLMSG_DONE || part->nlmsg_type == NLMSG_ERROR) {
                done = true;
                break;
            }
            const struct inet_diag_msg *entry =
                static_cast<const struct inet_diag_msg *>(NLMSG_DATA(part));
            // An inode of 0 marks a socket without an owner: not yet accepted, or already closed
            // by its process.
            if (entry->idiag_inode != 0 && entry->id.idiag_dport != 0)
                found(ntohs(entry->id.idiag_dport));
        }
    }
    close(query);
}

int server_held_connections(int port)
{
    int count = 0;
    each_server_connection(port, [&](int) { count++; });
    return count;
}


bool server_holds(int port, int sock)
{
    // With a list of one, zero let go means it is held.
    return server_let_go(port, {sock}) == 0;
}

int server_let_go(int port, const std::vector<int> &socks)
{
    std::vector<bool> held(65536, false);
    each_server_connection(port, [&](int peer) { held[static_cast<std::size_t>(peer)] = true; });
    int gone = 0;
    for (int sock : socks) {
        const int own = local_port(sock);
        gone += own > 0 && held[static_cast<std::size_t>(own)] ? 0 : 1;
    }
    return gone;
}
