#include "common/constants.h"
#include "common/failure.h"
#include "platform/temporary_names.h"
#include "secrets/credential_vault.h"
#include "support/file_system_limits.h"
#include "support/memory_secret_services.h"
#include "support/secret_files_fixture.h"
#include "support/test_environment.h"
#include "support/test_paths.h"

#include <QDir>
#include <QFileInfo>
#include <QMutex>
#include <QProcess>

#include <dlfcn.h>
#include <unistd.h>

namespace {

// The names of the files flushed to disk, as each was named at the time of its flush.
QMutex flushed_lock;
QStringList flushed_files;

void note_flush(int fd)
{
    char target[4096];
    const ssize_t length =
        ::readlink(QByteArray("/proc/self/fd/" + QByteArray::number(fd)).constData(), target,
                   sizeof target - 1);
    if (length <= 0)
        return;
    const QMutexLocker locker(&flushed_lock);
    flushed_files << QFileInfo(QFile::decodeName(QByteArray(target, int(length)))).fileName();
}

}  // namespace

// Every flush to disk of this process passes here on its way to the system.
extern "C" int fsync(int fd)
{
    note_flush(fd);
    static const auto next = reinterpret_cast<int (*)(int)>(::dlsym(RTLD_NEXT, "fsync"));
    return next(fd);
}

extern "C" int fdatasync(int fd)
{
    note_flush(fd);
    static const auto next = reinterpret_cast<int (*)(int)>(::dlsym(RTLD_NEXT, "fdatasync"));
    return next(fd);
}

class CredentialVaultTest : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void text_data();
    void text();
    void write_protects_the_text();
    void write_creates_the_data_folder();
    void write_replaces_through_temporary_file();
    void failed_write_leaves_vault();
    void temporary_is_on_disk_before_it_replaces_the_vault();
    void failed_replace_removes_the_temporary();
    void two_copies_saving_at_once_lose_nothing();

    void read_values_data();
    void read_values();
    void read_failures_data();
    void read_failures();
    void missing_vault_is_empty();

private:
    QString vault() const { return constants().CREDENTIAL_VAULT; }
    std::unique_ptr<SecretServiceDoubles> doubles_;
};

void CredentialVaultTest::init()
{
    test_environment().clear_data();
    doubles_ = std::make_unique<SecretServiceDoubles>();
}

void CredentialVaultTest::cleanup() { doubles_.reset(); }

void CredentialVaultTest::text_data()
{
    QTest::addColumn<CredentialVault>("value");
    QTest::addColumn<QByteArray>("expected");
    QTest::newRow("empty") << CredentialVault{} << QByteArray("{}");
    QTest::newRow("one member") << CredentialVault{{"TolvaneKestrune/a/password", "pw"}}
                                << QByteArray("{\"TolvaneKestrune/a/password\": \"pw\"}");
    QTest::newRow("members, escapes")
        << CredentialVault{{"b", QString::fromUtf8("\xc3\xa9\n\t\"\\/")},
                           {"a", QString::fromUtf8("\xf0\x9f\x94\x91")},
                           {"c", ""}}
        << QByteArray("{\"a\": \"\\ud83d\\udd11\", \"b\": \"\\u00e9\\n\\t\\\"\\\\/\", \"c\": \"\"}");
}

void CredentialVaultTest::text()
{
    QFETCH(CredentialVault, value);
    QFETCH(QByteArray, expected);
    QCOMPARE(credential_vault_text(value), expected);
}

void CredentialVaultTest::write_protects_the_text()
{
    const CredentialVault value{{"TolvaneKestrune/a/password", QString::fromUtf8("p\xc3\xa4ss")}};
    write_credential_vault(value);
    QCOMPARE(memory_vault_text(), QByteArray("{\"TolvaneKestrune/a/password\": \"p\\u00e4ss\"}"));
    QCOMPARE(doubles_->protection->descriptions,
             QStringList{"Tolvane Kestrune encrypted credentials"});
    QCOMPARE(read_credential_vault(), value);
}

void CredentialVaultTest::write_creates_the_data_folder()
{
    QVERIFY(!QFileInfo::exists(constants().DATA_DIR));
    write_credential_vault({});
    QCOMPARE(QDir(constants().DATA_DIR).entryList(QDir::Files), QStringList{"credentials.dat"});
    QCOMPARE(memory_vault_text(), QByteArray("{}"));
}

void CredentialVaultTest::write_replaces_through_temporary_file()
{
    write_credential_vault({{"a", "1"}});
    // Another name for the old vault: writing in place would change what it shows.
    const QString old_link = test_environment().root() + "/old-vault";
    QVERIFY(make_hard_link(vault(), old_link));
    const QByteArray before = file_content(old_link);

    write_credential_vault({{"a", "2"}});
    QCOMPARE(file_content(old_link), before);
    QCOMPARE(read_credential_vault(), CredentialVault({{"a", "2"}}));
    QCOMPARE(QDir(constants().DATA_DIR).entryList(QDir::Files), QStringList{"credentials.dat"});
}

void CredentialVaultTest::failed_write_leaves_vault()
{
    write_credential_vault({{"a", "1"}});
    const QByteArray before = file_content(vault());
    doubles_->protection->refuse_protect = true;
    QString thrown;
    try {
        write_credential_vault({{"a", "2"}});
    } catch (const Failure& failure) {
        thrown = failure.text();
    }
    QCOMPARE(thrown, QString("Data protection refused to encrypt."));
    QCOMPARE(file_content(vault()), before);
    QCOMPARE(QDir(constants().DATA_DIR).entryList(QDir::Files | QDir::Hidden), QStringList{"credentials.dat"});
}

void CredentialVaultTest::temporary_is_on_disk_before_it_replaces_the_vault()
{
    write_credential_vault({{"a", "1"}});
    {
        const QMutexLocker locker(&flushed_lock);
        flushed_files.clear();
    }
    write_credential_vault({{"a", "2"}});
    const QMutexLocker locker(&flushed_lock);
    QCOMPARE(flushed_files.size(), 1);
    QVERIFY2(flushed_files[0].startsWith("credentials.dat" + platform::TEMPORARY_MARK)
                 && platform::is_temporary_name(flushed_files[0]),
             qPrintable(flushed_files[0]));
}

void CredentialVaultTest::failed_replace_removes_the_temporary()
{
    // The vault's name is taken by a folder that cannot be replaced.
    QDir().mkpath(vault() + "/held");
    QString thrown;
    try {
        write_credential_vault({{"a", "secret"}});
    } catch (const Failure& failure) {
        thrown = failure.text();
    }
    QVERIFY2(thrown.startsWith("Cannot replace " + vault() + ": "), qPrintable(thrown));
    QCOMPARE(QDir(constants().DATA_DIR).entryList(QDir::Files | QDir::Hidden), QStringList{});
}

void CredentialVaultTest::two_copies_saving_at_once_lose_nothing()
{
    // Each copy reads, changes and rewrites the whole vault; without a lock around that, one
    // copy's rewrite drops what the other saved in the meantime.
    const int count = 150;
    QProcess first;
    QProcess second;
    first.setProcessChannelMode(QProcess::ForwardedChannels);
    second.setProcessChannelMode(QProcess::ForwardedChannels);
    first.start(KESTRUNE_VAULT_WRITER, {"first", QString::number(count)});
    second.start(KESTRUNE_VAULT_WRITER, {"second", QString::number(count)});
    QVERIFY(first.waitForFinished(120000));
    QVERIFY(second.waitForFinished(120000));
    QCOMPARE(first.exitCode(), 0);
    QCOMPARE(second.exitCode(), 0);

    const CredentialVault vault = read_credential_vault();
    QCOMPARE(vault.size(), 2 * count);
    for (const QString& tag : {"first", "second"}) {
        for (int i = 0; i < count; ++i) {
            const QString id = QString("%1-%2").arg(tag).arg(i);
            QCOMPARE(vault.value("TolvaneKestrune/" + id + "/password"), "secret " + id);
        }
    }
    QCOMPARE(QDir(constants().DATA_DIR).entryList(QDir::Files | QDir::Hidden), QStringList{"credentials.dat"});
}

void CredentialVaultTest::read_values_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<CredentialVault>("expected");
    QTest::newRow("object") << QByteArray("{\"b\": \"2\", \"a\": \"\\u00e9\"}")
                            << CredentialVault{{"a", QString::fromUtf8("\xc3\xa9")}, {"b", "2"}};
    QTest::newRow("indented, UTF-8") << QByteArray("{\r\n  \"a\": \"\xc3\xa9\"\r\n}\r\n")
                                     << CredentialVault{{"a", QString::fromUtf8("\xc3\xa9")}};
    QTest::newRow("empty secret") << QByteArray("{\"a\": \"\"}") << CredentialVault{{"a", ""}};
    QTest::newRow("value that is no secret") << QByteArray("{\"a\": 1, \"b\": \"2\"}")
                                             << CredentialVault{{"b", "2"}};
    QTest::newRow("array") << QByteArray("[\"a\", \"b\"]") << CredentialVault{};
    QTest::newRow("string") << QByteArray("\"a\"") << CredentialVault{};
    QTest::newRow("number") << QByteArray(" 42 ") << CredentialVault{};
    QTest::newRow("null") << QByteArray("null") << CredentialVault{};
}

void CredentialVaultTest::read_values()
{
    QFETCH(QByteArray, json);
    QFETCH(CredentialVault, expected);
    put_memory_vault(json);
    QCOMPARE(read_credential_vault(), expected);
}

void CredentialVaultTest::read_failures_data()
{
    QTest::addColumn<QByteArray>("blob");
    QTest::addColumn<QString>("error");
    QTest::newRow("another user") << memory_protected_blob("{}", "bob")
                                  << "Key not valid for use in specified state.";
    QTest::newRow("not protected") << QByteArray("{}") << "The data is invalid.";
    QTest::newRow("not UTF-8") << memory_protected_blob("{\"a\": \"\xc3\"}")
                               << "The credential vault is not valid UTF-8 text.";
    QTest::newRow("not JSON") << memory_protected_blob("{\"a\": ")
                              << "The credential vault is not valid JSON: unterminated object";
    QTest::newRow("two values") << memory_protected_blob("1, 2")
                                << "The credential vault is not valid JSON: illegal value";
    QTest::newRow("nothing") << memory_protected_blob("")
                             << "The credential vault is not valid JSON: illegal value";
}

void CredentialVaultTest::read_failures()
{
    QFETCH(QByteArray, blob);
    QFETCH(QString, error);
    put_file_content(vault(), blob);
    QString thrown;
    try {
        read_credential_vault();
    } catch (const Failure& failure) {
        thrown = failure.text();
    }
    QCOMPARE(thrown, error);
}

void CredentialVaultTest::missing_vault_is_empty()
{
    doubles_->protection->unavailable = true;
    QCOMPARE(read_credential_vault(), CredentialVault{});
    QVERIFY(!QFileInfo::exists(constants().DATA_DIR));
}

KESTRUNE_GUILESS_TEST_MAIN(CredentialVaultTest)
#include "test_credential_vault.moc"
