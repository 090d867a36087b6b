// Prints how fast a shell's output reaches the screen: `cat` of a 100 MB text file on a loopback
// sshd, read by the worker alone and by the worker feeding the terminal of an SSH view, beside
// the OpenSSH client writing the same file to /dev/null. Needs sshd, ssh, ssh-keygen and puttygen.
//   bench_ssh_throughput [megabytes] [rounds]

#include "ssh/known_hosts.h"
#include "terminal/ssh_terminal.h"
#include "ssh/ssh_view.h"
#include "ssh/ssh_worker.h"
#include "support/ssh_session_setup.h"
#include "support/test_environment.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <vector>

namespace {

const QString END_MARKER = "cat-done-42";

// Printable lines of 79 characters, as logs and listings look.
bool write_text_file(const QString& path, qint64 bytes)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    QByteArray block;
    for (int line = 0; line < 4096; ++line) {
        QByteArray text(79, ' ');
        for (int i = 0; i < text.size(); ++i)
            text[i] = char(' ' + (line * 7 + i * 13) % 95);
        block += text + '\n';
    }
    for (qint64 written = 0; written < bytes; written += block.size())
        file.write(block.left(int(std::min<qint64>(block.size(), bytes - written))));
    return true;
}

// Runs the event loop, sleeping while it has nothing to do as the product's does, until `done`.
bool run_until(const std::function<bool()>& done, int milliseconds)
{
    QTimer tick;
    tick.start(50);
    QElapsedTimer timer;
    timer.start();
    while (!done() && timer.elapsed() < milliseconds)
        QApplication::processEvents(QEventLoop::WaitForMoreEvents);
    return done();
}

// Seconds from the command to the marker after the file's end, for a worker that is connected.
double time_cat(SshWorker& worker, const QString& path, const std::function<void()>& before_stop)
{
    bool seen = false;
    QString tail;
    const auto look = [&](const QString& text) {
        tail = (tail + text).right(200);
        seen = seen || tail.contains(END_MARKER);
    };
    const QMetaObject::Connection watch = QObject::connect(&worker, &SshWorker::output, &worker, look);
    worker.send("stty -echo\n");
    QElapsedTimer settle;
    settle.start();
    run_until([&] { return settle.elapsed() > 300; }, 1000);
    QElapsedTimer timer;
    timer.start();
    worker.send(QString("cat '%1'; echo cat-done-$((6*7))\n").arg(path));
    const bool finished = run_until([&] { return seen; }, 600000);
    before_stop();
    const double seconds = timer.nsecsElapsed() / 1e9;
    QObject::disconnect(watch);
    return finished ? seconds : -1;
}

double worker_alone(const SshSessionSetup& setup, const QString& path)
{
    SshWorker worker(*setup.profile("id_ed25519"), "");
    bool connected = false;
    QObject::connect(&worker, &SshWorker::state, &worker,
                     [&](const QString& s) { connected = connected || s == "Connected"; });
    worker.start();
    if (!run_until([&] { return connected; }, 60000))
        return -1;
    const double seconds = time_cat(worker, path, [] {});
    worker.stop();
    worker.wait();
    return seconds;
}

double worker_and_terminal(const SshSessionSetup& setup, const QString& path)
{
    SshView view(setup.profile("id_ed25519"), "");
    view.resize(1200, 800);
    view.show();
    bool connected = false;
    QObject::connect(&view, &SessionView::state_changed, &view,
                     [&](const QString&, const QString& s) { connected = connected || s == "Connected"; });
    if (!run_until([&] { return connected; }, 60000) || !view.worker)
        return -1;
    // Counted once the terminal has taken the last piece and drawn it.
    const double seconds = time_cat(*view.worker, path, [&] { view.terminal->render_screen(); });
    view.disconnect_session();
    run_until([&] { return view.worker.isNull(); }, 10000);
    return seconds;
}

// The OpenSSH client, with a pseudo-terminal on the server like the worker's shell when `pty`.
double openssh(const SshSessionSetup& setup, const QString& command, bool pty = false)
{
    QProcess ssh;
    ssh.setStandardOutputFile(QProcess::nullDevice());
    ssh.setStandardInputFile(QProcess::nullDevice());
    QElapsedTimer timer;
    timer.start();
    QStringList arguments{"-F", "/dev/null", "-p", QString::number(setup.sshd.port()), "-i", setup.key("id_ed25519"),
                          "-o", "IdentitiesOnly=yes", "-o", "BatchMode=yes", "-o", "StrictHostKeyChecking=yes",
                          "-o", "UserKnownHostsFile=\"" + known_hosts_path() + "\""};
    if (pty)
        arguments << "-tt";
    ssh.start("ssh", arguments << setup.sshd.key_user() + "@" + setup.sshd.host() << command);
    if (!ssh.waitForFinished(600000) || ssh.exitStatus() != QProcess::NormalExit || ssh.exitCode() != 0) {
        std::fprintf(stderr, "ssh %s: %s\n", qPrintable(command), ssh.readAllStandardError().constData());
        return -1;
    }
    return timer.nsecsElapsed() / 1e9;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv)
{
    test_environment();
    if (!std::getenv("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    const int megabytes = argc > 1 ? std::atoi(argv[1]) : 100;
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 3;
    QApplication app(argc, argv);
    apply_product_style();

    SshSessionSetup setup;
    if (!setup.start()) {
        std::fprintf(stderr, "cannot start the SSH server: %s\n", qPrintable(setup.error()));
        return 1;
    }
    setup.trust({setup.sshd.port()});
    QTemporaryDir dir;
    const QString path = dir.filePath("cat-me.txt");
    const qint64 bytes = qint64(megabytes) * 1000 * 1000;
    if (!write_text_file(path, bytes)) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
        return 1;
    }

    std::vector<double> alone, terminal, client, client_pty, client_setup;
    for (int round = 0; round < rounds; ++round) {
        alone.push_back(worker_alone(setup, path));
        terminal.push_back(worker_and_terminal(setup, path));
        client_setup.push_back(openssh(setup, "true"));
        client.push_back(openssh(setup, QString("cat '%1'").arg(path)));
        client_pty.push_back(openssh(setup, QString("cat '%1'").arg(path), true));
    }
    const char* const names[] = {"worker alone", "worker + terminal", "OpenSSH cat", "OpenSSH -tt cat",
                                 "OpenSSH log-in"};
    int index = 0;
    for (const auto* figures : {&alone, &terminal, &client, &client_pty, &client_setup}) {
        if (std::any_of(figures->begin(), figures->end(), [](double s) { return s < 0; })) {
            std::fprintf(stderr, "a run failed: %s\n", names[index]);
            return 1;
        }
        ++index;
    }
    const double mb = bytes / 1e6;
    const auto net = [&](const std::vector<double>& seconds) {
        return mb / std::max(1e-3, median(seconds) - median(client_setup));
    };
    std::printf("cat of %d MB through a loopback sshd, median of %d rounds\n", megabytes, rounds);
    std::printf("  worker alone                 %8.2f s  %8.1f MB/s\n", median(alone), mb / median(alone));
    std::printf("  worker + terminal (SshView)  %8.2f s  %8.1f MB/s\n", median(terminal), mb / median(terminal));
    std::printf("  OpenSSH ssh to /dev/null     %8.2f s  %8.1f MB/s  (%.1f MB/s without its %.2f s log-in)\n",
                median(client), mb / median(client), net(client), median(client_setup));
    std::printf("  the same with ssh -tt        %8.2f s  %8.1f MB/s  (%.1f MB/s without its log-in)\n",
                median(client_pty), mb / median(client_pty), net(client_pty));
    return 0;
}
