/*
 * Connects a Unix stream socket to the path in SSH_AUTH_SOCK and wraps the descriptor in
 * UnixAgentLink, which closes it when destroyed unless take_socket has handed it over.
 */
#include "platform/linux/ssh_agent_socket.h"

#include <QByteArray>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <utility>

namespace platform::linux_backend {
namespace {

class UnixAgentLink : public SshAgentLink {
public:
    explicit UnixAgentLink(int fd) : fd_(fd) {}
    ~UnixAgentLink() override
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    // Leaves -1 behind so the destructor does not close the handed-over descriptor; a second call
    // gives -1.
    TcpSocket take_socket() override { return std::exchange(fd_, -1); }

private:
    int fd_;
};

}  // namespace

std::unique_ptr<SshAgentLink> link_ssh_agent(int)
{
    const QByteArray path = qgetenv("SSH_AUTH_SOCK");
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The path must leave room for the terminating zero, which the zeroed address supplies.
    if (path.isEmpty() || std::size_t(path.size()) >= sizeof address.sun_path)
        return nullptr;
    std::memcpy(address.sun_path, path.constData(), std::size_t(path.size()));
    // SOCK_CLOEXEC keeps the descriptor out of child processes.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return nullptr;
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return nullptr;
    }
    return std::make_unique<UnixAgentLink>(fd);
}

}  // namespace platform::linux_backend
