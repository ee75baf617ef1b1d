// Windows backend of the platform layer (Winsock 2, the start command).
#ifndef _WIN32_WINNT
#define _WIN32_WINNT 0x0600 // WSAPoll
#endif
#define WIN32_LEAN_AND_MEAN
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

#include "platform.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

int net_startup(void)
{
    WSADATA details;
    return WSAStartup(MAKEWORD(2, 2), &details);
}

net_socket net_listen_loopback(int port, int backlog, int *bound_port)
{
    SOCKET sock = socket(AF_INET, SOCK_STREAM, 0);
    if (sock == INVALID_SOCKET)
        return NET_INVALID_SOCKET;
    // SO_REUSEADDR would let another program bind the same port and take
    // the traffic; exclusive use keeps the port ours.
    BOOL on = TRUE;
    setsockopt(sock, SOL_SOCKET, SO_EXCLUSIVEADDRUSE,
               reinterpret_cast<const char *>(&on), sizeof on);
    SetHandleInformation(reinterpret_cast<HANDLE>(sock), HANDLE_FLAG_INHERIT, 0);

    struct sockaddr_in address;
    std::memset(&address, 0, sizeof address);
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<u_short>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int length = sizeof address;
    if (bind(sock, reinterpret_cast<struct sockaddr *>(&address), sizeof address) != 0 ||
        listen(sock, backlog) != 0 ||
        getsockname(sock, reinterpret_cast<struct sockaddr *>(&address), &length) != 0) {
        int saved = WSAGetLastError();
        closesocket(sock);
        WSASetLastError(saved);
        return NET_INVALID_SOCKET;
    }
    *bound_port = ntohs(address.sin_port);
    return static_cast<net_socket>(sock);
}

// Texts for the errors that socket, bind, listen and getsockname give, for
// systems whose message table lacks the Winsock entries (some compatibility
// layers have none for most of them).
static const char *winsock_error_text(int code)
{
    switch (code) {
    case WSAEADDRINUSE: return "Address already in use";
    case WSAEADDRNOTAVAIL: return "Cannot assign requested address";
    case WSAEACCES: return "Permission denied";
    case WSAEAFNOSUPPORT: return "Address family not supported";
    case WSAEINVAL: return "Invalid argument";
    case WSAEMFILE: return "Too many open sockets";
    case WSAENOBUFS: return "No buffer space available";
    case WSAENETDOWN: return "Network is down";
    case WSAENOTSOCK: return "Not a socket";
    case WSANOTINITIALISED: return "Windows Sockets not started";
    default: return nullptr;
    }
}

// Winsock keeps its own error number, which perror would not see. The
// system's text comes first, then the table above, then the bare number.
void net_report_error(const char *prefix)
{
    int code = WSAGetLastError();
    char text[512];
    DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                  nullptr, static_cast<DWORD>(code), 0, text,
                                  sizeof text, nullptr);
    while (length > 0 && (text[length - 1] == '\n' || text[length - 1] == '\r' ||
                          text[length - 1] == ' ' || text[length - 1] == '.'))
        length--;
    if (length > 0)
        text[length] = '\0';
    else if (const char *known = winsock_error_text(code))
        std::snprintf(text, sizeof text, "%s", known);
    else
        std::snprintf(text, sizeof text, "Winsock error %d", code);
    std::fprintf(stderr, "%s: %s\n", prefix, text);
}

net_socket net_accept(net_socket listener, int send_timeout_ms)
{
    SOCKET sock = accept(static_cast<SOCKET>(listener), nullptr, nullptr);
    if (sock == INVALID_SOCKET)
        return NET_INVALID_SOCKET;
    SetHandleInformation(reinterpret_cast<HANDLE>(sock), HANDLE_FLAG_INHERIT, 0);
    BOOL on = TRUE;
    setsockopt(sock, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char *>(&on),
               sizeof on);
    // Winsock takes the time limit in milliseconds, as a DWORD.
    DWORD limit = static_cast<DWORD>(send_timeout_ms);
    setsockopt(sock, SOL_SOCKET, SO_SNDTIMEO, reinterpret_cast<const char *>(&limit),
               sizeof limit);
    return static_cast<net_socket>(sock);
}

int net_wait_readable(net_wait_entry *entries, int count, int timeout_ms)
{
    // More than the server ever waits on; any beyond are reported unready.
    const int capacity = 128;
    WSAPOLLFD fds[capacity];
    int polled = count < capacity ? count : capacity;
    for (int i = 0; i < polled; i++) {
        fds[i].fd = static_cast<SOCKET>(entries[i].sock);
        fds[i].events = POLLRDNORM;
        fds[i].revents = 0;
    }
    int ready = WSAPoll(fds, static_cast<ULONG>(polled), timeout_ms);
    for (int i = 0; i < count; i++)
        entries[i].readable = ready > 0 && i < polled && fds[i].revents != 0;
    return ready == SOCKET_ERROR ? -1 : ready;
}

long net_receive(net_socket sock, char *buffer, std::size_t capacity)
{
    int got = recv(static_cast<SOCKET>(sock), buffer, static_cast<int>(capacity), 0);
    return got == SOCKET_ERROR ? -1 : got;
}

long net_send_pair(net_socket sock, const void *first, std::size_t first_len,
                   const void *second, std::size_t second_len)
{
    WSABUF parts[2];
    parts[0].buf = static_cast<CHAR *>(const_cast<void *>(first));
    parts[0].len = static_cast<ULONG>(first_len);
    parts[1].buf = static_cast<CHAR *>(const_cast<void *>(second));
    parts[1].len = static_cast<ULONG>(second_len);
    DWORD sent = 0;
    if (WSASend(static_cast<SOCKET>(sock), parts, 2, &sent, 0, nullptr, nullptr) != 0 ||
        sent == 0)
        return -1;
    return static_cast<long>(sent);
}

void net_shutdown_send(net_socket sock)
{
    shutdown(static_cast<SOCKET>(sock), SD_SEND);
}

void net_close(net_socket sock)
{
    closesocket(static_cast<SOCKET>(sock));
}

long long monotonic_ms(void)
{
    return static_cast<long long>(GetTickCount64());
}

int ignore_file_size_signal(void)
{
    return 0; // Windows has no file-size signal: a write past a limit fails
}

// start hands the URL to the default browser and returns without waiting;
// the empty quoted pair is its window title, so the URL (with its '&'s)
// stays one quoted argument.
void launch_browser(const char *url)
{
    char command[512];
    std::snprintf(command, sizeof command, "start \"\" \"%s\"", url);
    std::fflush(nullptr);
    std::system(command);
}
