// Prints what the server list and the health sweep cost on the GUI thread at many profiles:
// rebuild and search-keystroke times, memory, and a real sweep of loopback profiles.
#include "app/style.h"
#include "health/health_check.h"
#include "health/health_monitor.h"
#include "health/health_thread.h"
#include "platform/ping.h"
#include "platform/platform.h"
#include "profiles/profile_store.h"
#include "server_list/server_list_panel.h"
#include "support/machine_load.h"
#include "support/process_memory.h"
#include "ui/main_window.h"
#include "widgets/server_row.h"

#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QFile>
#include <QLineEdit>
#include <QListView>
#include <QScrollBar>
#include <QStyleFactory>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <thread>
#include <vector>

namespace {

// CPU time of the calling thread in nanoseconds.
qint64 thread_cpu_ns()
{
    timespec now{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return qint64(now.tv_sec) * 1000000000 + now.tv_nsec;
}

// Times every event the GUI thread delivers, so that a sweep's cost and its longest stall show.
class TimedApplication : public QApplication {
public:
    using QApplication::QApplication;
    // Accumulates wall and CPU time of each outermost event on the GUI thread while measuring is
    // set, and the longest of each.
    bool notify(QObject* receiver, QEvent* event) override
    {
        // Sockets and timers of the sweep's workers deliver their events on those threads.
        if (QThread::currentThread() != thread())
            return QApplication::notify(receiver, event);
        // depth_ counts nesting: an event delivered inside another's handler (for example through
        // processEvents) passes through untimed, because its time is already inside the outer
        // event's figures and would otherwise be counted twice.
        if (depth_++ > 0) {
            const bool handled = QApplication::notify(receiver, event);
            --depth_;
            return handled;
        }
        QElapsedTimer clock;
        clock.start();
        const qint64 cpu_before = thread_cpu_ns();
        const bool handled = QApplication::notify(receiver, event);
        const qint64 spent = clock.nsecsElapsed();
        const qint64 cpu_spent = thread_cpu_ns() - cpu_before;
        --depth_;
        // Events outside a measured sweep still run but leave the totals alone; bench_sweep zeroes
        // them and sets measuring around its sweep.
        if (measuring) {
            busy_ns += spent;
            cpu_ns += cpu_spent;
            // Longest wall and longest CPU are kept apart and may come from different events.
            longest_ns = std::max(longest_ns, spent);
            longest_cpu_ns = std::max(longest_cpu_ns, cpu_spent);
        }
        return handled;
    }
    bool measuring = false;
    qint64 busy_ns = 0;
    qint64 cpu_ns = 0;
    qint64 longest_ns = 0;
    qint64 longest_cpu_ns = 0;

private:
    int depth_ = 0;
};

// A loopback port that accepts and closes connections on a thread of its own, so that the GUI
// thread's measured time is the product's alone and the backlog never fills.
class Listener {
public:
    // The thread is started and the server moved to it first; listen then runs on that thread and
    // blocks the caller until it returns, so port_ is set before the constructor ends. Port 0 lets
    // the system pick a free one.
    Listener()
    {
        thread_.start();
        server_.moveToThread(&thread_);
        QObject::connect(&server_, &QTcpServer::newConnection, &server_, [this] {
            while (QTcpSocket* client = server_.nextPendingConnection()) {
                // Each connection is dropped at once; the port only has to accept.
                client->abort();
                client->deleteLater();
            }
        });
        QMetaObject::invokeMethod(
            &server_,
            [this] {
                server_.listen(QHostAddress::LocalHost, 0);
                port_ = server_.serverPort();
            },
            Qt::BlockingQueuedConnection);
    }
    // Closes the server on its own thread and moves it back to the destroying thread while thread_
    // still runs, since the blocking call needs that thread's loop; only then is the thread
    // stopped.
    ~Listener()
    {
        QThread* home = QThread::currentThread();
        QMetaObject::invokeMethod(
            &server_,
            [this, home] {
                server_.close();
                server_.moveToThread(home);
            },
            Qt::BlockingQueuedConnection);
        thread_.quit();
        thread_.wait();
    }
    int port() const { return port_; }

private:
    QThread thread_;
    QTcpServer server_;
    int port_ = 0;
};

// Names alternate "db-00000" when i is a multiple of 3 and "web-00001" otherwise (i = 3 gives
// "db-00003"); groups cycle through six, two differing only by case; every 4th is SSH, every 17th
// a favourite, and notes run "rack 0" to "rack 39" for the searches below.
ConnectionList make_profiles(int count, const QString& host, int port)
{
    const QStringList groups = {"Prod", "Staging", "prod", "Lab", "Branch offices", "DMZ"};
    ConnectionList profiles;
    for (int i = 0; i < count; ++i) {
        auto profile = std::make_shared<Connection>(
            QString("%1-%2").arg(i % 3 ? "web" : "db").arg(i, 5, 10, QChar('0')), host);
        profile->id = new_profile_id();
        profile->group = groups[i % groups.size()];
        profile->protocol = i % 4 == 0 ? "SSH" : "RDP";
        profile->port = port;
        profile->favorite = i % 17 == 0;
        profile->notes = QString("rack %1").arg(i % 40);
        profiles.append(profile);
    }
    return profiles;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    // No empty check: every caller passes at least one value.
    return values[values.size() / 2];
}

double ms_since(const QElapsedTimer& clock) { return clock.nsecsElapsed() / 1e6; }

// Every fifth profile, from the first, has no latency and the rest have i % 50 ms; every third has
// its port open, so the Latency sort meets mixed values.
void give_health(MainWindow& window)
{
    int i = 0;
    for (const ConnectionPtr& profile : window.store().connections()) {
        Health h;
        if (i % 5)
            h.latency = i % 50;
        h.port_open = i % 3 == 0;
        window.health_monitor().receive_health(profile->id, h);
        ++i;
    }
}

void bench_rebuilds(MainWindow& window, int count)
{
    // Health is cleared so results for the previous count do not carry over into this list.
    window.health_monitor().clear();
    window.store().set_connections(make_profiles(count, "127.0.0.1", 3389));
    QElapsedTimer clock;
    clock.start();
    // The first fill is timed alone, without the paint that processEvents then delivers.
    window.server_list().refresh_list();
    const double first = ms_since(clock);
    QApplication::processEvents();
    give_health(window);

    std::vector<double> rebuilds;
    for (int i = 0; i < 15; ++i) {
        clock.restart();
        window.server_list().refresh_list();
        rebuilds.push_back(ms_since(clock));
        QApplication::processEvents();
    }
    // The Latency sort is timed separately and then the default sort is restored for the searches.
    window.server_list().sort()->setCurrentText("Latency");
    std::vector<double> latency_rebuilds;
    for (int i = 0; i < 15; ++i) {
        clock.restart();
        window.server_list().refresh_list();
        latency_rebuilds.push_back(ms_since(clock));
        QApplication::processEvents();
    }
    window.server_list().sort()->setCurrentText("Favorites + name");

    std::vector<double> keystrokes;
    // Types and erases in steps, with empty text between the groups and at the end, so the list is
    // unfiltered for the edits and scrolls that follow.
    for (const QString text : {"w", "we", "web", "web-", "web-0", "web-00", "web-0", "web-", "web",
                               "we", "w", "", "rack 1", "rack 12", "rack 1", "", "ssh", ""}) {
        // The keystroke's whole cost: the field, the rebuild and the paint that follows.
        clock.restart();
        window.server_list().search()->setText(text);
        QApplication::processEvents();
        keystrokes.push_back(ms_since(clock));
    }
    // A colleague's edit of one profile's notes: the list refreshes with one record replaced.
    std::vector<double> edits;
    for (int i = 0; i < 15; ++i) {
        // A large multiplier spreads the edited profiles over the list; with 200 profiles, i = 1
        // picks index 7919 % 200 = 119.
        const ConnectionPtr old = window.store().connections()[(i * 7919) % count];
        auto now = std::make_shared<Connection>(*old);
        now->notes = QString("edit %1").arg(i);
        window.store().replace(old, now);
        clock.restart();
        window.server_list().refresh_list();
        QApplication::processEvents();
        edits.push_back(ms_since(clock));
    }
    std::vector<double> scrolls;
    QScrollBar* bar = window.server_list().list()->verticalScrollBar();
    for (int i = 0; i < 30; ++i) {
        clock.restart();
        // The first 15 steps move down a page each, the next 15 jump to maximum*(i-15)/15, from
        // the top to 14/15 of the way down.
        bar->setValue(i < 15 ? bar->value() + bar->pageStep() : bar->maximum() * (i - 15) / 15);
        QApplication::processEvents();
        scrolls.push_back(ms_since(clock));
    }
    std::printf("%5d profiles: first fill %6.2f ms; refresh_list median %5.2f ms (max %5.2f) with "
                "sections reused, %5.2f ms re-sorting (Latency); search keystroke median %5.2f ms "
                "(max %5.2f); one profile edited median %5.2f ms (max %5.2f); scroll a page or jump median %5.2f "
                "ms (max %5.2f); %d row widgets; RSS %ld KiB  [load %s]\n",
                count, first, median(rebuilds), *std::max_element(rebuilds.begin(), rebuilds.end()),
                median(latency_rebuilds), median(keystrokes),
                *std::max_element(keystrokes.begin(), keystrokes.end()), median(edits),
                *std::max_element(edits.begin(), edits.end()), median(scrolls),
                *std::max_element(scrolls.begin(), scrolls.end()),
                int(window.server_list().list()->findChildren<ServerRow*>().size()), resident_kib(),
                qPrintable(machine_load()));
}

// A ping that waits like one crossing a network would, without using the CPU, so that the
// pool's own scaling shows apart from the cost of starting ping programs on two cores.
class WaitingPing : public platform::Ping {
public:
    explicit WaitingPing(int ms) : ms_(ms) {}
    // Ignores the host, the timeout and the stop flag; the sleep always runs its full length.
    platform::PingReply run(const QString&, int, const std::atomic<bool>&) const override
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(ms_));
        platform::PingReply reply;
        reply.outcome = platform::PingReply::Outcome::finished;
        reply.exit_code = 0;
        // A fixed reply line giving time=40ms, whatever the real wait.
        reply.output = "Reply from 127.0.0.1: bytes=32 time=40ms TTL=128";
        return reply;
    }

private:
    int ms_;
};

// Median of 20 single checks of loopback against the given port, the per-profile cost used below
// to judge the sweep's wall time.
double one_check_ms(int port)
{
    const auto sweep = platform::ping()->start_sweep({"127.0.0.1"});
    std::atomic<bool> stop{false};
    std::vector<double> times;
    for (int i = 0; i < 20; ++i) {
        QElapsedTimer clock;
        clock.start();
        check("127.0.0.1", port, {*sweep, 0}, stop);
        times.push_back(ms_since(clock));
    }
    return median(times);
}

void bench_sweep(TimedApplication& app, MainWindow& window, int count, const char* what)
{
    Listener listener;
    window.health_monitor().clear();
    ConnectionList profiles = make_profiles(count, "127.0.0.1", listener.port());
    for (int i = 0; i < count; ++i)
        profiles[i]->host = QString("127.0.%1.%2").arg((i + 1) / 256).arg((i + 1) % 256);
    window.store().set_connections(profiles);
    window.server_list().refresh_list();
    QApplication::processEvents();
    const double check_ms = one_check_ms(listener.port());

    app.busy_ns = 0;
    app.cpu_ns = 0;
    app.longest_ns = 0;
    app.longest_cpu_ns = 0;
    app.measuring = true;
    QElapsedTimer clock;
    clock.start();
    window.health_monitor().refresh_health();
    // Done when every profile has a health result and the list has no refresh pending; each wait
    // blocks for events up to 50 ms.
    while (window.health_monitor().health().size() < count || window.server_list().refresh_pending())
        QApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    const double wall_ms = ms_since(clock);
    app.measuring = false;
    window.health_monitor().stop_health(5000);
    const int workers = HealthThread::workers_for(count);
    // The ideal wall time if the workers shared the checks evenly: ceil(count/workers) checks
    // each; with 2000 profiles and 100 workers, 20 x check_ms.
    const double ideal_ms = double((count + workers - 1) / workers) * check_ms;
    std::printf("sweep of %d loopback profiles, %s: wall %.0f ms (one check %.1f ms, n/%d x check %.0f ms, "
                "ratio %.2f)\n  GUI thread: %.1f ms of CPU in all (%.1f ms wall inside event handlers), "
                "longest single event (the GUI thread blocked) %.2f ms of CPU (%.2f ms wall)  [load %s]\n",
                count, what, wall_ms, check_ms, workers, ideal_ms, wall_ms / ideal_ms, app.cpu_ns / 1e6,
                app.busy_ns / 1e6, app.longest_cpu_ns / 1e6, app.longest_ns / 1e6, qPrintable(machine_load()));
}

}  // namespace

int main(int argc, char** argv)
{
    // One temporary directory serves every data location, set before the application or the store
    // reads them.
    QTemporaryDir home;
    qputenv("APPDATA", QFile::encodeName(home.path()));
    qputenv("HOME", QFile::encodeName(home.path()));
    qputenv("XDG_DATA_HOME", QFile::encodeName(home.path()));
    // Offscreen unless the caller named a platform, so it runs without a display.
    if (!std::getenv("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    TimedApplication app(argc, argv);
    platform::install_font_substitutes();
    QApplication::setStyle(QStyleFactory::create("Fusion"));
    // The application's own style, so rows are built and painted at their real cost.
    app.setStyleSheet(STYLE);

    MainWindow window;
    window.show();
    QApplication::processEvents();
    // The list is measured alone: neither the sweep that follows the first paint nor those of
    // the timer run under its figures.
    window.health_monitor().ping_timer()->stop();
    // Polls for up to 200 rounds of about 5 ms until probe() returns true, then stops the health
    // work before anything is measured.
    for (int i = 0; i < 200 && !window.health_monitor().probe(); ++i) {
        QApplication::processEvents();
        QThread::msleep(5);
    }
    window.health_monitor().stop_health(5000);
    // The baseline that each count's RSS can be read against.
    const long before = resident_kib();
    std::printf("RSS with an empty list: %ld KiB\n", before);
    // Profile counts on the command line measure only the list at those counts.
    std::vector<int> counts;
    for (int i = 1; i < argc; ++i)
        counts.push_back(std::atoi(argv[i]));
    for (int count : counts.empty() ? std::vector<int>{200, 1000, 5000, 50000} : counts)
        bench_rebuilds(window, count);
    // Counts given on the command line skip the sweeps.
    if (!counts.empty())
        return 0;
    bench_sweep(app, window, 2000, qPrintable("pinging through " + platform::ping()->description()));
    // Each replace_ping swaps the ping method used by the sweep that follows.
    platform::testing::replace_ping(platform::ping_program());
    bench_sweep(app, window, 2000, "the ping program once per host");
    platform::testing::replace_ping(std::make_shared<WaitingPing>(40));
    bench_sweep(app, window, 1000, "ping waiting 40 ms");
    platform::testing::replace_ping(nullptr);
    return 0;
}
