#include "ssh/ssh_worker.h"

#include "common/failure.h"
#include "secrets/credential_store.h"
#include "ssh/connection_pump.h"
#include "ssh/jump_chain.h"
#include "ssh/known_hosts.h"
#include "ssh/ssh_channel.h"
#include "ssh/ssh_client.h"
#include "ssh/tunnel_set.h"
#include "terminal/terminal_engine.h"

#include <QTextCodec>
#include <QTextDecoder>

#include <chrono>
#include <exception>

namespace {

const std::chrono::seconds KEEP_ALIVE(30);
const int UTF8_MIB = 106;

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
    : conn(c), locale(locale_environment(QProcessEnvironment::systemEnvironment())), secret(secret_)
{
    // Queued to this object's thread, the GUI thread, ahead of every other receiver: a piece
    // counts as taken once the GUI thread has come to it.
    connect(this, &SshWorker::output, this,
            [this](const QString& text) { mailbox_.output_taken(text.size()); });
}

SshWorker::~SshWorker()
{
    // Owners delete a worker only once run() has returned, so this never waits.
    const std::lock_guard<std::mutex> ended(running_);
}

void SshWorker::run()
{
    const std::lock_guard<std::mutex> running(running_);
    // Nothing may leave run(): an exception on this thread would end the process.
    try {
        std::unique_ptr<SshClient> made;
        try {
            made = std::make_unique<SshClient>();
            connect_and_serve(*made);
        } catch (...) {
            end_ = end_of_failed_attempt(std::current_exception());
            emit state("SSH error: " + failure_text(std::current_exception()));
        }
        report_unsent();
        if (made)
            made->close();
        end_route();
        secret.clear();
        emit state("SSH session closed");
    } catch (...) {
        secret.clear();
    }
}

void SshWorker::connect_and_serve(SshClient& client)
{
    client.load_host_keys(known_hosts_path());
    connect_client(client);
    client.set_keep_alive(KEEP_ALIVE);
    const std::shared_ptr<SshChannel> shell = client.open_shell("xterm-256color", COLUMNS, ROWS, locale);
    mailbox_.open();
    emit state("Connected");
    open_tunnels(client);
    end_ = serve_to_the_end(*shell);
}

SshWorker::End SshWorker::serve_to_the_end(SshChannel& shell)
{
    std::exception_ptr failure;
    try {
        serve(shell);
    } catch (...) {
        failure = std::current_exception();
    }
    if (stopping)
        return End::STOPPED;
    // A shell that exits is reported by the server before the connection closes; whatever the
    // reads saw after that is only the connection ending with it.
    if (shell.exit_reported(std::chrono::milliseconds(EXIT_WAIT_MS)))
        return End::SHELL_ENDED;
    emit state("SSH error: "
               + (failure ? failure_text(failure)
                          : QString("The connection ended before the server reported the end of the shell")));
    return End::CONNECTION_LOST;
}

SshWorker::End SshWorker::end_of_failed_attempt(const std::exception_ptr& failure) const
{
    if (stopping)
        return End::STOPPED;
    try {
        std::rethrow_exception(failure);
    } catch (const SshLoginRefused&) {
        // A refused key or agent is not worth asking again: only a password can be typed anew.
        return uses_private_key(conn) ? End::FAILED : End::PASSWORD_REFUSED;
    } catch (...) {
        return End::FAILED;
    }
}

void SshWorker::serve(SshChannel& shell)
{
    // The decoder keeps the first bytes of a character that a read cut in two until the next
    // read brings the rest, instead of showing replacement characters for both halves.
    const std::unique_ptr<QTextDecoder> decoder(
        QTextCodec::codecForMib(UTF8_MIB)->makeDecoder(QTextCodec::IgnoreHeader));
    const std::chrono::milliseconds idle(IDLE_WAIT_MS);
    while (!stopping) {
        const bool wrote = write_posted(shell);
        // While the terminal is behind, the server's window holds the rest of a flood, and a
        // Ctrl+C typed meanwhile is written at once.
        if (!mailbox_.has_room()) {
            if (!wrote)
                wait_idle(idle);
            continue;
        }
        if (shell.closed())
            break;
        if (!shell.wait_for_data(wrote ? std::chrono::milliseconds(0) : idle))
            continue;
        const QByteArray bytes = shell.read(READ_SIZE);
        if (bytes.isEmpty())
            break;
        if (terminal_) {
            // The emulator reads UTF-8 cut anywhere; the GUI thread only copies what it shows.
            terminal_->feed(bytes.constData(), static_cast<size_t>(bytes.size()));
            continue;
        }
        const QString text = decoder->toUnicode(bytes);
        if (!text.isEmpty()) {
            mailbox_.output_sent(text.size());
            emit output(text);
        }
    }
    if (decoder->needsMoreData())
        emit output(QString(QChar::ReplacementCharacter));
}

bool SshWorker::write_posted(SshChannel& shell)
{
    ConnectionMailbox::Work work = mailbox_.take();
    if (work.size) {
        try {
            shell.resize(work.size->columns, work.size->rows);
        } catch (...) {
            // The next size change tries again; the session itself reports its own end.
        }
    }
    for (QByteArray& text : work.texts)
        unsent_.push_back(std::move(text));
    // Each write takes what the channel's window has room for; the rest goes as the server makes
    // room, however long that takes. A failed write leaves the rest unsent: the read that
    // follows tells how the session ended.
    bool wrote = false;
    while (!unsent_.empty() && !writing_failed_) {
        const QByteArray& front = unsent_.front();
        int written = 0;
        try {
            written = shell.write(QByteArray::fromRawData(front.constData() + front_written_,
                                                          front.size() - front_written_));
        } catch (...) {
            writing_failed_ = true;
            break;
        }
        if (written <= 0)
            break;
        wrote = true;
        front_written_ += written;
        if (front_written_ == front.size()) {
            unsent_.pop_front();
            front_written_ = 0;
        }
    }
    return wrote;
}

void SshWorker::report_unsent()
{
    for (QByteArray& text : mailbox_.close())
        unsent_.push_back(std::move(text));
    if (unsent_.empty())
        return;
    qint64 total = 0;
    for (const QByteArray& text : unsent_)
        total += text.size();
    emit paste_interrupted(front_written_, total);
    unsent_.clear();
    front_written_ = 0;
}

void SshWorker::send(const QString& data)
{
    mailbox_.post_text(data.toUtf8());
}

void SshWorker::resize_terminal(int columns, int rows)
{
    mailbox_.post_size(columns, rows);
}

void SshWorker::stop()
{
    stopping = true;
    mailbox_.wake();
    questions_->stop();
}
