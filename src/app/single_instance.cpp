#include "app/single_instance.h"

#include "platform/platform.h"
#include "platform/private_files.h"

#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>
#include <QThread>

namespace {

// A running copy answers from its event loop, which a modal prompt keeps turning; a copy whose
// window is blocked for longer counts as unreachable.
constexpr int ANSWER_TIME_LIMIT_MS = 5000;
constexpr unsigned long CONNECT_RETRY_MS = 100;
const QByteArray ACTIVATE = "activate\n";
const QByteArray ACTIVATED = "activated\n";

// Where the lock and the socket go when the system offers no runtime folder of the user's own.
const char FALLBACK_FOLDER[] = "instance";

// The folder with symbolic links resolved, so that every spelling of one folder is the same
// text; a folder not made yet is resolved from its nearest parent that exists.
QString canonical_folder(const QString& folder)
{
    QFileInfo existing(QDir::cleanPath(QDir(folder).absolutePath()));
    QStringList missing;
    while (!existing.exists() && !existing.isRoot()) {
        missing.prepend(existing.fileName());
        existing.setFile(existing.absolutePath());
    }
    QString path = existing.canonicalFilePath();
    if (path.isEmpty())
        path = existing.absoluteFilePath();
    for (const QString& name : missing)
        path = QDir(path).filePath(name);
    return path;
}

// Named after the data folder's canonical path, so that each folder has one copy of its own.
QString data_dir_key(const QString& data_dir)
{
    const QByteArray path = canonical_folder(data_dir).toUtf8();
    const QByteArray digest = QCryptographicHash::hash(path, QCryptographicHash::Sha256);
    return "kestrune-" + QString::fromLatin1(digest.toHex().left(16));
}

// The user's runtime folder when the system gives one (Qt gives none that another user owns or
// may write to), else a folder inside the data folder: never the working directory, and never
// a folder that others share, where another user could take the names first.
QString lock_folder(const QString& data_dir)
{
    const QString runtime = platform::runtime_dir();
    if (!runtime.isEmpty() && QDir::isAbsolutePath(runtime) && QFileInfo(runtime).isDir())
        return runtime;
    return QDir(canonical_folder(data_dir)).filePath(FALLBACK_FOLDER);
}

int remaining_ms(const QDeadlineTimer& deadline) { return int(qMax<qint64>(0, deadline.remainingTime())); }

}  // namespace

SingleInstance::SingleInstance(const QString& data_dir, QObject* parent)
    : QObject(parent), data_dir_(data_dir)
{
}

SingleInstance::~SingleInstance() { release(); }

QString SingleInstance::lock_file_path(const QString& data_dir)
{
    return QDir(lock_folder(data_dir)).filePath(data_dir_key(data_dir) + ".lock");
}

QString SingleInstance::server_name(const QString& data_dir)
{
    return QDir(lock_folder(data_dir)).filePath(data_dir_key(data_dir) + ".socket");
}

SingleInstance::Start SingleInstance::start()
{
    const QString folder = QFileInfo(lock_file_path(data_dir_)).absolutePath();
    if (!QFileInfo(folder).isDir()) {
        // The data folder first, so that it too is made open to its owner alone.
        platform::make_private_folder(canonical_folder(data_dir_));
        platform::make_private_folder(folder);
    }
    lock_ = std::make_unique<QLockFile>(lock_file_path(data_dir_));
    // A live copy's lock never turns stale with age; a crashed copy's is taken over at once.
    lock_->setStaleLockTime(0);
    if (lock_->tryLock(0)) {
        listen();
        return Start::first;
    }
    const bool held_by_another_copy = lock_->error() == QLockFile::LockFailedError;
    lock_.reset();
    // Where no lock can be had at all (an unwritable runtime folder), running unguarded beats
    // not running.
    if (!held_by_another_copy)
        return Start::first;
    return ask_running_copy() ? Start::handed_over : Start::unreachable;
}

void SingleInstance::release()
{
    delete server_;
    server_ = nullptr;
    lock_.reset();
}

bool SingleInstance::ask_running_copy() const
{
    const QDeadlineTimer deadline(ANSWER_TIME_LIMIT_MS);
    QLocalSocket socket;
    // The running copy takes its lock a moment before it listens.
    for (;;) {
        socket.connectToServer(server_name(data_dir_));
        if (socket.waitForConnected(remaining_ms(deadline)))
            break;
        if (deadline.hasExpired())
            return false;
        QThread::msleep(CONNECT_RETRY_MS);
    }
    socket.write(ACTIVATE);
    if (!socket.waitForBytesWritten(remaining_ms(deadline)))
        return false;
    QByteArray reply;
    while (!reply.contains('\n') && socket.waitForReadyRead(remaining_ms(deadline)))
        reply += socket.readAll();
    return reply == ACTIVATED;
}

void SingleInstance::listen()
{
    server_ = new QLocalServer(this);
    server_->setSocketOptions(QLocalServer::UserAccessOption);
    // A socket left by a copy that crashed: this copy holds the lock, so no one else listens.
    QLocalServer::removeServer(server_name(data_dir_));
    // Should listening fail, later starts find no answer and say that a copy is running.
    server_->listen(server_name(data_dir_));
    connect(server_, &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket* socket = server_->nextPendingConnection())
            answer(socket);
    });
}

void SingleInstance::answer(QLocalSocket* socket)
{
    connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
    connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
        if (!socket->canReadLine() && socket->bytesAvailable() < ACTIVATE.size())
            return;
        const bool activate = socket->readLine(ACTIVATE.size() + 1) == ACTIVATE;
        if (activate) {
            socket->write(ACTIVATED);
            socket->flush();
        }
        socket->disconnectFromServer();
        if (activate)
            emit activation_requested();
    });
}
