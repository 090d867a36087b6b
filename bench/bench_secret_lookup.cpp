// Times the secret-store calls the server list and the credential prompt make, on this system's
// platform services with their real files. The list asks has_secret for every row at each
// refresh, and a profile without a secret costs a read of every target name and of the vault.
#include "profiles/connection.h"
#include "secrets/credential_store.h"
#include "secrets/pin_store.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <cstdio>
#include <cstdlib>
#include <functional>

namespace {

constexpr int PROFILES = 200;

double microseconds_per_call(int calls, const std::function<void(int)>& call)
{
    QElapsedTimer timer;
    timer.start();
    for (int i = 0; i < calls; ++i)
        call(i);
    return double(timer.nsecsElapsed()) / 1000.0 / calls;
}

}  // namespace

int main(int argc, char** argv)
{
    // A home of its own, set before anything reads the data locations.
    QTemporaryDir root;
    QDir(root.path()).mkpath("home");
    QDir(root.path()).mkpath("appdata");
    QDir(root.path()).mkpath("data");
    qputenv("HOME", QFile::encodeName(root.path() + "/home"));
    qputenv("APPDATA", QFile::encodeName(root.path() + "/appdata"));
    qputenv("XDG_DATA_HOME", QFile::encodeName(root.path() + "/data"));
    qunsetenv("KESTRUNE_UNBRANDED");
    QCoreApplication app(argc, argv);

    QList<Connection> profiles;
    for (int i = 0; i < PROFILES; ++i) {
        Connection c(QString("server %1").arg(i), QString("host%1.example.test").arg(i));
        c.id = new_profile_id();
        c.username = "admin";
        profiles << c;
    }

    const double save = microseconds_per_call(PROFILES / 2, [&](int i) {
        save_password(profiles[i], QString("secret %1").arg(i));
    });
    const double found = microseconds_per_call(PROFILES / 2, [&](int i) {
        read_password(profiles[i]);
    });
    const double refresh = microseconds_per_call(5, [&](int) {
        for (const Connection& c : profiles)
            has_secret(c);
    });
    const double missing = microseconds_per_call(PROFILES / 2, [&](int i) {
        read_password(profiles[PROFILES / 2 + i]);
    });
    const double pin = microseconds_per_call(50, [&](int) { read_pin_hash(); });
    const double forget = microseconds_per_call(PROFILES / 2, [&](int i) {
        delete_password(profiles[i]);
    });

    std::printf("secret store on the platform services of this build, %d profiles\n", PROFILES);
    std::printf("save_password                         %9.1f us/call\n", save);
    std::printf("read_password, saved                  %9.1f us/call\n", found);
    std::printf("read_password, nothing saved          %9.1f us/call\n", missing);
    std::printf("has_secret for every row (a refresh)  %9.1f ms\n", refresh / 1000.0);
    std::printf("read_pin_hash, no PIN                 %9.1f us/call\n", pin);
    std::printf("delete_password without a kind        %9.1f us/call\n", forget);
    return 0;
}
