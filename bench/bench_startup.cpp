// Start-up cost at scale: reading a 5,000-profile file and constructing the main window.
#include "app/style.h"
#include "common/atomic_file.h"
#include "common/constants.h"
#include "platform/platform.h"
#include "profiles/profile_file.h"
#include "ui/main_window.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QStyleFactory>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

int main(int argc, char** argv)
{
    QTemporaryDir root;
    qputenv("APPDATA", QFile::encodeName(root.path()));
    if (!std::getenv("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    const int count = argc > 1 ? std::atoi(argv[1]) : 5000;
    const int runs = 5;

    ConnectionList profiles;
    for (int i = 0; i < count; ++i) {
        auto c = std::make_shared<Connection>(QString("server-%1").arg(i, 5, 10, QChar('0')),
                                              QString("127.%1.%2.%3").arg(i / 65536).arg(i / 256 % 256).arg(i % 256));
        c->group = QString("Group %1").arg(i % 40);
        c->protocol = i % 3 ? "RDP" : "SSH";
        c->port = c->protocol == "SSH" ? 22 : 3389;
        c->notes = "rack " + QString::number(i % 17);
        profiles.append(c);
    }
    const QByteArray bytes = profile_file_bytes(profiles);
    write_file_atomically(constants().CONNECTIONS_FILE, bytes);

    QApplication app(argc, argv);
    platform::install_font_substitutes();
    QApplication::setStyle(QStyleFactory::create("Fusion"));
    app.setStyleSheet(STYLE);

    std::vector<double> load_ms, window_ms;
    for (int run = 0; run < runs; ++run) {
        QElapsedTimer timer;
        timer.start();
        const LoadedProfiles loaded = load_profile_file(constants().CONNECTIONS_FILE, constants().OLD_DATA);
        load_ms.push_back(timer.nsecsElapsed() / 1e6);
        if (loaded.connections.size() != count)
            return 1;
        timer.restart();
        {
            MainWindow window;
            window.show();
            QApplication::processEvents();
            window_ms.push_back(timer.nsecsElapsed() / 1e6);
        }
        QApplication::processEvents();
    }
    std::sort(load_ms.begin(), load_ms.end());
    std::sort(window_ms.begin(), window_ms.end());
    std::printf("profiles: %d (file %lld bytes)\n", count, static_cast<long long>(bytes.size()));
    std::printf("load profile file: min %.1f ms, median %.1f ms\n", load_ms.front(), load_ms[runs / 2]);
    std::printf("construct and show window (includes its own load): min %.1f ms, median %.1f ms\n",
                window_ms.front(), window_ms[runs / 2]);
    return 0;
}
