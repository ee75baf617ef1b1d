#include "process.h"

#include "loopback.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

extern char **environ;

std::string launcher_path(void)
{
    const char *exe = std::getenv("PELLAX_EXE");
    return exe != nullptr && exe[0] != '\0' ? exe : PELLAX_DEFAULT_EXE;
}

std::vector<std::string> launcher_command(const std::vector<std::string> &args)
{
    std::vector<std::string> command;
    const char *runner = std::getenv("PELLAX_RUNNER");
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
    return static_cast<long long>(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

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
    if (pid != 0)
        return pid;
    setpgid(0, 0);
    int null_fd = open("/dev/null", O_RDONLY);
    dup2(null_fd, 0);
    dup2(out_fd, 1);
    dup2(err_fd, 2);
    for (const std::string &entry : extra_env)
        putenv(const_cast<char *>(entry.c_str()));
    if (!working_dir.empty() && chdir(working_dir.c_str()) != 0)
        _exit(126);
    if (before_exec != nullptr)
        before_exec();
    execvp(argv[0], argv.data());
    _exit(127);
}

process_result run_command(const std::vector<std::string> &command, int timeout_ms,
                           const std::vector<std::string> &extra_env,
                           const std::string &working_dir, void (*before_exec)(void))
{
    process_result result;
    int out_pipe[2], err_pipe[2];
    if (pipe(out_pipe) != 0 || pipe(err_pipe) != 0)
        return result;
    pid_t pid = spawn(command, extra_env, working_dir, out_pipe[1], err_pipe[1], before_exec);
    close(out_pipe[1]);
    close(err_pipe[1]);
    struct pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
    std::string *sinks[2] = {&result.out, &result.err};
    long long deadline = now_ms() + timeout_ms;
    int open_count = 2;
    while (open_count > 0) {
        long long left = deadline - now_ms();
        if (left <= 0) {
            result.timed_out = true;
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
    if (result.timed_out)
        kill(-pid, SIGKILL);
    for (auto &entry : fds)
        if (entry.fd >= 0)
            close(entry.fd);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (!result.timed_out && WIFEXITED(status))
        result.status = WEXITSTATUS(status);
    return result;
}

process_result run_launcher(const std::vector<std::string> &args, int timeout_ms,
                            const std::vector<std::string> &extra_env,
                            const std::string &working_dir, void (*before_exec)(void))
{
    return run_command(launcher_command(args), timeout_ms, extra_env, working_dir, before_exec);
}

std::string make_temp_dir(void)
{
    const char *base = std::getenv("TMPDIR");
    std::string pattern = std::string(base != nullptr ? base : "/tmp") + "/pellax-test-XXXXXX";
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (mkdtemp(buffer.data()) == nullptr)
        return "";
    return buffer.data();
}

background_process start_launcher(const std::vector<std::string> &args,
                                  const std::vector<std::string> &extra_env)
{
    background_process process;
    std::string dir = make_temp_dir();
    process.out_path = dir + "/stdout";
    process.err_path = dir + "/stderr";
    int out_fd = open(process.out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int err_fd = open(process.err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    process.pid = spawn(launcher_command(args), extra_env, "", out_fd, err_fd);
    close(out_fd);
    close(err_fd);
    return process;
}

bool start_serving(std::vector<std::string> args, background_process *process, int *port,
                   const std::vector<std::string> &extra_env)
{
    *port = free_port();
    args.insert(args.end(), {"--port", std::to_string(*port)});
    *process = start_launcher(args, extra_env);
    return wait_for_listener(*port, 30000);
}

bool wait_exit(background_process *process, int timeout_ms, int *status)
{
    long long deadline = now_ms() + timeout_ms;
    for (;;) {
        int raw = 0;
        pid_t done = waitpid(process->pid, &raw, WNOHANG);
        if (done == process->pid) {
            process->pid = -1;
            *status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
            return true;
        }
        if (now_ms() >= deadline)
            return false;
        usleep(10000);
    }
}

void stop_process(background_process *process)
{
    if (process->pid <= 0)
        return;
    kill(-process->pid, SIGKILL);
    kill(process->pid, SIGKILL);
    while (waitpid(process->pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    process->pid = -1;
}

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

std::string source_path(const std::string &relative)
{
    return std::string(PELLAX_SOURCE_DIR) + "/" + relative;
}
