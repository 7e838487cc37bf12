/*
 * Runs external programs through fork and execvp, behind a backend pointer that can be swapped at
 * run time. The prog_ functions forward to the current backend. The Linux one builds the argument
 * vector, forks, drains the child's standard output through a pipe when asked, and then waits for
 * the exit status, while spawn returns the pid right after the fork.
 */
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <atomic>

#include "platform/program.h"

namespace platform {
namespace {

int wait_child(pid_t pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return -1;
    }
    // A child ended by a signal has no exit status and gives -1, whereas a failed exec shows up as
    // 127.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The exec's argument vector, built before the fork: in the child of a
// threaded process only async-signal-safe calls may run (no allocation).
std::vector<char*> exec_args(const std::vector<std::string>& argv) {
    // The pointers refer into argv's strings, so argv must stay alive and unchanged until the
    // exec; execvp needs the closing null.
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    return args;
}

// fork + exec without a shell; the child's output is captured when asked.
int run_argv(const std::vector<std::string>& argv, std::string* out) {
    if (argv.empty()) return -1;
    std::vector<char*> args = exec_args(argv);
    int pipefd[2] = {-1, -1};
    // O_CLOEXEC closes both pipe ends at the exec; the copy dup2 puts on standard output does not
    // inherit the flag and stays open.
    if (out && ::pipe2(pipefd, O_CLOEXEC) != 0) return -1;
    pid_t pid = ::fork();
    if (pid < 0) {
        if (out) {
            ::close(pipefd[0]);
            ::close(pipefd[1]);
        }
        return -1;
    }
    if (pid == 0) {
        if (out) ::dup2(pipefd[1], STDOUT_FILENO);
        ::execvp(args[0], args.data());
        ::_exit(127);
    }
    // The parent drops its write end first, or read would never see end of file. Draining before
    // the wait keeps a child that fills the pipe from blocking forever.
    if (out) {
        ::close(pipefd[1]);
        std::array<char, 512> buf{};
        ssize_t n;
        while ((n = ::read(pipefd[0], buf.data(), buf.size())) > 0 || (n < 0 && errno == EINTR))
            if (n > 0) out->append(buf.data(), static_cast<size_t>(n));
        ::close(pipefd[0]);
    }
    return wait_child(pid);
}

class LinuxPrograms final : public ProgramBackend {
public:
    int run(const std::vector<std::string>& argv, std::string* out) override { return run_argv(argv, out); }
    int run_shell(const std::string& command, std::string* out) override {
        return run_argv({"/bin/sh", "-c", command}, out);
    }
    pid_t spawn(const std::vector<std::string>& argv) override {
        if (argv.empty()) return -1;
        std::vector<char*> args = exec_args(argv);
        pid_t pid = ::fork();
        if (pid == 0) {
            ::execvp(args[0], args.data());
            ::_exit(127);
        }
        return pid;
    }
};

LinuxPrograms g_linux;
std::atomic<ProgramBackend*> g_backend{&g_linux};

}  // namespace

void set_program_backend(ProgramBackend* backend) { g_backend.store(backend ? backend : &g_linux); }
ProgramBackend* program_backend() { return g_backend.load(); }

int prog_run(const std::vector<std::string>& argv, std::string* out) { return program_backend()->run(argv, out); }
int prog_shell(const std::string& command, std::string* out) { return program_backend()->run_shell(command, out); }
pid_t prog_spawn(const std::vector<std::string>& argv) { return program_backend()->spawn(argv); }

}  // namespace platform
