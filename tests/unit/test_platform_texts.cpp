/*
 * Checks that platform::texts() gives the Windows wording in a Windows build and the other wording
 * everywhere else. Each row carries both expected strings, and the test picks one at compile time
 * through Q_OS_WIN.
 */
#include "platform/texts.h"
#include "support/test_environment.h"

// Texts that speak of the system are worded for the one the program runs on: Windows keeps
// its own, Linux never speaks of Windows.
class PlatformTextsTest : public QObject {
    Q_OBJECT
private slots:
    void worded_for_this_system_data();
    void worded_for_this_system();
};

void PlatformTextsTest::worded_for_this_system_data()
{
    // The texts are fetched once here, and each row stores the string itself in the text column.
    const platform::Texts texts = platform::texts();
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("on_windows");
    QTest::addColumn<QString>("on_linux");
    QTest::newRow("save tick") << texts.save_secret << "Save encrypted for this Windows user"
                               << "Save encrypted for this user";
    QTest::newRow("about") << texts.about << "Native Windows multi-session RDP console."
                           << "Multi-session SSH and Remote Desktop console for Linux.";
    QTest::newRow("drive help")
        << texts.drive_help
        << "Mapped drives appear under This PC on the remote server as \u2018C on your-computer\u2019.\n"
           "Includes fixed, USB, and mapped network drives available when the session connects."
        << "Your home folder appears under This PC on the remote server.\n"
           "Other folders and drives are not shared.";
    QTest::newRow("credential not saved") << texts.credential_not_saved << "Windows could not save this credential: "
                                          << "The credential could not be saved: ";
    QTest::newRow("backup name") << texts.backup_file_name << "tolvane-rdp-backup.qorn"
                                 << "tolvane-kestrune-backup.qorn";
}

void PlatformTextsTest::worded_for_this_system()
{
    QFETCH(QString, text);
    QFETCH(QString, on_windows);
    QFETCH(QString, on_linux);
#ifdef Q_OS_WIN
    // Each build compares only one column; Q_UNUSED silences the warning for the column it skips.
    Q_UNUSED(on_linux);
    QCOMPARE(text, on_windows);
#else
    Q_UNUSED(on_windows);
    QCOMPARE(text, on_linux);
    // Beyond matching exactly, a text on other systems must not contain "Windows". QVERIFY2 prints
    // the offending text when it does.
    QVERIFY2(!text.contains("Windows"), qPrintable(text));
#endif
}

KESTRUNE_TEST_MAIN(PlatformTextsTest)
#include "test_platform_texts.moc"
