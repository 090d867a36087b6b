// Prints how fast a shell's output reaches the screen and how a flood is stopped, against a
// loopback sshd, beside the OpenSSH client in the same run:
//  - `cat` of a text file read by the worker alone, by the worker feeding the terminal of an SSH
//    view, by OpenSSH without and with a pseudo-terminal (output to /dev/null) and by xterm
//    running `ssh -tt` (when Xvfb and xterm are installed);
//  - the time from Ctrl+C on `yes` to the prompt on screen, beside OpenSSH's to its output;
//  - the time from a key typed during a flood to its echo on screen, beside OpenSSH's;
//  - the memory of this process while a flood of `yes` goes through the terminal, and the rate of
//    that flood beside OpenSSH's ssh -tt reading the same `yes` to /dev/null.
// Needs sshd, ssh, ssh-keygen and puttygen.
//   bench_ssh_throughput [cat megabytes, 100] [rounds, 3] [flood megabytes, 1000]

#include "ssh/known_hosts.h"
#include "terminal/ssh_terminal.h"
#include "ssh/ssh_view.h"
#include "ssh/ssh_worker.h"
#include "support/event_loop.h"
#include "support/ssh_session_setup.h"
#include "support/test_environment.h"
#include "support/x_display.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QKeyEvent>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <vector>

namespace {

const QString END_MARKER = "cat-done-42";
// The prompt the shells are given; `yes` never prints it, and the command that sets it does not
// contain it.
const QString PROMPT = "ready> ";
const QString SET_PROMPT = "PS1=$(printf 'r%sdy> ' ea)\n";
const int FLOOD_BEFORE_CTRL_C_MS = 2000;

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

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// The resident memory of this process in MB.
double resident_mb()
{
    QFile status("/proc/self/status");
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toDouble() / 1024;
    }
    return -1;
}

// Whether the terminal's view shows the text on a row of the screen.
bool view_shows(const SshTerminal& terminal, const QString& text)
{
    const auto held = terminal.lock_screen();
    for (int row = terminal.row_count() - terminal.screen->lines(); row < terminal.row_count(); ++row) {
        if (terminal.row_text(row).contains(text))
            return true;
    }
    return false;
}

// Seconds from the command to the marker after the file's end, for a worker that is connected;
// `seen` tells whether the marker has come.
double time_cat(SshWorker& worker, const QString& path, const std::function<bool()>& seen,
                const std::function<void()>& before_stop)
{
    worker.send("stty -echo\n");
    pause(300);
    QElapsedTimer timer;
    timer.start();
    worker.send(QString("cat '%1'; echo cat-done-$((6*7))\n").arg(path));
    const bool finished = run_until(seen, 600000);
    before_stop();
    const double seconds = timer.nsecsElapsed() / 1e9;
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
    bool seen = false;
    QString tail;
    QObject::connect(&worker, &SshWorker::output, &worker, [&](const QString& text) {
        tail = (tail + text).right(200);
        seen = seen || tail.contains(END_MARKER);
    });
    const double seconds = time_cat(worker, path, [&] { return seen; }, [] {});
    worker.stop();
    worker.wait();
    return seconds;
}

// An SSH view on the screen, connected to the server.
std::unique_ptr<SshView> open_view(const SshSessionSetup& setup)
{
    auto view = std::make_unique<SshView>(setup.profile("id_ed25519"), "");
    view->resize(1200, 800);
    view->show();
    bool connected = false;
    QObject::connect(view.get(), &SessionView::state_changed, view.get(),
                     [&](const QString&, const QString& s) { connected = connected || s == "Connected"; });
    if (!run_until([&] { return connected; }, 60000) || !view->worker)
        return nullptr;
    return view;
}

void close_view(std::unique_ptr<SshView> view)
{
    view->disconnect_session();
    run_until([&] { return view->worker.isNull(); }, 10000);
}

double worker_and_terminal(const SshSessionSetup& setup, const QString& path)
{
    std::unique_ptr<SshView> view = open_view(setup);
    if (!view)
        return -1;
    // Counted once the terminal's view shows the marker after the last piece.
    const double seconds = time_cat(
        *view->worker, path, [&] { return view_shows(*view->terminal, END_MARKER); }, [] {});
    close_view(std::move(view));
    return seconds;
}

QStringList openssh_arguments(const SshSessionSetup& setup, bool pty)
{
    QStringList arguments{"-F", "/dev/null", "-p", QString::number(setup.sshd.port()), "-i", setup.key("id_ed25519"),
                          "-o", "IdentitiesOnly=yes", "-o", "BatchMode=yes", "-o", "StrictHostKeyChecking=yes",
                          "-o", "UserKnownHostsFile=\"" + known_hosts_path() + "\""};
    if (pty)
        arguments << "-tt";
    return arguments << setup.sshd.key_user() + "@" + setup.sshd.host();
}

// Seconds a program takes from its start to its end, or -1 when it fails.
double time_program(const QString& program, const QStringList& arguments,
                    const QProcessEnvironment& environment = QProcessEnvironment::systemEnvironment())
{
    QProcess process;
    process.setProcessEnvironment(environment);
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setStandardInputFile(QProcess::nullDevice());
    QElapsedTimer timer;
    timer.start();
    process.start(program, arguments);
    if (!process.waitForFinished(600000) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        std::fprintf(stderr, "%s: %s\n", qPrintable(program), process.readAllStandardError().constData());
        return -1;
    }
    return timer.nsecsElapsed() / 1e9;
}

// The OpenSSH client, with a pseudo-terminal on the server like the worker's shell when `pty`.
double openssh(const SshSessionSetup& setup, const QString& command, bool pty = false)
{
    return time_program("ssh", openssh_arguments(setup, pty) << command);
}

double xterm_cat(const SshSessionSetup& setup, const XDisplay& display, const QString& command)
{
    return time_program("xterm", QStringList{"-geometry", "160x48", "-e", "ssh"} << openssh_arguments(setup, true)
                                                                                  << command,
                        display.environment());
}

// Seconds from Ctrl+C, typed into the terminal of an SSH view while `yes` floods it, to the
// shell's next prompt in the terminal's view.
double ctrl_c_in_view(const SshSessionSetup& setup)
{
    std::unique_ptr<SshView> view = open_view(setup);
    if (!view)
        return -1;
    SshTerminal* terminal = view->terminal;
    emit terminal->send_data(SET_PROMPT);
    emit terminal->send_data("yes\n");
    pause(FLOOD_BEFORE_CTRL_C_MS);
    const auto prompt_drawn = [terminal] {
        const auto held = terminal->lock_screen();
        const int row = terminal->row_count() - terminal->screen->lines() + terminal->screen->cursor().y;
        return terminal->drawn_runs(row).value(0).text.startsWith(PROMPT);
    };
    QElapsedTimer timer;
    timer.start();
    QKeyEvent press(QEvent::KeyPress, Qt::Key_C, Qt::ControlModifier, "\x03");
    QApplication::sendEvent(terminal, &press);
    const bool drawn = run_until(prompt_drawn, 60000);
    const double seconds = timer.nsecsElapsed() / 1e9;
    close_view(std::move(view));
    return drawn ? seconds : -1;
}

// The same for the OpenSSH client with a pseudo-terminal, its output read as fast as it comes.
double ctrl_c_in_openssh(const SshSessionSetup& setup)
{
    QProcess ssh;
    QString tail;
    bool seen = false;
    QObject::connect(&ssh, &QProcess::readyReadStandardOutput, &ssh, [&] {
        tail = (tail + QString::fromUtf8(ssh.readAllStandardOutput())).right(200);
        seen = seen || tail.contains(PROMPT);
    });
    ssh.start("ssh", openssh_arguments(setup, true));
    ssh.write(SET_PROMPT.toUtf8());
    if (!run_until([&] { return seen; }, 60000))
        return -1;
    ssh.write("yes\n");
    pause(FLOOD_BEFORE_CTRL_C_MS);
    seen = false;
    tail.clear();
    QElapsedTimer timer;
    timer.start();
    ssh.write("\x03");
    const bool returned = run_until([&] { return seen; }, 60000);
    const double seconds = timer.nsecsElapsed() / 1e9;
    ssh.write("exit\n");
    ssh.waitForFinished(10000);
    return returned ? seconds : -1;
}

// A flood that answers keys: it writes build-log lines as fast as the terminal takes them, and
// for each byte typed writes "echoed-<byte>-<n>" and holds still for a while, so that the echo
// stays on the screen long enough to be seen; "q" ends it. It says "flood-ready" once it reads
// keys one by one (a key typed before that would wait in the line of the cooked terminal).
const char* ECHOING_FLOOD = R"(import os, select, sys, termios, time, tty
saved = termios.tcgetattr(0)
tty.setraw(0)
chunk = b"building module 42 of 97 with flags -O2 -Wall and a few more words here\r\n" * 200
out = sys.stdout.buffer
count = 0
out.write(b"flood-ready\r\n")
out.flush()
time.sleep(0.5)
try:
    while True:
        if select.select([0], [], [], 0)[0]:
            key = os.read(0, 1)
            if key == b"q":
                break
            count += 1
            out.write(b"\r\nechoed-" + key + b"-" + str(count).encode() + b"\r\n")
            out.flush()
            time.sleep(0.3)
        else:
            out.write(chunk)
            out.flush()
finally:
    termios.tcsetattr(0, termios.TCSADRAIN, saved)
)";
const QString READY_MARKER = "flood-ready";
const int ECHO_KEYS = 20;
// The keys typed, in turn; not "q".
const char KEYS[] = "abcdefghijklmnop";
// The script holds still for half a second after it is ready; the first key comes once it floods.
const int FLOOD_BEFORE_KEYS_MS = 1000;
// Between keys the flood runs again at full speed for a while.
const int ECHO_GAP_MS = 450;

QString echo_marker(char key, int count) { return QString("echoed-%1-%2").arg(key).arg(count); }

// The longest the GUI thread keeps a 1 ms timer waiting while it exists.
class StallWatch {
public:
    StallWatch()
    {
        tick_.setTimerType(Qt::PreciseTimer);
        since_tick_.start();
        QObject::connect(&tick_, &QTimer::timeout, [this] {
            longest_ms_ = std::max(longest_ms_, since_tick_.nsecsElapsed() / 1e6);
            since_tick_.start();
        });
        tick_.start(1);
    }
    double longest_ms() const { return longest_ms_; }

private:
    QTimer tick_;
    QElapsedTimer since_tick_;
    double longest_ms_ = -1;
};

// Seconds from each key typed to its echo shown, for ECHO_KEYS keys with a flood between them;
// empty when an echo does not come.
std::vector<double> time_echoes(const std::function<void(char)>& type,
                                const std::function<bool(const QString&)>& shown)
{
    std::vector<double> seconds;
    for (int count = 1; count <= ECHO_KEYS; ++count) {
        const char key = KEYS[(count - 1) % (sizeof KEYS - 1)];
        const QString marker = echo_marker(key, count);
        QElapsedTimer timer;
        timer.start();
        type(key);
        if (!run_until([&] { return shown(marker); }, 10000))
            return {};
        seconds.push_back(timer.nsecsElapsed() / 1e9);
        pause(ECHO_GAP_MS);
    }
    return seconds;
}

struct EchoFigures {
    std::vector<double> seconds;
    // The longest the GUI thread kept a 1 ms timer waiting while keys were typed into the flood.
    double longest_stall_ms = -1;
};

// Seconds from a key typed into the terminal of an SSH view, while the echoing flood runs, to
// its echo on the terminal's screen as drawn.
EchoFigures echo_during_flood_in_view(const SshSessionSetup& setup, const QString& script)
{
    EchoFigures figures;
    std::unique_ptr<SshView> view = open_view(setup);
    if (!view)
        return figures;
    SshTerminal* terminal = view->terminal;
    const auto drawn = [terminal](const QString& text) {
        const auto held = terminal->lock_screen();
        for (int row = terminal->row_count() - terminal->screen->lines(); row < terminal->row_count(); ++row) {
            for (const auto& run : terminal->drawn_runs(row)) {
                if (run.text.contains(text))
                    return true;
            }
        }
        return false;
    };
    emit terminal->send_data(QString("python3 '%1'\n").arg(script));
    if (!run_until([&] { return drawn(READY_MARKER); }, 30000))
        return figures;
    pause(FLOOD_BEFORE_KEYS_MS);
    {
        const StallWatch stalls;
        const auto type = [terminal](char key) {
            QKeyEvent press(QEvent::KeyPress, Qt::Key_A + (key - 'a'), Qt::NoModifier, QString(QChar(key)));
            QApplication::sendEvent(terminal, &press);
        };
        figures.seconds = time_echoes(type, drawn);
        figures.longest_stall_ms = stalls.longest_ms();
    }
    emit terminal->send_data("q");
    close_view(std::move(view));
    return figures;
}

// The same keys written to OpenSSH's ssh -tt, its output read as fast as it comes.
std::vector<double> echo_during_flood_in_openssh(const SshSessionSetup& setup, const QString& script)
{
    std::vector<double> seconds;
    QProcess ssh;
    // Each piece is searched together with the end of the one before, as a marker may be cut.
    QByteArray wanted;
    QByteArray tail;
    bool found = false;
    QObject::connect(&ssh, &QProcess::readyReadStandardOutput, &ssh, [&] {
        const QByteArray joined = tail + ssh.readAllStandardOutput();
        found = found || (!wanted.isEmpty() && joined.contains(wanted));
        tail = joined.right(64);
    });
    const auto seen = [&](const QByteArray& marker) {
        if (wanted != marker) {
            wanted = marker;
            found = tail.contains(marker);
        }
        return found;
    };
    ssh.start("ssh", openssh_arguments(setup, true) << "python3" << script);
    if (!run_until([&] { return seen(READY_MARKER.toUtf8()); }, 30000))
        return seconds;
    pause(FLOOD_BEFORE_KEYS_MS);
    seconds = time_echoes([&](char key) { ssh.write(QByteArray(1, key)); },
                          [&](const QString& marker) { return seen(marker.toUtf8()); });
    ssh.write("q");
    ssh.waitForFinished(10000);
    return seconds;
}

struct FloodMemory {
    double before = -1;
    double peak = -1;
    double after = -1;
    double seconds = -1;
    // The longest the GUI thread kept a 1 ms timer waiting during the flood.
    double longest_stall_ms = -1;
};

// The resident memory of this process, sampled while `megabytes` of `yes` go through the terminal.
FloodMemory flood_memory(const SshSessionSetup& setup, int megabytes)
{
    FloodMemory memory;
    std::unique_ptr<SshView> view = open_view(setup);
    if (!view)
        return memory;
    memory.before = resident_mb();
    memory.peak = memory.before;
    QTimer sample;
    QObject::connect(&sample, &QTimer::timeout, [&] { memory.peak = std::max(memory.peak, resident_mb()); });
    sample.start(50);
    const StallWatch stalls;
    QElapsedTimer timer;
    timer.start();
    emit view->terminal->send_data(QString("yes | head -c %1; echo cat-done-$((6*7))\n").arg(qint64(megabytes) * 1000000));
    const bool finished = run_until([&] { return view_shows(*view->terminal, END_MARKER); }, 3600000);
    memory.seconds = finished ? timer.nsecsElapsed() / 1e9 : -1;
    memory.longest_stall_ms = stalls.longest_ms();
    memory.after = resident_mb();
    close_view(std::move(view));
    return memory;
}

// `setup` is taken off the median: the time a client needs before the transfer starts.
void print_row(const char* name, const std::vector<double>& seconds, double mb, double reference, double setup = 0)
{
    const double transfer = median(seconds) - setup;
    std::printf("  %-34s %8.2f s  %8.1f MB/s  %5.2fx\n", name, transfer, mb / transfer, reference / transfer);
}

}  // namespace

int main(int argc, char** argv)
{
    test_environment();
    if (!std::getenv("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    const int megabytes = argc > 1 ? std::atoi(argv[1]) : 100;
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 3;
    const int flood_megabytes = argc > 3 ? std::atoi(argv[3]) : 1000;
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
    XDisplay display;
    const bool with_xterm = display.start(false).isEmpty();

    const QString cat = QString("cat '%1'").arg(path);
    std::vector<double> alone, terminal, client, client_pty, client_setup, xterm, ctrl_c_view, ctrl_c_ssh;
    for (int round = 0; round < rounds; ++round) {
        alone.push_back(worker_alone(setup, path));
        terminal.push_back(worker_and_terminal(setup, path));
        client_setup.push_back(openssh(setup, "true"));
        client.push_back(openssh(setup, cat));
        client_pty.push_back(openssh(setup, cat, true));
        if (with_xterm)
            xterm.push_back(xterm_cat(setup, display, cat));
        ctrl_c_view.push_back(ctrl_c_in_view(setup));
        ctrl_c_ssh.push_back(ctrl_c_in_openssh(setup));
    }
    const std::vector<std::pair<const char*, const std::vector<double>*>> runs{
        {"worker alone", &alone},         {"worker + terminal", &terminal}, {"OpenSSH log-in", &client_setup},
        {"OpenSSH cat", &client},         {"OpenSSH -tt cat", &client_pty}, {"xterm", &xterm},
        {"Ctrl+C in the view", &ctrl_c_view}, {"Ctrl+C in OpenSSH", &ctrl_c_ssh}};
    for (const auto& [name, figures] : runs) {
        if (std::any_of(figures->begin(), figures->end(), [](double s) { return s < 0; })) {
            std::fprintf(stderr, "a run failed: %s\n", name);
            return 1;
        }
    }
    // The workers are timed from the command on, once connected; the other clients' times count
    // their log-in too, which is measured on its own and taken off.
    const double mb = bytes / 1e6;
    const double login = median(client_setup);
    const double reference = median(client_pty) - login;
    std::printf("cat of %d MB through a loopback sshd, median of %d rounds, and the speed beside "
                "OpenSSH's ssh -tt to /dev/null\n", megabytes, rounds);
    print_row("worker alone", alone, mb, reference);
    print_row("worker + terminal (SshView)", terminal, mb, reference);
    print_row("OpenSSH ssh -tt to /dev/null", client_pty, mb, reference, login);
    print_row("OpenSSH ssh to /dev/null (no pty)", client, mb, reference, login);
    if (with_xterm)
        print_row("xterm -e ssh -tt", xterm, mb, reference, login);
    else
        std::printf("  xterm -e ssh -tt                   not run: no Xvfb\n");
    std::printf("  OpenSSH log-in alone, taken off    %8.2f s\n", login);
    std::printf("Ctrl+C on `yes` after %d ms of flood, to the prompt (median, worst of %d)\n",
                FLOOD_BEFORE_CTRL_C_MS, rounds);
    std::printf("  drawn in the terminal (SshView)    %8.3f s  %8.3f s\n", median(ctrl_c_view),
                *std::max_element(ctrl_c_view.begin(), ctrl_c_view.end()));
    std::printf("  read from OpenSSH ssh -tt          %8.3f s  %8.3f s\n", median(ctrl_c_ssh),
                *std::max_element(ctrl_c_ssh.begin(), ctrl_c_ssh.end()));
    const QString script = dir.filePath("echoing_flood.py");
    QFile script_file(script);
    if (script_file.open(QIODevice::WriteOnly))
        script_file.write(ECHOING_FLOOD);
    script_file.close();
    const EchoFigures echo_view = echo_during_flood_in_view(setup, script);
    const std::vector<double> echo_ssh = echo_during_flood_in_openssh(setup, script);
    if (echo_view.seconds.empty() || echo_ssh.empty()) {
        std::fprintf(stderr, "a run failed: keys during a flood\n");
        return 1;
    }
    std::printf("A key typed during a flood, to its echo (median, worst of %d)\n", ECHO_KEYS);
    std::printf("  drawn in the terminal (SshView)    %8.3f s  %8.3f s\n", median(echo_view.seconds),
                *std::max_element(echo_view.seconds.begin(), echo_view.seconds.end()));
    std::printf("  read from OpenSSH ssh -tt          %8.3f s  %8.3f s\n", median(echo_ssh),
                *std::max_element(echo_ssh.begin(), echo_ssh.end()));
    std::printf("  longest wait of a 1 ms timer on the GUI thread meanwhile: %.1f ms\n",
                echo_view.longest_stall_ms);
    if (flood_megabytes > 0) {
        const FloodMemory memory = flood_memory(setup, flood_megabytes);
        if (memory.seconds < 0) {
            std::fprintf(stderr, "a run failed: the flood\n");
            return 1;
        }
        // The server's pseudo-terminal turns every 2-byte line into 3 and wakes sshd per line: the
        // same `yes` read by OpenSSH to /dev/null is the rate the server can deliver at all.
        const double openssh_yes =
            openssh(setup, QString("yes | head -c %1").arg(qint64(flood_megabytes) * 1000000), true) - login;
        std::printf("%d MB of `yes` through the terminal (SshView) in %.1f s (%.1f MB/s)\n", flood_megabytes,
                    memory.seconds, flood_megabytes / memory.seconds);
        if (openssh_yes > 0)
            std::printf("  the same through OpenSSH ssh -tt to /dev/null: %.1f s (%.1f MB/s); the terminal at %.2fx\n",
                        openssh_yes, flood_megabytes / openssh_yes, openssh_yes / memory.seconds);
        std::printf("  resident memory: %.0f MB before, %.0f MB at most, %.0f MB after\n", memory.before,
                    memory.peak, memory.after);
        std::printf("  longest wait of a 1 ms timer on the GUI thread: %.1f ms\n", memory.longest_stall_ms);
    }
    return 0;
}
