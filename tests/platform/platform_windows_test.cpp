// The Windows backend of the platform layer, called directly, under Wine:
// the error text's ending, the kinds of accept failure, sockets that child
// processes cannot inherit, file paths in UTF-8, long ones included, the
// path helper on every form of path (in \\?\ form after longer ones, and
// under a share as the current folder), and devices refused as photos.
// Prints each failed check; the exit status is the number of failures.
#define WIN32_LEAN_AND_MEAN
#include <winsock2.h>
#include <windows.h>

#include "platform/files.h"
#include "platform/files_windows.h"
#include "platform/net.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

int failures = 0;

// Records a failed check with its description.
void check(bool ok, const std::string &what)
{
    if (!ok) {
        std::printf("FAILED: %s\n", what.c_str());
        failures++;
    }
}

std::string utf8(const std::wstring &text)
{
    char buffer[4096];
    int length = WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, buffer, sizeof buffer,
                                     nullptr, nullptr);
    return length > 0 ? std::string(buffer, static_cast<std::size_t>(length - 1)) : "";
}

// The wide form of ASCII text.
std::wstring wide_of(const std::string &text)
{
    return std::wstring(text.begin(), text.end());
}

// The system's own message text for a code, untouched ("" when it has none).
std::string raw_message(DWORD code)
{
    wchar_t text[512];
    DWORD length = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                  nullptr, code, 0, text, 512, nullptr);
    return utf8(std::wstring(text, length));
}

// The text is the system's message without its ending: the message starts
// with it, and what is left over is only line breaks, spaces and a stop.
void error_texts_end_without_the_line_break(void)
{
    int with_text = 0;
    const DWORD codes[] = {ERROR_FILE_NOT_FOUND, ERROR_ACCESS_DENIED, ERROR_NOT_ENOUGH_MEMORY,
                           WSAEADDRINUSE, WSAECONNRESET};
    for (DWORD code : codes) {
        char buffer[256];
        const std::string text = net_error_text(static_cast<int>(code), buffer, sizeof buffer);
        const std::string raw = raw_message(code);
        const std::string label = "error " + std::to_string(code) + " \"" + text + "\"";
        check(!text.empty(), label + ": a text");
        const char last = text.empty() ? '\0' : text.back();
        check(last != '\n' && last != '\r' && last != '.' && last != ' ', label + ": its end");
        if (raw.empty())
            continue; // the backend's own table: checked above
        with_text++;
        check(raw.compare(0, text.size(), text) == 0, label + ": the start of \"" + raw + "\"");
        check(raw.find_first_not_of("\r\n. ", text.size()) == std::string::npos,
              label + ": only the ending of \"" + raw + "\" is dropped");
    }
    check(with_text > 0, "the system has a message for at least one of the codes");
}

// WSAStartup's own failures read as words, not as a bare number.
void startup_failures_have_words(void)
{
    for (int code : {WSASYSNOTREADY, WSAVERNOTSUPPORTED, WSAEPROCLIM}) {
        char buffer[256];
        const std::string text = net_error_text(code, buffer, sizeof buffer);
        check(text.find("Winsock error") == std::string::npos && !text.empty(),
              "WSAStartup error " + std::to_string(code) + ": \"" + text + "\"");
    }
}

// Connects a plain client to 127.0.0.1:port; gives the socket.
SOCKET connect_client(int port)
{
    SOCKET client = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<u_short>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(client, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0) {
        closesocket(client);
        return INVALID_SOCKET;
    }
    return client;
}

bool inheritable(net_socket sock)
{
    DWORD flags = 0;
    return !GetHandleInformation(reinterpret_cast<HANDLE>(sock), &flags) ||
           (flags & HANDLE_FLAG_INHERIT) != 0;
}

// The listener holds its port exclusively: even a socket that asks to
// share addresses (SO_REUSEADDR, which on Windows would otherwise take the
// port over) cannot bind it.
void exclusive_use(net_socket listener, int port)
{
    BOOL exclusive = FALSE;
    int size = sizeof exclusive;
    check(getsockopt(static_cast<SOCKET>(listener), SOL_SOCKET, SO_EXCLUSIVEADDRUSE,
                     reinterpret_cast<char *>(&exclusive), &size) == 0 &&
              exclusive,
          "the listener has SO_EXCLUSIVEADDRUSE");
    SOCKET other = socket(AF_INET, SOCK_STREAM, 0);
    BOOL on = TRUE;
    setsockopt(other, SOL_SOCKET, SO_REUSEADDR, reinterpret_cast<const char *>(&on), sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<u_short>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    check(bind(other, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0,
          "a socket with SO_REUSEADDR cannot bind the listener's port");
    closesocket(other);
}

// The three kinds of accept failure the serving loop tells apart: none
// pending (error 0), out of descriptors, and any other, which ends that one
// connection only. The listener and accepted sockets are not inheritable.
void accept_failures_and_inheritance(void)
{
    int port = 0;
    int error = 0;
    net_socket listener = net_listen_loopback(0, 8, &port, &error);
    check(listener != NET_INVALID_SOCKET && port > 0, "listen: error " + std::to_string(error));
    if (listener == NET_INVALID_SOCKET)
        return;
    check(!inheritable(listener), "the listening socket is not inheritable");
    exclusive_use(listener, port);

    error = -1;
    check(net_accept(listener, &error) == NET_INVALID_SOCKET && error == 0,
          "nothing pending: no socket and error 0 (got " + std::to_string(error) + ")");

    SOCKET client = connect_client(port);
    check(client != INVALID_SOCKET, "a client connects");
    net_socket accepted = NET_INVALID_SOCKET;
    for (int i = 0; i < 100 && accepted == NET_INVALID_SOCKET; i++) {
        accepted = net_accept(listener, &error);
        if (accepted == NET_INVALID_SOCKET)
            Sleep(20);
    }
    check(accepted != NET_INVALID_SOCKET, "the pending connection is accepted");
    if (accepted != NET_INVALID_SOCKET) {
        check(!inheritable(accepted), "an accepted socket is not inheritable");
        net_close(accepted);
    }
    if (client != INVALID_SOCKET)
        closesocket(client);

    net_close(listener);
    error = 0;
    check(net_accept(listener, &error) == NET_INVALID_SOCKET && error != 0 &&
              !net_is_out_of_descriptors(error),
          "a failed accept on a closed socket is another failure, with its reason (got " +
              std::to_string(error) + ")");

    // Winsock's accept documents these two for a lack of descriptors or
    // buffers; a reset or a bad socket is no such lack.
    check(net_is_out_of_descriptors(WSAEMFILE) && net_is_out_of_descriptors(WSAENOBUFS),
          "WSAEMFILE and WSAENOBUFS are out of descriptors");
    check(!net_is_out_of_descriptors(WSAECONNRESET) && !net_is_out_of_descriptors(WSAENOTSOCK) &&
              !net_is_out_of_descriptors(WSAEWOULDBLOCK),
          "a reset, a bad socket or an empty queue are not");
}

// Makes the folder at a long or short wide path; gives false on failure.
bool make_folder(const std::wstring &path)
{
    return CreateDirectoryW((L"\\\\?\\" + path).c_str(), nullptr) ||
           GetLastError() == ERROR_ALREADY_EXISTS;
}

bool write_wide_file(const std::wstring &path, const std::string &bytes)
{
    HANDLE file = CreateFileW((L"\\\\?\\" + path).c_str(), GENERIC_WRITE, 0, nullptr,
                              CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    DWORD written = 0;
    bool ok = WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
    CloseHandle(file);
    return ok && written == bytes.size();
}

// Reads path through the platform layer; gives its bytes, or "<error N>".
std::string read_through_layer(const std::string &path)
{
    file_descriptor file = FILE_NONE;
    file_stamp stamp;
    int status = file_open_regular(path.c_str(), 1024, &file, &stamp);
    if (status != 0)
        return "<error " + std::to_string(status) + ">";
    std::size_t length = static_cast<std::size_t>(stamp.length);
    std::string text(length, '\0');
    int error = 0;
    long got = file_read_at(file, 0, &text[0], length, &error);
    file_close(file);
    if (got != static_cast<long>(length))
        return "<read error " + std::to_string(error) + ">";
    return text;
}

// UTF-8 paths (with '/' between folders) reach the right file: a non-ASCII
// folder, and a folder past MAX_PATH, also when reached through "..".
void paths_in_utf8_short_and_long(void)
{
    wchar_t temp[MAX_PATH];
    DWORD temp_length = GetTempPathW(MAX_PATH, temp);
    check(temp_length > 0, "a temporary folder");
    std::wstring base = std::wstring(temp) + L"pellax-paths-" + std::to_wstring(GetCurrentProcessId());
    // "ü", "é", "日本", "ß" and a letter outside the first plane.
    const std::wstring accented = base + L"\\m\u00fcsic-\u00e9t\u00e9-\u65e5\u672c-\u00df-\U0001F3B5";
    std::wstring deep = base;
    while (deep.size() < 300)
        deep += L"\\a-folder-name-of-forty-characters-long-";
    struct place {
        const char *label;
        std::wstring folder;
    } places[] = {{"non-ASCII folder", accented}, {"folder past MAX_PATH", deep}};
    check(make_folder(base), "make the base folder");
    for (const place &p : places) {
        bool ok = true;
        for (std::size_t at = base.size(); ok && at != std::wstring::npos;) {
            at = p.folder.find(L'\\', at + 1);
            ok = make_folder(p.folder.substr(0, at));
        }
        ok = ok && write_wide_file(p.folder + L"\\photo.jpg", "photo bytes");
        check(ok, std::string(p.label) + ": made with the system's calls");
        std::string folder = utf8(p.folder);
        for (char &c : folder)
            if (c == '\\')
                c = '/';
        check(file_folder_exists(folder.c_str()), std::string(p.label) + ": file_folder_exists");
        check(read_through_layer(folder + "/photo.jpg") == "photo bytes",
              std::string(p.label) + ": file_open_regular gives " +
                  read_through_layer(folder + "/photo.jpg"));
        // The same file by way of a sibling and "..", as the installed
        // layout's "bin/../share" is reached.
        const std::string round_about = folder + "/../" +
                                        folder.substr(folder.rfind('/') + 1) + "/./photo.jpg";
        check(read_through_layer(round_about) == "photo bytes",
              std::string(p.label) + ": through \"..\" file_open_regular gives " +
                  read_through_layer(round_about));
        check(file_folder_exists((folder + "/../").c_str()),
              std::string(p.label) + ": its parent through \"..\"");
    }
    check(read_through_layer(utf8(base) + "/none.jpg") == "<error " + std::to_string(ENOENT) + ">",
          "a missing file is ENOENT");
    // The test leaves its folders to the prefix, which is removed after
    // the run.
}

// The path helper's forms, by the rules of "Naming Files, Paths, and
// Namespaces": a path in \\?\ form is taken literally by the system, so it
// is kept (a volume's GUID name, GLOBALROOT, a drive, UNC), with only "."
// and ".." dropped and never above its root; \\.\ becomes \\?\; other
// paths stay as they are while short, and when long are made full against
// the current folder and given the prefix.
void path_forms(void)
{
    wchar_t current[MAX_PATH];
    DWORD current_length = GetCurrentDirectoryW(MAX_PATH, current);
    check(current_length > 0 && current_length < MAX_PATH, "the current folder");
    std::wstring here(current, current_length);
    if (!here.empty() && here.back() == L'\\')
        here.pop_back();
    std::string long_tail;
    while (long_tail.size() < 300)
        long_tail += "a-folder-name-of-forty-characters-long-/";
    std::wstring long_tail_wide;
    for (char c : long_tail)
        long_tail_wide += c == '/' ? L'\\' : static_cast<wchar_t>(c);
    const std::string volume = "\\\\?\\Volume{0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0}";
    const std::string root = "\\\\?\\GLOBALROOT\\Device\\HarddiskVolume3";
    struct form {
        const char *label;
        std::string path;
        std::wstring expected;
    } forms[] = {
        {"a volume's GUID name", volume + "\\apps\\skins\\",
         wide_of(volume) + L"\\apps\\skins\\"},
        {"a volume's GUID name with . and ..", volume + "\\apps\\bin\\..\\.\\skins/",
         wide_of(volume) + L"\\apps\\skins\\"},
        {"a volume's GUID name, .. at its root", volume + "\\..\\apps",
         wide_of(volume) + L"\\apps"},
        {"GLOBALROOT", root + "\\apps\\skins\\", wide_of(root) + L"\\apps\\skins\\"},
        {"GLOBALROOT, .. at its root", root + "\\..\\..\\apps\\skins",
         wide_of(root) + L"\\apps\\skins"},
        {"a device path", "\\\\.\\C:\\apps\\skins\\", L"\\\\?\\C:\\apps\\skins\\"},
        {"a device path with ..", "//./C:/apps/bin/../skins/", L"\\\\?\\C:\\apps\\skins\\"},
        {"a drive in \\\\?\\ form with ..", "\\\\?\\C:\\apps\\bin\\..\\skins\\",
         L"\\\\?\\C:\\apps\\skins\\"},
        {"UNC in \\\\?\\ form, .. at its root", "\\\\?\\UNC\\server\\share\\..\\skins\\",
         L"\\\\?\\UNC\\server\\share\\skins\\"},
        {"a short UNC path", "//server/share/apps/skins/", L"\\\\server\\share\\apps\\skins\\"},
        {"a short drive path", "C:/apps/skins/", L"C:\\apps\\skins\\"},
        {"a short relative path", "apps/skins/", L"apps\\skins\\"},
        {"a long UNC path", "//server/share/" + long_tail,
         L"\\\\?\\UNC\\server\\share\\" + long_tail_wide},
        {"a long drive path with ..", "C:/apps/../" + long_tail, L"\\\\?\\C:\\" + long_tail_wide},
        {"a long relative path", long_tail, L"\\\\?\\" + here + L"\\" + long_tail_wide},
    };
    for (const form &f : forms) {
        static wchar_t wide[32768];
        static wchar_t scratch[32768];
        int status = file_wide_path(f.path.c_str(), wide, scratch, 32768);
        check(status == 0 && f.expected == wide,
              std::string(f.label) + ": " + f.path.substr(0, 60) + " gives \"" +
                  utf8(wide).substr(0, 80) + "\" (status " + std::to_string(status) + ")");
    }
}

// The connection a listener takes in within two seconds, or NET_INVALID_SOCKET.
net_socket accept_within_two_seconds(net_socket listener)
{
    int error = 0;
    net_socket server = NET_INVALID_SOCKET;
    for (int i = 0; i < 100 && server == NET_INVALID_SOCKET; i++) {
        server = net_accept(listener, &error);
        if (server == NET_INVALID_SOCKET)
            Sleep(20);
    }
    return server;
}

// Sends bytes until the socket takes no more (a client that does not read);
// gives how many it took.
unsigned long long send_until_refused(net_socket server, const char *bytes, size_t size)
{
    int error = 0;
    unsigned long long sent_total = 0;
    for (int i = 0; i < 4096; i++) {
        long sent = net_send_parts(server, "", 0, bytes, size, 0, &error);
        if (sent <= 0)
            break;
        sent_total += static_cast<unsigned long long>(sent);
    }
    return sent_total;
}

// Where the system counts what the peer has not acknowledged (SIO_TCP_INFO,
// Windows 10 1703 and later), the count is above 0 while a client that does
// not read has its window shut, and 0 once it has read everything; where it
// cannot tell, the call fails with a reason, and the serving loop falls back
// on its grace. Gives whether the count is known here.
bool unsent_bytes_where_known(void)
{
    int port = 0;
    int error = 0;
    net_socket listener = net_listen_loopback(0, 8, &port, &error);
    SOCKET client = connect_client(port);
    net_socket server = accept_within_two_seconds(listener);
    check(server != NET_INVALID_SOCKET && client != INVALID_SOCKET, "a connection for the count");
    if (server == NET_INVALID_SOCKET || client == INVALID_SOCKET)
        return false;
    static char bytes[1 << 16];
    long sent_total = static_cast<long>(send_until_refused(server, bytes, sizeof bytes));
    Sleep(100);
    long unsent = -1;
    int status = net_unsent_bytes(server, &unsent);
    bool known = status == 0;
    if (known) {
        check(unsent > 0, "unread bytes are counted (" + std::to_string(unsent) + ")");
        u_long on = 1;
        ioctlsocket(client, FIONBIO, &on);
        for (long got_total = 0; got_total < sent_total;) {
            int got = recv(client, bytes, sizeof bytes, 0);
            if (got > 0)
                got_total += got;
            else
                Sleep(10);
        }
        Sleep(200);
        check(net_unsent_bytes(server, &unsent) == 0 && unsent == 0,
              "nothing is left once the client has read all (" + std::to_string(unsent) + ")");
    } else {
        check(status != 0 && unsent == -1, "an unknown count fails and stores nothing");
    }
    closesocket(client);
    net_close(server);
    net_close(listener);
    return known;
}

// Where the system tells how far a peer has taken what was sent
// (SIO_TCP_INFO, Windows 10 1703 and later): while a client reads nothing,
// less than was handed over counts as taken and the shut side's end is not
// acknowledged; once it has read everything, all of it and the end are.
// Where it cannot tell, the call fails with a reason and stores nothing.
// Gives whether the count is known here.
bool delivery_where_known(void)
{
    int port = 0;
    int error = 0;
    net_socket listener = net_listen_loopback(0, 8, &port, &error);
    SOCKET client = connect_client(port);
    net_socket server = accept_within_two_seconds(listener);
    check(server != NET_INVALID_SOCKET && client != INVALID_SOCKET,
          "a connection for the delivery count");
    if (server == NET_INVALID_SOCKET || client == INVALID_SOCKET)
        return false;
    static char bytes[1 << 16];
    unsigned long long sent_total = send_until_refused(server, bytes, sizeof bytes);
    check(net_shutdown_send(server) == 0, "the sending side shuts");
    Sleep(100);
    net_delivery delivery{12345, true};
    int status = net_read_delivery(server, &delivery);
    bool known = status == 0;
    if (known) {
        check(delivery.taken < sent_total && !delivery.all_acknowledged,
              "bytes still buffered are not taken (" + std::to_string(delivery.taken) + " of " +
                  std::to_string(sent_total) + ")");
        u_long on = 1;
        ioctlsocket(client, FIONBIO, &on);
        for (ULONGLONG until = GetTickCount64() + 10000; GetTickCount64() < until;) {
            int got = recv(client, bytes, sizeof bytes, 0);
            if (got == 0)
                break;
            if (got < 0)
                Sleep(10);
        }
        for (int i = 0; i < 100 && net_read_delivery(server, &delivery) == 0 &&
                        !delivery.all_acknowledged;
             i++)
            Sleep(50);
        check(delivery.all_acknowledged && delivery.taken >= sent_total,
              "everything taken and the end acknowledged once the client read all (" +
                  std::to_string(delivery.taken) + " of " + std::to_string(sent_total) + ")");
    } else {
        check(status != 0 && delivery.taken == 12345 && delivery.all_acknowledged,
              "an unknown delivery fails and stores nothing");
    }
    closesocket(client);
    net_close(server);
    net_close(listener);
    return known;
}

// A photo whose data is not on this machine's disk is refused with EINVAL
// ("not suitable": it gets the texture) before a byte is read, while the
// same bytes on the local disk open: one on a share, and one marked
// offline where the system keeps the mark (Windows does; Wine drops it, and
// the README's Windows table lists the case). Gives whether the offline
// case could be shown.
bool not_local_files_are_refused(void)
{
    wchar_t temp[MAX_PATH];
    GetTempPathW(MAX_PATH, temp);
    const std::wstring folder =
        std::wstring(temp) + L"pellax-remote-" + std::to_wstring(GetCurrentProcessId());
    check(make_folder(folder) && write_wide_file(folder + L"\\local.jpg", "photo bytes") &&
              write_wide_file(folder + L"\\offline.jpg", "photo bytes"),
          "files for the not-local cases");
    check(read_through_layer(utf8(folder) + "/local.jpg") == "photo bytes",
          "a local file opens");
    // A UNC path is a network share whatever answers there: refused before
    // any open is tried, in both its forms.
    for (const char *share : {"//server/share/photo.jpg", "\\\\?\\UNC\\server\\share\\photo.jpg"})
        check(read_through_layer(share) == "<error " + std::to_string(EINVAL) + ">",
              std::string("a photo on a share is refused: ") + share + " gives " +
                  read_through_layer(share));
    bool shown = false;
    const std::wstring offline = folder + L"\\offline.jpg";
    SetFileAttributesW(offline.c_str(), FILE_ATTRIBUTE_OFFLINE);
    if (GetFileAttributesW(offline.c_str()) & FILE_ATTRIBUTE_OFFLINE) {
        shown = true;
        check(read_through_layer(utf8(offline)) == "<error " + std::to_string(EINVAL) + ">",
              "an offline file is refused: " + read_through_layer(utf8(offline)));
    }
    return shown;
}


// --- Paths in \\?\ form after longer ones, device paths, UNC current folders --

// The path helper's result for path, in a buffer that holds an earlier
// call's longer result (the helper must not read what is left there).
std::wstring wide_path_after(const std::string &earlier, const std::string &path, int *status)
{
    static wchar_t wide[32768];
    static wchar_t scratch[32768];
    if (!earlier.empty())
        file_wide_path(earlier.c_str(), wide, scratch, 32768);
    *status = file_wide_path(path.c_str(), wide, scratch, 32768);
    return wide;
}

// A path without a final separator from which nothing is removed ends at
// its own end, whatever longer path went before; \\.\ becomes \\?\ and
// nothing is added (by "Naming Files, Paths, and Namespaces").
void extended_paths_end_at_their_end(void)
{
    const std::string longer = "\\\\?\\C:\\photos\\a-much-longer-name-of-a-photo.jpg";
    struct row {
        const char *label;
        std::string earlier;
        std::string path;
        std::wstring expected;
    } rows[] = {
        {"a file after a longer one", longer, "\\\\?\\C:\\photos\\b.jpg",
         L"\\\\?\\C:\\photos\\b.jpg"},
        {"a folder after a longer one", longer, "\\\\?\\C:\\photos", L"\\\\?\\C:\\photos"},
        {"one segment after a longer one", longer, "\\\\?\\C:", L"\\\\?\\C:"},
        {"a UNC file after a longer one", longer, "\\\\?\\UNC\\server\\share\\b.jpg",
         L"\\\\?\\UNC\\server\\share\\b.jpg"},
        {"a pipe", longer, "\\\\.\\pipe\\name", L"\\\\?\\pipe\\name"},
        {"a pipe, alone", "", "//./pipe/name", L"\\\\?\\pipe\\name"},
        {"a final \".\" after a longer one", longer, "\\\\?\\C:\\photos\\.",
         L"\\\\?\\C:\\photos"},
        {"a final \"..\" after a longer one", longer, "\\\\?\\C:\\photos\\b\\..",
         L"\\\\?\\C:\\photos"},
        {"a final separator after a longer one", longer, "\\\\?\\C:\\photos\\",
         L"\\\\?\\C:\\photos\\"},
    };
    for (const row &r : rows) {
        int status = -1;
        const std::wstring got = wide_path_after(r.earlier, r.path, &status);
        check(status == 0 && got == r.expected,
              std::string(r.label) + ": " + r.path + " gives \"" + utf8(got) + "\" (status " +
                  std::to_string(status) + ")");
    }
}

// Two photos in a folder named in \\?\ form, the longer name asked first:
// the second is still served.
void photos_in_an_extended_folder(void)
{
    wchar_t temp[MAX_PATH];
    GetTempPathW(MAX_PATH, temp);
    const std::wstring folder =
        std::wstring(temp) + L"pellax-extended-" + std::to_wstring(GetCurrentProcessId());
    check(make_folder(folder) &&
              write_wide_file(folder + L"\\a-much-longer-name-of-a-photo.jpg", "longer") &&
              write_wide_file(folder + L"\\b.jpg", "short"),
          "the photos in the \\\\?\\ folder");
    const std::string base = "\\\\?\\" + utf8(folder) + "\\";
    check(read_through_layer(base + "a-much-longer-name-of-a-photo.jpg") == "longer",
          "the longer photo in the \\\\?\\ folder");
    const std::string second = read_through_layer(base + "b.jpg");
    check(second == "short", "the second photo in the \\\\?\\ folder gives " + second);
}

// A device other than a drive or a share (a pipe) is no skin folder and no
// photo: refused before it is opened, so a pipe's server sees no client.
void device_paths_are_refused(void)
{
    const std::wstring name =
        L"\\\\.\\pipe\\pellax-photo-" + std::to_wstring(GetCurrentProcessId());
    HANDLE pipe = CreateNamedPipeW(name.c_str(), PIPE_ACCESS_DUPLEX,
                                   PIPE_TYPE_BYTE | PIPE_NOWAIT, 1, 4096, 4096, 0, nullptr);
    check(pipe != INVALID_HANDLE_VALUE, "a pipe for the device cases");
    const std::string path = utf8(name);
    const std::string as_photo = read_through_layer(path);
    check(as_photo == "<error " + std::to_string(EINVAL) + ">",
          "a pipe as a photo gives " + as_photo);
    check(!file_folder_exists((path + "/").c_str()), "a pipe is no folder");
    check(!file_folder_exists("//./pipe/"), "the pipes' own folder is no skin folder");
    // With PIPE_NOWAIT, ConnectNamedPipe tells at once whether a client came
    // (ERROR_PIPE_CONNECTED, or ERROR_NO_DATA once it has gone).
    const bool connected = ConnectNamedPipe(pipe, nullptr) != 0;
    const DWORD error = GetLastError();
    check(!connected && error == ERROR_PIPE_LISTENING,
          "no client opened the pipe (error " + std::to_string(error) + ")");
    CloseHandle(pipe);
    const std::string by_device =
        read_through_layer("//?/GLOBALROOT/Device/Mup/server/share/photo.jpg");
    check(by_device == "<error " + std::to_string(EINVAL) + ">",
          "a photo by the network's device name gives " + by_device);
}

// A link's target from its substitute name, by "REPARSE_DATA_BUFFER
// structure": absolute names in the object manager's \??\ form, NT device
// paths, and names relative to the link's folder. (Wine makes no links, so
// the names are the ones Windows writes, given here.)
void link_targets_from_their_names(void)
{
    struct row {
        const char *label;
        std::wstring link;
        std::wstring name;
        bool relative;
        std::wstring expected;
    } rows[] = {
        {"a drive", L"C:\\skins\\a.jpg", L"\\??\\D:\\photos\\a.jpg", false,
         L"\\\\?\\D:\\photos\\a.jpg"},
        {"a share", L"C:\\skins\\a.jpg", L"\\??\\UNC\\server\\share\\a.jpg", false,
         L"\\\\?\\UNC\\server\\share\\a.jpg"},
        {"the network's device", L"C:\\skins\\a.jpg", L"\\Device\\Mup\\server\\share\\a.jpg",
         false, L"\\\\?\\GLOBALROOT\\Device\\Mup\\server\\share\\a.jpg"},
        {"a volume", L"C:\\skins\\a.jpg",
         L"\\??\\Volume{0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0}\\a.jpg", false,
         L"\\\\?\\Volume{0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0}\\a.jpg"},
        {"relative, beside", L"C:\\skins\\a.jpg", L"b.jpg", true, L"C:\\skins\\b.jpg"},
        {"relative, up from a \\\\?\\ link", L"\\\\?\\C:\\app\\skins\\a.jpg",
         L"..\\photos\\.\\b.jpg", true, L"\\\\?\\C:\\app\\photos\\b.jpg"},
        {"relative, up to a share's root only", L"\\\\?\\UNC\\server\\share\\a.jpg",
         L"..\\..\\b.jpg", true, L"\\\\?\\UNC\\server\\share\\b.jpg"},
    };
    for (const row &r : rows) {
        wchar_t target[MAX_PATH];
        // What a longer earlier target left behind must not show.
        std::fill(target, target + MAX_PATH, L'x');
        int status = file_link_target(r.link.c_str(), r.name.data(), r.name.size(), r.relative,
                                      target, MAX_PATH);
        check(status == 0 && r.expected == target,
              std::string("link target, ") + r.label + ": \"" + utf8(target) + "\" (status " +
                  std::to_string(status) + ")");
    }
    wchar_t small[8];
    check(file_link_target(L"C:\\a.jpg", L"\\??\\C:\\photos\\a.jpg", 19, false, small, 8) ==
              ENAMETOOLONG,
          "a link target longer than its room is ENAMETOOLONG");
}

// A long relative path under a UNC current folder gets the \\?\UNC\ form.
// Wine maps \\server\share to its prefix's dosdevices/unc/server/share, so
// the current folder can be a share there; elsewhere the case is skipped.
void relative_paths_under_a_share(void)
{
    wchar_t prefix[1024];
    DWORD length = GetEnvironmentVariableW(L"WINEPREFIX", prefix, 1024);
    if (length == 0 || length >= 1024)
        return;
    std::wstring unix_folder = std::wstring(L"Z:") + prefix + L"\\dosdevices\\unc";
    for (wchar_t &c : unix_folder)
        if (c == L'/')
            c = L'\\';
    const std::wstring server = L"pellax-server-" + std::to_wstring(GetCurrentProcessId());
    check(make_folder(unix_folder) && make_folder(unix_folder + L"\\" + server) &&
              make_folder(unix_folder + L"\\" + server + L"\\share"),
          "a share in the prefix");
    wchar_t before[MAX_PATH];
    GetCurrentDirectoryW(MAX_PATH, before);
    const std::wstring share = L"\\\\" + server + L"\\share";
    check(SetCurrentDirectoryW((share + L"\\").c_str()) != 0, "the share as the current folder");
    std::string tail;
    while (tail.size() < 300)
        tail += "a-folder-name-of-forty-characters-long-/";
    tail += "export.png";
    std::wstring tail_wide;
    for (char c : tail)
        tail_wide += c == '/' ? L'\\' : static_cast<wchar_t>(c);
    int status = -1;
    const std::wstring got = wide_path_after("", tail, &status);
    check(status == 0 && got == L"\\\\?\\UNC\\" + server + L"\\share\\" + tail_wide,
          "a long relative path under a share gives \"" + utf8(got).substr(0, 60) + "\"");
    SetCurrentDirectoryW(before);
}

} // namespace

int main(void)
{
    const char *failed_call = "";
    check(net_startup(&failed_call) == 0, std::string("net_startup: ") + failed_call);
    error_texts_end_without_the_line_break();
    startup_failures_have_words();
    accept_failures_and_inheritance();
    paths_in_utf8_short_and_long();
    path_forms();
    extended_paths_end_at_their_end();
    photos_in_an_extended_folder();
    device_paths_are_refused();
    relative_paths_under_a_share();
    link_targets_from_their_names();
    std::printf("an offline file is %s here\n",
                not_local_files_are_refused() ? "shown" : "not shown");
    std::printf("the unsent count is %s here\n",
                unsent_bytes_where_known() ? "known" : "not known");
    std::printf("the delivery count is %s here\n",
                delivery_where_known() ? "known" : "not known");
    std::printf("%s: %d failed check(s)\n", failures == 0 ? "passed" : "FAILED", failures);
    return failures;
}
