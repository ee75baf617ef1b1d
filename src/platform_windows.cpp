// Windows backend of the platform layer (Winsock 2, the start command).
//
// Documented Windows behaviour this file relies on, to check on a real
// Windows machine (Wine follows some of it only):
// - An accepted socket has the same properties as the listening socket,
//   non-blocking mode included ("accept function", Winsock reference). Each
//   accepted socket is still made non-blocking explicitly.
// - WSAPoll refuses an empty set (WSAEINVAL), and takes no more entries than
//   its caller passes; it reports POLLHUP or POLLERR for a reset or closed
//   connection, with no way to ask for them ("WSAPoll function"). net_wait
//   pauses with Sleep for an empty set and reads both as ready.
// - cmd /d skips the AutoRun commands of the registry; after /c, a command
//   line that does not start with a quote keeps its quotes, so in
//   start "" "URL" the first quoted pair is the window title and the URL is
//   one argument, its '&'s included; '%' would still be expanded, and the
//   launch URL holds none ("cmd", "start", Windows Commands reference).
// - SO_EXCLUSIVEADDRUSE keeps any other socket from binding the port, but
//   "cannot necessarily be reused immediately after socket closure": a new
//   listener can bind only once the earlier connections are inactive
//   ("Using SO_REUSEADDR and SO_EXCLUSIVEADDRUSE"). SO_LINGER with a zero
//   timeout makes closesocket reset the connection at once ("Graceful
//   Shutdown, Linger Options, and Socket Closure"), which is what the
//   console control handler below does.
// - A console control handler runs on a thread of its own; returning FALSE
//   hands the event to the next handler, the system's one, which calls
//   ExitProcess; for CTRL_CLOSE_EVENT the process ends when the handler
//   returns ("HandlerRoutine callback function", "SetConsoleCtrlHandler").
// - WSA_FLAG_NO_HANDLE_INHERIT makes a socket not inheritable, reliably also
//   with layered service providers, where SetHandleInformation on a socket
//   may not work (Windows 7 SP1 and later; "WSASocketW function"). accept
//   has no such flag, so accepted sockets get SetHandleInformation; the
//   browser launch inherits no handle at all (bInheritHandles FALSE,
//   "CreateProcessW function"), so the flags matter only as a second guard.
// - CREATE_NO_WINDOW gives a console child a console without a window, so
//   its output never reaches ours ("Process Creation Flags").
// - WriteConsoleW fails on a handle that is not a console (a pipe or a
//   file); GetConsoleMode tells the two apart ("WriteConsole function").
// - A path of MAX_PATH (260) characters or more needs the \\?\ prefix or
//   longPathAware plus the system's LongPathsEnabled setting; a \\?\ path
//   is passed on unchanged, so "." and ".." must be resolved first, which
//   GetFullPathNameW does ("Maximum Path Length Limitation", "Naming Files,
//   Paths, and Namespaces").
// - FormatMessageW texts end in ".\r\n" ("FormatMessage function").
#ifndef _WIN32_WINNT
#define _WIN32_WINNT 0x0601 // WSAPoll, SRW locks, WSA_FLAG_NO_HANDLE_INHERIT
#endif
#define WIN32_LEAN_AND_MEAN
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

#include "platform.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <io.h>

// --- Open sockets, reset when the console stops the process -----------------

// Most sockets tracked at once: the serving loop's table and the listener
// fit with room to spare. A socket beyond it is served all the same, only
// not reset at a stop.
static const int TRACKED_SOCKETS_MAX = 1024;
// Every open socket of the process, INVALID_SOCKET where a slot is free.
static SOCKET tracked_sockets[TRACKED_SOCKETS_MAX];
// Guards tracked_sockets and stopping between the serving thread and the
// console control handler's thread.
static SRWLOCK tracked_lock = SRWLOCK_INIT;
// Set by the console control handler: every socket is closed, and none is
// opened or closed again by the serving thread.
static bool stopping = false;

// Adds sock to the table. Gives false once the process is stopping (the
// socket is then to be closed by the caller).
static bool track_socket(SOCKET sock)
{
    AcquireSRWLockExclusive(&tracked_lock);
    bool open = !stopping;
    for (int i = 0; open && i < TRACKED_SOCKETS_MAX; i++) {
        if (tracked_sockets[i] == INVALID_SOCKET) {
            tracked_sockets[i] = sock;
            break;
        }
    }
    ReleaseSRWLockExclusive(&tracked_lock);
    return open;
}

// Ends every tracked socket with a reset, and any later one at once: a
// connection reset leaves nothing that would keep the port from the next
// start (see SO_EXCLUSIVEADDRUSE above).
static void reset_tracked_sockets(void)
{
    AcquireSRWLockExclusive(&tracked_lock);
    stopping = true;
    struct linger abort = {1, 0};
    for (int i = 0; i < TRACKED_SOCKETS_MAX; i++) {
        SOCKET sock = tracked_sockets[i];
        if (sock == INVALID_SOCKET)
            continue;
        setsockopt(sock, SOL_SOCKET, SO_LINGER, reinterpret_cast<const char *>(&abort),
                   sizeof abort);
        closesocket(sock);
        tracked_sockets[i] = INVALID_SOCKET;
    }
    ReleaseSRWLockExclusive(&tracked_lock);
}

// Ctrl-C, Ctrl-Break, a closed console (and a logoff or shutdown): the open
// connections are reset, then the system's own handler ends the process.
static BOOL WINAPI reset_connections_on_stop(DWORD event)
{
    (void)event;
    reset_tracked_sockets();
    return FALSE;
}

// True once the table is ready and the handler installed.
static bool stop_handler_installed = false;

int net_startup(void)
{
    // Winsock raises no signal on a send to a vanished peer.
    WSADATA details;
    int error = WSAStartup(MAKEWORD(2, 2), &details);
    if (error != 0 || stop_handler_installed)
        return error;
    for (int i = 0; i < TRACKED_SOCKETS_MAX; i++)
        tracked_sockets[i] = INVALID_SOCKET;
    if (!SetConsoleCtrlHandler(reset_connections_on_stop, TRUE)) {
        error = static_cast<int>(GetLastError());
        WSACleanup();
        return error;
    }
    stop_handler_installed = true;
    return 0;
}

// Sets a socket option; gives 0 or the Winsock error of the failure.
static int set_option(SOCKET sock, int level, int name, const void *value, int length)
{
    if (setsockopt(sock, level, name, static_cast<const char *>(value), length) != 0)
        return WSAGetLastError();
    return 0;
}

// Makes a socket non-blocking. Gives 0 or the Winsock error of the failure.
static int make_nonblocking(SOCKET sock)
{
    u_long on = 1;
    return ioctlsocket(sock, FIONBIO, &on) != 0 ? WSAGetLastError() : 0;
}

// Fills a loopback address record for port.
static void loopback_address(int port, struct sockaddr_in *address)
{
    std::memset(address, 0, sizeof *address);
    address->sin_family = AF_INET;
    address->sin_port = htons(static_cast<u_short>(port));
    address->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
}

// A TCP socket that no child process inherits, made so from the start (see
// above); overlapped as socket() makes it. INVALID_SOCKET, with the reason in
// *error, when the system refuses one.
static SOCKET private_socket(int *error)
{
    SOCKET sock = WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0,
                             WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
    if (sock == INVALID_SOCKET)
        *error = WSAGetLastError();
    return sock;
}

// Ends a socket's set-up: tracked for the Ctrl-C reset when its steps went
// well (failure 0), closed with the reason in *error when one failed.
static net_socket finish_socket(SOCKET sock, int failure, int *error)
{
    if (failure == 0 && !track_socket(sock))
        failure = WSAEINTR; // Ctrl-C came first
    if (failure != 0) {
        closesocket(sock);
        *error = failure;
        return NET_INVALID_SOCKET;
    }
    return static_cast<net_socket>(sock);
}

net_socket net_listen_loopback(int port, int backlog, int *bound_port, int *error)
{
    SOCKET sock = private_socket(error);
    if (sock == INVALID_SOCKET)
        return NET_INVALID_SOCKET;
    // SO_REUSEADDR would let another program bind the same port and take
    // the traffic; exclusive use keeps the port ours.
    BOOL on = TRUE;
    int failure = set_option(sock, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, &on, sizeof on);
    if (failure == 0)
        failure = make_nonblocking(sock);

    struct sockaddr_in address;
    loopback_address(port, &address);
    int length = sizeof address;
    if (failure == 0 &&
        (bind(sock, reinterpret_cast<struct sockaddr *>(&address), sizeof address) != 0 ||
         listen(sock, backlog == NET_BACKLOG_LARGEST ? SOMAXCONN : backlog) != 0 ||
         getsockname(sock, reinterpret_cast<struct sockaddr *>(&address), &length) != 0))
        failure = WSAGetLastError();
    if (failure == 0)
        *bound_port = ntohs(address.sin_port);
    return finish_socket(sock, failure, error);
}

// Texts for the errors that WSAStartup, socket, bind, listen and
// getsockname give, for systems whose message table lacks the Winsock
// entries (some compatibility layers have none for most of them).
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
    case WSASYSNOTREADY: return "The network subsystem is not ready";
    case WSAVERNOTSUPPORTED: return "Windows Sockets version 2.2 is not supported";
    case WSAEPROCLIM: return "Too many processes use Windows Sockets";
    case WSAEINPROGRESS: return "A blocking Windows Sockets call is in progress";
    default: return nullptr;
    }
}

// Gives the length of text without the line breaks, spaces and full stop
// that end a message table entry.
static std::size_t trimmed_message_length(const wchar_t *text, std::size_t length)
{
    while (length > 0 && (text[length - 1] == L'\n' || text[length - 1] == L'\r' ||
                          text[length - 1] == L' ' || text[length - 1] == L'.'))
        length--;
    return length;
}

// Converts length wide characters to UTF-8 into buffer (terminated, cut to
// fit at a character's end). Gives the bytes written, 0 when none fit.
static std::size_t utf8_text(const wchar_t *text, std::size_t length, char *buffer,
                             std::size_t capacity)
{
    while (length > 0 && capacity > 1) {
        int written = WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(length), buffer,
                                          static_cast<int>(capacity - 1), nullptr, nullptr);
        if (written > 0) {
            buffer[written] = '\0';
            return static_cast<std::size_t>(written);
        }
        if (GetLastError() != ERROR_INSUFFICIENT_BUFFER)
            return 0;
        length--;
        if (length > 0 && text[length] >= 0xDC00 && text[length] <= 0xDFFF)
            length--; // not half a surrogate pair
    }
    return 0;
}

// The system's text (in UTF-8, whatever the process's code page) comes
// first, then the table above, then the bare number.
const char *net_error_text(int error, char *buffer, std::size_t capacity)
{
    wchar_t text[512];
    DWORD length = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                  nullptr, static_cast<DWORD>(error), 0, text,
                                  sizeof text / sizeof text[0], nullptr);
    std::size_t kept = trimmed_message_length(text, length);
    if (kept > 0 && utf8_text(text, kept, buffer, capacity) > 0)
        return buffer;
    if (const char *known = winsock_error_text(error))
        std::snprintf(buffer, capacity, "%s", known);
    else
        std::snprintf(buffer, capacity, "Winsock error %d", error);
    return buffer;
}

// Readies an accepted socket: non-blocking, sending without delay, not
// inheritable. Gives 0 or the error of the failure; the caller tracks it.
static int prepare_connection(SOCKET sock)
{
    // accept takes no WSA_FLAG_NO_HANDLE_INHERIT; a layered provider may
    // refuse this (see above), which must not cost the connection: the
    // browser launch inherits no handle anyway.
    SetHandleInformation(reinterpret_cast<HANDLE>(sock), HANDLE_FLAG_INHERIT, 0);
    int error = make_nonblocking(sock);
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
    return finish_socket(sock, prepare_connection(sock), error);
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

bool net_sends_files(void)
{
    return false; // bodies are sent from memory with WSASend
}

long net_send_file(net_socket sock, const void *header, std::size_t header_len,
                   platform_file file, std::size_t file_start, std::size_t body_len,
                   std::size_t offset, int *error)
{
    (void)sock;
    (void)header;
    (void)header_len;
    (void)file;
    (void)file_start;
    (void)body_len;
    (void)offset;
    *error = WSAEOPNOTSUPP;
    return -1;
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

// Leaves the table in step, so that the console control handler never
// closes a socket twice (or another one that took its handle); once it has
// run, every socket is closed already.
void net_close(net_socket sock)
{
    AcquireSRWLockExclusive(&tracked_lock);
    if (!stopping) {
        for (int i = 0; i < TRACKED_SOCKETS_MAX; i++) {
            if (tracked_sockets[i] == static_cast<SOCKET>(sock)) {
                tracked_sockets[i] = INVALID_SOCKET;
                break;
            }
        }
        closesocket(static_cast<SOCKET>(sock));
    }
    ReleaseSRWLockExclusive(&tracked_lock);
}

long long monotonic_ms(void)
{
    return static_cast<long long>(GetTickCount64());
}

int ignore_file_size_signal(void)
{
    return 0; // Windows has no file-size signal: a write past a limit fails
}

// Room for the launch command in UTF-16: the interpreter's path, the
// switches and the URL, terminator included.
static const int LAUNCH_COMMAND_CAPACITY = 1024;

// The interpreter's path, the system folder and the launch command for url
// (see launch_browser). Gives 0, or the system's error code.
static int launch_command(const char *url, wchar_t *interpreter, wchar_t *folder,
                          wchar_t *command)
{
    static wchar_t wide_url[LAUNCH_COMMAND_CAPACITY];
    UINT folder_length = GetSystemDirectoryW(folder, MAX_PATH);
    if (folder_length == 0)
        return static_cast<int>(GetLastError());
    if (folder_length + sizeof "\\cmd.exe" > MAX_PATH)
        return ERROR_BUFFER_OVERFLOW;
    std::wcscpy(interpreter, folder);
    std::wcscat(interpreter, L"\\cmd.exe");
    if (MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, url, -1, wide_url,
                            LAUNCH_COMMAND_CAPACITY) == 0)
        return static_cast<int>(GetLastError());
    int length = std::swprintf(command, LAUNCH_COMMAND_CAPACITY,
                               L"\"%ls\" /d /c start \"\" \"%ls\"", interpreter, wide_url);
    return length < 0 ? ERROR_BUFFER_OVERFLOW : 0;
}

// The command interpreter from the system folder, not the one the
// environment names (as std::system would take): /d skips its AutoRun
// commands, and start hands the URL to the default browser and returns
// (see above for the quoting). The interpreter gets no handle of ours, no
// window of its own, and the system folder as its current one (so that it
// holds none of the user's folders open); it is not waited for.
int launch_browser(const char *url)
{
    static wchar_t interpreter[MAX_PATH];
    static wchar_t folder[MAX_PATH];
    static wchar_t command[LAUNCH_COMMAND_CAPACITY];
    int error = launch_command(url, interpreter, folder, command);
    if (error != 0)
        return error;
    STARTUPINFOW startup;
    std::memset(&startup, 0, sizeof startup);
    startup.cb = sizeof startup;
    PROCESS_INFORMATION started;
    std::fflush(nullptr);
    if (!CreateProcessW(interpreter, command, nullptr, nullptr, FALSE, CREATE_NO_WINDOW,
                        nullptr, folder, &startup, &started))
        return static_cast<int>(GetLastError());
    CloseHandle(started.hThread);
    CloseHandle(started.hProcess);
    return 0;
}

// The console behind stream, or null when it is a pipe, a file or nothing.
static HANDLE console_of(std::FILE *stream)
{
    int descriptor = _fileno(stream);
    if (descriptor < 0)
        return nullptr;
    HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(descriptor));
    DWORD mode = 0;
    if (handle == INVALID_HANDLE_VALUE || GetFileType(handle) != FILE_TYPE_CHAR ||
        !GetConsoleMode(handle, &mode))
        return nullptr;
    return handle;
}

// Bytes of UTF-8 converted and written to a console per call.
static const int CONSOLE_CHUNK = 1024;

// Writes count UTF-16 units to a console, each line feed as CR LF, as the
// runtime's text mode does (a console may be set not to return the cursor
// on a bare line feed). Gives false when the console refused.
static bool write_console_units(HANDLE console, const wchar_t *units, int count)
{
    static wchar_t lines[2 * CONSOLE_CHUNK];
    int length = 0;
    for (int i = 0; i < count; i++) {
        if (units[i] == L'\n')
            lines[length++] = L'\r';
        lines[length++] = units[i];
    }
    for (int sent = 0; sent < length;) {
        DWORD written = 0;
        if (!WriteConsoleW(console, lines + sent, static_cast<DWORD>(length - sent), &written,
                           nullptr) ||
            written == 0)
            return false;
        sent += static_cast<int>(written);
    }
    return true;
}

// Writes the UTF-8 text to a console as UTF-16, in chunks that never split
// a character. Gives how many bytes went out before the console refused
// (all of them as a rule).
static std::size_t write_console(HANDLE console, const char *text)
{
    static wchar_t wide[CONSOLE_CHUNK];
    std::size_t length = std::strlen(text);
    std::size_t done = 0;
    while (done < length) {
        std::size_t part = length - done < CONSOLE_CHUNK ? length - done : CONSOLE_CHUNK;
        for (int back = 0; done + part < length && back < 3 &&
                           (static_cast<unsigned char>(text[done + part]) & 0xC0) == 0x80;
             back++)
            part--;
        int count = MultiByteToWideChar(CP_UTF8, 0, text + done, static_cast<int>(part), wide,
                                        CONSOLE_CHUNK);
        if (!write_console_units(console, wide, count))
            return done;
        done += part;
    }
    return done;
}

int write_text(std::FILE *stream, const char *text)
{
    HANDLE console = console_of(stream);
    if (console != nullptr) {
        std::fflush(stream); // what the runtime holds comes first
        text += write_console(console, text);
    }
    // A pipe or a file, or what a console refused: the bytes as they are.
    if (*text == '\0')
        return 0;
    return std::fputs(text, stream) == EOF ? (errno != 0 ? errno : EIO) : 0;
}

// --- Files beside the executable (skin photos) ------------------------------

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

// Paths of at least this many UTF-16 units get the \\?\ prefix: the plain
// form of a file's path ends at MAX_PATH with its terminator, and a
// folder's leaves room for an 8.3 file name.
static const DWORD LONG_PATH_FROM = MAX_PATH - 12;

// Turns an absolute or relative path into its extended form: "." and ".."
// resolved (a \\?\ path is taken literally), then \\?\ or \\?\UNC\ in
// front. Gives 0, or ENAMETOOLONG / the reason GetFullPathNameW failed.
static int extended_path(const wchar_t *path, wchar_t *wide, DWORD capacity)
{
    static wchar_t plain[WIDE_PATH_CAPACITY];
    // A path that has the prefix already is resolved without it.
    if (std::wcsncmp(path, L"\\\\?\\UNC\\", 8) == 0) {
        plain[0] = L'\\';
        plain[1] = L'\\';
        std::wcsncpy(plain + 2, path + 8, WIDE_PATH_CAPACITY - 3);
    } else {
        std::wcsncpy(plain, std::wcsncmp(path, L"\\\\?\\", 4) == 0 ? path + 4 : path,
                     WIDE_PATH_CAPACITY - 1);
    }
    plain[WIDE_PATH_CAPACITY - 1] = L'\0';
    bool unc = plain[0] == L'\\' && plain[1] == L'\\';
    const wchar_t *prefix = unc ? L"\\\\?\\UNC" : L"\\\\?\\";
    DWORD prefix_length = unc ? 7 : 4;
    if (capacity <= prefix_length)
        return ENAMETOOLONG;
    // For a UNC path the full path's leading "\\" is written over by the
    // prefix's "UNC" + "\\": one of its backslashes stays.
    wchar_t *target = wide + prefix_length - (unc ? 1 : 0);
    DWORD room = capacity - prefix_length + (unc ? 1 : 0);
    DWORD length = GetFullPathNameW(plain, room, target, nullptr);
    if (length == 0)
        return file_error();
    if (length >= room)
        return ENAMETOOLONG;
    std::wmemcpy(wide, prefix, prefix_length);
    return 0;
}

// Converts a UTF-8 path to UTF-16 with backslashes as separators, in the
// extended form when it is long or has the prefix already (as the
// executable's own path may); gives 0, or ENAMETOOLONG / EILSEQ.
static int wide_path(const char *path, wchar_t *wide, DWORD capacity)
{
    static wchar_t converted[WIDE_PATH_CAPACITY];
    int length = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, path, -1, converted,
                                     WIDE_PATH_CAPACITY);
    if (length == 0)
        return GetLastError() == ERROR_INSUFFICIENT_BUFFER ? ENAMETOOLONG : EILSEQ;
    for (wchar_t *c = converted; *c != L'\0'; c++)
        if (*c == L'/')
            *c = L'\\';
    if (static_cast<DWORD>(length) - 1 >= LONG_PATH_FROM ||
        std::wcsncmp(converted, L"\\\\?\\", 4) == 0)
        return extended_path(converted, wide, capacity);
    if (static_cast<DWORD>(length) > capacity)
        return ENAMETOOLONG;
    std::wmemcpy(wide, converted, static_cast<std::size_t>(length));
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

// The file's handle in the platform layer's type, and back.
static platform_file to_file_handle(HANDLE file)
{
    return reinterpret_cast<platform_file>(file);
}
static HANDLE from_file_handle(platform_file file)
{
    return reinterpret_cast<HANDLE>(file);
}

// 0 when the opened file is a file on disk of at most max_bytes, whose
// first byte (or end) can be read, with *length set; else an errno-like code.
static int check_opened_file(HANDLE file, std::size_t max_bytes, std::size_t *length)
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
    unsigned char first;
    int error = 0;
    long got = read_file_at(to_file_handle(file), 0, &first, 1, &error);
    if (got < 0 || (got == 0) != (size == 0))
        return EIO;
    *length = static_cast<std::size_t>(size);
    return 0;
}

int open_regular_file(const char *path, std::size_t max_bytes, platform_file *file,
                      std::size_t *length)
{
    static wchar_t wide[WIDE_PATH_CAPACITY];
    int status = wide_path(path, wide, WIDE_PATH_CAPACITY);
    if (status != 0)
        return status;
    // Without FILE_FLAG_BACKUP_SEMANTICS a folder cannot be opened; sharing
    // everything lets the file be replaced while it is sent.
    HANDLE opened = CreateFileW(wide, GENERIC_READ,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (opened == INVALID_HANDLE_VALUE)
        return file_error();
    status = check_opened_file(opened, max_bytes, length);
    if (status != 0) {
        CloseHandle(opened);
        return status;
    }
    *file = to_file_handle(opened);
    return 0;
}

long read_file_at(platform_file file, std::size_t offset, void *buffer, std::size_t capacity,
                  int *error)
{
    // An explicit offset: the handle's own position does not matter.
    OVERLAPPED at;
    std::memset(&at, 0, sizeof at);
    at.Offset = static_cast<DWORD>(static_cast<unsigned long long>(offset) & 0xffffffffu);
    at.OffsetHigh = static_cast<DWORD>(static_cast<unsigned long long>(offset) >> 32);
    DWORD part = capacity > 1u << 20 ? 1u << 20 : static_cast<DWORD>(capacity);
    DWORD got = 0;
    if (ReadFile(from_file_handle(file), buffer, part, &got, &at))
        return static_cast<long>(got);
    if (GetLastError() == ERROR_HANDLE_EOF)
        return 0;
    *error = file_error();
    return -1;
}

int file_modified_stamp(platform_file file, unsigned long long *stamp)
{
    FILETIME written;
    if (!GetFileTime(from_file_handle(file), nullptr, nullptr, &written))
        return file_error();
    *stamp = (static_cast<unsigned long long>(written.dwHighDateTime) << 32) |
             written.dwLowDateTime;
    return 0;
}

void close_file(platform_file file)
{
    CloseHandle(from_file_handle(file));
}

net_socket net_connect_loopback(int port, int *error)
{
    SOCKET sock = private_socket(error);
    if (sock == INVALID_SOCKET)
        return NET_INVALID_SOCKET;
    struct sockaddr_in address;
    loopback_address(port, &address);
    int failure = make_nonblocking(sock);
    if (failure == 0 &&
        connect(sock, reinterpret_cast<struct sockaddr *>(&address), sizeof address) != 0) {
        int code = WSAGetLastError();
        if (code != WSAEWOULDBLOCK) // a connection under way
            failure = code;
    }
    return finish_socket(sock, failure, error);
}
