#include "ssh/ssh_worker.h"

#include "common/failure.h"
#include "secrets/credential_store.h"
#include "ssh/known_hosts.h"
#include "ssh/ppk_loader.h"
#include "ssh/ssh_channel.h"
#include "ssh/ssh_client.h"

#include <QDeadlineTimer>
#include <QTextCodec>
#include <QTextDecoder>

#include <chrono>
#include <exception>

namespace {

const std::chrono::seconds KEEP_ALIVE(30);
const int UTF8_MIB = 106;

// The means of logging in that the profile and its secret give.
SshLogin login_for(const Connection& c, const QString& secret)
{
    SshLogin login;
    login.host = c.host;
    login.port = c.port;
    login.username = c.username;
    const bool key = uses_private_key(c);
    login.allow_agent = c.ssh_agent && !key;
    if (!key)
        login.means = SshPassword{secret};
    else if (c.ssh_key_path.endsWith(".ppk", Qt::CaseInsensitive))
        login.means = load_ppk_key(c.ssh_key_path, secret);
    else
        login.means = SshKeyFile{c.ssh_key_path,
                                 secret.isEmpty() ? std::nullopt : std::optional<QString>(secret)};
    return login;
}

QString failure_text(const std::exception_ptr& failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (const Failure& known) {
        return known.text();
    } catch (const std::exception& other) {
        return QString::fromLocal8Bit(other.what());
    } catch (...) {
        return "unexpected failure";
    }
}

}  // namespace

SshWorker::SshWorker(const Connection& c, const QString& secret_)
    : conn(c), secret(secret_)
{
}

std::shared_ptr<SshChannel> SshWorker::current_channel()
{
    const std::lock_guard<std::mutex> lock(handles_mutex_);
    return channel;
}

std::shared_ptr<SshClient> SshWorker::current_client()
{
    const std::lock_guard<std::mutex> lock(handles_mutex_);
    return client;
}

void SshWorker::run()
{
    // Nothing may leave run(): an exception on this thread would end the process.
    try {
        std::shared_ptr<SshClient> made;
        try {
            made = std::make_shared<SshClient>();
            connect_and_read(made);
        } catch (...) {
            emit state("SSH error: " + failure_text(std::current_exception()));
        }
        if (made)
            made->close();
        secret.clear();
        emit state("SSH session closed");
    } catch (...) {
        secret.clear();
    }
}

void SshWorker::connect_and_read(const std::shared_ptr<SshClient>& made)
{
    made->load_host_keys(known_hosts_path());
    made->connect(login_for(conn, secret));
    {
        const std::lock_guard<std::mutex> lock(handles_mutex_);
        client = made;
    }
    made->set_keep_alive(KEEP_ALIVE);
    const std::shared_ptr<SshChannel> shell = made->open_shell("xterm-256color", COLUMNS, ROWS);
    {
        const std::lock_guard<std::mutex> lock(handles_mutex_);
        channel = shell;
    }
    emit state("Connected");
    read_loop(*shell);
}

void SshWorker::read_loop(SshChannel& shell)
{
    // The decoder keeps the first bytes of a character that a read cut in two until the next
    // read brings the rest, instead of showing replacement characters for both halves.
    const std::unique_ptr<QTextDecoder> decoder(
        QTextCodec::codecForMib(UTF8_MIB)->makeDecoder(QTextCodec::IgnoreHeader));
    while (!stopping && !shell.closed()) {
        if (!shell.data_ready()) {
            msleep(IDLE_SLEEP_MS);
            continue;
        }
        const QByteArray bytes = shell.read(READ_SIZE);
        if (bytes.isEmpty())
            break;
        const QString text = decoder->toUnicode(bytes);
        if (!text.isEmpty())
            emit output(text);
    }
    if (decoder->needsMoreData())
        emit output(QString(QChar::ReplacementCharacter));
}

void SshWorker::send(const QString& data)
{
    const std::shared_ptr<SshChannel> shell = current_channel();
    if (!shell)
        return;
    try {
        if (shell->closed())
            return;
        // A write takes only what the channel's window has room for; a long paste is written
        // on as the server makes room, unless it takes nothing for a while.
        const QByteArray bytes = data.toUtf8();
        int done = 0;
        QDeadlineTimer stall(SEND_STALL_MS);
        while (done < bytes.size()) {
            const int written = shell->write(
                QByteArray::fromRawData(bytes.constData() + done, bytes.size() - done));
            if (written > 0) {
                done += written;
                stall.setRemainingTime(SEND_STALL_MS);
            } else if (stopping || stall.hasExpired()) {
                return;
            } else {
                QThread::msleep(1);
            }
        }
    } catch (...) {
        // Typing into a session that just ended is not worth a report.
    }
}

void SshWorker::resize_terminal(int columns, int rows)
{
    const std::shared_ptr<SshChannel> shell = current_channel();
    if (!shell)
        return;
    try {
        if (!shell->closed())
            shell->resize(columns, rows);
    } catch (...) {
        // The next size change tries again; the session itself reports its own end.
    }
}

void SshWorker::stop()
{
    stopping = true;
    const std::shared_ptr<SshChannel> shell = current_channel();
    const std::shared_ptr<SshClient> connected = current_client();
    try {
        if (shell)
            shell->close();
        if (connected)
            connected->close();
    } catch (...) {
        // Whatever could not be closed here is closed by run() as it ends.
    }
}
