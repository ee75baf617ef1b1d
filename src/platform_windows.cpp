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
    // Winsock raises no signal on a send to a vanished peer.
    WSADATA details;
    return WSAStartup(MAKEWORD(2, 2), &details);
}

// Sets a socket option; gives 0 or the Winsock error of the failure.
static int set_option(SOCKET sock, int level, int name, const void *value, int length)
{
    if (setsockopt(sock, level, name, static_cast<const char *>(value), length) != 0)
        return WSAGetLastError();
    return 0;
}

// Keeps child processes (the browser's start) from inheriting the socket
// and makes it non-blocking. Gives 0 or the error of the failure.
static int make_private_nonblocking(SOCKET sock)
{
    if (!SetHandleInformation(reinterpret_cast<HANDLE>(sock), HANDLE_FLAG_INHERIT, 0))
        return static_cast<int>(GetLastError());
    u_long on = 1;
    if (ioctlsocket(sock, FIONBIO, &on) != 0)
        return WSAGetLastError();
    return 0;
}

net_socket net_listen_loopback(int port, int backlog, int *bound_port, int *error)
{
    SOCKET sock = socket(AF_INET, SOCK_STREAM, 0);
    if (sock == INVALID_SOCKET) {
        *error = WSAGetLastError();
        return NET_INVALID_SOCKET;
    }
    // SO_REUSEADDR would let another program bind the same port and take
    // the traffic; exclusive use keeps the port ours.
    BOOL on = TRUE;
    int failure = set_option(sock, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, &on, sizeof on);
    if (failure == 0)
        failure = make_private_nonblocking(sock);

    struct sockaddr_in address;
    std::memset(&address, 0, sizeof address);
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<u_short>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int length = sizeof address;
    if (failure == 0 &&
        (bind(sock, reinterpret_cast<struct sockaddr *>(&address), sizeof address) != 0 ||
         listen(sock, backlog) != 0 ||
         getsockname(sock, reinterpret_cast<struct sockaddr *>(&address), &length) != 0))
        failure = WSAGetLastError();
    if (failure != 0) {
        closesocket(sock);
        *error = failure;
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

// The system's text comes first, then the table above, then the bare number.
const char *net_error_text(int error, char *buffer, std::size_t capacity)
{
    DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                  nullptr, static_cast<DWORD>(error), 0, buffer,
                                  static_cast<DWORD>(capacity), nullptr);
    while (length > 0 && (buffer[length - 1] == '\n' || buffer[length - 1] == '\r' ||
                          buffer[length - 1] == ' ' || buffer[length - 1] == '.'))
        length--;
    if (length > 0)
        buffer[length] = '\0';
    else if (const char *known = winsock_error_text(error))
        std::snprintf(buffer, capacity, "%s", known);
    else
        std::snprintf(buffer, capacity, "Winsock error %d", error);
    return buffer;
}

// Readies an accepted socket: private, non-blocking, sending without delay.
// Gives 0 or the error of the failure.
static int prepare_connection(SOCKET sock)
{
    int error = make_private_nonblocking(sock);
    BOOL on = TRUE;
    if (error == 0)
        error = set_option(sock, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
#ifdef PELLAX_TEST_SEND_BUFFER
    // Test builds only: a small send buffer, so that tests see partial and
    // stalled sends with small answers.
    int size = PELLAX_TEST_SEND_BUFFER;
    if (error == 0)
        error = set_option(sock, SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
#endif
    return error;
}

net_socket net_accept(net_socket listener, int *error)
{
    SOCKET sock = accept(static_cast<SOCKET>(listener), nullptr, nullptr);
    if (sock == INVALID_SOCKET) {
        int code = WSAGetLastError();
        *error = code == WSAEWOULDBLOCK ? 0 : code;
        return NET_INVALID_SOCKET;
    }
    int failure = prepare_connection(sock);
    if (failure != 0) {
        closesocket(sock);
        *error = failure;
        return NET_INVALID_SOCKET;
    }
    return static_cast<net_socket>(sock);
}

bool net_out_of_descriptors(int error)
{
    return error == WSAEMFILE || error == WSAENOBUFS;
}

int net_wait(net_wait_entry *entries, int count, int timeout_ms, int *error)
{
    static WSAPOLLFD fds[NET_WAIT_CAPACITY];
    int polled = count < NET_WAIT_CAPACITY ? count : NET_WAIT_CAPACITY;
    for (int i = 0; i < polled; i++) {
        fds[i].fd = static_cast<SOCKET>(entries[i].sock);
        fds[i].events = static_cast<SHORT>(((entries[i].want & NET_READ) ? POLLRDNORM : 0) |
                                           ((entries[i].want & NET_WRITE) ? POLLWRNORM : 0));
        fds[i].revents = 0;
    }
    int ready = 0;
    if (polled == 0) {
        // WSAPoll refuses an empty set; nothing to watch is a plain pause.
        Sleep(timeout_ms < 0 ? INFINITE : static_cast<DWORD>(timeout_ms));
    } else {
        ready = WSAPoll(fds, static_cast<ULONG>(polled), timeout_ms);
        if (ready == SOCKET_ERROR) {
            *error = WSAGetLastError();
            ready = -1;
        }
    }
    for (int i = 0; i < count; i++) {
        SHORT got = (ready > 0 && i < polled) ? fds[i].revents : 0;
        entries[i].ready = ((got & (POLLRDNORM | POLLERR | POLLHUP | POLLNVAL)) ? NET_READ : 0) |
                           ((got & (POLLWRNORM | POLLERR | POLLHUP | POLLNVAL)) ? NET_WRITE : 0);
    }
    return ready;
}

long net_receive(net_socket sock, char *buffer, std::size_t capacity, int *error)
{
    int got = recv(static_cast<SOCKET>(sock), buffer, static_cast<int>(capacity), 0);
    if (got != SOCKET_ERROR)
        return got;
    int code = WSAGetLastError();
    if (code == WSAEWOULDBLOCK)
        return NET_WOULD_BLOCK;
    *error = code;
    return -1;
}

long net_send_parts(net_socket sock, const void *header, std::size_t header_len,
                    const void *body, std::size_t body_len, std::size_t offset, int *error)
{
    WSABUF parts[2];
    DWORD count = 0;
    if (offset < header_len) {
        parts[count].buf = const_cast<CHAR *>(static_cast<const CHAR *>(header) + offset);
        parts[count++].len = static_cast<ULONG>(header_len - offset);
        offset = 0;
    } else {
        offset -= header_len;
    }
    parts[count].buf = const_cast<CHAR *>(static_cast<const CHAR *>(body) + offset);
    parts[count++].len = static_cast<ULONG>(body_len - offset);
    DWORD sent = 0;
    if (WSASend(static_cast<SOCKET>(sock), parts, count, &sent, 0, nullptr, nullptr) != 0) {
        int code = WSAGetLastError();
        if (code == WSAEWOULDBLOCK)
            return NET_WOULD_BLOCK;
        *error = code;
        return -1;
    }
    if (sent == 0) {
        *error = WSAECONNRESET;
        return -1;
    }
    return static_cast<long>(sent);
}

int net_unsent_bytes(net_socket sock, long *unsent)
{
    // Winsock has no count of unacknowledged bytes that every system (and
    // Wine) provides; the caller falls back on its time limit.
    (void)sock;
    (void)unsent;
    return WSAEOPNOTSUPP;
}

int net_shutdown_send(net_socket sock)
{
    return shutdown(static_cast<SOCKET>(sock), SD_SEND) == 0 ? 0 : WSAGetLastError();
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

// --- Files beside the executable (skin photos) ------------------------------
#include <cerrno>

// Room for a path in UTF-16, terminator included: the system's own limit.
static const DWORD WIDE_PATH_CAPACITY = 32768;

// An errno-like code for the last failed file call.
static int file_error(void)
{
    switch (GetLastError()) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
        return ENOENT;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
        return EACCES;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
        return ENOMEM;
    default:
        return EIO;
    }
}

// Converts a UTF-8 path to UTF-16 with backslashes as separators; gives 0,
// or ENAMETOOLONG / EILSEQ.
static int wide_path(const char *path, wchar_t *wide, DWORD capacity)
{
    int length = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, path, -1, wide,
                                     static_cast<int>(capacity));
    if (length == 0)
        return GetLastError() == ERROR_INSUFFICIENT_BUFFER ? ENAMETOOLONG : EILSEQ;
    for (wchar_t *c = wide; *c != L'\0'; c++)
        if (*c == L'/')
            *c = L'\\';
    return 0;
}

int executable_folder(char *buffer, std::size_t capacity)
{
    static wchar_t path[WIDE_PATH_CAPACITY];
    DWORD length = GetModuleFileNameW(nullptr, path, WIDE_PATH_CAPACITY);
    if (length == 0)
        return file_error();
    if (length >= WIDE_PATH_CAPACITY)
        return ERANGE;
    wchar_t *last = nullptr;
    for (wchar_t *c = path; *c != L'\0'; c++)
        if (*c == L'\\' || *c == L'/')
            last = c;
    if (last == nullptr)
        return ENOENT;
    last[1] = L'\0';
    // Unpaired surrogates in the path would not convert back: refused.
    if (WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, path, -1, buffer,
                            static_cast<int>(capacity), nullptr, nullptr) == 0)
        return GetLastError() == ERROR_INSUFFICIENT_BUFFER ? ERANGE : EILSEQ;
    return 0;
}

int folder_exists(const char *path)
{
    static wchar_t wide[WIDE_PATH_CAPACITY];
    if (wide_path(path, wide, WIDE_PATH_CAPACITY) != 0)
        return 0;
    DWORD attributes = GetFileAttributesW(wide);
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) ? 1
                                                                                             : 0;
}

// Reads exactly length bytes of an opened file, then checks that the file
// ends there. Gives 0 or EIO.
static int read_exactly(HANDLE file, unsigned char *bytes, std::size_t length)
{
    std::size_t done = 0;
    while (done < length) {
        std::size_t left = length - done;
        DWORD part = left > 1u << 20 ? 1u << 20 : static_cast<DWORD>(left);
        DWORD got = 0;
        if (!ReadFile(file, bytes + done, part, &got, nullptr) || got == 0)
            return EIO;
        done += got;
    }
    unsigned char beyond;
    DWORD got = 0;
    return ReadFile(file, &beyond, 1, &got, nullptr) && got == 0 ? 0 : EIO;
}

// Reads the whole of an opened file of at most max_bytes; gives 0 or an
// errno-like code.
static int read_opened_file(HANDLE file, std::size_t max_bytes, unsigned char **bytes,
                            std::size_t *length)
{
    BY_HANDLE_FILE_INFORMATION info;
    if (GetFileType(file) != FILE_TYPE_DISK || !GetFileInformationByHandle(file, &info))
        return EINVAL;
    if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
        return EISDIR;
    unsigned long long size =
        (static_cast<unsigned long long>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
    if (size > max_bytes)
        return EFBIG;
    unsigned char *buffer =
        static_cast<unsigned char *>(std::malloc(size > 0 ? static_cast<std::size_t>(size) : 1));
    if (buffer == nullptr)
        return ENOMEM;
    int status = read_exactly(file, buffer, static_cast<std::size_t>(size));
    if (status != 0) {
        std::free(buffer);
        return status;
    }
    *bytes = buffer;
    *length = static_cast<std::size_t>(size);
    return 0;
}

int read_regular_file(const char *path, std::size_t max_bytes, unsigned char **bytes,
                      std::size_t *length)
{
    static wchar_t wide[WIDE_PATH_CAPACITY];
    int status = wide_path(path, wide, WIDE_PATH_CAPACITY);
    if (status != 0)
        return status;
    // Without FILE_FLAG_BACKUP_SEMANTICS a folder cannot be opened; sharing
    // everything lets the file be replaced while it is read.
    HANDLE file = CreateFileW(wide, GENERIC_READ,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return file_error();
    status = read_opened_file(file, max_bytes, bytes, length);
    CloseHandle(file);
    return status;
}

net_socket net_connect_loopback(int port, int *error)
{
    SOCKET sock = socket(AF_INET, SOCK_STREAM, 0);
    if (sock == INVALID_SOCKET) {
        *error = WSAGetLastError();
        return NET_INVALID_SOCKET;
    }
    struct sockaddr_in address;
    std::memset(&address, 0, sizeof address);
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<u_short>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int failure = make_private_nonblocking(sock);
    if (failure == 0 &&
        connect(sock, reinterpret_cast<struct sockaddr *>(&address), sizeof address) != 0) {
        int code = WSAGetLastError();
        if (code != WSAEWOULDBLOCK) // a connection under way
            failure = code;
    }
    if (failure != 0) {
        closesocket(sock);
        *error = failure;
        return NET_INVALID_SOCKET;
    }
    return static_cast<net_socket>(sock);
}
