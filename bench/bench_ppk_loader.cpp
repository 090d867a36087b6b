// Prints how long loading a PuTTY key takes: unencrypted, and encrypted with puttygen's default
// Argon2 cost (8 MiB, passes tuned to about 100 ms on the machine that made the file), which
// every connection attempt pays again. Needs puttygen (Debian putty-tools).

#include "ssh/ppk_loader.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

// Runs puttygen to write a new key of the given type to path, with the passphrase read from
// passphrase_file; main passes an empty file for the unencrypted keys. Returns true only if
// puttygen finishes within 120 s and exits 0, so a missing puttygen or a hung run gives false.
bool make_key(const QString& path, const QString& type, const QString& passphrase_file)
{
    QStringList arguments{"-q", "-t", type, "-o", path, "--new-passphrase", passphrase_file};
    // Only RSA gets an explicit size; ed25519 keys have a fixed size and take no -b.
    if (type == "rsa")
        arguments << "-b" << "2048";
    QProcess puttygen;
    puttygen.start("puttygen", arguments);
    return puttygen.waitForFinished(120000) && puttygen.exitCode() == 0;
}

void measure(const QString& label, const QString& path, const QString& passphrase, int rounds)
{
    std::vector<double> times;
    for (int round = 0; round < rounds; ++round) {
        QElapsedTimer timer;
        timer.start();
        // The result is dropped: only the time counts, so a load that fails is timed like one that
        // succeeds.
        load_ppk_key(path, passphrase);
        times.push_back(double(timer.nsecsElapsed()) / 1e6);
    }
    // Sorted, the middle element is the median and the ends are min and max; with an even count
    // the upper middle is taken (10 loads: index 5). rounds must be at least 1.
    std::sort(times.begin(), times.end());
    std::printf("%-36s median %8.2f ms   min %8.2f ms   max %8.2f ms   (%d loads)\n",
                qPrintable(label), times[times.size() / 2], times.front(), times.back(), rounds);
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    QFile none(dir.filePath("none"));
    QFile secret(dir.filePath("secret"));
    if (!none.open(QIODevice::WriteOnly) || !secret.open(QIODevice::WriteOnly))
        return 1;
    secret.write("bench passphrase");
    none.close();
    secret.close();
    for (const QString& type : {"ed25519", "rsa"}) {
        const QString plain = dir.filePath(type + "-plain.ppk");
        const QString locked = dir.filePath(type + "-locked.ppk");
        if (!make_key(plain, type, none.fileName()) || !make_key(locked, type, secret.fileName())) {
            std::fprintf(stderr, "puttygen failed\n");
            return 1;
        }
        measure(type + " unencrypted", plain, QString(), 50);
        // Fewer rounds than the unencrypted load, since every encrypted load pays the Argon2 cost
        // again.
        measure(type + " Argon2id, puttygen defaults", locked, "bench passphrase", 10);
    }
    return 0;
}
