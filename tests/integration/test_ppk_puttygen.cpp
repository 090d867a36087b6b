/*
 * Checks the PPK loader against key files written by puttygen. Each ed25519 and rsa key,
 * unencrypted or under argon2id, argon2i or argon2d, must load to the public key puttygen reports
 * and log in to the fixture's sshd. initTestCase makes every file once, authorizes each public key
 * with the server, and writes a known_hosts file holding the server's ed25519 host key; the rows
 * only read these. Wrong or empty passphrases must all give one error, and an ecdsa key is refused
 * by type only once its passphrase checks out.
 */
#include "ssh/known_hosts.h"
#include "ssh/ppk_loader.h"
#include "ssh/ssh_client.h"
#include "support/failure_text.h"
#include "support/key_tools.h"
#include "support/sshd_fixture.h"
#include "support/test_environment.h"

#include <QFile>
#include <QTemporaryDir>

// Keys made by PuTTY's own puttygen load to the same key puttygen shows, and log in to sshd.
class PpkPuttygenTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void loads_and_logs_in_data();
    void loads_and_logs_in();
    void wrong_passphrases_data();
    void wrong_passphrases();
    void ecdsa_is_refused_after_the_mac();

private:
    // Each type and kdf pair has one file in dir_, named like "rsa-argon2i.ppk". initTestCase
    // writes it and the rows read it.
    QString ppk(const QString& type, const QString& kdf) const
    {
        return dir_.filePath(type + "-" + kdf + ".ppk");
    }

    // dir_, sshd_ and known_hosts_ live as long as the test object, so the files and server made
    // in initTestCase serve every row.
    QTemporaryDir dir_;
    SshdFixture sshd_;
    QString known_hosts_;
};

namespace {

// The non-ASCII character makes the passphrase's encoding part of what must agree with puttygen.
const QString PASSPHRASE = "puttygen pass ✓";
// "none" means a key without a passphrase. It must stay first, because wrong_passphrases drops it
// with mid(1).
const QStringList KDFS = {"none", "argon2id", "argon2i", "argon2d"};

}  // namespace

void PpkPuttygenTest::initTestCase()
{
    QVERIFY2(sshd_.start(), qPrintable(sshd_.error()));
    for (const QString& type : {"ed25519", "rsa"}) {
        for (const QString& kdf : KDFS) {
            // For "none", the passphrase is empty and argon2id is passed as the kdf.
            const QString failed = key_tools::make_ppk(ppk(type, kdf), type,
                                                       kdf == "none" ? QString() : PASSPHRASE,
                                                       kdf == "none" ? "argon2id" : kdf);
            QVERIFY2(failed.isEmpty(), qPrintable(failed));
            sshd_.authorize_key(key_tools::ppk_public_openssh(ppk(type, kdf),
                                                              kdf == "none" ? QString() : PASSPHRASE));
        }
    }
    // The ecdsa key is made but never authorized; it serves only the refusal test.
    const QString failed = key_tools::make_ppk(ppk("ecdsa", "argon2id"), "ecdsa", PASSPHRASE);
    QVERIFY2(failed.isEmpty(), qPrintable(failed));
    QFile first(ppk("rsa", "argon2i"));
    QVERIFY(first.open(QIODevice::ReadOnly));
    // Confirms the kdf choice reached the file, so the argon2i rows really load an Argon2i key.
    QVERIFY(first.readAll().contains("Key-Derivation: Argon2i\n"));
    known_hosts_ = dir_.filePath("known_hosts");
    QFile store(known_hosts_);
    QVERIFY(store.open(QIODevice::WriteOnly));
    // Only the ed25519 host key is recorded, so the client must accept the server by that key.
    store.write((known_hosts_entry_name(sshd_.host(), sshd_.port()) + " " +
                 sshd_.host_key_line("ed25519") + "\n").toUtf8());
}

void PpkPuttygenTest::loads_and_logs_in_data()
{
    QTest::addColumn<QString>("type");
    QTest::addColumn<QString>("kdf");
    for (const QString& type : {"ed25519", "rsa"}) {
        for (const QString& kdf : KDFS)
            QTest::newRow(qPrintable(type + " " + kdf)) << type << kdf;
    }
}

void PpkPuttygenTest::loads_and_logs_in()
{
    QFETCH(QString, type);
    QFETCH(QString, kdf);
    const QString passphrase = kdf == "none" ? QString() : PASSPHRASE;
    const SshPrivateKey key = load_ppk_key(ppk(type, kdf), passphrase);
    // puttygen's public line carries a comment, so the comment is stripped before comparing.
    QCOMPARE(key.public_openssh(),
             key_tools::without_comment(key_tools::ppk_public_openssh(ppk(type, kdf), passphrase)));
    SshLogin login;
    login.host = sshd_.host();
    login.port = sshd_.port();
    login.username = sshd_.key_user();
    login.means = key;
    SshClient client;
    client.load_host_keys(known_hosts_);
    // failure_of gives an empty string when the login throws nothing.
    QCOMPARE(failure_of([&] { client.connect(login); }), QString());
}

void PpkPuttygenTest::wrong_passphrases_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("passphrase");
    for (const QString& type : {"ed25519", "rsa"}) {
        for (const QString& kdf : KDFS.mid(1)) {
            // "puttygen pass" is the right passphrase without its last two characters.
            QTest::newRow(qPrintable(type + " " + kdf + " wrong")) << ppk(type, kdf) << "puttygen pass";
            QTest::newRow(qPrintable(type + " " + kdf + " empty")) << ppk(type, kdf) << QString();
        }
    }
}

void PpkPuttygenTest::wrong_passphrases()
{
    QFETCH(QString, file);
    QFETCH(QString, passphrase);
    QCOMPARE(failure_of([&] { load_ppk_key(file, passphrase); }),
             QString("Incorrect PPK passphrase or damaged key"));
}

void PpkPuttygenTest::ecdsa_is_refused_after_the_mac()
{
    // With the right passphrase the check passes and only then meets the refused type. A wrong one
    // stops at the passphrase error, so the MAC is checked before the type.
    QCOMPARE(failure_of([&] { load_ppk_key(ppk("ecdsa", "argon2id"), PASSPHRASE); }),
             QString("Unsupported PPK key type: ecdsa-sha2-nistp256"));
    QCOMPARE(failure_of([&] { load_ppk_key(ppk("ecdsa", "argon2id"), "wrong"); }),
             QString("Incorrect PPK passphrase or damaged key"));
}

KESTRUNE_GUILESS_TEST_MAIN(PpkPuttygenTest)
#include "test_ppk_puttygen.moc"
