// What only the Windows build has to get right, run against the .exe (and,
// where the send buffer matters, against the small-send-buffer build too).
#include "clients.h"
#include "loopback.h"
#include "process.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <netinet/in.h>
#include <poll.h>
#include <pty.h>
#include <regex>
#include <sstream>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

// One .exe build under test.
struct exe_build {
    std::string label;
    std::string path;
};

// The normal .exe and, when the build provides it, the one whose accepted
// sockets have a 4 KB send buffer.
std::vector<exe_build> exe_builds(void)
{
    std::vector<exe_build> builds = {{"the .exe", launcher_path()}};
    if (const char *small = std::getenv("PELLAX_SMALL_SNDBUF_EXE"))
        builds.push_back({"the small-send-buffer .exe", small});
    return builds;
}

// Makes the launcher under test another executable while it lives.
struct exe_override {
    std::string saved;
    bool had;
    explicit exe_override(const std::string &path)
    {
        const char *previous = std::getenv("PELLAX_EXE");
        had = previous != nullptr;
        saved = had ? previous : "";
        setenv("PELLAX_EXE", path.c_str(), 1);
    }
    ~exe_override()
    {
        if (had)
            setenv("PELLAX_EXE", saved.c_str(), 1);
        else
            unsetenv("PELLAX_EXE");
    }
};

// The Windows form of a host path, through the drive Wine maps to "/".
std::string windows_path(const std::string &host_path)
{
    return "Z:" + host_path;
}

std::string lower(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// A reason for "address in use" in the system's words or the launcher's own.
// None of the C runtime's errno texts reads like this, so a reason taken
// from errno (which Winsock does not set) fails here.
bool names_address_in_use(const std::string &reason)
{
    const std::string text = lower(reason);
    return text.find("address") != std::string::npos &&
           (text.find("in use") != std::string::npos || text.find("usage") != std::string::npos);
}

// A port already taken by another program: the start fails with status 1
// and the Winsock reason after "bind/listen: ". (A port taken by another
// launcher is joined instead: tests/server/second_start_test.cpp.)
TEST(WindowsBuild, PortInUseIsReportedWithTheWinsockReason)
{
    ASSERT_TRUE(launcher_writes_crlf()) << "this suite is for the Windows build";
    int port = 0;
    int blocker = listen_on_free_port(&port);
    ASSERT_GE(blocker, 0);

    process_result result =
        run_launcher({"--no-open", "--port", std::to_string(port)}, LAUNCHER_START_TIMEOUT_MS);
    close(blocker);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, "");
    const std::string err = console_text(result.err);
    const std::string prefix = "bind/listen: ";
    ASSERT_EQ(err.rfind(prefix, 0), 0u) << err;
    const std::string reason = err.substr(prefix.size(), err.size() - prefix.size() - 1);
    EXPECT_EQ(err.back(), '\n');
    EXPECT_EQ(reason.find('\n'), std::string::npos) << "one line: " << err;
    EXPECT_TRUE(names_address_in_use(reason)) << err;
}

// The browser is opened with start "" "URL" through the command
// interpreter, where an unquoted "&" would end the command. Wine's start
// hands the URL to xdg-open on the host, so a stand-in opener first on PATH
// sees exactly what the default browser would be given.
class BrowserLaunch : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(launcher_writes_crlf()) << "this suite is for the Windows build";
        dir = scratch.path;
        ASSERT_FALSE(dir.empty());
        // Records its arguments and its pid, then hangs (as sleep, same pid).
        std::ofstream opener(dir + "/xdg-open");
        opener << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\" >> '" << calls()
               << "'; done\necho $$ > '" << opener_pid() << ".new'\nmv '" << opener_pid()
               << ".new' '" << opener_pid() << "'\nexec sleep 60\n";
        opener.close();
        ASSERT_EQ(chmod((dir + "/xdg-open").c_str(), 0755), 0);
    }
    void TearDown() override
    {
        stop_process(&server);
        // The opener runs outside the launcher's process group.
        const int pid = std::atoi(read_file(opener_pid()).c_str());
        if (pid > 0)
            kill(pid, SIGKILL);
    }
    std::string calls() const { return dir + "/calls"; }
    std::string opener_pid() const { return dir + "/pid"; }

    temp_dir scratch;
    std::string dir;
    background_process server;
};

TEST_F(BrowserLaunch, StartHandsTheWholeUrlToTheBrowserWithoutHoldingUpServing)
{
    const char *path = std::getenv("PATH");
    int port = 0;
    ASSERT_TRUE(start_serving({"--quiet", "--theme", "dracula", "--skin=asphalt_01", "--fullscreen"},
                              &server, &port,
                              {"PATH=" + dir + ":" + (path != nullptr ? path : "/usr/bin:/bin")}));

    // The interpreter and start take a while under Wine.
    wait_until(LAUNCHER_START_TIMEOUT_MS, [this]() { return !read_file(opener_pid()).empty(); }, 50);
    usleep(300000); // a second call, if any, would come by now
    const std::string url = "http://127.0.0.1:" + std::to_string(port) +
                            "/?theme=dracula&skin=asphalt_01&fullscreen";
    EXPECT_EQ(read_file(calls()), url + "\n") << "called once, with the URL as one argument";

    // The opener still hangs, and the page is served all the same.
    const std::string page = read_file(source_path("assets/index.html"));
    long long started_at = now_ms();
    EXPECT_TRUE(split_reply(fetch(port, "GET / HTTP/1.1\r\n\r\n")).body == page);
    EXPECT_LT(now_ms() - started_at, 2000);
}

// True when a socket of this process can bind 127.0.0.1:port, which a
// listener on it prevents (a connection left over from it does not: the
// socket may reuse the address).
bool port_bindable(int port)
{
    const int sock = socket(AF_INET, SOCK_STREAM, 0);
    const int on = 1;
    setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    struct sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool bound = bind(sock, reinterpret_cast<struct sockaddr *>(&address), sizeof address) == 0;
    close(sock);
    return bound;
}

// --- The command interpreter replaced by a stand-in ---------------------------
// The prefix's cmd.exe file is the stand-in (tests/windows/native), which
// Wine runs in place of its own interpreter when told so. It records its
// command line, writes to both its streams and hangs on request, so these
// cases see what the launcher hands the interpreter and that serving never
// waits for it.
pid_t start_with_piped_output(const std::vector<std::string> &args,
                              const std::vector<std::string> &env, int *out);

class StandInInterpreter : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(launcher_writes_crlf()) << "this suite is for the Windows build";
        ASSERT_FALSE(scratch.path.empty());
    }
    void TearDown() override
    {
        stop_process(&server);
        release();
    }
    std::vector<std::string> environment() const
    {
        return {"WINEDLLOVERRIDES=mscoree,mshtml=;cmd.exe=n",
                "PELLAX_STAND_IN_DIR=" + windows_path(scratch.path)};
    }
    std::string record(const std::string &name) const
    {
        return read_file(scratch.path + "/" + name);
    }
    void touch(const std::string &name) const { std::ofstream(scratch.path + "/" + name); }
    bool started() const { return fs::exists(scratch.path + "/started.txt"); }
    // Starts the launcher with its output to a pipe (*out) and waits until
    // it has started a stand-in interpreter that hangs; gives its pid.
    pid_t start_with_hanging_interpreter(int *out)
    {
        touch("hang.txt");
        const pid_t pid = start_with_piped_output({"--port", "0"}, environment(), out);
        if (pid > 0) {
            EXPECT_TRUE(wait_until(LAUNCHER_START_TIMEOUT_MS, [this]() { return started(); }))
                << "the stand-in interpreter was not started";
        }
        return pid;
    }
    // Stops the launcher by Ctrl-C's signal and waits for its end.
    static void interrupt_and_reap(pid_t pid)
    {
        kill(pid, SIGINT);
        while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
        }
    }
    // Lets a hanging stand-in end, and clears its records for the next run.
    void release()
    {
        touch("release.txt");
        usleep(300000); // the stand-in looks every 50 ms
        for (const char *name :
             {"command.txt", "job.txt", "handles.txt", "console.txt", "started.txt", "hang.txt",
              "release.txt"})
            std::remove((scratch.path + "/" + name).c_str());
    }

    temp_dir scratch;
    background_process server;
};

// The interpreter is the system's cmd.exe, with AutoRun off (/d) and the
// URL quoted after an empty title; while it hangs the page is served, and
// once the launcher is gone the port is free: the interpreter holds no
// handle of the listener. (Wine gives an inherited socket handle to the
// child, but no socket calls on it, so the port is what tells.)
TEST_F(StandInInterpreter, ServingGoesOnWhileTheInterpreterHangsAndItHoldsNoSocket)
{
    for (const exe_build &build : exe_builds()) {
        exe_override use(build.path);
        touch("hang.txt");
        int port = 0;
        ASSERT_TRUE(start_serving({"--theme", "dracula", "--skin=asphalt_01", "--fullscreen"},
                                  &server, &port, environment()))
            << build.label;
        ASSERT_TRUE(wait_until(LAUNCHER_START_TIMEOUT_MS, [this]() { return started(); }))
            << build.label << ": the stand-in interpreter was not started";
        const std::string url = "http://127.0.0.1:" + std::to_string(port) +
                                "/?theme=dracula&skin=asphalt_01&fullscreen";
        EXPECT_EQ(record("command.txt"),
                  "\"C:\\windows\\system32\\cmd.exe\" /d /c start \"\" \"" + url + "\"")
            << build.label;

        const std::string page = read_file(source_path("assets/index.html"));
        long long begun_at = now_ms();
        EXPECT_TRUE(split_reply(fetch(port, "GET / HTTP/1.1\r\n\r\n")).body == page)
            << build.label << ": the page while the interpreter hangs";
        EXPECT_LT(now_ms() - begun_at, 5000) << build.label;

        // Wine's server closes a killed process's handles soon after, but
        // not at once; a handle the interpreter inherited would keep the
        // port listening as long as the interpreter hangs.
        stop_process(&server);
        EXPECT_TRUE(wait_until(10000, [port]() { return port_bindable(port); }, 100))
            << build.label << ": the port still listens with the launcher gone";
        release();
    }
}

// Starts the launcher in the background with its standard output a pipe
// and the given environment added; gives its pid and the pipe's read end
// in *out, or -1.
pid_t start_with_piped_output(const std::vector<std::string> &args,
                              const std::vector<std::string> &environment, int *out)
{
    int ends[2];
    if (pipe(ends) != 0)
        return -1;
    std::vector<std::string> command = launcher_command(args);
    std::vector<char *> argv;
    for (std::string &word : command)
        argv.push_back(&word[0]);
    argv.push_back(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        setpgid(0, 0);
        const int null_fd = open("/dev/null", O_RDWR);
        dup2(null_fd, 0);
        dup2(ends[1], 1);
        dup2(null_fd, 2);
        close(ends[0]);
        close(ends[1]);
        for (const std::string &entry : environment)
            putenv(const_cast<char *>(entry.c_str()));
        execvp(argv[0], argv.data());
        _exit(127);
    }
    close(ends[1]);
    *out = ends[0];
    return pid;
}

// Reads fd until its end or until timeout_ms pass; gives what came and sets
// *ended when the end came.
std::string read_until_end(int fd, int timeout_ms, bool *ended)
{
    std::string text;
    *ended = false;
    const long long deadline_at = now_ms() + timeout_ms;
    while (now_ms() < deadline_at) {
        struct pollfd entry = {fd, POLLIN, 0};
        if (poll(&entry, 1, 100) <= 0)
            continue;
        char buffer[4096];
        const ssize_t got = read(fd, buffer, sizeof buffer);
        if (got <= 0) {
            *ended = got == 0;
            break;
        }
        text.append(buffer, static_cast<std::size_t>(got));
    }
    return text;
}

// The interpreter inherits none of the launcher's handles (only its own
// null-device handle, by a handle list): once the launcher has stopped, its standard output ends though
// the interpreter it started still runs. A child holding a copy of it would
// keep whatever reads the launcher's output (a script, an IDE's console)
// waiting for as long as the browser runs.
TEST_F(StandInInterpreter, TheLaunchersOutputEndsWithItWhileTheInterpreterRuns)
{
    int out = -1;
    const pid_t pid = start_with_hanging_interpreter(&out);
    ASSERT_GT(pid, 0);
    interrupt_and_reap(pid);
    bool ended = false;
    const std::string text = read_until_end(out, 10000, &ended);
    close(out);
    EXPECT_NE(text.find("(Ctrl-C to stop)"), std::string::npos) << "the banner: " << text;
    EXPECT_TRUE(ended) << "the launcher's output stayed open while its interpreter ran";
    EXPECT_FALSE(fs::exists(scratch.path + "/release.txt")) << "the interpreter was still waiting";
}

// A quiet launcher prints nothing, whatever the interpreter writes to the
// streams it was started with (as AutoRun commands would).
TEST_F(StandInInterpreter, QuietStaysSilentWhateverTheInterpreterWrites)
{
    int port = 0;
    ASSERT_TRUE(start_serving({"--quiet"}, &server, &port, environment()));
    ASSERT_TRUE(wait_until(LAUNCHER_START_TIMEOUT_MS, [this]() { return started(); }))
        << "the stand-in interpreter was not started";
    usleep(500000); // what it wrote has reached any stream by now
    EXPECT_EQ(read_file(server.out_path), "");
    EXPECT_EQ(read_file(server.err_path), "");
    stop_running_server(&server);
}

// --- Console and pipe ---------------------------------------------------------

// What a run in a console showed, as plain text: the terminal's control
// sequences dropped (a cursor step right is a space), line ends as LF.
std::string screen_text(const std::string &raw)
{
    std::string text = std::regex_replace(raw, std::regex("\x1b\\](.*?)(\x07|\x1b\\\\)"), "");
    std::string out;
    for (std::size_t i = 0; i < text.size(); i++) {
        if (text[i] == '\x1b' && i + 1 < text.size() && text[i + 1] == '[') {
            std::size_t end = i + 2;
            while (end < text.size() && !std::isalpha(static_cast<unsigned char>(text[end])))
                end++;
            if (end < text.size() && text[end] == 'C')
                out.append(std::max(1, std::atoi(text.substr(i + 2, end - i - 2).c_str())), ' ');
            i = end;
        } else if (text[i] != '\r') {
            out += text[i];
        }
    }
    return out;
}

std::string without_line_ends(std::string text)
{
    text.erase(std::remove(text.begin(), text.end(), '\n'), text.end());
    return text;
}

// Runs the launcher with a terminal as its console (Wine gives a program
// started on a terminal a console drawn on it), in the host's UTF-8 locale,
// until it ends or its output holds until_text; gives what the terminal
// showed, as screen_text.
std::string run_in_console_until(const std::vector<std::string> &args,
                                 const std::vector<std::string> &environment,
                                 const std::function<bool(const std::string &)> &done);

std::string run_in_console(const std::vector<std::string> &args, const std::string &until_text = "")
{
    return run_in_console_until(args, {}, [&until_text](const std::string &shown) {
        return !until_text.empty() && shown.find(until_text) != std::string::npos;
    });
}

// As run_in_console, with environment added, until done(what it showed).
std::string run_in_console_until(const std::vector<std::string> &args,
                                 const std::vector<std::string> &environment,
                                 const std::function<bool(const std::string &)> &done)
{
    std::vector<std::string> command = launcher_command(args);
    std::vector<char *> argv;
    for (std::string &word : command)
        argv.push_back(&word[0]);
    argv.push_back(nullptr);
    struct winsize size = {};
    size.ws_row = 50;
    size.ws_col = 250; // no line of the launcher's wraps
    int terminal = -1;
    pid_t pid = forkpty(&terminal, nullptr, nullptr, &size);
    if (pid == 0) {
        setenv("LANG", "C.UTF-8", 1);
        setenv("LC_ALL", "C.UTF-8", 1);
        for (const std::string &entry : environment)
            putenv(const_cast<char *>(entry.c_str()));
        execvp(argv[0], argv.data());
        _exit(127);
    }
    std::string raw;
    const long long deadline_at = now_ms() + LAUNCHER_START_TIMEOUT_MS;
    while (pid > 0 && now_ms() < deadline_at) {
        if (done(screen_text(raw)))
            break;
        struct pollfd entry = {terminal, POLLIN, 0};
        if (poll(&entry, 1, 100) <= 0)
            continue;
        char buffer[4096];
        ssize_t got = read(terminal, buffer, sizeof buffer);
        if (got <= 0)
            break; // the terminal closed: the launcher ended
        raw.append(buffer, static_cast<std::size_t>(got));
    }
    if (pid > 0) {
        kill(-pid, SIGKILL);
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
    if (terminal >= 0)
        close(terminal);
    return screen_text(raw);
}

// Text with the user's non-ASCII words shows as itself in a console, whose
// code page is not UTF-8 (Wine's is 437, as a Western Windows system's),
// and reaches a pipe as the very same UTF-8 bytes.
TEST(ConsoleText, ShowsTheUsersTextInAConsoleAndKeepsTheBytesInAPipe)
{
    ASSERT_TRUE(launcher_writes_crlf()) << "this suite is for the Windows build";
    temp_dir scratch;
    ASSERT_FALSE(scratch.path.empty());
    const std::string picture = windows_path(scratch.path) + "/caf\u00e9-\u65e5\u672c.png";
    std::string euros;
    for (int i = 0; i < 1400; i++)
        euros += "\u20ac";
    struct row {
        std::vector<std::string> args;
        bool on_error_stream;
        std::string line;
    } rows[] = {
        {{"--skin", "m\u00fcsic"}, true, "invalid skin m\u00fcsic\n"},
        // Longer than the console is written in one piece, of three-byte
        // characters, so that the pieces' ends fall inside characters.
        {{"--skin", euros}, true, "invalid skin " + euros + "\n"},
        {{"--theme=\u00e9t\u00e9"}, true, "invalid theme \u00e9t\u00e9\n"},
        {{"--\u00fcber-\u00df"}, true, "unknown option --\u00fcber-\u00df\n"},
        {{"--screenshot", picture}, false,
         "screenshot: " + picture + " (embedded demo-playing capture, theme=github-dark)\n"},
    };
    for (const row &r : rows) {
        const std::string label = r.args.back().substr(0, 40);
        // A line longer than the console is wide wraps there.
        const std::string shown = without_line_ends(run_in_console(r.args));
        EXPECT_NE(shown.find(without_line_ends(r.line)), std::string::npos)
            << label << ": the console showed\n" << shown;
        const process_result piped = run_launcher(r.args, LAUNCHER_START_TIMEOUT_MS);
        EXPECT_EQ(console_text(r.on_error_stream ? piped.err : piped.out).substr(0, r.line.size()),
                  r.line)
            << label << ": through a pipe";
    }

    // The banner carries the geometry text as it was given.
    const std::string geometry = "\u00fcber\u00d7gro\u00df";
    const std::string banner_start = "Marrowvale Player theme=github-dark geometry=" + geometry +
                                     " fullscreen=0 http://127.0.0.1:";
    const std::string shown =
        run_in_console({"--no-open", "--port", "0", "--geometry", geometry}, "(Ctrl-C to stop)");
    EXPECT_NE(shown.find(banner_start), std::string::npos) << "the console showed\n" << shown;
    background_process server;
    int port = 0;
    ASSERT_TRUE(start_serving({"--no-open", "--geometry", geometry}, &server, &port));
    EXPECT_EQ(console_text(read_file(server.out_path)).rfind(banner_start, 0), 0u)
        << "through a pipe: " << read_file(server.out_path);
    stop_running_server(&server);
}

// Windows 10 before 1903 ignores the manifest's activeCodePage: main's
// arguments then come in the ANSI code page (1252 in Wine's prefix here)
// and the runtime's narrow file calls take names in it. A build whose
// manifest lacks the line runs as on such a system: the launcher takes its
// arguments from the wide command line and writes the export through the
// wide call, so names outside the code page work all the same.
TEST(ConsoleText, NamesOutsideTheCodePageWorkWithoutTheManifestsCodePage)
{
    ASSERT_TRUE(launcher_writes_crlf()) << "this suite is for the Windows build";
    const char *ansi = std::getenv("PELLAX_ANSI_EXE");
    ASSERT_NE(ansi, nullptr) << "PELLAX_ANSI_EXE names the build without activeCodePage";
    exe_override use(ansi);
    struct row {
        std::vector<std::string> args;
        std::string line;
    } rows[] = {
        {{"--skin", "m\u00fcsic"}, "invalid skin m\u00fcsic\n"},
        {{"--skin", "\u65e5\u672c"}, "invalid skin \u65e5\u672c\n"},
        {{"--theme=\u00e9t\u00e9"}, "invalid theme \u00e9t\u00e9\n"},
    };
    for (const row &r : rows) {
        const process_result piped = run_launcher(r.args, LAUNCHER_START_TIMEOUT_MS);
        EXPECT_EQ(console_text(piped.err).substr(0, r.line.size()), r.line) << r.args.back();
    }
    temp_dir scratch;
    ASSERT_FALSE(scratch.path.empty());
    const std::string name = "caf\u00e9-\u65e5\u672c.png";
    const std::string picture = windows_path(scratch.path) + "/" + name;
    const process_result exported =
        run_launcher({"--screenshot", picture}, LAUNCHER_START_TIMEOUT_MS);
    EXPECT_EQ(console_text(exported.out),
              "screenshot: " + picture + " (embedded demo-playing capture, theme=github-dark)\n")
        << console_text(exported.err);
    const std::string capture = read_file(source_path("assets/screenshot.png"));
    EXPECT_TRUE(read_file(scratch.path + "/" + name) == capture)
        << "the export under its own name";
}

// --- Ctrl-C and a restart -------------------------------------------------------

// The states (the hexadecimal codes of /proc/net/tcp: 01 established, 04
// FIN_WAIT1, ...) of the host's TCP sockets from 127.0.0.1:port to
// 127.0.0.1:peer_port; under Wine these are the Windows sockets' own.
std::vector<std::string> connection_states(int port, int peer_port)
{
    std::vector<std::string> states;
    char local[32];
    char remote[32];
    std::snprintf(local, sizeof local, "0100007F:%04X", port);
    std::snprintf(remote, sizeof remote, "0100007F:%04X", peer_port);
    for (const std::string &line : read_lines("/proc/net/tcp")) {
        std::istringstream fields(line);
        std::string slot, from, to, state;
        if (fields >> slot >> from >> to >> state && from == local && to == remote)
            states.push_back(state);
    }
    return states;
}

// A connection the server cannot finish sending (its reader has stopped)
// outlives a process that merely ends, and on Windows, with the port held
// exclusively, a new start fails until it is gone. Ctrl-C resets it at
// once: the reader sees the reset instead of the rest of the answer, the
// server's end of the connection is gone, and the next start binds the
// port. (Wine delivers
// the terminal's SIGINT as CTRL_C_EVENT. Wine itself would let the restart
// bind over the leftover connection, so the reset and the empty port are
// what shows the fix here.)
//
// The same after more connections than the table of sockets reset at a stop
// holds (1,024), each answered and closed: a closed socket that stayed in
// the table would fill it, and stalled readers left out of it would
// outlive the launcher.
TEST(CtrlC, ARestartRightAfterCtrlCWithAStalledReaderBindsAtOnce)
{
    ASSERT_TRUE(launcher_writes_crlf()) << "this suite is for the Windows build";
    struct run {
        exe_build build;
        int earlier_connections;
        int stalled_readers;
    };
    std::vector<run> runs;
    for (const exe_build &build : exe_builds())
        runs.push_back({build, 0, 1});
    // Closed sockets take the same handle values over and over, so several
    // readers at once are needed for one of them to be a socket the table
    // has not seen.
    runs.push_back({exe_builds().front(), 1100, 8});
    for (const run &r : runs) {
        const exe_build &build = r.build;
        const std::string label =
            build.label + " after " + std::to_string(r.earlier_connections) + " connections";
        exe_override use(build.path);
        background_process first;
        int port = 0;
        ASSERT_TRUE(start_serving({"--no-open"}, &first, &port)) << label;
        int answered = 0;
        for (int i = 0; i < r.earlier_connections; i++)
            answered += fetch(port, "GET /favicon.ico HTTP/1.1\r\n\r\n").empty() ? 0 : 1;
        EXPECT_EQ(answered, r.earlier_connections) << label;
        // The capture is 2 MB: far more than the buffers on the way take.
        std::vector<int> readers;
        for (int i = 0; i < r.stalled_readers; i++) {
            readers.push_back(connect_loopback(port, 4096));
            ASSERT_GE(readers.back(), 0) << label;
            ASSERT_TRUE(send_text(readers.back(), "GET /screenshot.png HTTP/1.1\r\n\r\n"))
                << label;
        }
        // Every answer under way (its first bytes there), then the buffers
        // fill and the answers stall.
        for (int reader : readers) {
            char byte;
            EXPECT_TRUE(wait_until(LAUNCHER_START_TIMEOUT_MS, [reader, &byte]() {
                return recv(reader, &byte, 1, MSG_PEEK | MSG_DONTWAIT) == 1;
            })) << label << ": a reader had no byte of its answer";
        }
        usleep(500000);

        ASSERT_EQ(kill(first.pid, SIGINT), 0) << label;
        int status = 0;
        EXPECT_TRUE(wait_exit(&first, LAUNCHER_START_TIMEOUT_MS, &status))
            << label << ": Ctrl-C did not end the launcher";
        stop_process(&first);
        // Wine's server lets a process's sockets go just after its end: a
        // second for that, on a busy machine.
        for (int reader : readers) {
            const int peer = local_port(reader);
            EXPECT_TRUE(wait_until(1000, [port, peer]() {
                return connection_states(port, peer).empty();
            })) << label << ": the server's end of a stalled connection is left";
        }

        background_process second = start_launcher({"--no-open", "--port", std::to_string(port)});
        const bool announced = wait_until(LAUNCHER_START_TIMEOUT_MS, [&second, &status]() {
            return banner_port(read_file(second.out_path)) > 0 || wait_exit(&second, 0, &status);
        });
        EXPECT_TRUE(announced && banner_port(read_file(second.out_path)) == port)
            << label << ": the restart did not bind the port: " << read_file(second.err_path);
        for (int reader : readers) {
            EXPECT_EQ(read_to_end(reader, 5000).error, ECONNRESET)
                << label << ": a stalled reader's connection was not reset";
            close(reader);
        }
        stop_process(&second);
    }
}

// The stand-in parent (tests/windows/native/starter.cpp), which starts a
// program with Ctrl-C ignored or inside a job; empty when the build has none.
std::string starter_path(void)
{
    const char *starter = std::getenv("PELLAX_STARTER_EXE");
    return starter != nullptr ? starter : "";
}

// The host pids of the Wine processes running the program at windows_path
// (their first argument is that path). A program started by another under
// Wine gets a session of its own, so a signal to the parent's process
// group does not reach it.
std::vector<pid_t> wine_pids_of(const std::string &program)
{
    std::vector<pid_t> pids;
    for (const fs::directory_entry &entry : fs::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        const std::string command = read_file(entry.path().string() + "/cmdline");
        if (command.compare(0, command.find('\0'), program) == 0)
            pids.push_back(std::atoi(name.c_str()));
    }
    return pids;
}

// The one pid of pids that is not in before, or 0.
pid_t new_pid(const std::vector<pid_t> &pids, const std::vector<pid_t> &before)
{
    for (pid_t pid : pids)
        if (std::find(before.begin(), before.end(), pid) == before.end())
            return pid;
    return 0;
}

// A parent that starts the launcher with Ctrl-C ignored ("start /b", or
// CREATE_NEW_PROCESS_GROUP) hands the ignore on to it; the launcher takes
// Ctrl-C back at its start, so Ctrl-C stops it all the same. The Ctrl-C
// goes to both, as a console sends it to every process attached to it;
// the starter ignores it and ends once the launcher has.
TEST(CtrlC, StopsALauncherStartedWithCtrlCIgnored)
{
    ASSERT_TRUE(launcher_writes_crlf()) << "this suite is for the Windows build";
    ASSERT_FALSE(starter_path().empty()) << "PELLAX_STARTER_EXE names the starter";
    for (const exe_build &build : exe_builds()) {
        const std::string program = windows_path(build.path);
        const std::vector<pid_t> before = wine_pids_of(program);
        exe_override use(starter_path());
        background_process server;
        int port = 0;
        ASSERT_TRUE(start_serving({"--ignore-ctrl-c", program, "--no-open"}, &server, &port))
            << build.label << ": " << read_file(server.err_path);
        const pid_t launcher = new_pid(wine_pids_of(program), before);
        ASSERT_GT(launcher, 0) << build.label << ": the launcher's process";
        const std::string page = read_file(source_path("assets/index.html"));
        EXPECT_TRUE(split_reply(fetch(port, "GET / HTTP/1.1\r\n\r\n")).body == page)
            << build.label;
        EXPECT_EQ(kill(launcher, SIGINT), 0) << build.label;
        EXPECT_EQ(kill(-server.pid, SIGINT), 0) << build.label;
        int status = 0;
        const bool ended = wait_exit(&server, LAUNCHER_START_TIMEOUT_MS, &status);
        EXPECT_TRUE(ended) << build.label
                           << ": Ctrl-C left a launcher started with Ctrl-C ignored serving";
        if (!ended)
            kill(launcher, SIGKILL); // in its own session: not stopped with the starter
        stop_process(&server);
    }
}

// A launcher inside a job that kills its processes when it closes (some
// terminals and IDEs run programs so) starts the browser outside the job
// where the job allows it, so that the browser outlives the launcher; in a
// job that does not allow it the browser is started all the same, inside.
TEST_F(StandInInterpreter, TheBrowserLeavesTheLaunchersJobWhereTheJobAllowsIt)
{
    ASSERT_FALSE(starter_path().empty()) << "PELLAX_STARTER_EXE names the starter";
    const std::string program = windows_path(launcher_path());
    struct job_case {
        const char *kind;
        const char *expected;
    } cases[] = {{"breakaway-ok", "in no job"}, {"kill-on-close", "in a job"}};
    for (const job_case &k : cases) {
        const std::vector<pid_t> before = wine_pids_of(program);
        {
            exe_override use(starter_path());
            touch("hang.txt");
            int port = 0;
            ASSERT_TRUE(start_serving({"--job", k.kind, program}, &server, &port, environment()))
                << k.kind << ": " << read_file(server.err_path);
        }
        const pid_t launcher = new_pid(wine_pids_of(program), before);
        EXPECT_TRUE(wait_until(LAUNCHER_START_TIMEOUT_MS, [this]() { return started(); }))
            << k.kind << ": the stand-in interpreter was not started";
        EXPECT_EQ(record("job.txt"), k.expected) << k.kind;
        if (launcher > 0)
            kill(launcher, SIGINT);
        int status = 0;
        if (!wait_exit(&server, LAUNCHER_START_TIMEOUT_MS, &status) && launcher > 0)
            kill(launcher, SIGKILL);
        stop_process(&server);
        release();
    }
}

// --- A client that half-closes ------------------------------------------------

// The launcher's CPU time (ms) over three seconds while its answer of the
// capture waits for room in the socket of a client that has sent its
// request and does not read, with the client's sending side shut after
// the request or not.
long long cpu_while_an_answer_waits(pid_t server, int port, bool half_close)
{
    const int sock = connect_loopback(port, 4096);
    if (sock < 0 || !send_text(sock, "GET /screenshot.png HTTP/1.1\r\n\r\n"))
        return -1;
    if (half_close)
        shutdown(sock, SHUT_WR);
    usleep(500000); // the answer fills the buffers on the way
    const long long before = cpu_time_ms(server);
    usleep(3000000);
    const long long used = cpu_time_ms(server) - before;
    close(sock);
    return used;
}

// WSAPoll reports POLLHUP for a client that has half-closed on every call,
// whatever was asked for, so the loop would wake at once for as long as
// that client's answer waits; such a connection leaves the wait set while
// it does and is tried again on a timer. The same client without the
// half-close is the baseline: the loop sleeps with both.
TEST(HalfClose, AnAnswerWaitingForAHalfClosedClientLeavesTheCpuIdle)
{
    ASSERT_TRUE(launcher_writes_crlf()) << "this suite is for the Windows build";
    const char *small = std::getenv("PELLAX_SMALL_SNDBUF_EXE");
    ASSERT_NE(small, nullptr) << "PELLAX_SMALL_SNDBUF_EXE names the small-send-buffer .exe";
    exe_override use(small);
    background_process server;
    int port = 0;
    ASSERT_TRUE(start_serving({"--no-open"}, &server, &port));
    const long long normal = cpu_while_an_answer_waits(server.pid, port, false);
    const long long half_closed = cpu_while_an_answer_waits(server.pid, port, true);
    std::printf("launcher CPU in 3 s while an answer waits: %lld ms, half-closed client %lld ms\n",
                normal, half_closed);
    ASSERT_GE(normal, 0);
    EXPECT_LE(half_closed, normal + 300) << "the loop spins for a half-closed client";
    // The answer still goes out whole to a half-closed client that reads.
    const int reader = connect_loopback(port);
    ASSERT_TRUE(send_text(reader, "GET /screenshot.png HTTP/1.1\r\n\r\n"));
    shutdown(reader, SHUT_WR);
    const std::string capture = read_file(source_path("assets/screenshot.png"));
    EXPECT_TRUE(split_reply(read_until_close(reader)).body == capture)
        << "a half-closed reader gets the whole capture";
    close(reader);
    stop_running_server(&server);
}

// --- Skin photos from folders of any name and length ----------------------------

// A copy of an .exe in folder (made), with skins beside it, or in bin/ with
// the installed layout's share/pellax-marrowvale/skins beside bin/.
struct exe_in_folder {
    fs::path exe;
    exe_in_folder(const fs::path &folder, const std::string &source, bool installed,
                  const std::string &photo)
    {
        const fs::path bin = installed ? folder / "bin" : folder;
        const fs::path skins = installed ? folder / "share" / "pellax-marrowvale" / "skins"
                                         : folder / "skins";
        fs::create_directories(bin);
        fs::create_directories(skins);
        exe = bin / fs::path(source).filename();
        fs::copy_file(source, exe);
        std::ofstream(skins / "asphalt_01.jpg", std::ios::binary) << photo;
    }
};

// The skins folder is found and read beside an .exe whose folder has a
// non-ASCII name, or a path past 260 characters (also through the
// installed layout's "bin/..").
TEST(SkinFolders, NonAsciiAndLongFoldersGetTheirPhotos)
{
    ASSERT_TRUE(launcher_writes_crlf()) << "this suite is for the Windows build";
    temp_dir scratch;
    ASSERT_FALSE(scratch.path.empty());
    std::string long_name = scratch.path + "/long";
    while (long_name.size() < 300)
        long_name += "/a-folder-name-of-forty-characters-long-";
    struct place {
        const char *label;
        std::string folder;
        bool installed;
    } places[] = {
        {"non-ASCII folder", scratch.path + "/m\u00fcsic-\u00e9t\u00e9-\u65e5\u672c", false},
        {"folder past 260 characters", long_name, false},
        {"installed layout past 260 characters", long_name + "-installed", true},
    };
    const std::string photo = "\xff\xd8\xff\xe0 a stand-in photo \xff\xd9";
    int n = 0;
    for (const exe_build &build : exe_builds()) {
        for (const place &p : places) {
            const std::string label = build.label + ", " + p.label;
            exe_in_folder copy(fs::path(p.folder) / std::to_string(n++), build.path, p.installed,
                               photo);
            exe_override use(copy.exe.string());
            background_process server;
            int port = 0;
            ASSERT_TRUE(start_serving({"--no-open"}, &server, &port)) << label;
            const http_reply reply = split_reply(
                fetch(port, "GET /skins/asphalt_01.jpg HTTP/1.1\r\nHost: 127.0.0.1:" +
                                std::to_string(port) + "\r\n\r\n"));
            EXPECT_NE(reply.header.find("image/jpeg"), std::string::npos) << label << "\n"
                                                                           << reply.header;
            EXPECT_TRUE(reply.body == photo) << label;
            stop_running_server(&server);
        }
    }
}

// --- The interpreter's handles and console ---------------------------------

// The interpreter gets the null device as its three standard handles
// (inheritable handles, as STARTF_USESTDHANDLES wants), none of the
// launcher's own: here the launcher's output is a pipe.
TEST_F(StandInInterpreter, TheInterpretersStandardHandlesAreTheNullDevice)
{
    int out = -1;
    const pid_t pid = start_with_hanging_interpreter(&out);
    ASSERT_GT(pid, 0);
    EXPECT_EQ(record("handles.txt"), "char char char");
    interrupt_and_reap(pid);
    close(out);
}

// Started from a console, the interpreter writes to a console of its own,
// without a window (CREATE_NO_WINDOW), never to the launcher's: what it
// writes to CONOUT$ does not show where the launcher's banner does.
TEST_F(StandInInterpreter, TheInterpreterWritesToAConsoleOfItsOwn)
{
    long long started_at = 0;
    const std::string shown = run_in_console_until(
        {"--port", "0"}, environment(), [this, &started_at](const std::string &) {
            // What it wrote before started.txt has a second to come through.
            if (started_at == 0 && started())
                started_at = now_ms();
            return started_at != 0 && now_ms() - started_at > 1000;
        });
    ASSERT_TRUE(started()) << "the stand-in interpreter was not started";
    EXPECT_EQ(record("console.txt"), "written") << "the interpreter had no console to write to";
    EXPECT_NE(shown.find("(Ctrl-C to stop)"), std::string::npos) << "the console showed\n" << shown;
    EXPECT_EQ(shown.find("stand-in interpreter's console"), std::string::npos)
        << "the console showed\n" << shown;
}

} // namespace
