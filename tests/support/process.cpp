#include "process.h"

#include "loopback.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <dirent.h>
#include <filesystem>
#include <fstream>
#include <poll.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

extern char **environ;

// A PELLAX_EXE that is set but empty counts as unset.
std::string launcher_path(void)
{
    const char *exe = std::getenv("PELLAX_EXE");
    return exe != nullptr && exe[0] != '\0' ? exe : PELLAX_DEFAULT_EXE;
}

std::vector<std::string> launcher_command(const std::vector<std::string> &args)
{
    std::vector<std::string> command;
    const char *runner = std::getenv("PELLAX_RUNNER");
    // The runner becomes a single word of the command and is not split at spaces, so a value
    // holding a program and its options would be looked up as one program name.
    if (runner != nullptr && runner[0] != '\0')
        command.push_back(runner);
    command.push_back(launcher_path());
    command.insert(command.end(), args.begin(), args.end());
    return command;
}

bool launcher_writes_crlf(void)
{
    const char *crlf = std::getenv("PELLAX_TEXT_CRLF");
    return crlf != nullptr && std::strcmp(crlf, "1") == 0;
}

// Drops the CR of a CRLF pair and marks an LF that had no CR before it: "a\r\nb\n" becomes
// "a\nb<LF>\n". A CR without an LF after it is kept, so it shows up in a comparison too.
std::string console_text(const std::string &raw)
{
    if (!launcher_writes_crlf())
        return raw;
    std::string text;
    for (std::size_t i = 0; i < raw.size(); i++) {
        if (raw[i] == '\r' && i + 1 < raw.size() && raw[i + 1] == '\n')
            continue;
        if (raw[i] == '\n' && (i == 0 || raw[i - 1] != '\r'))
            text += "<LF>";
        text += raw[i];
    }
    return text;
}

long long now_ms(void)
{
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    // Widened before the multiplication so that the product is computed in long long; 2 s and
    // 345678901 ns give 2345.
    return static_cast<long long>(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

// The pointers refer to the strings in words, so words must stay alive and unchanged while the
// result is used. The closing null is what execvp needs to find the end.
static std::vector<char *> as_argv(const std::vector<std::string> &words)
{
    std::vector<char *> argv;
    for (const std::string &word : words)
        argv.push_back(const_cast<char *>(word.c_str()));
    argv.push_back(nullptr);
    return argv;
}

// Forks a child in its own process group running command; its standard
// output and error go to out_fd and err_fd.
static pid_t spawn(const std::vector<std::string> &command,
                   const std::vector<std::string> &extra_env, const std::string &working_dir,
                   int out_fd, int err_fd, void (*before_exec)(void) = nullptr)
{
    std::vector<char *> argv = as_argv(command);
    pid_t pid = fork();
    // The parent leaves here, also with -1 when fork failed; the lines below run in the child
    // alone.
    if (pid != 0)
        return pid;
    // The group number equals the child's pid, which is what lets kill with a negative pid reach
    // its descendants as well.
    setpgid(0, 0);
    int null_fd = open("/dev/null", O_RDONLY);
    dup2(null_fd, 0);
    dup2(out_fd, 1);
    dup2(err_fd, 2);
    // putenv keeps the pointer and makes no copy. That works here because the child's extra_env
    // lives until the exec or _exit.
    for (const std::string &entry : extra_env)
        putenv(const_cast<char *>(entry.c_str()));
    // Failures show up as exit statuses: 126 for the folder, 127 for the exec. _exit skips the
    // exit handlers and stdio buffers copied from the parent, which would otherwise run or be
    // written twice.
    if (!working_dir.empty() && chdir(working_dir.c_str()) != 0)
        _exit(126);
    // Runs after the redirections and the chdir, so it sees the command's own output descriptors
    // and working folder.
    if (before_exec != nullptr)
        before_exec();
    execvp(argv[0], argv.data());
    _exit(127);
}

// Reads the child's pipes (out_pipe -1: no standard output pipe) into
// result until both close or the deadline passes.
static void collect_output(int out_pipe, int err_pipe, long long deadline_at,
                           process_result *result)
{
    struct pollfd fds[2] = {{out_pipe, POLLIN, 0}, {err_pipe, POLLIN, 0}};
    std::string *sinks[2] = {&result->out, &result->err};
    int open_count = out_pipe >= 0 ? 2 : 1;
    while (open_count > 0) {
        long long left = deadline_at - now_ms();
        if (left <= 0) {
            result->timed_out = true;
            break;
        }
        if (poll(fds, 2, static_cast<int>(left)) < 0 && errno != EINTR)
            break;
        for (int i = 0; i < 2; i++) {
            if (fds[i].fd < 0 || fds[i].revents == 0)
                continue;
            char chunk[65536];
            ssize_t got = read(fds[i].fd, chunk, sizeof chunk);
            if (got > 0) {
                sinks[i]->append(chunk, static_cast<std::size_t>(got));
            } else {
                close(fds[i].fd);
                fds[i].fd = -1;
                open_count--;
            }
        }
    }
    for (auto &entry : fds)
        if (entry.fd >= 0)
            close(entry.fd);
}

// Runs command to completion; its standard output goes to out_fd, or to a
// pipe read into the result when out_fd is -1.
static process_result run_with_output(const std::vector<std::string> &command, int out_fd,
                                      int timeout_ms, const std::vector<std::string> &extra_env,
                                      const std::string &working_dir,
                                      void (*before_exec)(void))
{
    process_result result;
    int out_pipe[2] = {-1, -1}, err_pipe[2];
    if ((out_fd < 0 && pipe(out_pipe) != 0) || pipe(err_pipe) != 0)
        return result;
    long long deadline_at = now_ms() + timeout_ms;
    pid_t pid = spawn(command, extra_env, working_dir, out_fd < 0 ? out_pipe[1] : out_fd,
                      err_pipe[1], before_exec);
    if (out_fd < 0)
        close(out_pipe[1]);
    close(err_pipe[1]);
    collect_output(out_pipe[0], err_pipe[0], deadline_at, &result);
    if (result.timed_out)
        kill(-pid, SIGKILL);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (!result.timed_out && WIFEXITED(status))
        result.status = WEXITSTATUS(status);
    return result;
}

process_result run_command(const std::vector<std::string> &command, int timeout_ms,
                           const std::vector<std::string> &extra_env,
                           const std::string &working_dir, void (*before_exec)(void))
{
    return run_with_output(command, -1, timeout_ms, extra_env, working_dir, before_exec);
}

// True when a run ended with status 1 and said nothing at all. The
// launcher never fails without a reason on standard error, so under a
// runner such an end is the runner's own failure to start it (Wine does
// so, rarely, on a machine with every core busy).
static bool runner_failed_silently(const process_result &result)
{
    return !launcher_is_native() && result.status == 1 && result.out.empty() &&
           result.err.empty();
}

process_result run_launcher(const std::vector<std::string> &args, int timeout_ms,
                            const std::vector<std::string> &extra_env,
                            const std::string &working_dir, void (*before_exec)(void))
{
    process_result result =
        run_command(launcher_command(args), timeout_ms, extra_env, working_dir, before_exec);
    if (runner_failed_silently(result))
        result = run_command(launcher_command(args), timeout_ms, extra_env, working_dir,
                             before_exec);
    return result;
}

// out_fd must not be negative, since that selects the pipe. It is not closed here and stays with
// the caller.
process_result run_launcher_with_output(const std::vector<std::string> &args, int out_fd,
                                        int timeout_ms)
{
    return run_with_output(launcher_command(args), out_fd, timeout_ms, {}, "", nullptr);
}

// Makes a fresh empty folder under the system's temporary folder; gives
// its path, or "" on failure.
static std::string make_temp_dir(void)
{
    const char *base = std::getenv("TMPDIR");
    std::string pattern = std::string(base != nullptr ? base : "/tmp") + "/pellax-test-XXXXXX";
    // mkdtemp writes the chosen name over the X characters, so it needs a writable,
    // zero-terminated copy.
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (mkdtemp(buffer.data()) == nullptr)
        return "";
    return buffer.data();
}

// Removes a folder made by make_temp_dir with all it holds.
static void remove_tree(const std::string &path)
{
    if (path.empty())
        return;
    // With an error code, remove_all reports file system errors there and does not throw them,
    // which matters because the temp_dir destructor comes through here.
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
}

temp_dir::temp_dir() : path(make_temp_dir()) {}

temp_dir::~temp_dir()
{
    remove_tree(path);
}

bool wait_until(int timeout_ms, const std::function<bool(void)> &ready, int poll_ms)
{
    long long deadline_at = now_ms() + timeout_ms;
    for (;;) {
        if (ready())
            return true;
        long long left = deadline_at - now_ms();
        if (left <= 0)
            return false;
        usleep(static_cast<useconds_t>(std::min<long long>(left, poll_ms)) * 1000);
    }
}

// Output goes to files because nobody reads while the launcher runs; a pipe could fill up and
// block it. The files can also be read again and again by a polling caller.
background_process start_launcher(const std::vector<std::string> &args,
                                  const std::vector<std::string> &extra_env)
{
    background_process process;
    process.dir = make_temp_dir();
    process.out_path = process.dir + "/stdout";
    process.err_path = process.dir + "/stderr";
    int out_fd = open(process.out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int err_fd = open(process.err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    process.pid = spawn(launcher_command(args), extra_env, "", out_fd, err_fd);
    close(out_fd);
    close(err_fd);
    return process;
}

int banner_port(const std::string &out)
{
    static const char prefix[] = "http://127.0.0.1:";
    std::size_t at = out.find(prefix);
    if (at == std::string::npos)
        return 0;
    std::size_t digits = at + sizeof prefix - 1;
    std::size_t end = out.find_first_not_of("0123456789", digits);
    if (end == std::string::npos || end == digits || out[end] != '/' || end - digits > 5)
        return 0;
    return std::atoi(out.c_str() + digits);
}

// True while the process has not ended (it is not reaped here).
static bool still_running(const background_process &process)
{
    siginfo_t info;
    std::memset(&info, 0, sizeof info);
    // WNOWAIT leaves an ended child waitable, so wait_exit or stop_process can still collect its
    // status. A successful call with si_pid still 0 means it has not ended.
    return waitid(P_PID, static_cast<id_t>(process.pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
           info.si_pid == 0;
}

// Starts with "--port 0" and reads the picked port from the banner.
static bool start_on_announced_port(std::vector<std::string> args, background_process *process,
                                    int *port, const std::vector<std::string> &extra_env)
{
    args.insert(args.end(), {"--port", "0"});
    *process = start_launcher(args, extra_env);
    *port = 0;
    wait_until(LAUNCHER_START_TIMEOUT_MS, [&]() {
        *port = banner_port(read_file(process->out_path));
        return *port > 0 || !still_running(*process);
    });
    return *port > 0 && still_running(*process);
}

// Starts a quiet launcher on a port free a moment ago, again on another
// one when the launcher ends before it listens.
static bool start_on_free_port(std::vector<std::string> args, background_process *process,
                               int *port, const std::vector<std::string> &extra_env)
{
    args.insert(args.end(), {"--port", ""});
    for (int attempt = 0; attempt < 5; attempt++) {
        if (attempt > 0)
            stop_process(process);
        *port = free_port();
        args.back() = std::to_string(*port);
        *process = start_launcher(args, extra_env);
        bool listening = wait_until(LAUNCHER_START_TIMEOUT_MS, [&]() {
            return !still_running(*process) || accepts_connections(*port);
        });
        if (listening && still_running(*process))
            return true;
    }
    return false;
}

bool start_serving(std::vector<std::string> args, background_process *process, int *port,
                   const std::vector<std::string> &extra_env)
{
    if (std::find(args.begin(), args.end(), "--quiet") != args.end())
        return start_on_free_port(std::move(args), process, port, extra_env);
    return start_on_announced_port(std::move(args), process, port, extra_env);
}

bool wait_exit(background_process *process, int timeout_ms, int *status)
{
    if (process->pid <= 0)
        return false; // waitpid(-1) would reap any child
    int raw = 0;
    bool ended = wait_until(timeout_ms, [&]() {
        return waitpid(process->pid, &raw, WNOHANG) == process->pid;
    }, 10);
    if (!ended)
        return false;
    // Once reaped, the pid may be reused by the system; clearing it keeps stop_process from
    // signalling a stranger. On a false return *status is left untouched.
    process->pid = -1;
    *status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    return true;
}

void stop_process(background_process *process)
{
    if (process->pid > 0) {
        kill(-process->pid, SIGKILL);
        // Reaches a child that has not yet got as far as setpgid, when its group does not exist.
        kill(process->pid, SIGKILL);
        while (waitpid(process->pid, nullptr, 0) < 0 && errno == EINTR) {
        }
        process->pid = -1;
    }
    remove_tree(process->dir);
    process->dir.clear();
}

void stop_running_server(background_process *server)
{
    if (server->pid > 0) {
        int status = 0;
        // Its standard error goes with its folder: it is shown here, where
        // a sanitizer's report or a signal's cause would be lost otherwise.
        EXPECT_FALSE(wait_exit(server, 0, &status))
            << "the server ended by itself with status " << status
            << "; its standard error:\n" << read_file(server->err_path);
    }
    stop_process(server);
}

// A file that cannot be opened reads as empty, so callers cannot tell it from an empty one.
std::string read_file(const std::string &path)
{
    std::string content;
    int fd = open(path.c_str(), O_RDONLY);
    if (fd < 0)
        return content;
    char chunk[65536];
    ssize_t got;
    while ((got = read(fd, chunk, sizeof chunk)) > 0)
        content.append(chunk, static_cast<std::size_t>(got));
    close(fd);
    return content;
}

// A final line break adds no empty line, while blank lines inside are kept: "a\n\nb\n" gives "a",
// "" and "b". A last line without a break counts as well.
std::vector<std::string> read_lines(const std::string &path)
{
    std::vector<std::string> lines;
    const std::string text = read_file(path);
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

std::string source_path(const std::string &relative)
{
    return std::string(PELLAX_SOURCE_DIR) + "/" + relative;
}

bool launcher_is_native(void)
{
    return std::getenv("PELLAX_RUNNER") == nullptr;
}

// State letter (R, S, Z, ...) and parent of a process from /proc/PID/stat;
// 0 when there is no such process.
char process_state(pid_t pid, pid_t *parent)
{
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line))
        return 0;
    // pid (name) state ppid ...; the name may hold spaces and parentheses.
    std::size_t end = line.rfind(')');
    char state = 0;
    int ppid = 0;
    if (end == std::string::npos || std::sscanf(line.c_str() + end + 1, " %c %d", &state, &ppid) != 2)
        return 0;
    if (parent != nullptr)
        *parent = ppid;
    return state;
}

// True while the process exists and has not ended.
bool alive(pid_t pid)
{
    char state = process_state(pid);
    return state != 0 && state != 'Z' && state != 'X';
}

// The ended but unreaped children of parent.
std::vector<pid_t> zombie_children(pid_t parent)
{
    std::vector<pid_t> zombies;
    DIR *proc = opendir("/proc");
    while (struct dirent *entry = proc != nullptr ? readdir(proc) : nullptr) {
        const pid_t pid = std::atoi(entry->d_name);
        pid_t ppid = 0;
        if (pid > 0 && process_state(pid, &ppid) == 'Z' && ppid == parent)
            zombies.push_back(pid);
    }
    if (proc != nullptr)
        closedir(proc);
    return zombies;
}
