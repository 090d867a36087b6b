/*
 * Tests compute_constants, which derives the app's name, version and file locations from a
 * ConstantInputs of environment values. It also tests constants(), the process-wide copy computed
 * from the real environment. Branding turns off only when kestrune_unbranded is exactly "1". The
 * data folder sits under appdata when that is set, else under home. The old connections file is
 * always under the Kestrune folder. A separate build is also run to check that it exits with an
 * error and writes nothing.
 */
#include "common/constants.h"
#include "support/test_environment.h"
#include "support/test_paths.h"

#include <QProcess>

class ConstantsTest : public QObject {
    Q_OBJECT
private slots:
    void branding_data();
    void branding();
    void data_locations_data();
    void data_locations();
    void process_constants_follow_environment();
    void unsupported_build_refuses();
};

void ConstantsTest::branding_data()
{
    QTest::addColumn<bool>("set");
    QTest::addColumn<QString>("value");
    QTest::addColumn<bool>("unbranded");
    // An unset value keeps the branded name.
    QTest::newRow("unset") << false << QString() << false;
    QTest::newRow("one") << true << "1" << true;
    // Any value but exactly "1" keeps the branded name. There is no trimming and no reading of the
    // value as a number or boolean.
    QTest::newRow("empty") << true << "" << false;
    QTest::newRow("true") << true << "true" << false;
    QTest::newRow("01") << true << "01" << false;
    QTest::newRow("blank before 1") << true << " 1" << false;
    QTest::newRow("1 with blank after") << true << "1 " << false;
}

void ConstantsTest::branding()
{
    QFETCH(bool, set);
    QFETCH(QString, value);
    QFETCH(bool, unbranded);
    ConstantInputs inputs;
    if (set)
        inputs.kestrune_unbranded = value;
    inputs.appdata = QString("/users/ann/AppData/Roaming");
    inputs.home = "/users/ann";
    inputs.base_dir = "/opt/kestrune";
    const AppConstants c = compute_constants(inputs);
    QCOMPARE(c.UNBRANDED, unbranded);
    const QString name = unbranded ? "Kestrune" : "Tolvane Kestrune";
    QCOMPARE(c.APP_NAME, name);
    QCOMPARE(c.APP_VERSION, QString("2.0.0"));
    QCOMPARE(c.DATA_DIR, "/users/ann/AppData/Roaming/" + name);
    QCOMPARE(c.CONNECTIONS_FILE, "/users/ann/AppData/Roaming/" + name + "/connections.json");
    // OLD_DATA stays under "Kestrune" whatever the brand. When unbranded, it is therefore the same
    // path as CONNECTIONS_FILE, as the last check confirms.
    QCOMPARE(c.OLD_DATA, QString("/users/ann/AppData/Roaming/Kestrune/connections.json"));
    QCOMPARE(c.PIN_FILE, "/users/ann/AppData/Roaming/" + name + "/app_lock.dat");
    QCOMPARE(c.LOCK_DISABLED_FILE, "/users/ann/AppData/Roaming/" + name + "/app_lock.disabled");
    QCOMPARE(c.CREDENTIAL_VAULT, "/users/ann/AppData/Roaming/" + name + "/credentials.dat");
    QCOMPARE(c.BASE_DIR, QString("/opt/kestrune"));
    QCOMPARE(c.ASSETS, QString("/opt/kestrune/assets"));
    QCOMPARE(c.CONNECTIONS_FILE == c.OLD_DATA, unbranded);
}

void ConstantsTest::data_locations_data()
{
    QTest::addColumn<bool>("appdata_set");
    QTest::addColumn<QString>("appdata");
    QTest::addColumn<QString>("data_dir");
    QTest::addColumn<QString>("old_data");
    QTest::newRow("set") << true << "/data/roaming" << "/data/roaming/Tolvane Kestrune"
                         << "/data/roaming/Kestrune/connections.json";
    // An unset appdata falls back to home.
    QTest::newRow("unset: home") << false << QString() << "/home/ann/Tolvane Kestrune"
                                 << "/home/ann/Kestrune/connections.json";
    // An appdata set to an empty string is used as given, which yields relative paths.
    QTest::newRow("empty: relative") << true << "" << "Tolvane Kestrune"
                                     << "Kestrune/connections.json";
}

void ConstantsTest::data_locations()
{
    QFETCH(bool, appdata_set);
    QFETCH(QString, appdata);
    QFETCH(QString, data_dir);
    QFETCH(QString, old_data);
    ConstantInputs inputs;
    if (appdata_set)
        inputs.appdata = appdata;
    inputs.home = "/home/ann";
    const AppConstants c = compute_constants(inputs);
    QCOMPARE(c.DATA_DIR, data_dir);
    QCOMPARE(c.OLD_DATA, old_data);
    QCOMPARE(c.CONNECTIONS_FILE, data_dir + "/connections.json");
}

void ConstantsTest::process_constants_follow_environment()
{
    const AppConstants& c = constants();
    QCOMPARE(c.DATA_DIR, test_environment().appdata() + "/Tolvane Kestrune");
    // BASE_DIR is the canonical folder of the running executable, always absolute.
    QVERIFY(QFileInfo(c.BASE_DIR).isAbsolute());
    QCOMPARE(c.BASE_DIR, QFileInfo(QCoreApplication::applicationFilePath()).canonicalPath());
    // Computed once: a later change of the environment has no effect.
    qputenv("APPDATA", "/elsewhere");
    QCOMPARE(constants().DATA_DIR, test_environment().appdata() + "/Tolvane Kestrune");
    qputenv("APPDATA", test_environment().appdata().toLocal8Bit());
}

void ConstantsTest::unsupported_build_refuses()
{
    QProcess program;
    program.start(KESTRUNE_UNSUPPORTED_PROGRAM, QStringList());
    // Waits at most ten seconds for the refusing build to end.
    QVERIFY(program.waitForFinished(10000));
    QCOMPARE(program.exitStatus(), QProcess::NormalExit);
    QCOMPARE(program.exitCode(), 1);
    // A line end as the C runtime writes it to a text stream: on Windows, carriage return too.
#ifdef Q_OS_WIN
    const QByteArray line_end = "\r\n";
#else
    const QByteArray line_end = "\n";
#endif
    // The message names the branded app and ends with the platform's line end.
    QCOMPARE(program.readAllStandardError(), "Tolvane Kestrune requires Windows." + line_end);
    QCOMPARE(program.readAllStandardOutput(), QByteArray());
    // The refusal comes before any data folder is made.
    QVERIFY(!QDir(constants().DATA_DIR).exists());
}

KESTRUNE_GUILESS_TEST_MAIN(ConstantsTest)
#include "test_constants.moc"
