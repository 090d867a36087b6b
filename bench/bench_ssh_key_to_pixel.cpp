// Prints the time from a key to its character on the screen over a loopback sshd, at rest, in the
// terminal of an SSH view and in xterm running OpenSSH's client, in the same run on one private X
// server: the key goes in through the X test extension, as a keyboard's would, and the terminal's
// part of the screen is read back from the X server until it changes.
// Needs Xvfb, xterm, sshd, ssh, ssh-keygen and puttygen.
//   bench_ssh_key_to_pixel [rounds, 40]

#include "app/style.h"
#include "ssh/known_hosts.h"
#include "ssh/ssh_view.h"
#include "ssh/ssh_worker.h"
#include "support/event_loop.h"
#include "support/machine_load.h"
#include "support/ssh_session_setup.h"
#include "support/test_environment.h"
#include "support/x_display.h"
#include "terminal/ssh_terminal.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTimer>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

namespace {

// The part of each terminal read back: its top left, where a fresh shell's prompt is, the same
// size for both so that reading it costs both the same.
constexpr int WATCHED_WIDTH = 600, WATCHED_HEIGHT = 380;
// How long a key may take before the round counts as lost, and the rest between rounds.
constexpr int GIVE_UP_MS = 2000;
constexpr int REST_MS = 150;

struct Region {
    int x = 0, y = 0, width = 0, height = 0;
};

// The pixels of a region of the screen, as the X server has them now.
class Snapshot {
public:
    Snapshot(Display* display, const Region& region)
        : image_(XGetImage(display, DefaultRootWindow(display), region.x, region.y, unsigned(region.width),
                           unsigned(region.height), AllPlanes, ZPixmap))
    {
    }
    ~Snapshot()
    {
        if (image_)
            XDestroyImage(image_);
    }
    Snapshot(const Snapshot&) = delete;
    Snapshot& operator=(const Snapshot&) = delete;

    bool same_as(const Snapshot& other) const
    {
        return image_ && other.image_ && image_->height == other.image_->height
               && image_->bytes_per_line == other.image_->bytes_per_line
               && std::memcmp(image_->data, other.image_->data, size_t(image_->bytes_per_line) * image_->height) == 0;
    }

private:
    XImage* image_;
};

// Milliseconds until the region differs from `before`, or -1 after GIVE_UP_MS.
double until_changed(Display* display, const Region& region, const Snapshot& before,
                     std::chrono::steady_clock::time_point from)
{
    while (std::chrono::steady_clock::now() - from < std::chrono::milliseconds(GIVE_UP_MS)) {
        const Snapshot now(display, region);
        if (!now.same_as(before))
            return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - from).count();
        std::this_thread::sleep_for(std::chrono::microseconds(250));
    }
    return -1;
}

void tap(Display* display, KeySym symbol)
{
    const KeyCode code = XKeysymToKeycode(display, symbol);
    XTestFakeKeyEvent(display, code, True, CurrentTime);
    XTestFakeKeyEvent(display, code, False, CurrentTime);
    XFlush(display);
}

// Types a letter into whatever has the keyboard under the pointer's window and times it to the
// screen, then takes it away again with BackSpace; on a connection of its own to the X server.
std::vector<double> key_to_pixel(const QString& display_name, const Region& region, int rounds)
{
    std::vector<double> figures;
    Display* display = XOpenDisplay(display_name.toLatin1().constData());
    if (!display)
        return figures;
    XTestFakeMotionEvent(display, -1, region.x + region.width / 2, region.y + region.height / 2, CurrentTime);
    XFlush(display);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    for (int round = 0; round < rounds; ++round) {
        const Snapshot before(display, region);
        const auto sent = std::chrono::steady_clock::now();
        tap(display, XK_a + round % 26);
        figures.push_back(until_changed(display, region, before, sent));
        std::this_thread::sleep_for(std::chrono::milliseconds(REST_MS / 3));
        const Snapshot typed(display, region);
        tap(display, XK_BackSpace);
        until_changed(display, region, typed, std::chrono::steady_clock::now());
        std::this_thread::sleep_for(std::chrono::milliseconds(REST_MS));
    }
    XCloseDisplay(display);
    return figures;
}

// Runs the measurement on a thread while this one keeps the program's event loop turning.
std::vector<double> measure(const QString& display_name, const Region& region, int rounds)
{
    std::atomic<bool> finished{false};
    std::vector<double> figures;
    std::thread measurer([&] {
        figures = key_to_pixel(display_name, region, rounds);
        finished = true;
    });
    run_until([&] { return finished.load(); }, 600000);
    measurer.join();
    return figures;
}

QStringList openssh_arguments(const SshSessionSetup& setup)
{
    return {"-F", "/dev/null", "-p", QString::number(setup.sshd.port()), "-i", setup.key("id_ed25519"),
            "-o", "IdentitiesOnly=yes", "-o", "BatchMode=yes", "-o", "StrictHostKeyChecking=yes",
            "-o", "UserKnownHostsFile=\"" + known_hosts_path() + "\"", "-tt",
            setup.sshd.key_user() + "@" + setup.sshd.host()};
}

std::vector<double> in_view(const SshSessionSetup& setup, const QString& display_name, int rounds)
{
    SshView view(setup.profile("id_ed25519"), "");
    view.setGeometry(0, 0, 1000, 700);
    view.show();
    bool connected = false;
    QObject::connect(&view, &SessionView::state_changed, &view,
                     [&](const QString&, const QString& s) { connected = connected || s == "Connected"; });
    if (!run_until([&] { return connected; }, 60000) || !view.worker)
        return {};
    view.activateWindow();
    view.terminal->setFocus();
    pause(1500);
    const QPoint corner = view.terminal->mapToGlobal(QPoint(0, 0));
    const std::vector<double> figures =
        measure(display_name, {corner.x(), corner.y(), WATCHED_WIDTH, WATCHED_HEIGHT}, rounds);
    view.disconnect_session();
    run_until([&] { return view.worker.isNull(); }, 10000);
    return figures;
}

std::vector<double> in_xterm(const SshSessionSetup& setup, const XDisplay& display, int rounds)
{
    QProcess xterm;
    xterm.setProcessEnvironment(display.environment());
    xterm.start("xterm", QStringList{"-geometry", "100x30+0+0", "-e", "ssh"} << openssh_arguments(setup));
    if (!xterm.waitForStarted(10000))
        return {};
    pause(2500);
    const std::vector<double> figures = measure(display.name(), {0, 0, WATCHED_WIDTH, WATCHED_HEIGHT}, rounds);
    xterm.terminate();
    xterm.waitForFinished(5000);
    return figures;
}

// The figures of the keys that reached the screen, in order.
std::vector<double> arrived(std::vector<double> figures)
{
    figures.erase(std::remove(figures.begin(), figures.end(), -1.0), figures.end());
    std::sort(figures.begin(), figures.end());
    return figures;
}

void print_row(const char* name, const std::vector<double>& all, double reference)
{
    const size_t lost = size_t(std::count(all.begin(), all.end(), -1.0));
    const std::vector<double> figures = arrived(all);
    if (figures.empty()) {
        std::printf("  %-34s no key reached the screen\n", name);
        return;
    }
    const double median = figures[figures.size() / 2];
    std::printf("  %-34s median %6.1f ms, 90th %6.1f ms, worst %6.1f ms", name, median,
                figures[figures.size() * 9 / 10], figures.back());
    if (reference > 0)
        std::printf(", %.2fx xterm's median", median / reference);
    if (lost)
        std::printf(", %zu lost", lost);
    std::printf("  [load %s]\n", qPrintable(machine_load()));
}

}  // namespace

int main(int argc, char** argv)
{
    XInitThreads();
    test_environment();
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 40;
    XDisplay display;
    if (const QString why = display.start(false); !why.isEmpty()) {
        std::fprintf(stderr, "cannot start an X server: %s\n", qPrintable(why));
        return 1;
    }
    qputenv("DISPLAY", display.name().toLatin1());
    qputenv("QT_QPA_PLATFORM", "xcb");
    QApplication app(argc, argv);
    apply_product_style();

    SshSessionSetup setup;
    if (!setup.start()) {
        std::fprintf(stderr, "cannot start the SSH server: %s\n", qPrintable(setup.error()));
        return 1;
    }
    setup.trust({setup.sshd.port()});

    const std::vector<double> view = in_view(setup, display.name(), rounds);
    const std::vector<double> xterm = in_xterm(setup, display, rounds);
    const std::vector<double> xterm_arrived = arrived(xterm);
    const double reference = xterm_arrived.empty() ? -1 : xterm_arrived[xterm_arrived.size() / 2];
    std::printf("key to pixel over a loopback sshd at rest, %d keys each (XTEST key, screen read back "
                "from the X server)\n", rounds);
    print_row("terminal of an SSH view", view, reference);
    print_row("xterm + OpenSSH ssh", xterm, -1);
    return view.empty() || xterm.empty() ? 1 : 0;
}
