/*
 * Tests which locale variables locale_environment picks from a given environment to send over SSH.
 * LANG comes first, then the LC_ variables in name order, so LC_ALL comes before LC_TIME. Names
 * that only look alike, such as LANGUAGE or XLC_X, are left out. A missing or empty LANG becomes
 * C.UTF-8, and empty LC_ variables are dropped.
 */
#include "ssh/locale_environment.h"
#include "support/test_environment.h"

class LocaleEnvironmentTest : public QObject {
    Q_OBJECT
private slots:
    void sends_the_locale_of_the_program_data();
    void sends_the_locale_of_the_program();
};

void LocaleEnvironmentTest::sends_the_locale_of_the_program_data()
{
    QTest::addColumn<QStringList>("environment");
    QTest::addColumn<QStringList>("sent");
    QTest::newRow("LANG alone") << QStringList{"LANG=de_DE.UTF-8", "HOME=/root"} << QStringList{"LANG=de_DE.UTF-8"};
    QTest::newRow("every LC_ variable, by name")
        << QStringList{"LC_TIME=en_GB.UTF-8", "LANG=sv_SE.UTF-8", "LC_ALL=C.UTF-8", "LANGUAGE=sv", "XLC_X=1"}
        << QStringList{"LANG=sv_SE.UTF-8", "LC_ALL=C.UTF-8", "LC_TIME=en_GB.UTF-8"};
    QTest::newRow("no LANG gives UTF-8") << QStringList{"PATH=/bin"} << QStringList{"LANG=C.UTF-8"};
    QTest::newRow("an LC_ variable but no LANG")
        << QStringList{"LC_CTYPE=ja_JP.UTF-8"} << QStringList{"LANG=C.UTF-8", "LC_CTYPE=ja_JP.UTF-8"};
    QTest::newRow("empty ones are unset") << QStringList{"LANG=", "LC_TIME="} << QStringList{"LANG=C.UTF-8"};
}

void LocaleEnvironmentTest::sends_the_locale_of_the_program()
{
    QFETCH(QStringList, environment);
    QFETCH(QStringList, sent);
    QProcessEnvironment given;
    for (const QString& variable : environment)
        given.insert(variable.section('=', 0, 0), variable.section('=', 1));
    QStringList actual;
    // Name and value come back as byte strings; they are joined, then decoded as UTF-8 for the
    // comparison with the expected text.
    for (const auto& [name, value] : locale_environment(given))
        actual << QString::fromUtf8(name + "=" + value);
    QCOMPARE(actual, sent);
}

KESTRUNE_GUILESS_TEST_MAIN(LocaleEnvironmentTest)
#include "test_locale_environment.moc"
