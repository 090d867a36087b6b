#include "ssh/ssh_agent_login.h"

#include "common/failure.h"
#include "platform/platform.h"
#include "platform/ssh_agent_link.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

QByteArray key_free_ssh_folder()
{
    // Made once and removed at exit; nothing is ever written into it.
    static const QTemporaryDir folder(QDir::tempPath() + "/kestrune-ssh-XXXXXX");
    if (!folder.isValid())
        throw Failure("Cannot make a private temporary folder for SSH: " + folder.errorString());
    return QFile::encodeName(QDir::toNativeSeparators(folder.path()));
}

int authenticate_with_agent(ssh_session session, int timeout_ms)
{
    const std::unique_ptr<platform::SshAgentLink> link = platform::link_ssh_agent(timeout_ms);
    if (!link)
        return SSH_AUTH_DENIED;
    const platform::TcpSocket socket = link->take_socket();
    if (ssh_set_agent_socket(session, socket_t(socket)) != SSH_OK) {
        platform::close_tcp_socket(socket);
        return SSH_AUTH_DENIED;
    }
    // The socket is libssh's now; the link serves its other end until the login is over.
    return ssh_userauth_publickey_auto(session, nullptr, nullptr);
}
