// Prints how fast a local tunnel of an SSH session carries data, and how long a session takes to
// open through one jump host, against loopback sshd instances, beside OpenSSH in the same run:
//  - a transfer through `-L` of the session's worker and through OpenSSH's `ssh -L` to the same
//    server, to a sink that reads everything and answers with the count; with the CPU time the
//    GUI thread spent meanwhile;
//  - the time to a shell through one jump host, beside `ssh -J` running `true`.
// The machine's load average is printed beside each figure. Needs sshd, ssh and ssh-keygen.
//   bench_ssh_tunnels [megabytes, 200] [rounds, 3]

#include "ssh/known_hosts.h"
#include "ssh/ssh_worker.h"
#include "support/event_loop.h"
#include "support/loopback_listener.h"
#include "support/machine_load.h"
#include "support/ssh_session_setup.h"
#include "support/test_environment.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

namespace {

// Returns only the CPU time of the thread that calls it. Here that is the GUI thread, before and
// after a transfer, so the client thread's writes are not counted.
double thread_cpu_seconds()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

// Takes its own copy so the caller's order is kept. It needs at least one value. With an even
// count it picks the upper middle: for four values, index 2, the third smallest.
double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

int connect_loopback(int port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(uint16_t(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Reads each connection to its end and answers with the number of bytes it read.
class Sink {
public:
    // Binding with port 0 lets the kernel pick a free loopback port, which getsockname reads back.
    // port_ is set before the serving thread starts.
    Sink()
    {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::listen(fd_, 8);
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this] { serve(); });
    }
    // Shutting down the listening socket makes the blocked accept fail, so serve() returns and
    // join() can finish. Joining before that would hang.
    ~Sink()
    {
        ::shutdown(fd_, SHUT_RDWR);
        ::close(fd_);
        thread_.join();
    }
    int port() const { return port_; }

private:
    // Handles one connection at a time; a second one waits in the backlog of 8 until the first is
    // answered. The read loop ends when the peer shuts its writing side, so the count is sent only
    // after everything has arrived.
    void serve()
    {
        for (;;) {
            const int client = ::accept(fd_, nullptr, nullptr);
            if (client < 0)
                return;
            // A fresh 1 MiB buffer is used for each connection.
            std::vector<char> buffer(1 << 20);
            long long total = 0;
            for (ssize_t got; (got = ::read(client, buffer.data(), buffer.size())) > 0;)
                total += got;
            const std::string answer = std::to_string(total) + "\n";
            ::write(client, answer.data(), answer.size());
            ::close(client);
        }
    }

    int fd_ = -1;
    int port_ = 0;
    std::thread thread_;
};

// Sends `bytes` to the port and waits for the sink's count; seconds, or -1 when it fails. The
// GUI thread keeps its event loop running meanwhile, as the program's would.
double transfer(int port, long long bytes, double* gui_cpu)
{
    const int fd = connect_loopback(port);
    if (fd < 0)
        return -1;
    std::atomic<bool> done{false};
    long long counted = -1;
    QElapsedTimer timer;
    timer.start();
    std::thread client([&] {
        std::vector<char> block(1 << 16, 'k');
        for (long long sent = 0; sent < bytes;) {
            // A write may take fewer bytes than asked, so `sent` advances by what was taken. A
            // failed or zero write ends sending early, and the count check below then fails the
            // round.
            const ssize_t now = ::write(fd, block.data(), std::size_t(std::min<long long>(block.size(), bytes - sent)));
            if (now <= 0)
                break;
            sent += now;
        }
        ::shutdown(fd, SHUT_WR);
        char answer[64] = {};
        // At most 63 bytes are read, so the buffer stays terminated for atoll.
        const ssize_t got = ::read(fd, answer, sizeof answer - 1);
        counted = got > 0 ? std::atoll(answer) : -1;
        // counted is read by the calling thread only after join(), which orders it after this
        // write.
        done = true;
    });
    const double cpu_before = thread_cpu_seconds();
    // If the ten minutes run out, join() still waits for the client thread to finish.
    run_until([&] { return done.load(); }, 600000);
    client.join();
    const double seconds = timer.nsecsElapsed() / 1e9;
    if (gui_cpu)
        *gui_cpu = thread_cpu_seconds() - cpu_before;
    ::close(fd);
    // A round counts only when the sink read exactly the bytes sent, so lost or short data gives
    // -1.
    return counted == bytes ? seconds : -1;
}

// Probes the port by connecting and closing at once. through_openssh uses it to learn when ssh -L
// has bound its port.
bool listening(int port)
{
    const int fd = connect_loopback(port);
    if (fd >= 0)
        ::close(fd);
    return fd >= 0;
}

// A session of the worker whose profile forwards a local port to the sink.
double through_worker(const SshSessionSetup& setup, const Sink& sink, long long bytes, double* gui_cpu)
{
    ConnectionPtr profile = setup.profile("id_ed25519");
    // The temporary listener is destroyed at the end of this statement, so its port is free again
    // before the tunnel is set up.
    const int port = LoopbackListener().port();
    profile->tunnels = TunnelList{Tunnel{Tunnel::Kind::local, true, "", port, "127.0.0.1", sink.port()}};
    SshWorker worker(*profile, "");
    bool ready = false;
    // Any emission of tunnels_changed counts as ready, whatever list it carries.
    QObject::connect(&worker, &SshWorker::tunnels_changed, &worker, [&](const QStringList&) { ready = true; });
    worker.start();
    double seconds = -1;
    if (run_until([&] { return ready; }, 60000))
        seconds = transfer(port, bytes, gui_cpu);
    worker.stop();
    worker.wait();
    return seconds;
}

QStringList openssh_options(const SshSessionSetup& setup)
{
    return {"-F", "/dev/null", "-i", setup.key("id_ed25519"), "-o", "IdentitiesOnly=yes", "-o", "BatchMode=yes",
            "-o", "StrictHostKeyChecking=yes", "-o", "UserKnownHostsFile=\"" + known_hosts_path() + "\""};
}

double through_openssh(const SshSessionSetup& setup, const Sink& sink, long long bytes)
{
    const int port = LoopbackListener().port();
    QProcess ssh;
    ssh.start("ssh", openssh_options(setup) + QStringList{"-N", "-L", QString("%1:127.0.0.1:%2").arg(port).arg(sink.port()),
                                                          "-p", QString::number(setup.sshd.port()),
                                                          setup.sshd.key_user() + "@" + setup.sshd.host()});
    double seconds = -1;
    // Waits until the port accepts or ssh has exited. Checking listening again afterwards turns an
    // early exit into -1 instead of a transfer to a closed port.
    if (run_until([&] { return listening(port) || ssh.state() == QProcess::NotRunning; }, 60000) && listening(port))
        seconds = transfer(port, bytes, nullptr);
    // With -N ssh runs no command and never ends on its own, so it is terminated.
    ssh.terminate();
    ssh.waitForFinished();
    return seconds;
}

// Seconds from the start of a worker to its shell on `target` through `bastion`.
double connect_through_worker(const ConnectionPtr& target, const ConnectionPtr& bastion)
{
    // The timer starts before start(), so the figure covers the hop through the bastion, both
    // log-ins and the shell up to the "Connected" state.
    SshWorker worker(*target, "");
    worker.set_jump_hosts({JumpHop{*bastion, true}});
    bool connected = false;
    QObject::connect(&worker, &SshWorker::state, &worker, [&](const QString& s) { connected = connected || s == "Connected"; });
    QElapsedTimer timer;
    timer.start();
    worker.start();
    const bool done = run_until([&] { return connected; }, 60000);
    const double seconds = timer.nsecsElapsed() / 1e9;
    worker.stop();
    worker.wait();
    return done ? seconds : -1;
}

// The time includes the log-in through the jump host and running `true`. The config file supplies
// the key and the known hosts; with stdin from the null device, ssh reads no input.
double connect_through_openssh(const QString& config, const SshSessionSetup& setup, const SshdFixture& target)
{
    QProcess ssh;
    ssh.setStandardInputFile(QProcess::nullDevice());
    QElapsedTimer timer;
    timer.start();
    ssh.start("ssh", {"-F", config, "-J", QString("%1@%2:%3").arg(setup.sshd.key_user(), setup.sshd.host())
                                              .arg(setup.sshd.port()),
                      "-p", QString::number(target.port()), target.key_user() + "@" + target.host(), "true"});
    if (!ssh.waitForFinished(60000) || ssh.exitCode() != 0) {
        std::fprintf(stderr, "ssh -J: %s\n", ssh.readAllStandardError().constData());
        return -1;
    }
    return timer.nsecsElapsed() / 1e9;
}

}  // namespace

int main(int argc, char** argv)
{
    test_environment();
    if (!std::getenv("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // atoll keeps megabytes a long long, so megabytes * 1000 * 1000 does not overflow an int.
    const long long megabytes = argc > 1 ? std::atoll(argv[1]) : 200;
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 3;
    QApplication app(argc, argv);
    // Removes the agent socket from the environment, so OpenSSH uses only the given key file.
    qunsetenv("SSH_AUTH_SOCK");

    SshSessionSetup setup;
    SshdFixture target;
    if (!setup.start() || !target.start()) {
        std::fprintf(stderr, "cannot start the SSH servers: %s %s\n", qPrintable(setup.error()), qPrintable(target.error()));
        return 1;
    }
    // The setup server's public key is authorized on the target too, so the same identity logs
    // into both hops.
    QFile key(setup.key("id_ed25519") + ".pub");
    key.open(QIODevice::ReadOnly);
    target.authorize_key(QString::fromUtf8(key.readAll()));
    setup.trust({setup.sshd.port()});
    {
        QFile store(known_hosts_path());
        store.open(QIODevice::Append);
        // With StrictHostKeyChecking yes, an unknown target would be refused, so its host key is
        // appended under the entry name for its host and port.
        store.write((known_hosts_entry_name(target.host(), target.port()) + " " + target.host_key_line("ed25519"))
                        .toUtf8() + '\n');
    }
    QTemporaryDir dir;
    const QString config = dir.filePath("ssh_config");
    {
        QFile file(config);
        file.open(QIODevice::WriteOnly);
        // Mirrors openssh_options() for use with ssh -J.
        file.write(("Host *\n  IdentityFile " + setup.key("id_ed25519") + "\n  IdentitiesOnly yes\n  BatchMode yes\n"
                    "  StrictHostKeyChecking yes\n  UserKnownHostsFile \"" + known_hosts_path() + "\"\n")
                       .toUtf8());
    }

    // A profile for the second server; connect_through_worker reaches it with the first server as
    // bastion.
    ConnectionPtr behind = setup.profile_at(target.port(), "id_ed25519");
    behind->name = "target";

    Sink sink;
    // Decimal megabytes, so mb below equals the argument.
    const long long bytes = megabytes * 1000 * 1000;
    std::vector<double> ours, theirs, gui_cpu, ours_connect, theirs_connect;
    std::vector<QString> loads;
    for (int round = 0; round < rounds; ++round) {
        double cpu = 0;
        ours.push_back(through_worker(setup, sink, bytes, &cpu));
        gui_cpu.push_back(cpu);
        theirs.push_back(through_openssh(setup, sink, bytes));
        ours_connect.push_back(connect_through_worker(behind, setup.profile("id_ed25519")));
        theirs_connect.push_back(connect_through_openssh(config, setup, target));
        // Sampled after each round and printed together, to show how busy the machine was.
        loads.push_back(machine_load());
    }
    // Any -1 in the timed figures fails the whole run with exit code 1; gui_cpu is not checked.
    for (const auto* figures : {&ours, &theirs, &ours_connect, &theirs_connect}) {
        if (std::any_of(figures->begin(), figures->end(), [](double s) { return s < 0; })) {
            std::fprintf(stderr, "a run failed\n");
            return 1;
        }
    }
    const double mb = double(bytes) / 1e6;
    std::printf("%lld MB through a local tunnel to a loopback sshd, median of %d rounds "
                "(load average after each round: %s)\n",
                megabytes, rounds, qPrintable(QStringList(loads.begin(), loads.end()).join(" / ")));
    // OpenSSH's time over the worker's, so above 1 means the worker's tunnel was faster.
    std::printf("  session worker -L                  %8.2f s  %8.1f MB/s  %5.2fx OpenSSH\n", median(ours),
                mb / median(ours), median(theirs) / median(ours));
    std::printf("  OpenSSH ssh -L                     %8.2f s  %8.1f MB/s\n", median(theirs), mb / median(theirs));
    std::printf("  GUI thread CPU during the transfer %8.3f s (median)\n", median(gui_cpu));
    std::printf("Connect through one jump host, median of %d rounds\n", rounds);
    // The worker's time over OpenSSH's, the inverse of the tunnel ratio, so here above 1 means the
    // worker was slower.
    std::printf("  session worker to the shell        %8.3f s  %5.2fx OpenSSH\n", median(ours_connect),
                median(ours_connect) / median(theirs_connect));
    std::printf("  OpenSSH ssh -J running true        %8.3f s\n", median(theirs_connect));
    return 0;
}
