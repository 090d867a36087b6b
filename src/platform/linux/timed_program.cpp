#include "platform/linux/timed_program.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>

extern char** environ;

namespace platform::linux_backend {
namespace {

using Clock = std::chrono::steady_clock;

// How often a waiting run looks at the stop request; short enough not to hold up an exit.
constexpr int STOP_POLL_MS = 50;

// Closes a descriptor once, when it is owned.
struct Descriptor {
    int fd = -1;
    ~Descriptor() { close(); }
    void close()
    {
        if (fd >= 0)
            ::close(fd);
        fd = -1;
    }
};

void kill_and_reap(pid_t pid)
{
    ::kill(pid, SIGKILL);
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
}

// Reads what is there; false once the other end has closed.
bool drain(Descriptor& pipe, std::string* keep)
{
    char buffer[4096];
    const ssize_t got = ::read(pipe.fd, buffer, sizeof buffer);
    if (got > 0) {
        if (keep)
            keep->append(buffer, size_t(got));
        return true;
    }
    if (got < 0 && (errno == EINTR || errno == EAGAIN))
        return true;
    pipe.close();
    return false;
}

}  // namespace

ProgramRun run_program(const std::string& program, const std::vector<std::string>& arguments,
                       int time_limit_ms, const std::atomic<bool>& stop)
{
    ProgramRun run;
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(time_limit_ms);
    // Close-on-exec, so that programs started at the same time by other threads do not inherit
    // these pipes and hold them open.
    int out[2];
    int err[2];
    if (::pipe2(out, O_CLOEXEC) != 0)
        return run;
    Descriptor out_read{out[0]}, out_write{out[1]};
    if (::pipe2(err, O_CLOEXEC) != 0)
        return run;
    Descriptor err_read{err[0]}, err_write{err[1]};

    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    ::posix_spawn_file_actions_adddup2(&actions, out_write.fd, 1);
    ::posix_spawn_file_actions_adddup2(&actions, err_write.fd, 2);
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    // posix_spawn shares the address space until exec, instead of copying this whole process
    // for every check.
    pid_t pid = 0;
    const int spawned = ::posix_spawnp(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    ::posix_spawn_file_actions_destroy(&actions);
    out_write.close();
    err_write.close();
    if (spawned != 0)
        return run;

    int status = 0;
    for (;;) {
        if (out_read.fd < 0 && err_read.fd < 0) {
            const pid_t done = ::waitpid(pid, &status, WNOHANG);
            if (done == pid)
                break;
            if (done < 0 && errno != EINTR) {
                run.outcome = ProgramRun::Outcome::crashed;
                return run;
            }
        }
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0 || stop.load()) {
            kill_and_reap(pid);
            run.outcome = left <= 0 ? ProgramRun::Outcome::timed_out : ProgramRun::Outcome::stopped;
            return run;
        }
        const int slice = int(std::min<long long>(left, STOP_POLL_MS));
        if (out_read.fd < 0 && err_read.fd < 0) {
            // Both pipes are closed: the program is about to end; look again shortly.
            ::poll(nullptr, 0, std::min(slice, 1));
            continue;
        }
        pollfd watched[2] = {{out_read.fd, POLLIN, 0}, {err_read.fd, POLLIN, 0}};
        if (::poll(watched, 2, slice) <= 0)
            continue;
        if (watched[0].revents)
            drain(out_read, &run.standard_output);
        if (watched[1].revents)
            drain(err_read, nullptr);
    }
    if (!WIFEXITED(status)) {
        run.outcome = ProgramRun::Outcome::crashed;
        return run;
    }
    run.outcome = ProgramRun::Outcome::finished;
    run.exit_code = WEXITSTATUS(status);
    return run;
}

}  // namespace platform::linux_backend
