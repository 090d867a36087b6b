#include "platform/linux/icmp_sweep.h"

#include "platform/linux/echo_reply.h"

#include <arpa/inet.h>
#include <netinet/icmp6.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <deque>
#include <mutex>
#include <optional>
#include <random>
#include <thread>
#include <unordered_map>
#include <vector>

namespace platform::linux_backend {
namespace {

using Clock = std::chrono::steady_clock;

// Requests leave at most one per this gap: 5,000 a second, so that a sweep of 50,000 hosts
// is sent in 10 s without a burst that fills a link or the socket's buffers.
constexpr std::chrono::microseconds SEND_GAP{200};
// How often the sending thread looks at the checks' stop flags while it waits for replies.
constexpr int POLL_MS = 25;
// While requests wait to be sent, the sending thread wakes at most once a TICK and sends the
// ones whose turn has come; after a late wake-up it catches up by no more than BURST requests.
constexpr std::chrono::microseconds TICK{2000};
constexpr int BURST = 16;
// The payload the ping program sends, so that both put the same load on a host.
constexpr size_t PAYLOAD_BYTES = 56;
constexpr size_t HEADER_BYTES = 8;
constexpr uint8_t ECHO_REQUEST_V4 = 8, ECHO_REPLY_V4 = 0;
constexpr uint8_t ECHO_REQUEST_V6 = 128, ECHO_REPLY_V6 = 129;

uint16_t internet_checksum(const uint8_t* data, size_t length)
{
    uint32_t sum = 0;
    for (size_t i = 0; i + 1 < length; i += 2)
        sum += uint32_t(data[i] << 8 | data[i + 1]);
    if (length % 2)
        sum += uint32_t(data[length - 1] << 8);
    while (sum >> 16)
        sum = (sum & 0xffff) + (sum >> 16);
    return uint16_t(~sum);
}

// A numeric address as the socket calls take it.
struct Address {
    sockaddr_storage storage{};
    socklen_t length = 0;
    int family() const { return storage.ss_family; }

    static std::optional<Address> parse(const QString& text)
    {
        Address address;
        const QByteArray bytes = text.toLatin1();
        auto* v4 = reinterpret_cast<sockaddr_in*>(&address.storage);
        auto* v6 = reinterpret_cast<sockaddr_in6*>(&address.storage);
        if (::inet_pton(AF_INET, bytes.constData(), &v4->sin_addr) == 1) {
            v4->sin_family = AF_INET;
            address.length = sizeof(sockaddr_in);
            return address;
        }
        if (::inet_pton(AF_INET6, bytes.constData(), &v6->sin6_addr) == 1) {
            v6->sin6_family = AF_INET6;
            address.length = sizeof(sockaddr_in6);
            return address;
        }
        return std::nullopt;
    }

    bool same_host(const sockaddr_storage& other) const
    {
        if (other.ss_family != storage.ss_family)
            return false;
        if (family() == AF_INET)
            return reinterpret_cast<const sockaddr_in&>(other).sin_addr.s_addr
                   == reinterpret_cast<const sockaddr_in&>(storage).sin_addr.s_addr;
        return std::memcmp(&reinterpret_cast<const sockaddr_in6&>(other).sin6_addr,
                           &reinterpret_cast<const sockaddr_in6&>(storage).sin6_addr, 16)
               == 0;
    }
};

// Wall-clock time, as the kernel stamps a received packet with it.
timespec wall_clock_now()
{
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    return now;
}

double milliseconds_between(const timespec& from, const timespec& to)
{
    return double(to.tv_sec - from.tv_sec) * 1e3 + double(to.tv_nsec - from.tv_nsec) / 1e6;
}

// One address family's socket, open for the sweep.
struct EchoSocket {
    int fd = -1;
    uint16_t identifier = 0;
};

// The sweep's checks hand their requests to one thread that sends them at the pace and reads the
// replies, and each check sleeps until its own request is answered, expires or is stopped: one
// wake-up per host, where a thread per check pacing itself and a receiver woken by every reply
// spent most of a large sweep switching between threads.
class IcmpSweep final : public PingSweep {
public:
    IcmpSweep(IcmpSocketKind kind, const SocketOpener& open) : kind_(kind)
    {
        std::random_device random;
        token_ = (uint64_t(random()) << 32) | random();
        v4_ = open_socket(AF_INET, open, uint16_t(random()));
        v6_ = open_socket(AF_INET6, open, uint16_t(random()));
        worker_ = std::thread([this] { send_and_receive(); });
    }

    ~IcmpSweep() override
    {
        {
            const std::lock_guard<std::mutex> guard(lock_);
            stopping_ = true;
        }
        work_.notify_all();
        worker_.join();
        for (const EchoSocket& s : {v4_, v6_}) {
            if (s.fd >= 0)
                ::close(s.fd);
        }
    }

    PingReply run(std::size_t, const QStringList& addresses, int time_limit_ms,
                  const std::atomic<bool>& stop) override
    {
        PingReply reply;
        reply.outcome = PingReply::Outcome::finished;
        // As the ping program does: the first address the name resolved to, and exit
        // status 2 for a host that has none.
        reply.exit_code = 2;
        if (addresses.isEmpty())
            return reply;
        const std::optional<Address> address = Address::parse(addresses.first());
        if (!address)
            return reply;
        const EchoSocket& socket = address->family() == AF_INET ? v4_ : v6_;
        if (socket.fd < 0) {
            reply.outcome = PingReply::Outcome::not_started;
            reply.exit_code = -1;
            return reply;
        }
        const auto wait = std::chrono::milliseconds(std::min(time_limit_ms, ECHO_REPLY_WAIT_MS));
        const std::optional<double> milliseconds = echo(socket, *address, wait, stop);
        if (stop.load()) {
            reply.outcome = PingReply::Outcome::stopped;
            reply.exit_code = -1;
            return reply;
        }
        reply.exit_code = milliseconds ? 0 : 1;
        if (milliseconds)
            reply.output = echo_reply_line(addresses.first(), int(PAYLOAD_BYTES), *milliseconds);
        return reply;
    }

private:
    // One check's request, from the moment it is handed over until it is answered, expires or
    // is stopped. Shared with the sending thread, which wakes the check after letting go of the
    // lock (a check woken under the lock would only wait for it again).
    struct Pending {
        Pending(const EchoSocket* socket, const Address* to, std::chrono::milliseconds wait,
                const std::atomic<bool>* stop)
            : socket(socket), to(to), wait(wait), stop(stop)
        {
        }
        const EchoSocket* socket;
        const Address* to;
        std::chrono::milliseconds wait;
        const std::atomic<bool>* stop;
        timespec sent{};
        Clock::time_point deadline;
        std::optional<double> milliseconds;
        bool done = false;
        std::condition_variable finished;
    };

    EchoSocket open_socket(int family, const SocketOpener& open, uint16_t identifier) const
    {
        const int protocol = family == AF_INET ? int(IPPROTO_ICMP) : int(IPPROTO_ICMPV6);
        const int type = kind_ == IcmpSocketKind::datagram ? int(SOCK_DGRAM) : int(SOCK_RAW);
        EchoSocket socket;
        socket.fd = open(family, type | SOCK_NONBLOCK | SOCK_CLOEXEC, protocol);
        if (socket.fd < 0)
            return socket;
        const int on = 1;
        // Kernel receive stamps, as the ping program takes them: a reply read a little later
        // keeps its true round trip, so replies can be read in batches.
        ::setsockopt(socket.fd, SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof on);
        // Room for the replies of every request in flight at the sending pace.
        const int buffer = 1 << 20;
        ::setsockopt(socket.fd, SOL_SOCKET, SO_RCVBUF, &buffer, sizeof buffer);
        if (family == AF_INET6 && kind_ == IcmpSocketKind::raw) {
            icmp6_filter filter;
            ICMP6_FILTER_SETBLOCKALL(&filter);
            ICMP6_FILTER_SETPASS(ECHO_REPLY_V6, &filter);
            ::setsockopt(socket.fd, IPPROTO_ICMPV6, ICMP6_FILTER, &filter, sizeof filter);
        }
        socket.identifier = identifier;
        if (kind_ == IcmpSocketKind::datagram && !bind_identifier(socket, family)) {
            ::close(socket.fd);
            socket.fd = -1;
        }
        return socket;
    }

    // A datagram socket's identifier is the kernel's choice, made when the socket is bound.
    static bool bind_identifier(EchoSocket& socket, int family)
    {
        sockaddr_storage local{};
        local.ss_family = sa_family_t(family);
        socklen_t length = family == AF_INET ? sizeof(sockaddr_in) : sizeof(sockaddr_in6);
        if (::bind(socket.fd, reinterpret_cast<sockaddr*>(&local), length) != 0
            || ::getsockname(socket.fd, reinterpret_cast<sockaddr*>(&local), &length) != 0)
            return false;
        socket.identifier = family == AF_INET ? ntohs(reinterpret_cast<sockaddr_in&>(local).sin_port)
                                              : ntohs(reinterpret_cast<sockaddr_in6&>(local).sin6_port);
        return true;
    }

    std::optional<double> echo(const EchoSocket& socket, const Address& address,
                               std::chrono::milliseconds wait, const std::atomic<bool>& stop)
    {
        const auto pending = std::make_shared<Pending>(&socket, &address, wait, &stop);
        std::unique_lock<std::mutex> guard(lock_);
        queued_.push_back(pending);
        if (queued_.size() == 1)
            work_.notify_one();
        pending->finished.wait(guard, [&] { return pending->done; });
        return pending->milliseconds;
    }

    std::array<uint8_t, HEADER_BYTES + PAYLOAD_BYTES> request_packet(int family, uint16_t identifier,
                                                                     uint16_t sequence) const
    {
        std::array<uint8_t, HEADER_BYTES + PAYLOAD_BYTES> packet{};
        packet[0] = family == AF_INET ? ECHO_REQUEST_V4 : ECHO_REQUEST_V6;
        packet[4] = uint8_t(identifier >> 8);
        packet[5] = uint8_t(identifier);
        packet[6] = uint8_t(sequence >> 8);
        packet[7] = uint8_t(sequence);
        std::memcpy(packet.data() + HEADER_BYTES, &token_, sizeof token_);
        // IPv6 and datagram sockets have the kernel fill in the checksum; a raw IPv4 socket
        // sends what it is given.
        const uint16_t checksum = internet_checksum(packet.data(), packet.size());
        packet[2] = uint8_t(checksum >> 8);
        packet[3] = uint8_t(checksum);
        return packet;
    }

    // Hands a request back to its check, which wake_finished() then wakes. Called with lock_ held.
    void finish(const std::shared_ptr<Pending>& pending)
    {
        pending->done = true;
        finished_.push_back(pending);
    }

    // Called without lock_ held.
    static void wake(std::vector<std::shared_ptr<Pending>>& finished)
    {
        for (const std::shared_ptr<Pending>& pending : finished)
            pending->finished.notify_one();
        finished.clear();
    }

    // Sends the requests whose turn has come, one per SEND_GAP since the last one sent.
    // Called with lock_ held.
    void send_due(Clock::time_point now)
    {
        while (!queued_.empty() && next_send_ <= now) {
            const std::shared_ptr<Pending> pending = queued_.front();
            queued_.pop_front();
            if (pending->stop->load()) {
                finish(pending);
                continue;
            }
            uint16_t sequence = next_sequence_++;
            while (in_flight_.count(sequence))
                sequence = next_sequence_++;
            const std::array<uint8_t, HEADER_BYTES + PAYLOAD_BYTES> request =
                request_packet(pending->to->family(), pending->socket->identifier, sequence);
            pending->sent = wall_clock_now();
            const ssize_t sent = ::sendto(pending->socket->fd, request.data(), request.size(), 0,
                                          reinterpret_cast<const sockaddr*>(&pending->to->storage),
                                          pending->to->length);
            if (sent < 0) {
                finish(pending);
            } else {
                pending->deadline = now + pending->wait;
                in_flight_[sequence] = pending;
            }
            // A late start does not turn into a burst: the pace counts from now at the latest.
            next_send_ = std::max(next_send_ + SEND_GAP, now - SEND_GAP * BURST);
        }
    }

    // Gives up on requests past their time and on those whose check was stopped.
    // Called with lock_ held.
    void expire(Clock::time_point now)
    {
        for (auto it = in_flight_.begin(); it != in_flight_.end();) {
            if (it->second->deadline <= now || it->second->stop->load()) {
                finish(it->second);
                it = in_flight_.erase(it);
            } else {
                ++it;
            }
        }
        for (auto it = queued_.begin(); it != queued_.end();) {
            if ((*it)->stop->load()) {
                finish(*it);
                it = queued_.erase(it);
            } else {
                ++it;
            }
        }
    }

    void send_and_receive()
    {
        std::unique_lock<std::mutex> guard(lock_);
        while (!stopping_) {
            if (queued_.empty() && in_flight_.empty()) {
                work_.wait(guard, [this] { return stopping_ || !queued_.empty(); });
                continue;
            }
            const Clock::time_point now = Clock::now();
            send_due(now);
            expire(now);
            // While requests wait their turn the thread wakes once a TICK for a few of them and
            // reads what came back meanwhile; otherwise it sleeps until a reply or the first
            // deadline, looking at the stop flags now and then.
            Clock::time_point until = now + std::chrono::milliseconds(POLL_MS);
            for (const auto& flight : in_flight_)
                until = std::min(until, flight.second->deadline);
            const bool sending = !queued_.empty();
            if (sending)
                until = std::min(until, std::max(next_send_, now + TICK));
            std::vector<std::shared_ptr<Pending>> finished;
            finished.swap(finished_);
            guard.unlock();
            wake(finished);
            if (sending) {
                std::this_thread::sleep_until(until);
            } else {
                const auto timeout = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
                pollfd watched[2] = {{v4_.fd, POLLIN, 0}, {v6_.fd, POLLIN, 0}};
                ::poll(watched, 2, int(std::max<std::chrono::milliseconds::rep>(1, timeout.count())));
            }
            read_replies(v4_, AF_INET);
            read_replies(v6_, AF_INET6);
            guard.lock();
        }
        for (const std::shared_ptr<Pending>& pending : queued_)
            finish(pending);
        for (const auto& flight : in_flight_)
            finish(flight.second);
        queued_.clear();
        in_flight_.clear();
        guard.unlock();
        wake(finished_);
    }

    void read_replies(const EchoSocket& socket, int family)
    {
        if (socket.fd < 0)
            return;
        for (;;) {
            std::array<uint8_t, 2048> packet;
            alignas(cmsghdr) char control[256];
            sockaddr_storage from{};
            iovec part{packet.data(), packet.size()};
            msghdr message{};
            message.msg_name = &from;
            message.msg_namelen = sizeof from;
            message.msg_iov = &part;
            message.msg_iovlen = 1;
            message.msg_control = control;
            message.msg_controllen = sizeof control;
            const ssize_t got = ::recvmsg(socket.fd, &message, MSG_DONTWAIT);
            if (got < 0)
                return;
            timespec received = wall_clock_now();
            for (cmsghdr* c = CMSG_FIRSTHDR(&message); c; c = CMSG_NXTHDR(&message, c)) {
                if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SO_TIMESTAMPNS)
                    std::memcpy(&received, CMSG_DATA(c), sizeof received);
            }
            take_reply(socket, family, packet.data(), size_t(got), from, received);
        }
    }

    // Accepts only an echo reply to a request of this sweep that is still waiting, from the
    // address it went to.
    void take_reply(const EchoSocket& socket, int family, const uint8_t* data, size_t length,
                    const sockaddr_storage& from, const timespec& received)
    {
        if (family == AF_INET && kind_ == IcmpSocketKind::raw) {
            // A raw IPv4 socket hands over the IP header too.
            const size_t header = length > 0 ? size_t(data[0] & 0x0f) * 4 : 0;
            if (header == 0 || header > length)
                return;
            data += header;
            length -= header;
        }
        if (length < HEADER_BYTES + sizeof token_)
            return;
        const uint8_t reply_type = family == AF_INET ? ECHO_REPLY_V4 : ECHO_REPLY_V6;
        const uint16_t identifier = uint16_t(data[4] << 8 | data[5]);
        const uint16_t sequence = uint16_t(data[6] << 8 | data[7]);
        if (data[0] != reply_type || identifier != socket.identifier
            || std::memcmp(data + HEADER_BYTES, &token_, sizeof token_) != 0)
            return;
        std::unique_lock<std::mutex> guard(lock_);
        const auto found = in_flight_.find(sequence);
        if (found == in_flight_.end() || found->second->socket != &socket || !found->second->to->same_host(from))
            return;
        const std::shared_ptr<Pending> pending = found->second;
        in_flight_.erase(found);
        pending->milliseconds = std::max(0.0, milliseconds_between(pending->sent, received));
        pending->done = true;
        guard.unlock();
        pending->finished.notify_one();
    }

    const IcmpSocketKind kind_;
    uint64_t token_ = 0;
    EchoSocket v4_;
    EchoSocket v6_;
    std::mutex lock_;
    std::condition_variable work_;
    std::deque<std::shared_ptr<Pending>> queued_;
    std::unordered_map<uint16_t, std::shared_ptr<Pending>> in_flight_;
    std::vector<std::shared_ptr<Pending>> finished_;
    uint16_t next_sequence_ = 1;
    Clock::time_point next_send_;
    bool stopping_ = false;
    std::thread worker_;
};

class IcmpPing final : public PingMethod {
public:
    IcmpPing(IcmpSocketKind kind, SocketOpener open) : kind_(kind), open_(std::move(open)) {}

    std::unique_ptr<PingSweep> start_sweep(const QStringList&) const override
    {
        return std::make_unique<IcmpSweep>(kind_, open_);
    }

    QString description() const override
    {
        return kind_ == IcmpSocketKind::datagram ? "ICMP datagram sockets" : "raw ICMP sockets";
    }

private:
    const IcmpSocketKind kind_;
    const SocketOpener open_;
};

}  // namespace

bool icmp_socket_allowed(IcmpSocketKind kind, const SocketOpener& open)
{
    const int type = kind == IcmpSocketKind::datagram ? int(SOCK_DGRAM) : int(SOCK_RAW);
    const int fd = open(AF_INET, type | SOCK_CLOEXEC, IPPROTO_ICMP);
    if (fd < 0)
        return false;
    ::close(fd);
    return true;
}

std::unique_ptr<PingMethod> make_icmp_ping(IcmpSocketKind kind, SocketOpener open)
{
    return std::make_unique<IcmpPing>(kind, std::move(open));
}

}  // namespace platform::linux_backend
