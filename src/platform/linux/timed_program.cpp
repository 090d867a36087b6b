#include "platform/linux/timed_program.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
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
bool drain(Descriptor& pipe, const std::function<void(std::string_view)>* keep)
{
    char buffer[4096];
    const ssize_t got = ::read(pipe.fd, buffer, sizeof buffer);
    if (got > 0) {
        if (keep)
            (*keep)(std::string_view(buffer, size_t(got)));
        return true;
    }
    if (got < 0 && (errno == EINTR || errno == EAGAIN))
        return true;
    pipe.close();
    return false;
}

// Writes what the socket takes of the input left; closes it when all is written or the program
// stopped reading.
void feed(Descriptor& pipe, std::string_view& left)
{
    const ssize_t put = ::send(pipe.fd, left.data(), left.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (put > 0)
        left.remove_prefix(size_t(put));
    else if (put < 0 && (errno == EINTR || errno == EAGAIN))
        return;
    if (put < 0 || left.empty())
        pipe.close();
}

}  // namespace

ProgramRun run_program(const std::string& program, const std::vector<std::string>& arguments,
                       int time_limit_ms, const std::atomic<bool>& stop)
{
    std::string standard_output;
    ProgramRun run = run_program_streaming(
        program, arguments, std::string(),
        [&standard_output](std::string_view piece) { standard_output.append(piece); },
        time_limit_ms, stop);
    run.standard_output = std::move(standard_output);
    return run;
}

ProgramRun run_program_streaming(const std::string& program,
                                 const std::vector<std::string>& arguments,
                                 const std::string& input,
                                 const std::function<void(std::string_view)>& output,
                                 int time_limit_ms, const std::atomic<bool>& stop)
{
    ProgramRun run;
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(time_limit_ms);
    // Close-on-exec, so that programs started at the same time by other threads do not inherit
    // these pipes and hold them open.
    int in[2];
    int out[2];
    int err[2];
    // Standard input is a socket, whose writes can refuse to raise SIGPIPE when the program
    // stops reading early.
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, in) != 0)
        return run;
    Descriptor in_read{in[0]}, in_write{in[1]};
    if (::pipe2(out, O_CLOEXEC) != 0)
        return run;
    Descriptor out_read{out[0]}, out_write{out[1]};
    if (::pipe2(err, O_CLOEXEC) != 0)
        return run;
    Descriptor err_read{err[0]}, err_write{err[1]};
    // The input is written between reads, never blocking: a program that writes while it
    // reads never waits for us, nor we for it.

    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawn_file_actions_adddup2(&actions, in_read.fd, 0);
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
    in_read.close();
    out_write.close();
    err_write.close();
    if (spawned != 0)
        return run;
    std::string_view left = input;
    if (left.empty())
        in_write.close();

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
        const auto ms_left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (ms_left <= 0 || stop.load()) {
            kill_and_reap(pid);
            run.outcome = ms_left <= 0 ? ProgramRun::Outcome::timed_out : ProgramRun::Outcome::stopped;
            return run;
        }
        const int slice = int(std::min<long long>(ms_left, STOP_POLL_MS));
        if (out_read.fd < 0 && err_read.fd < 0) {
            // Both pipes are closed: the program is about to end; look again shortly.
            ::poll(nullptr, 0, std::min(slice, 1));
            continue;
        }
        pollfd watched[3] = {{out_read.fd, POLLIN, 0}, {err_read.fd, POLLIN, 0}, {in_write.fd, POLLOUT, 0}};
        if (::poll(watched, in_write.fd >= 0 ? 3 : 2, slice) <= 0)
            continue;
        if (watched[0].revents)
            drain(out_read, &output);
        if (watched[1].revents)
            drain(err_read, nullptr);
        if (in_write.fd >= 0 && watched[2].revents)
            feed(in_write, left);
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
