// Prints how long the backup's key derivation, export and restore take, and how large a backup
// of a big profile list is. Both commands run in the GUI thread, so these are the pauses a user
// sees.
#include "backup/backup_file.h"
#include "support/process_memory.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <cstdio>

namespace {

ConnectionList many_profiles(int count)
{
    ConnectionList profiles;
    for (int i = 0; i < count; ++i) {
        auto c = std::make_shared<Connection>(QString::fromUtf8("Server %1 – Zürich").arg(i),
                                              QString("10.0.%1.%2").arg(i / 250).arg(i % 250 + 1));
        c->notes = "rack 4, row 2";
        profiles.append(c);
    }
    return profiles;
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QString app_name = "Tolvane Kestrune";
    const int rounds = 5;

    QElapsedTimer timer;
    timer.start();
    for (int i = 0; i < rounds; ++i)
        backup_file::derive_key("password", QByteArray(16, char(i)));
    std::printf("scrypt key derivation: %.1f ms each (%d rounds)\n",
                double(timer.nsecsElapsed()) / 1e6 / rounds, rounds);

    for (const int count : {0, 100, 1000, 10000}) {
        const ConnectionList profiles = many_profiles(count);
        timer.restart();
        const QByteArray file = backup_file::export_bytes(profiles, "password", app_name);
        const double export_ms = double(timer.nsecsElapsed()) / 1e6;
        timer.restart();
        const ConnectionList restored = backup_file::restore_bytes(file, "password", app_name);
        const double restore_ms = double(timer.nsecsElapsed()) / 1e6;
        std::printf("%5d profiles: file %8d bytes, export %.1f ms, restore %.1f ms (%d restored)\n",
                    count, int(file.size()), export_ms, restore_ms, int(restored.size()));
    }
    std::printf("peak resident memory: %ld KiB\n", peak_resident_kib());
    return 0;
}
