// Saves passwords one after the other, as a second copy of the program would, for the tests of
// two copies writing the credential vault at once. It takes the data folder from the
// environment the test hands it, and the in-memory secret services, whose blobs every process
// of the same user opens.
//   vault_writer TAG COUNT   saves COUNT passwords of profiles "TAG-0", "TAG-1", ... and,
//                            after each, reads the vault back whole
// Exits 0, or 1 after printing what failed.
#include "common/failure.h"
#include "secrets/credential_store.h"
#include "support/memory_secret_services.h"

#include <QCoreApplication>

#include <cstdio>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc != 3) {
        std::fputs("usage: vault_writer TAG COUNT\n", stderr);
        return 1;
    }
    const QString tag = QString::fromLocal8Bit(argv[1]);
    const int count = QString::fromLocal8Bit(argv[2]).toInt();
    const SecretServiceDoubles doubles;
    // Only the vault keeps what is saved, so every password must reach it.
    doubles.credentials->refuse_writes = true;
    try {
        for (int i = 0; i < count; ++i) {
            Connection c(tag, "host");
            c.id = QString("%1-%2").arg(tag).arg(i);
            save_password(c, "secret " + c.id);
            read_credential_vault();
        }
    } catch (const Failure& failure) {
        std::fprintf(stderr, "%s\n", failure.text().toLocal8Bit().constData());
        return 1;
    }
    return 0;
}
