// Start-up cost at scale, each figure of a process of its own:
// - reading the profile file with QJsonDocument alone and with the faster reader, its time,
//   the memory it leaves held per profile and the peak on the way;
// - constructing and showing the window offscreen;
// - the real program under Xvfb from its start to its first painted window and to the first
//   paint of the list with its rows, the file read before the window is built and while it
//   paints, with the first sweep waiting behind it, pinging in-process and with the ping program.
//   bench_startup [PROFILES…]            (default 5000 50000 125000)
//   bench_startup --make-data FOLDER N   (a data folder of N profiles, app lock off)
#include "app/startup.h"
#include "app/style.h"
#include "common/atomic_file.h"
#include "common/constants.h"
#include "health/health_monitor.h"
#include "platform/ping.h"
#include "platform/platform.h"
#include "profiles/profile_file.h"
#include "support/machine_load.h"
#include "support/process_memory.h"
#include "profiles/profile_store.h"
#include "server_list/server_list_panel.h"
#include "ui/main_window.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QListView>
#include <QMainWindow>
#include <QProcess>
#include <QStyleFactory>
#include <QTextCodec>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <vector>

namespace {

qint64 monotonic_ns()
{
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return qint64(now.tv_sec) * 1000000000 + now.tv_nsec;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

ConnectionList make_profiles(int count)
{
    ConnectionList profiles;
    for (int i = 0; i < count; ++i) {
        auto c = std::make_shared<Connection>(QString("server-%1").arg(i, 6, 10, QChar('0')),
                                              QString("127.%1.%2.%3").arg(i / 65536 % 256).arg(i / 256 % 256).arg(i % 256 + 1));
        c->group = QString("Group %1").arg(i % 40);
        c->protocol = i % 3 ? "RDP" : "SSH";
        c->port = c->protocol == "SSH" ? 22 : 3389;
        c->notes = "rack " + QString::number(i % 17);
        profiles.append(c);
    }
    return profiles;
}

// A data folder holding that many profiles, with the app lock switched off.
void prepare_data_folder(const QString& folder, int count)
{
    QDir().mkpath(folder);
    QFile marker(QDir(folder).filePath("app_lock.disabled"));
    marker.open(QIODevice::WriteOnly);
    QFile file(QDir(folder).filePath("connections.json"));
    file.open(QIODevice::WriteOnly);
    file.write(profile_file_bytes(make_profiles(count)));
}

// Child: loads the file once with the reader asked for, prints time, memory held and peak.
int load_once(const QString& path, bool fast)
{
    const long before = resident_kib();
    QElapsedTimer clock;
    clock.start();
    ConnectionList profiles;
    if (fast) {
        profiles = load_profile_file(path, QString()).connections;
    } else {
        // The reader as it was: the whole text decoded to check it, then QJsonDocument.
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            return 1;
        const QByteArray bytes = file.readAll();
        QTextCodec::ConverterState state;
        QTextCodec::codecForName("UTF-8")->toUnicode(bytes.constData(), bytes.size(), &state);
        if (state.invalidChars > 0)
            return 1;
        profiles = parse_profiles_with_qt(bytes);
        renew_repeated_ids(profiles);
    }
    const double ms = clock.nsecsElapsed() / 1e6;
    const long held = resident_kib() - before;
    std::printf("%.1f %ld %ld %d\n", ms, held, peak_resident_kib(), int(profiles.size()));
    return 0;
}

// Child: the program's own start-up, which prints when its window was first painted, when the
// list was first painted with its rows, whether a sweep had started at each, and ends.
bool paint_probe_armed = false;

class FirstPaints : public QObject {
public:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() != QEvent::Paint || filled_at_ != 0)
            return false;
        auto* widget = qobject_cast<QWidget*>(watched);
        auto* window = widget ? qobject_cast<MainWindow*>(widget->window()) : nullptr;
        if (!window)
            return false;
        if (window_at_ == 0) {
            window_at_ = monotonic_ns();
            window_sweeping_ = window->health_monitor().probe() != nullptr;
        }
        const ServerListPanel& list = window->server_list();
        if (watched != list.list()->viewport() || window->store().loading() || list.list()->model()->rowCount() == 0)
            return false;
        filled_at_ = monotonic_ns();
        const bool sweeping = window->health_monitor().probe() != nullptr;
        std::printf("%lld %d %lld %d\n", static_cast<long long>(window_at_), window_sweeping_ ? 1 : 0,
                    static_cast<long long>(filled_at_), sweeping ? 1 : 0);
        std::fflush(stdout);
        QTimer::singleShot(0, qApp, &QCoreApplication::quit);
        return false;
    }

private:
    qint64 window_at_ = 0;
    bool window_sweeping_ = false;
    qint64 filled_at_ = 0;
};

void install_paint_probe()
{
    if (paint_probe_armed)
        qApp->installEventFilter(new FirstPaints);
}
Q_COREAPP_STARTUP_FUNCTION(install_paint_probe)

struct LoadFigures {
    double ms = 0;
    long held_kib = 0;
    long peak_kib = 0;
};

LoadFigures load_in_child(const QString& self, const QString& path, bool fast)
{
    QProcess child;
    child.start(self, {"--load", path, fast ? "fast" : "qt"});
    child.waitForFinished(600000);
    const QStringList fields = QString::fromLatin1(child.readAllStandardOutput()).split(' ');
    if (fields.size() < 3)
        return {};
    return {fields[0].toDouble(), fields[1].toLong(), fields[2].toLong()};
}

// From the process start: the first painted window, and the first paint of the list's rows.
struct PaintFigures {
    double window_ms = -1;
    double filled_ms = -1;
    bool window_sweeping = false;
    bool filled_sweeping = false;
};

PaintFigures paint_in_child(const QString& self, const QString& data, const QString& method, const QString& loading)
{
    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("APPDATA", data);
    environment.insert("QT_QPA_PLATFORM", "xcb");
    child.setProcessEnvironment(environment);
    const qint64 started = monotonic_ns();
    child.start(self, {"--paint", method, loading});
    child.waitForFinished(600000);
    const QStringList fields = QString::fromLatin1(child.readAllStandardOutput()).trimmed().split(' ');
    if (fields.size() < 4)
        return {};
    return {(fields[0].toLongLong() - started) / 1e6, (fields[2].toLongLong() - started) / 1e6, fields[1] == "1",
            fields[3] == "1"};
}

void bench_window_offscreen(int argc, char** argv, int count)
{
    QTemporaryDir root;
    qputenv("APPDATA", QFile::encodeName(root.path()));
    qputenv("QT_QPA_PLATFORM", "offscreen");
    write_file_atomically(constants().CONNECTIONS_FILE, profile_file_bytes(make_profiles(count)));
    QApplication app(argc, argv);
    platform::install_font_substitutes();
    QApplication::setStyle(QStyleFactory::create("Fusion"));
    app.setStyleSheet(STYLE);
    std::vector<double> window_ms;
    for (int run = 0; run < 3; ++run) {
        QElapsedTimer timer;
        timer.start();
        {
            MainWindow window;
            window.show();
            QApplication::processEvents();
            window_ms.push_back(timer.nsecsElapsed() / 1e6);
            window.health_monitor().stop_health(60000);
        }
        QApplication::processEvents();
    }
    std::printf("  construct and show the window offscreen (with its own load): median %.0f ms  [load %s]\n",
                median(window_ms), qPrintable(machine_load()));
}

// Xvfb on a display of its own for the children; ended with the benchmark.
class VirtualDisplay {
public:
    VirtualDisplay()
    {
        const QString display = QString(":%1").arg(90 + QCoreApplication::applicationPid() % 400);
        server_.start("Xvfb", {display, "-screen", "0", "1600x1000x24", "-nolisten", "tcp"});
        const QString socket = "/tmp/.X11-unix/X" + display.mid(1);
        for (int i = 0; i < 100 && !QFile::exists(socket); ++i)
            QThread::msleep(50);
        qputenv("DISPLAY", display.toLatin1());
    }
    ~VirtualDisplay()
    {
        server_.terminate();
        server_.waitForFinished(5000);
    }

private:
    QProcess server_;
};

}  // namespace

int main(int argc, char** argv)
{
    if (argc >= 4 && std::string(argv[1]) == "--load") {
        QCoreApplication app(argc, argv);
        return load_once(argv[2], std::string(argv[3]) == "fast");
    }
    // A data folder of the benchmark's profiles, to look at the program with them.
    if (argc >= 4 && std::string(argv[1]) == "--make-data") {
        QCoreApplication app(argc, argv);
        prepare_data_folder(QString::fromLocal8Bit(argv[2]), std::atoi(argv[3]));
        return 0;
    }
    if (argc >= 4 && std::string(argv[1]) == "--paint") {
        if (std::string(argv[2]) == "program")
            platform::testing::replace_ping(platform::ping_program());
        paint_probe_armed = true;
        return run_application(argc, argv,
                               std::string(argv[3]) == "background" ? MainWindow::ProfileLoading::in_background
                                                                    : MainWindow::ProfileLoading::at_once);
    }

    std::vector<int> counts;
    for (int i = 1; i < argc; ++i)
        counts.push_back(std::atoi(argv[i]));
    if (counts.empty())
        counts = {5000, 50000, 125000};
    QString self;
    {
        QCoreApplication app(argc, argv);
        self = QCoreApplication::applicationFilePath();
    }
    QTemporaryDir root;
    VirtualDisplay display;
    for (const int count : counts) {
        const QString data = QDir(root.path()).filePath(QString("data-%1/Tolvane Kestrune").arg(count));
        prepare_data_folder(data, count);
        const QString file = QDir(data).filePath("connections.json");
        std::printf("%d profiles (file %lld bytes)\n", count, static_cast<long long>(QFileInfo(file).size()));
        const LoadFigures qt = load_in_child(self, file, false);
        const LoadFigures fast = load_in_child(self, file, true);
        std::printf("  load with QJsonDocument: %.0f ms, held %.0f bytes/profile, peak RSS %ld KiB  [load %s]\n",
                    qt.ms, qt.held_kib * 1024.0 / count, qt.peak_kib, qPrintable(machine_load()));
        std::printf("  load with simdjson:      %.0f ms, held %.0f bytes/profile, peak RSS %ld KiB  [load %s]\n",
                    fast.ms, fast.held_kib * 1024.0 / count, fast.peak_kib, qPrintable(machine_load()));
        std::printf("  ratio QJsonDocument / simdjson: %.1f x faster\n", qt.ms / fast.ms);
        if (count > 50000)
            continue;
        // Before: the file read before the window is built; after: read while it paints.
        for (const char* loading : {"at-once", "background"}) {
            for (const char* method : {"in-process", "program"}) {
                std::vector<double> window_ms;
                std::vector<double> filled_ms;
                bool window_sweeping = false;
                bool filled_sweeping = true;
                for (int run = 0; run < 3; ++run) {
                    const PaintFigures paint = paint_in_child(
                        self, QDir(root.path()).filePath(QString("data-%1").arg(count)), method, loading);
                    window_ms.push_back(paint.window_ms);
                    filled_ms.push_back(paint.filled_ms);
                    window_sweeping = window_sweeping || paint.window_sweeping;
                    filled_sweeping = filled_sweeping && paint.filled_sweeping;
                }
                std::printf("  program under Xvfb, file read %-10s pings %-10s: first painted window median %.0f ms "
                            "(min %.0f), list painted with its rows median %.0f ms (min %.0f); a sweep had started "
                            "at the first paint: %s, at the list's: %s  [load %s]\n",
                            loading, method, median(window_ms), *std::min_element(window_ms.begin(), window_ms.end()),
                            median(filled_ms), *std::min_element(filled_ms.begin(), filled_ms.end()),
                            window_sweeping ? "yes" : "no", filled_sweeping ? "yes" : "no",
                            qPrintable(machine_load()));
            }
        }
    }
    return 0;
}
