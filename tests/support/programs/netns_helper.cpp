// Builds the network the jump host tests need: servers in a network namespace of their own that
// only one relayed port leads into. Linux only, as root (or with CAP_SYS_ADMIN).
//   netns_helper hold                  makes a new network namespace with its loopback up, prints
//                                      "ready" and keeps it until its standard input closes
//   netns_helper run PID -- PROGRAM…   runs PROGRAM in the network namespace of process PID
//   netns_helper relay PID PORT        listens on 127.0.0.1 here, prints "port N", and relays
//                                      each connection to 127.0.0.1:PORT in PID's namespace
//   netns_helper echo                  (meant for "run") echoes every connection to port N of
//                                      127.0.0.1 and ::1, printing "port N" first
//   netns_helper probe PORT            (meant for "run") exits 0 when 127.0.0.1:PORT connects
#include <arpa/inet.h>
#include <fcntl.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

namespace {

int fail(const char* what)
{
    std::fprintf(stderr, "netns_helper: %s: %s\n", what, std::strerror(errno));
    return 1;
}

bool bring_loopback_up()
{
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    if (fd < 0)
        return false;
    ifreq request{};
    std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
    bool up = ::ioctl(fd, SIOCGIFFLAGS, &request) == 0;
    request.ifr_flags |= IFF_UP | IFF_RUNNING;
    up = up && ::ioctl(fd, SIOCSIFFLAGS, &request) == 0;
    ::close(fd);
    return up;
}

bool enter_namespace_of(const char* pid)
{
    const std::string path = std::string("/proc/") + pid + "/ns/net";
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool entered = ::setns(fd, CLONE_NEWNET) == 0;
    ::close(fd);
    return entered;
}

sockaddr_in loopback(int port)
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(uint16_t(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

int listen_on_loopback(int& port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address = loopback(0);
    socklen_t length = sizeof address;
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(fd, 64) != 0 || ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        return -1;
    port = ntohs(address.sin_port);
    return fd;
}

int connect_to_loopback(int port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const sockaddr_in address = loopback(port);
    if (fd < 0 || ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        if (fd >= 0)
            ::close(fd);
        return -1;
    }
    return fd;
}

// Copies one way until the end of the stream, then passes the end on.
void copy(int from, int to)
{
    char buffer[65536];
    for (;;) {
        const ssize_t got = ::read(from, buffer, sizeof buffer);
        if (got <= 0)
            break;
        for (ssize_t sent = 0; sent < got;) {
            // A peer that hangs up mid-stream must end this pair only: a SIGPIPE would end the
            // whole relay, and every later connection to its port would be refused.
            const ssize_t now = ::send(to, buffer + sent, std::size_t(got - sent), MSG_NOSIGNAL);
            if (now <= 0)
                return;
            sent += now;
        }
    }
    ::shutdown(to, SHUT_WR);
}

void relay_pair(int a, int b)
{
    std::thread back(copy, b, a);
    copy(a, b);
    back.join();
    ::close(a);
    ::close(b);
}

int hold()
{
    if (::unshare(CLONE_NEWNET) != 0)
        return fail("unshare");
    if (!bring_loopback_up())
        return fail("loopback");
    std::printf("ready\n");
    std::fflush(stdout);
    char byte;
    while (::read(0, &byte, 1) > 0) {
    }
    return 0;
}

int relay(const char* pid, int target_port)
{
    int port = 0;
    // The listener is made here, so it stays in this namespace; every later socket is made in
    // the other one.
    const int listener = listen_on_loopback(port);
    if (listener < 0)
        return fail("listen");
    if (!enter_namespace_of(pid))
        return fail("setns");
    std::printf("port %d\n", port);
    std::fflush(stdout);
    for (;;) {
        const int client = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0)
            continue;
        const int server = connect_to_loopback(target_port);
        if (server < 0) {
            ::close(client);
            continue;
        }
        std::thread(relay_pair, client, server).detach();
    }
}

// Both loopback addresses, so that tests reach it by IPv4, IPv6 and name.
int listen_on_both_loopbacks(int& port)
{
    const int fd = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int off = 0;
    sockaddr_in6 address{};
    address.sin6_family = AF_INET6;
    address.sin6_addr = in6addr_any;
    socklen_t length = sizeof address;
    if (fd < 0 || ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off) != 0 ||
        ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 64) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        return -1;
    port = ntohs(address.sin6_port);
    return fd;
}

int echo()
{
    int port = 0;
    // Inside the namespace nothing else can reach it, so it may listen on every address.
    const int listener = listen_on_both_loopbacks(port);
    if (listener < 0)
        return fail("listen");
    std::printf("port %d\n", port);
    std::fflush(stdout);
    for (;;) {
        const int client = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (client >= 0) {
            std::thread([client] {
                copy(client, client);
                ::close(client);
            }).detach();
        }
    }
}

}  // namespace

int main(int argc, char** argv)
{
    const std::string command = argc > 1 ? argv[1] : "";
    if (command == "hold")
        return hold();
    if (command == "run" && argc > 4 && std::string(argv[3]) == "--") {
        if (!enter_namespace_of(argv[2]))
            return fail("setns");
        ::execvp(argv[4], argv + 4);
        return fail("exec");
    }
    if (command == "relay" && argc == 4)
        return relay(argv[2], std::atoi(argv[3]));
    if (command == "echo")
        return echo();
    if (command == "probe" && argc == 3) {
        const int fd = connect_to_loopback(std::atoi(argv[2]));
        if (fd >= 0)
            ::close(fd);
        return fd >= 0 ? 0 : 1;
    }
    std::fprintf(stderr, "usage: netns_helper hold | run PID -- PROGRAM... | relay PID PORT | echo | probe PORT\n");
    return 2;
}
