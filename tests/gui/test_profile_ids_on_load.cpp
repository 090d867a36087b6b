/*
 * Checks that the main window, at start-up, gives new ids to profiles whose ids repeat or are
 * empty, and writes the file again at once, while the first profile holding a shared id keeps it.
 * Each test writes a profile file into a cleared data folder, builds a MainWindow, and then checks
 * the store, the status bar, the file on disk and the scripted dialogs. init installs a fake RDP
 * host before each test. Its script records the hosts it serves and a log of the settings it is
 * sent. cleanup removes that host and then ends the dialog script.
 */
#include "common/constants.h"
#include "profiles/profile_file.h"
#include "profiles/profile_store.h"
#include "rdp/rdp_view.h"
#include "secrets/credential_store.h"
#include "sessions/session_tabs.h"
#include "support/fake_rdp_host.h"
#include "support/list_rows.h"
#include "support/modal.h"
#include "support/test_environment.h"
#include "ui/main_window.h"
#include "widgets/dialogs.h"
#include "widgets/password_dialog.h"

#include <QCheckBox>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QRegularExpression>
#include <QStatusBar>
#include <QTabWidget>

namespace {

// The id given to more than one profile. Only its first holder may keep it.
const QString SHARED_ID = "0b7f6a52-3c1e-4f7e-9d3a-2f4c5b6a7d8e";

QByteArray file_bytes(const QString& path)
{
    QFile file(path);
    // A missing or unopenable file yields an empty array, so a later comparison fails instead of
    // the helper stopping.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void write_profile_file(const QByteArray& bytes)
{
    // The data folder may not exist after clear_data, so it is created before the file is opened.
    QDir().mkpath(constants().DATA_DIR);
    QFile file(constants().CONNECTIONS_FILE);
    // On failure, QVERIFY records it and returns only from this helper, so the caller goes on
    // running.
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
}

// A hand-edited file: profile i is "p{i}" on host "p{i}.internal" with the given id.
QByteArray profiles_with_ids(const QStringList& ids)
{
    QJsonArray array;
    for (int i = 0; i < ids.size(); ++i)
        array.append(QJsonObject{{"name", QString("p%1").arg(i)},
                                 {"host", QString("p%1.internal").arg(i)},
                                 {"username", "ann"},
                                 {"id", ids[i]}});
    // Compact output puts the whole array on one line, unlike the layout in
    // file_without_repeats_is_not_rewritten.
    return QJsonDocument(array).toJson(QJsonDocument::Compact);
}

}  // namespace

// A profile file whose ids repeat, as hand edits and merges leave them: the window renews the
// ids at start-up so that no profile reaches another one's secret or session.
class ProfileIdsOnLoadTest : public QObject {
    Q_OBJECT
private:
    FakeRdpScript script;

private slots:
    void init()
    {
        test_environment().clear_data();
        dialogs::script::begin();
        script = FakeRdpScript::working_control();
        install_fake_rdp(script);
    }
    void cleanup()
    {
        uninstall_fake_rdp();
        dialogs::script::end();
    }

    void renewed_ids_are_saved_at_once_data();
    void renewed_ids_are_saved_at_once();
    void repeated_id_reaches_neither_secret_nor_session();
    void file_without_repeats_is_not_rewritten();
};

void ProfileIdsOnLoadTest::renewed_ids_are_saved_at_once_data()
{
    QTest::addColumn<QStringList>("ids");
    QTest::addColumn<QString>("status");
    // Two holders of one id need one renewal, and the message uses the singular "id".
    QTest::newRow("one repeat") << QStringList{SHARED_ID, SHARED_ID}
                                << "Renewed 1 repeated or empty profile id";
    // Two empty ids plus the second holder of the shared id make three renewals, and the message
    // uses the plural "ids".
    QTest::newRow("repeat and empties") << QStringList{"", SHARED_ID, SHARED_ID, ""}
                                        << "Renewed 3 repeated or empty profile ids";
}

void ProfileIdsOnLoadTest::renewed_ids_are_saved_at_once()
{
    QFETCH(QStringList, ids);
    QFETCH(QString, status);
    write_profile_file(profiles_with_ids(ids));
    MainWindow window;
    QCOMPARE(window.statusBar()->currentMessage(), status);
    // indexOf finds the first holder (index 0 in one row, index 1 in the other), and that profile
    // must still carry the shared id.
    QCOMPARE(window.store().connections()[ids.indexOf(SHARED_ID)]->id, SHARED_ID);

    // The file is read back on its own, apart from the window's store, to prove the renewed ids
    // reached disk.
    const ConnectionList saved =
        load_profile_file(constants().CONNECTIONS_FILE, constants().OLD_DATA).connections;
    QCOMPARE(saved.size(), ids.size());
    QSet<QString> distinct;
    for (int i = 0; i < ids.size(); ++i) {
        QCOMPARE(saved[i]->id, window.store().connections()[i]->id);
        distinct.insert(saved[i]->id);
    }
    // A set as large as the list means every saved id differs from every other.
    QCOMPARE(distinct.size(), ids.size());
    // The file matches the store's own serialisation byte for byte, so it was written as soon as
    // the ids were renewed.
    QCOMPARE(file_bytes(constants().CONNECTIONS_FILE), profile_file_bytes(window.store().connections()));
    // No backup or temporary file is left beside the rewritten one.
    QCOMPARE(QDir(constants().DATA_DIR).entryList(QDir::Files), QStringList{"connections.json"});
    // The renewal happens without any dialog.
    QVERIFY(dialogs::script::asked().empty());
}

void ProfileIdsOnLoadTest::repeated_id_reaches_neither_secret_nor_session()
{
    write_profile_file(profiles_with_ids({SHARED_ID, SHARED_ID}));
    Connection first("p0", "p0.internal");
    first.id = SHARED_ID;
    first.username = "ann";
    // The secret is stored under the shared id before start-up, so only the profile that keeps
    // that id can reach it.
    save_password(first, "first-secret");

    MainWindow window;
    const ConnectionPtr a = window.store().connections()[0];
    const ConnectionPtr b = window.store().connections()[1];
    QCOMPARE(read_password(*a), std::optional<QString>("first-secret"));
    // The second profile now has a new id, under which nothing is stored.
    QCOMPARE(read_password(*b), std::nullopt);

    QVERIFY(select(window, a));
    window.session_tabs().connect_selected();
    // After the first connect there are two tabs, so the tab opened for p1 below is expected at
    // index 2.
    QCOMPARE(window.session_tabs().tabs()->count(), 2);

    // The second profile has no saved password of its own, so it asks for one and opens a tab
    // of its own with it.
    QStringList asked_for;
    // Answers the next modal, which must be the password prompt. Unticking remember keeps
    // "second-secret" from being stored under p1's new id.
    on_next_modal([&asked_for](QDialog* dialog) {
        auto* prompt = qobject_cast<PasswordDialog*>(dialog);
        QVERIFY(prompt);
        asked_for << prompt->windowTitle();
        prompt->remember->setChecked(false);
        prompt->password->setText("second-secret");
        prompt->accept();
    });
    QVERIFY(select(window, b));
    window.session_tabs().connect_selected();
    QCOMPARE(asked_for, QStringList{"RDP credentials"});
    QCOMPARE(window.session_tabs().tabs()->count(), 3);
    QCOMPARE(window.session_tabs().tabs()->tabText(2), QString("p1"));
    // QTRY waits while events run, until the fake host has served both profiles and logged the
    // password sent for p1.
    QTRY_COMPARE(script.hosts.size(), 2);
    QTRY_VERIFY(script.log.contains("AdvancedSettings9.ClearTextPassword=\"second-secret\""));
    // The first secret was sent exactly once, for p0, and never for p1's session.
    QCOMPARE(script.log.filter("ClearTextPassword=\"first-secret\"").size(), 1);
    // One Server line per session, in connect order, shows that each tab reached its own host.
    QCOMPARE(script.log.filter(QRegularExpression("^Server=")),
             QStringList({"Server=\"p0.internal\"", "Server=\"p1.internal\""}));
}

void ProfileIdsOnLoadTest::file_without_repeats_is_not_rewritten()
{
    // Another layout, a missing id and distinct ids: read as it is, never written at start-up.
    const QByteArray bytes = "[{\"name\":\"a\",\"host\":\"h\",\"id\":\"one\"},\n"
                             " {\"name\":\"b\",\"host\":\"h\",\"id\":\"two\"},\n"
                             " {\"name\":\"c\",\"host\":\"h\"}]";
    write_profile_file(bytes);
    MainWindow window;
    QCOMPARE(window.store().connections().size(), 3);
    // "Ready" means no renewal was reported for this file.
    QCOMPARE(window.statusBar()->currentMessage(), QString("Ready"));
    // The bytes are unchanged, including the line breaks and spaces, so the file was not even
    // reformatted.
    QCOMPARE(file_bytes(constants().CONNECTIONS_FILE), bytes);
}

KESTRUNE_TEST_MAIN(ProfileIdsOnLoadTest)
#include "test_profile_ids_on_load.moc"
