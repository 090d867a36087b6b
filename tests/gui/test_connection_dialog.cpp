/*
 * Checks the add and edit server dialog: its tabs, form rows and combo items, the defaults for a
 * new profile, and the port that follows the protocol only when adding. It also covers save-time
 * validation, what value() builds from the fields, and the private-key file picker. Helpers read
 * the widgets back: items lists a combo's entries, and rows flattens a tab's form to label=text
 * strings so whole layouts compare as lists. init and cleanup bracket each test with the dialog
 * script, so warnings and file pickers are recorded in asked() instead of being shown. validation
 * runs once per row of validation_data.
 */
#include "platform/texts.h"
#include "support/test_environment.h"
#include "widgets/connection_dialog.h"
#include "widgets/dialogs.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QTabBar>
#include <QPushButton>
#include <QTabWidget>
#include <QTextEdit>

namespace {

// Returns the combo's item texts in index order.
QStringList items(QComboBox* box)
{
    QStringList texts;
    for (int i = 0; i < box->count(); ++i)
        texts << box->itemText(i);
    return texts;
}

// Each row of a tab's form as "label=widget text", a full-width row as "=text".
QStringList rows(QWidget* page)
{
    // Requires the page's layout to be a QFormLayout.
    auto* form = qobject_cast<QFormLayout*>(page->layout());
    QStringList out;
    for (int row = 0; row < form->rowCount(); ++row) {
        QString label;
        // A row without a label keeps an empty label, which yields the =text form.
        if (QLayoutItem* item = form->itemAt(row, QFormLayout::LabelRole))
            label = qobject_cast<QLabel*>(item->widget())->text();
        QLayoutItem* field = form->itemAt(row, QFormLayout::FieldRole);
        // A full-width row has no field item, only a spanning one.
        if (!field)
            field = form->itemAt(row, QFormLayout::SpanningRole);
        QWidget* widget = field->widget();
        // Widgets other than check boxes and labels appear by class name, so a line edit row reads
        // Host / IP=QLineEdit.
        QString text = widget->metaObject()->className();
        if (auto* box = qobject_cast<QCheckBox*>(widget))
            text = box->text();
        else if (auto* text_label = qobject_cast<QLabel*>(widget))
            text = text_label->text();
        out << label + "=" + text;
    }
    return out;
}

void click_save(ConnectionDialog& dialog)
{
    // Presses the Save standard button, which runs the same validation as a user's click.
    dialog.findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Save)->click();
}

}  // namespace

class ConnectionDialogTest : public QObject {
    Q_OBJECT
private slots:
    void init() { dialogs::script::begin(); }
    void cleanup() { dialogs::script::end(); }

    void layout_and_texts();
    void new_profile_defaults_and_fresh_identity();
    void port_swap_only_when_adding();
    void validation_data();
    void validation();
    void value_trims_and_keeps_identity_when_editing();
    void unknown_combo_values_show_the_first_item();
    void browse_key_uses_the_file_dialog();
    void key_dialog_starts_in_the_ssh_folder();
};

void ConnectionDialogTest::layout_and_texts()
{
    // With no profile passed, the dialog is in add mode, hence the Add server title. Passing a
    // Connection switches it to Edit server, as the last check shows.
    ConnectionDialog dialog(nullptr);
    QCOMPARE(dialog.windowTitle(), QString("Add server"));
    QCOMPARE(dialog.size(), QSize(520, 610));
    QCOMPARE(dialog.tabs->count(), 5);
    QCOMPARE(dialog.tabs->tabText(0), QString("General"));
    QCOMPARE(dialog.tabs->tabText(1), QString("RDP settings"));
    QCOMPARE(dialog.tabs->tabText(2), QString("SSH settings"));
    QCOMPARE(dialog.tabs->tabText(3), QString("Jump hosts"));
    QCOMPARE(dialog.tabs->tabText(4), QString("Tunnels"));
    // Tabs have geometry only once shown. Each tab rectangle must fit inside the bar so that no
    // title is cut off.
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    const QTabBar* bar = dialog.tabs->tabBar();
    for (int i = 0; i < bar->count(); ++i)
        QVERIFY2(bar->rect().contains(bar->tabRect(i)), qPrintable(bar->tabText(i) + " is cut"));
    dialog.hide();
    QCOMPARE(rows(dialog.tabs->widget(0)),
             QStringList({"Protocol=QComboBox", "Display name=QLineEdit", "Host / IP=QLineEdit", "Port=QLineEdit",
                          "Username=QLineEdit", "Group=QLineEdit", "Favorite=Pin to top", "Notes=QTextEdit"}));
    QCOMPARE(rows(dialog.tabs->widget(1)),
             QStringList({"Resolution=QComboBox", "Color depth=QComboBox", "=Redirect clipboard",
                          "=Map all local drives into the RDP session", "=Redirect printers", "=Play audio locally",
                          "=Administrative session", "=Use all monitors", "=Automatically reconnect (3 attempts)",
                          "Drive mapping=" + platform::texts().drive_help,
                          "RD Gateway=QLineEdit"}));
    QCOMPARE(rows(dialog.tabs->widget(2)),
             QStringList({"Authentication=QComboBox", "Private key=QWidget", "=Allow keys from SSH agent",
                          "=OpenSSH PEM, RSA, ECDSA and Ed25519 keys are supported.\nPuTTY PPK v3 RSA and Ed25519 "
                          "keys are loaded securely in memory."}));
    QCOMPARE(items(dialog.protocol), QStringList({"RDP", "SSH"}));
    QCOMPARE(items(dialog.res), QStringList({"Fit window", "1920x1080", "1600x900", "1366x768", "1280x720"}));
    QCOMPARE(items(dialog.depth), QStringList({"32", "24", "16"}));
    QCOMPARE(items(dialog.ssh_auth), QStringList({"Password", "Private key", "Agent / default keys"}));
    QCOMPARE(dialog.notes->placeholderText(), QString("Purpose, owner, maintenance notes…"));
    QCOMPARE(dialog.gateway->placeholderText(), QString("Optional RD Gateway"));
    // The drive help label is found by object name and must wrap, since its text comes from the
    // platform texts and its length varies.
    auto* help = dialog.tabs->widget(1)->findChild<QLabel*>("address");
    QVERIFY(help && help->wordWrap());
    // The Browse button is the only push button next to the key field, and the test finds it
    // through the field's parent.
    QCOMPARE(dialog.ssh_key->parentWidget()->findChild<QPushButton*>()->text(), QString("Browse…"));
    auto* buttons = dialog.findChild<QDialogButtonBox*>();
    QCOMPARE(buttons->standardButtons(), QDialogButtonBox::Save | QDialogButtonBox::Cancel);
    QCOMPARE(ConnectionDialog(nullptr, Connection("a", "b")).windowTitle(), QString("Edit server"));
}

void ConnectionDialogTest::new_profile_defaults_and_fresh_identity()
{
    ConnectionDialog dialog(nullptr);
    QCOMPARE(dialog.protocol->currentText(), QString("RDP"));
    QCOMPARE(dialog.port->text(), QString("3389"));
    QCOMPARE(dialog.group->text(), QString("Servers"));
    QCOMPARE(dialog.res->currentText(), QString("Fit window"));
    QCOMPARE(dialog.depth->currentText(), QString("32"));
    QVERIFY(dialog.clip->isChecked() && dialog.audio->isChecked() && dialog.reconnect->isChecked());
    QVERIFY(!dialog.drives->isChecked() && !dialog.printers->isChecked() && !dialog.admin->isChecked());
    QVERIFY(!dialog.multimon->isChecked() && !dialog.favorite->isChecked() && !dialog.ssh_agent->isChecked());
    dialog.name->setText("n");
    dialog.host->setText("h");
    const Connection first = dialog.value();
    // A new profile gets a 36-character id, and a second dialog produces a different one, while
    // last_used starts empty.
    QCOMPARE(first.id.size(), 36);
    QVERIFY(first.last_used.isEmpty());
    QVERIFY(ConnectionDialog(nullptr).value().id != first.id);
}

void ConnectionDialogTest::port_swap_only_when_adding()
{
    ConnectionDialog adding(nullptr);
    // While adding, switching protocol swaps the port between 3389 and 22, but only when the field
    // holds exactly the other protocol's default. So 2222, and 22 with a leading space, are left
    // as typed.
    adding.protocol->setCurrentText("SSH");
    QCOMPARE(adding.port->text(), QString("22"));
    adding.protocol->setCurrentText("RDP");
    QCOMPARE(adding.port->text(), QString("3389"));
    adding.port->setText("2222");
    adding.protocol->setCurrentText("SSH");
    QCOMPARE(adding.port->text(), QString("2222"));
    adding.port->setText(" 22");
    adding.protocol->setCurrentText("RDP");
    QCOMPARE(adding.port->text(), QString(" 22"));

    Connection ssh("box", "h");
    ssh.protocol = "SSH";
    ssh.port = 22;
    // In edit mode, a protocol change never touches the port.
    ConnectionDialog editing(nullptr, ssh);
    QCOMPARE(editing.protocol->currentText(), QString("SSH"));
    editing.protocol->setCurrentText("RDP");
    QCOMPARE(editing.port->text(), QString("22"));
}

void ConnectionDialogTest::validation_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("host");
    QTest::addColumn<QString>("port");
    QTest::addColumn<bool>("accepted");
    // Surrounding blanks and a leading plus are accepted, and the valid range is 1 to 65535
    // inclusive. Minus signs, trailing letters, empty text and values past that range are
    // rejected.
    QTest::newRow("plain") << "n" << "h" << "3389" << true;
    QTest::newRow("blanks around 443") << "n" << "h" << "  443 " << true;
    QTest::newRow("plus sign") << "n" << "h" << "+22" << true;
    QTest::newRow("65535") << "n" << "h" << "65535" << true;
    QTest::newRow("1") << "n" << "h" << "1" << true;
    QTest::newRow("0") << "n" << "h" << "0" << false;
    QTest::newRow("65536") << "n" << "h" << "65536" << false;
    QTest::newRow("-22") << "n" << "h" << "-22" << false;
    QTest::newRow("22a") << "n" << "h" << "22a" << false;
    QTest::newRow("empty port") << "n" << "h" << "" << false;
    QTest::newRow("huge") << "n" << "h" << "99999999999999999999" << false;
    // A name or host made only of whitespace counts as blank.
    QTest::newRow("blank name") << "   " << "h" << "22" << false;
    QTest::newRow("blank host") << "n" << " \t" << "22" << false;
}

void ConnectionDialogTest::validation()
{
    QFETCH(QString, name);
    QFETCH(QString, host);
    QFETCH(QString, port);
    QFETCH(bool, accepted);
    ConnectionDialog dialog(nullptr);
    dialog.name->setText(name);
    dialog.host->setText(host);
    dialog.port->setText(port);
    click_save(dialog);
    QCOMPARE(dialog.result() == QDialog::Accepted, accepted);
    if (accepted) {
        QVERIFY(dialogs::script::asked().empty());
        // The stored port equals the text trimmed and with the plus removed, so "  443 " gives 443
        // and "+22" gives 22.
        QCOMPARE(dialog.value().port, port.trimmed().remove('+').toInt());
        return;
    }
    QCOMPARE(dialogs::script::asked().size(), std::size_t(1));
    const dialogs::Request& warning = dialogs::script::asked().front();
    QCOMPARE(warning.kind, dialogs::Kind::Warning);
    QCOMPARE(warning.parent, &dialog);
    QCOMPARE(warning.title, QString("Tolvane Kestrune"));
    QCOMPARE(warning.text, QString("Name, host and a valid port are required."));
    // A failed save keeps the fields exactly as typed, with the one warning above.
    QCOMPARE(dialog.port->text(), port);
    QCOMPARE(dialog.name->text(), name);
}

void ConnectionDialogTest::value_trims_and_keeps_identity_when_editing()
{
    Connection c("old", "old-host");
    c.last_used = "2026-12-01T08:00:00+00:00";
    c.notes = "keep";
    ConnectionDialog dialog(nullptr, c);
    // Every text field gets surrounding blanks. value() trims them, replaces a blank group with
    // Servers, and strips the outer blank lines and trailing spaces from the notes while keeping
    // the inner empty line.
    dialog.name->setText("  web 1 ");
    dialog.host->setText(" 10.0.0.1 ");
    dialog.user->setText(" ann ");
    dialog.group->setText("   ");
    dialog.notes->setPlainText("\n\n  first line\n\nsecond line  \n\n");
    dialog.gateway->setText(" gw ");
    dialog.ssh_key->setText("  /keys/id_ed25519 ");
    dialog.depth->setCurrentText("16");
    dialog.res->setCurrentText("1280x720");
    dialog.ssh_auth->setCurrentText("Private key");
    dialog.drives->setChecked(true);
    dialog.clip->setChecked(false);
    dialog.ssh_agent->setChecked(true);
    dialog.favorite->setChecked(true);
    const Connection v = dialog.value();
    // id and last_used come from the edited profile rather than fresh values, as they would in add
    // mode.
    QCOMPARE(v.id, c.id);
    QCOMPARE(v.last_used, c.last_used);
    QCOMPARE(v.name, QString("web 1"));
    QCOMPARE(v.host, QString("10.0.0.1"));
    QCOMPARE(v.username, QString("ann"));
    QCOMPARE(v.group, QString("Servers"));
    QCOMPARE(v.notes, QString("first line\n\nsecond line"));
    QCOMPARE(v.gateway, QString("gw"));
    QCOMPARE(v.ssh_key_path, QString("/keys/id_ed25519"));
    QCOMPARE(v.color_depth, 16);
    QCOMPARE(v.resolution, QString("1280x720"));
    QCOMPARE(v.ssh_auth, QString("Private key"));
    QVERIFY(v.drives && !v.clipboard && v.ssh_agent && v.favorite);
    // The edited record itself is never changed in place.
    QCOMPARE(dialog.original->name, QString("old"));
}

void ConnectionDialogTest::unknown_combo_values_show_the_first_item()
{
    // Values that are not among a combo's items fall back to its first item, and value() reads
    // them back that way. Saving therefore rewrites VNC as RDP, depth 8 as 32, and Kerberos as
    // Password.
    Connection c("n", "h");
    c.protocol = "VNC";
    c.resolution = "800x600";
    c.color_depth = 8;
    c.ssh_auth = "Kerberos";
    ConnectionDialog dialog(nullptr, c);
    QCOMPARE(dialog.protocol->currentText(), QString("RDP"));
    QCOMPARE(dialog.res->currentText(), QString("Fit window"));
    QCOMPARE(dialog.depth->currentText(), QString("32"));
    QCOMPARE(dialog.ssh_auth->currentText(), QString("Password"));
    const Connection v = dialog.value();
    QCOMPARE(v.protocol, QString("RDP"));
    QCOMPARE(v.color_depth, 32);
    QCOMPARE(v.ssh_auth, QString("Password"));
}

void ConnectionDialogTest::browse_key_uses_the_file_dialog()
{
    ConnectionDialog dialog(nullptr);
    dialog.ssh_key->setText("/keys/old");
    // A cancelled picker leaves the path as it was.
    dialogs::script::cancel();
    dialog.browse_key();
    QCOMPARE(dialog.ssh_key->text(), QString("/keys/old"));
    // The second pick goes through the Browse button and returns this path. Both requests are
    // recorded, hence the count of two.
    dialogs::script::file("/keys/new.ppk");
    dialog.ssh_key->parentWidget()->findChild<QPushButton*>()->click();
    QCOMPARE(dialog.ssh_key->text(), QString("/keys/new.ppk"));
    QCOMPARE(dialogs::script::asked().size(), std::size_t(2));
    const dialogs::Request& asked = dialogs::script::asked().back();
    QCOMPARE(asked.kind, dialogs::Kind::OpenFile);
    QCOMPARE(asked.parent, &dialog);
    QCOMPARE(asked.title, QString("Select SSH private key"));
    QCOMPARE(asked.text, QString());
    // Entries are separated by two semicolons. The first entry is the one the picker shows
    // initially.
    QCOMPARE(asked.filter, QString("Private keys (*.ppk *.pem *.key *.rsa *.ed25519 id_*);;PuTTY keys (*.ppk);;All files (*)"));
}

void ConnectionDialogTest::key_dialog_starts_in_the_ssh_folder()
{
    // The picker's start folder depends on QDir::homePath, so the check only works when that
    // matches the test environment's home.
    if (QDir::homePath() != QDir(test_environment().home()).path())
        QSKIP("The home folder here is the account's profile, not HOME: the test cannot give the "
              "program one of its own.");
    const QString folder = test_environment().home() + "/.ssh";
    QVERIFY(QDir().mkpath(folder));
    // Empty files are enough, since only the names matter to the filter.
    for (const char* name : {"id_ed25519", "id_rsa", "work.ppk", "config", "known_hosts"}) {
        QFile file(folder + "/" + name);
        QVERIFY(file.open(QIODevice::WriteOnly));
    }
    ConnectionDialog dialog(nullptr);
    dialogs::script::cancel();
    dialog.browse_key();
    const dialogs::Request& asked = dialogs::script::asked().back();
    QCOMPARE(asked.text, folder);
    // The first filter is the one shown: it lists the OpenSSH key names and leaves the rest out.
    const QString first = asked.filter.section(";;", 0, 0);
    // Takes the text between the parentheses of the first filter and splits it on spaces into glob
    // patterns such as *.ppk and id_*.
    const QStringList patterns = first.section('(', 1).chopped(1).split(' ');
    // id_* matches both OpenSSH names and *.ppk matches work.ppk, while config and known_hosts
    // match no pattern, so they are left out.
    QCOMPARE(QDir(folder).entryList(patterns, QDir::Files, QDir::Name),
             QStringList({"id_ed25519", "id_rsa", "work.ppk"}));
    QVERIFY(QDir(folder).removeRecursively());
}

KESTRUNE_TEST_MAIN(ConnectionDialogTest)
#include "test_connection_dialog.moc"
