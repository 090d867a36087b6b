// The reading of the shared list's connection URL: the password never stays in the text that is
// kept, verify-full is the mode towards any other machine, and a weaker one is warned of.
#include "common/failure.h"
#include "pg/database_url.h"
#include "support/test_environment.h"

#include <QtTest>

class DatabaseUrlTest : public QObject {
    Q_OBJECT
private slots:
    void password_leaves_the_kept_text_data();
    void password_leaves_the_kept_text();
    void label_names_user_host_port_and_database_data();
    void label_names_user_host_port_and_database();
    void tls_mode_and_warning_data();
    void tls_mode_and_warning();
    void connect_parameters_add_only_what_the_text_leaves_open();
    void unreadable_text_is_refused_with_the_reason();
};

void DatabaseUrlTest::password_leaves_the_kept_text_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("kept");
    QTest::addColumn<QString>("password");
    QTest::newRow("url without") << "postgresql://ann@db.example.org:5432/servers"
                                 << "postgresql://ann@db.example.org:5432/servers" << "";
    QTest::newRow("url userinfo") << "postgresql://ann:s3cret@db.example.org/servers?sslmode=verify-full"
                                  << "postgresql://ann@db.example.org/servers?sslmode=verify-full" << "s3cret";
    QTest::newRow("url query") << "postgres://db.example.org/servers?user=ann&password=s3cret&sslmode=require"
                               << "postgres://db.example.org/servers?user=ann&sslmode=require" << "s3cret";
    QTest::newRow("url only query") << "postgresql://db.example.org/servers?password=s3cret"
                                    << "postgresql://db.example.org/servers" << "s3cret";
    QTest::newRow("url escaped") << "postgresql://ann:p%40ss@db.example.org/servers"
                                 << "postgresql://ann@db.example.org/servers" << "p@ss";
    QTest::newRow("key value") << "host=db.example.org user=ann password='it\\'s' dbname=servers"
                               << "dbname='servers' host='db.example.org' user='ann'" << "it's";
}

void DatabaseUrlTest::password_leaves_the_kept_text()
{
    QFETCH(QString, text);
    QFETCH(QString, kept);
    QFETCH(QString, password);
    QCOMPARE(database_url::without_password(text), kept);
    QCOMPARE(database_url::password_in(text), password);
    QCOMPARE(database_url::password_in(database_url::without_password(text)), QString());
}

void DatabaseUrlTest::label_names_user_host_port_and_database_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("label");
    QTest::newRow("full") << "postgresql://ann:pw@db.example.org:6432/servers" << "ann@db.example.org:6432/servers";
    QTest::newRow("defaults") << "postgresql://ann@db.example.org" << "ann@db.example.org:5432/ann";
    QTest::newRow("key value") << "host=10.0.0.5 dbname=team" << "10.0.0.5:5432/team";
}

void DatabaseUrlTest::label_names_user_host_port_and_database()
{
    QFETCH(QString, text);
    QFETCH(QString, label);
    QCOMPARE(database_url::label(text), label);
}

void DatabaseUrlTest::tls_mode_and_warning_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("mode");
    QTest::addColumn<QString>("warning_starts");
    QTest::newRow("remote, none asked") << "postgresql://db.example.org/servers" << "verify-full" << "";
    QTest::newRow("remote, verify-full") << "postgresql://db.example.org/servers?sslmode=verify-full" << "verify-full"
                                         << "";
    QTest::newRow("remote, verify-ca") << "postgresql://db.example.org/servers?sslmode=verify-ca" << "verify-ca"
                                       << "sslmode=verify-ca checks the certificate but not";
    QTest::newRow("remote, require") << "postgresql://10.1.1.1/servers?sslmode=require" << "require"
                                     << "sslmode=require encrypts but does not check who answers";
    QTest::newRow("remote, disable") << "host=db.example.org sslmode=disable" << "disable"
                                     << "sslmode=disable may send the list and the password unencrypted";
    QTest::newRow("one of two hosts remote") << "postgresql://localhost,db.example.org/servers?sslmode=prefer"
                                             << "prefer" << "sslmode=prefer may send";
    QTest::newRow("loopback address") << "postgresql://127.0.0.1:5433/servers?sslmode=disable" << "disable" << "";
    QTest::newRow("localhost") << "postgresql://localhost/servers" << "prefer" << "";
    QTest::newRow("ipv6 loopback") << "postgresql://[::1]/servers" << "prefer" << "";
    QTest::newRow("local socket") << "host=/var/run/postgresql dbname=servers" << "prefer" << "";
}

void DatabaseUrlTest::tls_mode_and_warning()
{
    QFETCH(QString, text);
    QFETCH(QString, mode);
    QFETCH(QString, warning_starts);
    QCOMPARE(database_url::effective_ssl_mode(text), mode);
    const QString warning = database_url::ssl_warning(text);
    if (warning_starts.isEmpty())
        QCOMPARE(warning, QString());
    else
        QVERIFY2(warning.startsWith(warning_starts), qPrintable(warning));
}

void DatabaseUrlTest::connect_parameters_add_only_what_the_text_leaves_open()
{
    const auto remote = database_url::connect_parameters("postgresql://ann@db.example.org/servers", "pw");
    QCOMPARE(remote.keywords.mid(0, 3), QList<QByteArray>({"dbname", "password", "sslmode"}));
    QCOMPARE(remote.values.mid(0, 3), QList<QByteArray>({"postgresql://ann@db.example.org/servers", "pw", "verify-full"}));
    QVERIFY(remote.keywords.contains("keepalives_idle"));
    QCOMPARE(remote.keywords.size(), remote.values.size());

    // What the text says stays; on loopback libpq's own default mode is left.
    const auto asked = database_url::connect_parameters(
        "postgresql://db.example.org/servers?sslmode=require&application_name=ops", QString());
    QVERIFY(!asked.keywords.contains("sslmode"));
    QVERIFY(!asked.keywords.contains("application_name"));
    QVERIFY(!asked.keywords.contains("password"));
    const auto local = database_url::connect_parameters("postgresql://127.0.0.1/servers", "pw");
    QVERIFY(!local.keywords.contains("sslmode"));
}

void DatabaseUrlTest::unreadable_text_is_refused_with_the_reason()
{
    try {
        database_url::check("postgresql://db.example.org/servers?nosuchoption=1");
        QFAIL("no failure");
    } catch (const Failure& failure) {
        QVERIFY2(failure.text().startsWith("The database address cannot be read: "), qPrintable(failure.text()));
        QVERIFY2(failure.text().contains("nosuchoption"), qPrintable(failure.text()));
    }
}

KESTRUNE_GUILESS_TEST_MAIN(DatabaseUrlTest)
#include "test_database_url.moc"
