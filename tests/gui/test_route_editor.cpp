/*
 * Drives ConnectionDialog's jump host and tunnel pages as a user would, while dialogs::script
 * records each warning or question and supplies yes or no answers. saved_servers builds four
 * profiles with fixed ids: bastion, inner (which hops through bastion), an RDP desktop and db.
 * Tests click page buttons or call their slots, then read the lists, entries(), the dialog's
 * value() and result(), and the recorded requests. init() begins and cleanup() ends the script
 * around each test, so recorded requests never carry over from one test to the next.
 */
#include "support/test_environment.h"
#include "widgets/connection_dialog.h"
#include "widgets/dialogs.h"
#include "widgets/jump_hosts_page.h"
#include "widgets/tunnels_page.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTabWidget>

namespace {

ConnectionPtr ssh_profile(const QString& name, const QString& id_end)
{
    // An SSH profile on port 22 for user ops. Its id is a fixed prefix plus the two given
    // characters, so the tests know every id.
    auto c = std::make_shared<Connection>(name, name + ".example");
    c->id = "00000000-0000-4000-8000-0000000000" + id_end;
    c->protocol = "SSH";
    c->port = 22;
    c->username = "ops";
    return c;
}

// bastion, inner (which goes through bastion), a desktop (RDP) and db.
ConnectionList saved_servers()
{
    const ConnectionPtr bastion = ssh_profile("bastion", "01");
    const ConnectionPtr inner = ssh_profile("inner", "02");
    inner->jump_hosts = QStringList{bastion->id};
    // desktop is left without the SSH protocol, and the saved-hop box never offers it.
    auto desktop = std::make_shared<Connection>("desktop", "desk.example");
    desktop->id = "00000000-0000-4000-8000-000000000003";
    return {bastion, inner, desktop, ssh_profile("db", "04")};
}

QStringList combo_texts(QComboBox* box)
{
    QStringList texts;
    for (int i = 0; i < box->count(); ++i)
        texts << box->itemText(i);
    return texts;
}

QStringList list_texts(QListWidget* list)
{
    QStringList texts;
    for (int row = 0; row < list->count(); ++row)
        texts << list->item(row)->text();
    return texts;
}

void click_save(ConnectionDialog& dialog)
{
    // Clicks Save in the button box. Checks run before accepting, so result() shows whether the
    // save was refused.
    dialog.findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Save)->click();
}

// Adds a tunnel through the page's form as a user would.
void add_tunnel(TunnelsPage* page, int kind, const QString& listen, const QString& destination)
{
    // kind is the combo index; the list texts show 0 as -L, 1 as -R and 2 as -D.
    page->kind->setCurrentIndex(kind);
    page->listen->setText(listen);
    page->destination->setText(destination);
    page->add_button->click();
}

QStringList tunnel_texts(const TunnelList& tunnels)
{
    QStringList texts;
    for (const Tunnel& tunnel : tunnels)
        texts << tunnel_text(tunnel) + (tunnel.enabled ? "" : " (off)");
    return texts;
}

}  // namespace

class RouteEditorTest : public QObject {
    Q_OBJECT
private slots:
    void init() { dialogs::script::begin(); }
    void cleanup() { dialogs::script::end(); }

    void saved_ssh_servers_are_offered_but_not_itself();
    void hops_are_added_ordered_and_removed();
    void typed_hops_must_read_as_addresses_data();
    void typed_hops_must_read_as_addresses();
    void at_most_four_jump_hosts_are_listed();
    void circles_are_refused_on_save_data();
    void circles_are_refused_on_save();
    void tunnels_are_added_and_switched_off();
    void listeners_beyond_loopback_need_consent();
    void unreadable_tunnel_texts_are_refused_data();
    void unreadable_tunnel_texts_are_refused();
    void editing_keeps_hops_and_tunnels();
    void agent_choice_ticks_the_agent();
};

void RouteEditorTest::saved_ssh_servers_are_offered_but_not_itself()
{
    const ConnectionList servers = saved_servers();
    ConnectionDialog editing(nullptr, *servers[1], servers);
    // Editing inner offers bastion and db: inner is left out as itself and desktop as not SSH.
    // Item data holds each server's id.
    QCOMPARE(combo_texts(editing.jump_hosts->saved),
             QStringList({"bastion (ops@bastion.example:22)", "db (ops@db.example:22)"}));
    QCOMPARE(editing.jump_hosts->saved->itemData(1).toString(), servers[3]->id);
    // Its own hop shows by name, kept by id.
    QCOMPARE(list_texts(editing.jump_hosts->list), QStringList({"bastion (ops@bastion.example:22)"}));
    // A new profile is offered all three SSH servers.
    ConnectionDialog adding(nullptr, std::nullopt, servers);
    QCOMPARE(adding.jump_hosts->saved->count(), 3);
    // With no saved servers, the add-saved button is disabled.
    QVERIFY(ConnectionDialog(nullptr).jump_hosts->add_saved_button->isEnabled() == false);
}

void RouteEditorTest::hops_are_added_ordered_and_removed()
{
    const ConnectionList servers = saved_servers();
    ConnectionDialog dialog(nullptr, std::nullopt, servers);
    dialog.name->setText("target");
    dialog.host->setText("10.9.0.1");
    JumpHostsPage* page = dialog.jump_hosts;
    page->saved->setCurrentIndex(2);  // db
    page->add_saved_button->click();
    // The typed text is trimmed, and a bracketed IPv6 address with its port is kept as written.
    // The field empties after the add.
    page->typed->setText(" admin@[2001:db8::9]:2222 ");
    page->add_typed_button->click();
    QVERIFY(page->typed->text().isEmpty());
    page->saved->setCurrentIndex(0);  // bastion
    page->add_saved_button->click();
    // entries() holds saved hops by id and typed hops by text, in list order.
    QCOMPARE(page->entries(), QStringList({servers[3]->id, "admin@[2001:db8::9]:2222", servers[0]->id}));
    // The hop added last is selected: up once, then the first one down once.
    page->move_selected(-1);
    page->list->setCurrentRow(0);
    // Trace: [db, typed, bastion] with bastion selected becomes [db, bastion, typed]. db is then
    // moved down twice with the selection following it, giving [bastion, typed, db].
    page->move_selected(1);
    page->move_selected(1);
    QCOMPARE(page->entries(), QStringList({servers[0]->id, "admin@[2001:db8::9]:2222", servers[3]->id}));
    page->list->setCurrentRow(2);
    // Removing db leaves bastion, shown by name, and the typed hop.
    page->remove_selected();
    QCOMPARE(list_texts(page->list),
             QStringList({"bastion (ops@bastion.example:22)", "admin@[2001:db8::9]:2222"}));
    click_save(dialog);
    QCOMPARE(dialog.result(), int(QDialog::Accepted));
    // Saving keeps the ids and typed texts in the same order.
    QCOMPARE(dialog.value().jump_hosts, QStringList({servers[0]->id, "admin@[2001:db8::9]:2222"}));
}

void RouteEditorTest::typed_hops_must_read_as_addresses_data()
{
    QTest::addColumn<QString>("typed");
    // Rejected: a blank inside, a leading dash, a port out of range, or nothing at all.
    QTest::newRow("blank inside") << "admin@bas tion";
    QTest::newRow("option-like") << "-oProxyCommand=sh";
    QTest::newRow("bad port") << "bastion:99999";
    QTest::newRow("empty") << "";
}

void RouteEditorTest::typed_hops_must_read_as_addresses()
{
    QFETCH(QString, typed);
    ConnectionDialog dialog(nullptr);
    dialog.jump_hosts->typed->setText(typed);
    // When add_typed refuses a text, the text stays in the field and exactly one warning is
    // raised.
    dialog.jump_hosts->add_typed();
    QVERIFY(dialog.jump_hosts->entries().isEmpty());
    QCOMPARE(dialog.jump_hosts->typed->text(), typed);
    QCOMPARE(dialogs::script::asked().size(), std::size_t(1));
    QCOMPARE(dialogs::script::asked().front().kind, dialogs::Kind::Warning);
    QCOMPARE(dialogs::script::asked().front().text,
             QString("Write a jump host as user@host:port, for example admin@10.0.0.5:22."));
}

void RouteEditorTest::at_most_four_jump_hosts_are_listed()
{
    ConnectionDialog dialog(nullptr);
    // A bare name gets :22 appended. The fifth add is refused with a single warning.
    for (int i = 1; i <= 5; ++i) {
        dialog.jump_hosts->typed->setText(QString("hop%1").arg(i));
        dialog.jump_hosts->add_typed();
    }
    QCOMPARE(dialog.jump_hosts->entries(), QStringList({"hop1:22", "hop2:22", "hop3:22", "hop4:22"}));
    QCOMPARE(dialogs::script::asked().size(), std::size_t(1));
    QCOMPARE(dialogs::script::asked().front().text,
             QString("A connection goes through at most 4 jump hosts."));
}

void RouteEditorTest::circles_are_refused_on_save_data()
{
    QTest::addColumn<int>("edited");
    QTest::addColumn<QStringList>("hops");  // indexes into saved_servers, or the text itself
    QTest::addColumn<QString>("warning");
    // inner already goes through bastion, so giving bastion the hop inner closes bastion → inner →
    // bastion.
    QTest::newRow("back through its own hop")
        << 0 << QStringList{"1"} << "The jump hosts lead in a circle: bastion \u2192 inner \u2192 bastion.";
    QTest::newRow("itself, from a hand-edited file")
        << 3 << QStringList{"3"} << "The jump hosts lead in a circle: db \u2192 db.";
    // db through inner counts inner and bastion, then three typed hops, making 5 hops.
    QTest::newRow("five through a hop's own")
        << 3 << QStringList{"1", "h1", "h2", "h3"}
        << "db is reached through 5 jump hosts; at most 4 are possible.";
    // An id that matches no saved server.
    QTest::newRow("a server that is gone")
        << 3 << QStringList{"00000000-0000-4000-8000-000000000099"}
        << "A jump host of db is a saved server that no longer exists.";
}

void RouteEditorTest::circles_are_refused_on_save()
{
    QFETCH(int, edited);
    QFETCH(QStringList, hops);
    QFETCH(QString, warning);
    const ConnectionList servers = saved_servers();
    Connection profile = *servers[edited];
    for (const QString& hop : hops)
        profile.jump_hosts << (hop.size() == 1 ? servers[hop.toInt()]->id : hop);
    ConnectionDialog dialog(nullptr, profile, servers);
    // A refused save leaves the dialog rejected, raises one warning and switches to the jump hosts
    // tab.
    click_save(dialog);
    QCOMPARE(dialog.result(), int(QDialog::Rejected));
    QCOMPARE(dialogs::script::asked().size(), std::size_t(1));
    QCOMPARE(dialogs::script::asked().front().kind, dialogs::Kind::Warning);
    QCOMPARE(dialogs::script::asked().front().text, warning);
    QCOMPARE(dialog.tabs->currentWidget(), static_cast<QWidget*>(dialog.jump_hosts));
}

void RouteEditorTest::tunnels_are_added_and_switched_off()
{
    ConnectionDialog dialog(nullptr);
    TunnelsPage* page = dialog.tunnels;
    add_tunnel(page, 0, "15432", "db.internal:5432");
    add_tunnel(page, 1, "9000", "localhost:80");
    // The dynamic kind takes only a listen address and disables the destination field, so
    // 'ignored:1' is not used.
    add_tunnel(page, 2, "127.0.0.1:1080", "ignored:1");
    QVERIFY(!page->destination->isEnabled());
    QCOMPARE(list_texts(page->list),
             QStringList({"-L 15432:db.internal:5432", "-R 9000:localhost:80", "-D 127.0.0.1:1080"}));
    // Unticking a row marks its tunnel disabled in value() without removing it.
    page->list->item(1)->setCheckState(Qt::Unchecked);
    QCOMPARE(tunnel_texts(dialog.value().tunnels),
             QStringList({"-L 15432:db.internal:5432", "-R 9000:localhost:80 (off)", "-D 127.0.0.1:1080"}));
    page->list->setCurrentRow(0);
    page->remove_selected();
    QCOMPARE(tunnel_texts(dialog.value().tunnels),
             QStringList({"-R 9000:localhost:80 (off)", "-D 127.0.0.1:1080"}));
    // Bare-port and loopback listeners raise no question and keep the open-listener warning
    // hidden.
    QVERIFY(dialogs::script::asked().empty());
    QVERIFY(page->open_warning->isHidden());
}

void RouteEditorTest::listeners_beyond_loopback_need_consent()
{
    ConnectionDialog dialog(nullptr);
    TunnelsPage* page = dialog.tunnels;
    // The first answer is no, so nothing is added and the form keeps its text.
    dialogs::script::no();
    add_tunnel(page, 0, "0.0.0.0:8080", "web:80");
    QCOMPARE(page->list->count(), 0);
    QCOMPARE(page->listen->text(), QString("0.0.0.0:8080"));
    QVERIFY(page->open_warning->isHidden());
    // After a yes the same form adds the tunnel and shows the warning label. Removing the tunnel
    // hides the label again.
    dialogs::script::yes();
    page->add_button->click();
    QCOMPARE(tunnel_texts(page->tunnels()), QStringList({"-L 0.0.0.0:8080:web:80"}));
    QVERIFY(!page->open_warning->isHidden());
    QCOMPARE(dialogs::script::asked().size(), std::size_t(2));
    const dialogs::Request& asked = dialogs::script::asked().back();
    QCOMPARE(asked.kind, dialogs::Kind::Question);
    QCOMPARE(asked.text, QString("The tunnel -L 0.0.0.0:8080:web:80 listens on 0.0.0.0, so other "
                                 "machines that reach that address can use it to connect through "
                                 "this session.\n\nAdd it?"));
    page->list->setCurrentRow(0);
    page->remove_selected();
    QVERIFY(page->open_warning->isHidden());
}

void RouteEditorTest::unreadable_tunnel_texts_are_refused_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("listen");
    QTest::addColumn<QString>("destination");
    QTest::addColumn<QString>("warning");
    // Listen text is checked first against its own warning, then the destination. The -D row fails
    // on its listen port of 70000.
    const QString listen_warning = "Type the port to listen on, or an address and the port, such "
                                   "as 8080 or 127.0.0.1:8080.";
    const QString destination_warning = "Type the destination as host:port, such as db.internal:5432.";
    QTest::newRow("no port") << 0 << "" << "db:5432" << listen_warning;
    QTest::newRow("port too large") << 2 << "70000" << "" << listen_warning;
    QTest::newRow("no destination port") << 0 << "8080" << "db" << destination_warning;
    QTest::newRow("destination with a blank") << 1 << "9000" << "d b:80" << destination_warning;
}

void RouteEditorTest::unreadable_tunnel_texts_are_refused()
{
    QFETCH(int, kind);
    QFETCH(QString, listen);
    QFETCH(QString, destination);
    QFETCH(QString, warning);
    ConnectionDialog dialog(nullptr);
    // Each refused form adds nothing and raises exactly one warning carrying the row's text.
    add_tunnel(dialog.tunnels, kind, listen, destination);
    QCOMPARE(dialog.tunnels->list->count(), 0);
    QCOMPARE(dialogs::script::asked().size(), std::size_t(1));
    QCOMPARE(dialogs::script::asked().front().text, warning);
}

void RouteEditorTest::editing_keeps_hops_and_tunnels()
{
    const ConnectionList servers = saved_servers();
    Connection profile = *servers[3];
    profile.jump_hosts = QStringList{servers[0]->id, "gw:2200"};
    // The second field is the enabled flag, so the first tunnel loads unchecked.
    profile.tunnels = {Tunnel{Tunnel::Kind::local, false, "", 8080, "web", 80},
                       Tunnel{Tunnel::Kind::dynamic, true, "", 1080, "", 0}};
    ConnectionDialog dialog(nullptr, profile, servers);
    QCOMPARE(list_texts(dialog.jump_hosts->list),
             QStringList({"bastion (ops@bastion.example:22)", "gw:2200"}));
    QCOMPARE(dialog.tunnels->list->item(0)->checkState(), Qt::Unchecked);
    click_save(dialog);
    QCOMPARE(dialog.result(), int(QDialog::Accepted));
    // Saving gives back hops and tunnels equal to those loaded.
    QCOMPARE(dialog.value().jump_hosts, profile.jump_hosts);
    QCOMPARE(dialog.value().tunnels, profile.tunnels);
}

void RouteEditorTest::agent_choice_ticks_the_agent()
{
    ConnectionDialog dialog(nullptr);
    QVERIFY(!dialog.ssh_agent->isChecked());
    // Choosing agent authentication ticks the agent box. Choosing Password after a manual untick
    // leaves it unticked.
    dialog.ssh_auth->setCurrentText("Agent / default keys");
    QVERIFY(dialog.ssh_agent->isChecked());
    dialog.ssh_agent->setChecked(false);
    dialog.ssh_auth->setCurrentText("Password");
    QVERIFY(!dialog.ssh_agent->isChecked());
    // A stored choice is shown as it is, without ticking anything.
    Connection stored("n", "h");
    stored.ssh_auth = "Agent / default keys";
    const ConnectionDialog editing(nullptr, stored);
    QCOMPARE(editing.ssh_auth->currentText(), QString("Agent / default keys"));
    QVERIFY(!editing.ssh_agent->isChecked());
}

KESTRUNE_TEST_MAIN(RouteEditorTest)
#include "test_route_editor.moc"
