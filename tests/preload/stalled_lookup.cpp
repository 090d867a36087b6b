// A resolver that never answers for names ending in ".stalled.invalid", as for a name whose
// server never replies, until the test releases it; every other name goes on to the system's
// resolver. It stands in front of the C library's getaddrinfo when linked into a test, or put
// into a started program through LD_PRELOAD; there, each stalled lookup adds the process id and
// the name as a line to the file that STALLED_LOOKUP_LOG names, for the test to see.
#include <dlfcn.h>
#include <fcntl.h>
#include <netdb.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace {

constexpr char STALLED_SUFFIX[] = ".stalled.invalid";

struct Stalled {
    std::mutex lock;
    std::condition_variable released_changed;
    bool released = false;
    int waiting = 0;
    int asked = 0;
};

// Never destroyed: a lookup may still wait in it while the process ends.
Stalled& stalled()
{
    static auto* state = new Stalled;
    return *state;
}

bool stalls(const char* node)
{
    if (!node)
        return false;
    const std::size_t length = std::strlen(node);
    const std::size_t suffix = sizeof STALLED_SUFFIX - 1;
    return length >= suffix && std::strcmp(node + length - suffix, STALLED_SUFFIX) == 0;
}

void log_stalled(const char* node)
{
    const char* log = ::getenv("STALLED_LOOKUP_LOG");
    if (!log)
        return;
    const int fd = ::open(log, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0)
        return;
    char line[512];
    const int length = std::snprintf(line, sizeof line, "%d %s\n", int(::getpid()), node);
    const std::size_t size = length > 0 ? std::min<std::size_t>(std::size_t(length), sizeof line - 1) : 0;
    const ssize_t written = ::write(fd, line, size);
    static_cast<void>(written);  // a line lost only makes the test wait in vain
    ::close(fd);
}

}  // namespace

extern "C" {

int getaddrinfo(const char* node, const char* service, const addrinfo* hints, addrinfo** result)
{
    if (stalls(node)) {
        Stalled& state = stalled();
        std::unique_lock<std::mutex> guard(state.lock);
        ++state.asked;
        ++state.waiting;
        log_stalled(node);
        state.released_changed.notify_all();
        state.released_changed.wait(guard, [&state] { return state.released; });
        --state.waiting;
        return EAI_NONAME;
    }
    using Resolver = int (*)(const char*, const char*, const addrinfo*, addrinfo**);
    static const auto next = reinterpret_cast<Resolver>(::dlsym(RTLD_NEXT, "getaddrinfo"));
    return next(node, service, hints, result);
}

// How many lookups of stalled names wait now, and how many were asked for in all.
int stalled_lookups_waiting()
{
    Stalled& state = stalled();
    const std::lock_guard<std::mutex> guard(state.lock);
    return state.waiting;
}

int stalled_lookups_asked()
{
    Stalled& state = stalled();
    const std::lock_guard<std::mutex> guard(state.lock);
    return state.asked;
}

// Lets every waiting lookup, and every later one, fail as an unknown name.
void stalled_lookups_release()
{
    Stalled& state = stalled();
    {
        const std::lock_guard<std::mutex> guard(state.lock);
        state.released = true;
    }
    state.released_changed.notify_all();
}
}
