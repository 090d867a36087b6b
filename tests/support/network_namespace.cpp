/*
 * Drives a helper program for a private network namespace. A long-lived "hold" process keeps the
 * namespace, and the other helpers reach it through the holder's process id. Helpers report on
 * standard output, "ready" from the holder and "port N" from servers and relays, read line by line
 * under a deadline; the destructor ends every helper, then the holder.
 */
#include "support/network_namespace.h"

#include "support/test_paths.h"

#include <QDeadlineTimer>

#include <unistd.h>

namespace {

void end_process(QProcess& process)
{
    if (process.state() == QProcess::NotRunning)
        return;
    process.closeWriteChannel();
    process.terminate();
    if (!process.waitForFinished(5000)) {
        process.kill();
        process.waitForFinished(5000);
    }
}

// Reads the process's standard output until a line that starts with `prefix`; its rest.
QString read_line_starting(QProcess& process, const QString& prefix, int milliseconds)
{
    QDeadlineTimer deadline(milliseconds);
    while (!deadline.hasExpired() && process.state() == QProcess::Running) {
        if (process.canReadLine()) {
            const QString line = QString::fromUtf8(process.readLine()).trimmed();
            if (line.startsWith(prefix))
                return line.mid(prefix.size());
            // Lines without the prefix are dropped and reading goes on, so earlier output does not
            // hide the wanted line.
            continue;
        }
        process.waitForReadyRead(50);
    }
    // start() tests the result with isNull, so a null string, not an empty rest, tells it that
    // "ready" never came.
    return QString();
}

}  // namespace

NetworkNamespace::~NetworkNamespace()
{
    for (const std::unique_ptr<QProcess>& helper : helpers_)
        end_process(*helper);
    if (holder_)
        end_process(*holder_);
}

bool NetworkNamespace::start()
{
    if (QString(KESTRUNE_NETNS_HELPER).isEmpty()) {
        error_ = "this build has no network namespace helper";
        return false;
    }
    if (::geteuid() != 0) {
        error_ = "network namespaces need root";
        return false;
    }
    holder_ = std::make_unique<QProcess>();
    holder_->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    holder_->start(KESTRUNE_NETNS_HELPER, {"hold"});
    if (!holder_->waitForStarted(10000) || read_line_starting(*holder_, "ready", 10000).isNull()) {
        error_ = "no network namespace could be made (unshare -n)";
        return false;
    }
    return true;
}

QStringList NetworkNamespace::launcher() const
{
    // The holder's process id selects the namespace to join; holder_ is dereferenced, so start()
    // must have succeeded.
    return {KESTRUNE_NETNS_HELPER, "run", QString::number(holder_->processId()), "--"};
}

int NetworkNamespace::start_with_port(const QStringList& arguments)
{
    if (!holder_)
        return 0;
    auto helper = std::make_unique<QProcess>();
    helper->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    helper->start(arguments.first(), arguments.mid(1));
    if (!helper->waitForStarted(10000))
        return 0;
    // toInt gives 0 for a missing or non-numeric line, the failure value; the helper is kept even
    // then, so it is still ended later.
    const int port = read_line_starting(*helper, "port ", 10000).toInt();
    helpers_.push_back(std::move(helper));
    return port;
}

int NetworkNamespace::relay(int inner_port)
{
    return start_with_port({KESTRUNE_NETNS_HELPER, "relay", QString::number(holder_->processId()),
                            QString::number(inner_port)});
}

int NetworkNamespace::start_echo_server()
{
    // The echo server runs through the launcher, so its port is inside the namespace and reachable
    // from here only through relay().
    return start_with_port(launcher() + QStringList{KESTRUNE_NETNS_HELPER, "echo"});
}

int NetworkNamespace::start_echo_server_outside()
{
    return start_with_port({KESTRUNE_NETNS_HELPER, "echo"});
}

bool NetworkNamespace::accepts(int port) const
{
    const QStringList command = launcher() + QStringList{KESTRUNE_NETNS_HELPER, "probe", QString::number(port)};
    return QProcess::execute(command.first(), command.mid(1)) == 0;
}
