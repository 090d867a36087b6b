#pragma once

#include <QObject>
#include <QString>

#include <memory>

class QLocalServer;
class QLocalSocket;
class QLockFile;

// One running copy of the program per data folder: two copies would overwrite each other's
// profile edits and tear the credential vault. The first copy holds a lock file and listens on a
// local socket, both named after the data folder; a later start asks it to come to the front
// instead of running itself.
class SingleInstance : public QObject {
    Q_OBJECT
public:
    enum class Start {
        first,        // this copy now holds the data folder
        handed_over,  // the running copy answered and comes to the front
        unreachable,  // a running copy holds the data folder but did not answer
    };

    explicit SingleInstance(const QString& data_dir, QObject* parent = nullptr);
    ~SingleInstance() override;

    // Takes the data folder for this copy, or asks the copy that holds it to come forward.
    // Touches no file but the lock file, and that only when no live copy holds it.
    Start start();
    // Gives up the data folder before the process ends without unwinding.
    void release();

    // The lock file and the local socket of a data folder, absolute paths in the user's runtime
    // folder, or in a folder of the data folder's own where the system gives the user none.
    // Every spelling of one data folder (symbolic links, "..") gives the same.
    static QString lock_file_path(const QString& data_dir);
    static QString server_name(const QString& data_dir);

signals:
    // Another start of the program asked this copy to come to the front.
    void activation_requested();

private:
    bool ask_running_copy() const;
    void listen();
    void answer(QLocalSocket* socket);

    const QString data_dir_;
    std::unique_ptr<QLockFile> lock_;
    QLocalServer* server_ = nullptr;
};
