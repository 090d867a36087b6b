/*
 * Exercises the server list sidebar. ServerListPanel builds a model of section headings and rows
 * from a ProfileStore and a HealthMap, and ServerRowDelegate paints rows through ServerRow
 * widgets. summary_changed reports the number of online ports and servers. For each test,
 * ListPanel wires a store, a health map, a panel and a summary label into a 320x800 sidebar.
 * Search edits and health results ask for a rebuild that runs later in the event loop, while
 * refresh_list rebuilds at once; refresh_pending tells whether a rebuild is waiting. describe_list
 * and describe_item turn headings and rows into text, with label object names in brackets, for
 * comparison.
 */
#include "common/constants.h"
#include "profiles/profile_store.h"
#include "server_list/server_list_model.h"
#include "server_list/server_list_panel.h"
#include "server_list/server_row_delegate.h"
#include "support/server_list_reading.h"
#include "support/test_environment.h"
#include "widgets/server_row.h"

#include <QComboBox>
#include <QImage>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QListView>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>

// Lets an optional Health travel in QTest data rows.
Q_DECLARE_METATYPE(std::optional<Health>)

namespace {

ConnectionPtr profile(const QString& name, const QString& group = "Servers",
                      const QString& protocol = "RDP", const QString& host = "127.0.0.1")
{
    // An RDP-by-default profile whose id is 'id-' plus the name. The port is 22 for SSH and 3389
    // otherwise.
    auto p = std::make_shared<Connection>(name, host);
    p->id = "id-" + name;
    p->group = group;
    p->protocol = protocol;
    p->port = protocol == "SSH" ? 22 : 3389;
    return p;
}

QString current_name(const ServerListPanel& panel)
{
    // Name of the selected profile, or an empty string when nothing is selected.
    const ConnectionPtr c = panel.selected();
    return c ? c->name : QString();
}

// The list panel on a sidebar of the window's width, with a store, a health map and a summary
// label of its own.
struct ListPanel {
    // Members are built in declaration order, so sidebar, store and health exist before panel
    // takes them.
    ListPanel() : store(constants().CONNECTIONS_FILE, constants().OLD_DATA), panel(store, health, &sidebar)
    {
        auto* column = new QVBoxLayout(&sidebar);
        column->addWidget(panel.search());
        column->addWidget(panel.sort());
        column->addWidget(panel.list(), 1);
        // Each rebuild's summary text lands in summary, where tests read it.
        QObject::connect(&panel, &ServerListPanel::summary_changed, &summary, &QLabel::setText);
        sidebar.resize(320, 800);
    }

    // A health result as the monitor delivers it: the rebuild waits for the end of the turn.
    void receive_health(const QString& id, const Health& result)
    {
        health.insert(id, result);
        // Only asks for a rebuild. The new result shows after the event loop turns or on a direct
        // refresh_list.
        panel.request_list_refresh();
    }

    QWidget sidebar;
    ProfileStore store;
    HealthMap health;
    ServerListPanel panel;
    QLabel summary;
};

// Model index of list row i. Row 0 is a section heading whenever the list is not empty.
QModelIndex row(const ServerListPanel& panel, int i) { return panel.list()->model()->index(i, 0); }

int row_count(const ServerListPanel& panel) { return panel.list()->model()->rowCount(); }

}  // namespace

class ServerListTest : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void row_texts_data();
    void row_texts();
    void row_widget_shape();
    void reused_row_is_restyled_and_marks_secret();
    void narrow_row_keeps_its_texts_apart();
    void no_profiles();
    void sections_headings_and_summary();
    void search_data();
    void search();
    void typing_reads_like_a_fresh_search();
    void keystrokes_rebuild_once_for_the_newest_text();
    void latency_order();
    void records_changed_in_place_show_at_next_rebuild();
    void selection_kept_by_id();
    void selection_lost_when_hidden();
    void heading_toggles_section();
    void health_results_rebuild_once_per_turn();
    void many_rows_are_painted_without_a_widget_each();

private:
    std::unique_ptr<ListPanel> list_;
};

void ServerListTest::init()
{
    test_environment().clear_data();
    // A fresh panel for each test, made after clearing stored data and shown until exposed, so
    // list geometry and painting are real.
    list_ = std::make_unique<ListPanel>();
    list_->sidebar.show();
    QVERIFY(QTest::qWaitForWindowExposed(&list_->sidebar));
}

void ServerListTest::cleanup()
{
    list_.reset();
}

void ServerListTest::row_texts_data()
{
    QTest::addColumn<bool>("favorite");
    QTest::addColumn<QString>("protocol");
    QTest::addColumn<std::optional<Health>>("health");
    QTest::addColumn<QString>("expected");
    // Name and ping labels are online only when the port is open. A ping of 0 ms still prints as a
    // number, a missing ping as 'no ping', and no result at all as 'checking…'. A favourite shows
    // ★ instead of ●.
    QTest::newRow("no result yet")
        << false << "RDP" << std::optional<Health>()
        << "●  web [rowNameOffline] | RDP  ·  db.example:3389 [rowAddress] | checking… [rowPingOffline]";
    QTest::newRow("favourite, answers, port open")
        << true << "RDP" << std::optional<Health>(Health{14, true})
        << "★  web [rowNameOnline] | RDP  ·  db.example:3389 [rowAddress] | 14 ms  ·  RDP ✓ [rowPingOnline]";
    QTest::newRow("no ping, port open")
        << false << "SSH" << std::optional<Health>(Health{std::nullopt, true})
        << "●  web [rowNameOnline] | SSH  ·  db.example:22 [rowAddress] | no ping  ·  SSH ✓ [rowPingOnline]";
    QTest::newRow("answers, port closed: name stays offline")
        << false << "RDP" << std::optional<Health>(Health{0, false})
        << "●  web [rowNameOffline] | RDP  ·  db.example:3389 [rowAddress] | 0 ms  ·  RDP ✕ [rowPingOffline]";
    QTest::newRow("nothing answers")
        << true << "SSH" << std::optional<Health>(Health{std::nullopt, false})
        << "★  web [rowNameOffline] | SSH  ·  db.example:22 [rowAddress] | no ping  ·  SSH ✕ [rowPingOffline]";
}

void ServerListTest::row_texts()
{
    QFETCH(bool, favorite);
    QFETCH(QString, protocol);
    QFETCH(std::optional<Health>, health);
    QFETCH(QString, expected);
    auto p = profile("web", "Servers", protocol, "db.example");
    p->favorite = favorite;
    list_->store.set_connections({p});
    if (health)
        list_->health.insert(p->id, *health);
    list_->panel.refresh_list();
    // One heading for the group and protocol, with a count of 1, then the row.
    QCOMPARE(describe_list(list_->panel.list()),
             (QStringList{"heading ▾  SERVERS · " + protocol + "   (1)", "row " + expected}));
}

void ServerListTest::row_widget_shape()
{
    list_->store.set_connections({profile("web")});
    list_->panel.refresh_list();
    const QModelIndex heading = row(list_->panel, 0);
    const QModelIndex item = row(list_->panel, 1);
    // Headings are 30 high. Their section key is the group and protocol joined by a NUL, and they
    // carry no profile and get no row widget.
    QCOMPARE(heading.data(Qt::SizeHintRole).toSize(), QSize(0, 30));
    QCOMPARE(list_->panel.list()->visualRect(heading).height(), 30);
    QCOMPARE(heading.data(ServerListModel::SECTION_KEY_ROLE).toString(), QString("Servers") + QChar(0) + "RDP");
    QVERIFY(!heading.data(Qt::UserRole).isValid());
    QVERIFY(!list_->panel.delegate().row_for(heading, QSize(300, 30)));
    // Rows are 58 high, carry the profile under UserRole and have no display text.
    QCOMPARE(item.data(Qt::SizeHintRole).toSize(), QSize(0, 58));
    QCOMPARE(list_->panel.list()->visualRect(item).height(), 58);
    QCOMPARE(item.data(Qt::UserRole).value<ConnectionPtr>(), list_->store.connections()[0]);
    QCOMPARE(item.data(Qt::DisplayRole).toString(), QString());
    // The delegate sizes its row widget to the item's rect and makes it ignore the mouse.
    ServerRow* row = list_->panel.delegate().row_for(item, list_->panel.list()->visualRect(item).size());
    QVERIFY(row);
    QCOMPARE(row->size(), list_->panel.list()->visualRect(item).size());
    QVERIFY(row->testAttribute(Qt::WA_TransparentForMouseEvents));
    QCOMPARE(row->layout()->contentsMargins(), QMargins(8, 4, 8, 4));
    QCOMPARE(row->layout()->spacing(), 2);
    QCOMPARE(row->layout()->count(), 2);
}

void ServerListTest::reused_row_is_restyled_and_marks_secret()
{
    auto p = profile("web");
    // reused starts without a result and is switched by show_state. It must end up coloured
    // exactly like fresh_online, which was built online.
    ServerRow fresh_online(*p, Health{3, true}, false);
    ServerRow reused(*p, std::nullopt, false);
    fresh_online.show();
    reused.show();
    // The last argument adds the lock label.
    reused.show_state(*p, Health{3, true}, true);
    QCOMPARE(describe_row_widget(&reused),
             QString("●  web [rowNameOnline] | 🔒 | RDP  ·  127.0.0.1:3389 [rowAddress] | 3 ms  ·  RDP ✓ [rowPingOnline]"));
    const auto colour = [](const ServerRow& row, const QString& name) {
        return row.findChild<QLabel*>(name)->palette().color(QPalette::WindowText);
    };
    QCOMPARE(colour(reused, "rowNameOnline"), colour(fresh_online, "rowNameOnline"));
    QCOMPARE(colour(reused, "rowPingOnline"), colour(fresh_online, "rowPingOnline"));
    // The online name colour differs from the offline one.
    QVERIFY(colour(reused, "rowNameOnline") != colour(ServerRow(*p, std::nullopt, false), "rowNameOffline"));
    // The lock is a label without object name at the end of the top line, and goes again.
    auto* top = qobject_cast<QBoxLayout*>(reused.layout()->itemAt(0)->layout());
    QCOMPARE(qobject_cast<QLabel*>(top->itemAt(top->count() - 1)->widget())->text(), QString("🔒"));
    // With the flag off the lock goes, leaving the name, address and ping labels.
    reused.show_state(*p, Health{3, true}, false);
    QCOMPARE(describe_row_widget(&reused),
             QString("●  web [rowNameOnline] | RDP  ·  127.0.0.1:3389 [rowAddress] | 3 ms  ·  RDP ✓ [rowPingOnline]"));
    QCOMPARE(reused.findChildren<QLabel*>().size(), 3);
}

void ServerListTest::narrow_row_keeps_its_texts_apart()
{
    auto p = profile("a rather long server name for a narrow list", "Servers", "SSH",
                     "build-agent-17.ci.internal.example.org");
    ServerRow row(*p, Health{12, true}, true);
    row.resize(240, 58);
    row.show();
    QVERIFY(QTest::qWaitForWindowExposed(&row));
    const auto label = [&row](const QString& name) { return row.findChild<QLabel*>(name); };
    QLabel* address = label("rowAddress");
    QLabel* status = label("rowPingOnline");
    QLabel* name = label("rowNameOnline");
    QLabel* lock = nullptr;
    for (QLabel* each : row.findChildren<QLabel*>())
        if (each->text() == "🔒")
            lock = each;
    QVERIFY(lock);
    // Status and lock keep their whole width; the name and the address give way to them.
    QCOMPARE(status->width(), status->sizeHint().width());
    QVERIFY(address->geometry().right() < status->geometry().left());
    QVERIFY(name->geometry().right() < lock->geometry().left());
    QVERIFY(lock->geometry().right() < row.width());
    QVERIFY(status->geometry().right() < row.width());
    QCOMPARE(address->text(), QString("SSH  ·  build-agent-17.ci.internal.example.org:22"));
    // What shows: the cut address ends well before the status box, not at its edge.
    const QImage shot = row.grab().toImage();
    const QRect area = address->geometry();
    // The top-left pixel of the address box is taken as the background.
    const QRgb background = shot.pixel(area.left(), area.top());
    // Ink is the rightmost column, up to the status box, that holds a pixel brighter than the
    // background by more than 40 grey levels.
    int last_ink = -1;
    for (int x = area.left(); x < status->geometry().left(); ++x)
        for (int y = area.top(); y <= area.bottom(); ++y)
            if (qGray(shot.pixel(x, y)) - qGray(background) > 40)
                last_ink = x;
    QVERIFY(last_ink > area.left());
    // Requires at least 10 px of clear space before the status box; the failure message prints the
    // column.
    QVERIFY2(status->geometry().left() - last_ink >= 10, qPrintable(QString::number(last_ink)));
    // Wide enough, nothing is cut.
    row.resize(900, 58);
    // Once layout settles, the widened address reaches its full hint width.
    QTRY_COMPARE(address->width() >= address->sizeHint().width(), true);
}

void ServerListTest::no_profiles()
{
    // An empty store gives no rows, no selection and zero counts.
    list_->panel.refresh_list();
    QCOMPARE(row_count(list_->panel), 0);
    QCOMPARE(list_->summary.text(), QString("● 0 ports online   •   0 servers"));
    QVERIFY(!list_->panel.selected());
}

void ServerListTest::sections_headings_and_summary()
{
    list_->store.set_connections({profile("b-ssh", "Prod", "SSH"), profile("a", "prod"), profile("c", "Prod"),
                            profile("lab1", "Lab", "VNC"), profile("d", "prod")});
    list_->health.insert("id-a", Health{5, true});
    list_->health.insert("id-c", Health{std::nullopt, false});
    list_->health.insert("id-gone", Health{1, true});  // a deleted profile's result still counts
    list_->panel.refresh_list();
    const QStringList lines = describe_list(list_->panel.list());
    QStringList shape;
    for (const QString& line : lines)
        shape << (line.startsWith("heading") ? line : line.section(" [", 0, 0));
    // prod and Prod get separate sections although both headings read PROD. LAB comes first, and
    // within a section rows go by name.
    QCOMPARE(shape, (QStringList{"heading ▾  LAB · VNC   (1)", "row ●  lab1",
                                 "heading ▾  PROD · RDP   (2)", "row ●  a", "row ●  d",
                                 "heading ▾  PROD · RDP   (1)", "row ●  c",
                                 "heading ▾  PROD · SSH   (1)", "row ●  b-ssh"}));
    // The two online ports are id-a and the deleted id-gone, since id-c's port is closed. Servers
    // counts the five profiles.
    QCOMPARE(list_->summary.text(), QString("● 2 ports online   •   5 servers"));
}

void ServerListTest::typing_reads_like_a_fresh_search()
{
    ConnectionList profiles;
    for (const char* name : {"web-01", "web-02", "db-01", "webmail", "dbweb"})
        profiles << profile(name);
    profiles << profile("jump", "Web tier", "SSH") << profile("vpn", "Servers", "RDP", "10.0.0.web");
    list_->store.set_connections(profiles);
    list_->panel.refresh_list();
    // Growing, shrinking, replacing, and a profile edited between two keystrokes.
    const QStringList typed{"w", "we", "web", "web-", "web-0", "web", "we", "", "d", "db", "dbw",
                            "x", "web", "web-01"};
    for (const QString& text : typed) {
        // profiles shares its records with the store, so this renames db-01 there too, just before
        // the last keystroke.
        if (text == "web-01")
            profiles[2]->name = "web-01b";
        list_->panel.search()->setText(text);
        // Waits until the deferred rebuild has run.
        QTRY_VERIFY(!list_->panel.refresh_pending());
        // A panel built straight from the same profiles and text must list the same rows, so
        // earlier keystrokes must leave no trace in the live panel.
        ListPanel fresh;
        fresh.store.set_connections(profiles);
        fresh.panel.search()->setText(text);
        fresh.panel.refresh_list();
        QCOMPARE(describe_list(list_->panel.list()), describe_list(fresh.panel.list()));
    }
}

void ServerListTest::keystrokes_rebuild_once_for_the_newest_text()
{
    list_->store.set_connections({profile("alpha"), profile("beta"), profile("gamma")});
    list_->panel.refresh_list();
    int rebuilds = 0;
    // Counts rebuilds by their summary_changed emissions.
    connect(&list_->panel, &ServerListPanel::summary_changed, this, [&rebuilds] { ++rebuilds; });
    for (const char* text : {"a", "al", "alp"})
        list_->panel.search()->setText(text);
    // The field has the newest text at once; the list follows once, for that text.
    QCOMPARE(list_->panel.search()->text(), QString("alp"));
    // setText only requests a rebuild, so none has run yet.
    QCOMPARE(rebuilds, 0);
    QTRY_VERIFY(!list_->panel.refresh_pending());
    QCOMPARE(rebuilds, 1);
    // The single rebuild, for 'alp', gives one heading and alpha, with nothing selected.
    QCOMPARE(row_count(list_->panel), 2);
    QCOMPARE(current_name(list_->panel), QString());
    QVERIFY(describe_list(list_->panel.list()).join('\n').contains("alpha"));
}

void ServerListTest::search_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("rows");
    // Search matches the protocol too. The words are trimmed and matched without case, and each
    // must match, so ' WEB 127.0 ' finds only web at 127.0.4.4. No match leaves no heading either.
    QTest::newRow("ssh") << "ssh" << QStringList{"heading ▾  SERVERS · SSH   (1)", "jump"};
    QTest::newRow("name and host") << " WEB 127.0 " << QStringList{"heading ▾  SERVERS · RDP   (1)", "web"};
    QTest::newRow("nothing") << "zzz" << QStringList{};
}

void ServerListTest::search()
{
    QFETCH(QString, text);
    QFETCH(QStringList, rows);
    list_->store.set_connections({profile("web", "Servers", "RDP", "127.0.4.4"), profile("db"),
                            profile("jump", "Servers", "SSH")});
    list_->panel.refresh_list();
    list_->panel.search()->setText(text);
    QTRY_VERIFY(!list_->panel.refresh_pending());
    QStringList shown;
    for (const QString& line : describe_list(list_->panel.list()))
        shown << (line.startsWith("heading") ? line : line.section(" [", 0, 0).mid(7));
    QCOMPARE(shown, rows);
    // The summary counts every profile, not only those shown.
    QCOMPARE(list_->summary.text(), QString("● 0 ports online   •   3 servers"));
}

void ServerListTest::latency_order()
{
    list_->store.set_connections({profile("none"), profile("zero"), profile("nping"), profile("twelve")});
    list_->health.insert("id-zero", Health{0, false});
    list_->health.insert("id-nping", Health{std::nullopt, false});
    list_->health.insert("id-twelve", Health{12, false});
    // Changing the sort rebuilds without waiting for the event loop.
    list_->panel.sort()->setCurrentText("Latency");
    QStringList names;
    for (const QString& line : describe_list(list_->panel.list()).mid(1))
        names << line.section(" [", 0, 0).mid(7);
    // twelve at 12 ms comes before zero at 0 ms, and both before the rest. none, with no result,
    // comes before nping, whose result has no ping.
    QCOMPARE(names, (QStringList{"twelve", "zero", "none", "nping"}));
}

void ServerListTest::records_changed_in_place_show_at_next_rebuild()
{
    list_->store.set_connections({profile("alpha"), profile("bravo")});
    list_->panel.sort()->setCurrentText("Recently used");
    // A connect stamps the very record and does not rebuild; the next health result does.
    list_->store.connections()[1]->last_used = "2024-06-01T08:00:00+00:00";
    // The health result's rebuild re-sorts by the stamped time, putting bravo in row 1, just under
    // the heading.
    list_->receive_health("id-alpha", Health{2, false});
    QTRY_VERIFY(!list_->panel.refresh_pending());
    QCOMPARE(row(list_->panel, 1).data(Qt::UserRole).value<ConnectionPtr>()->name, QString("bravo"));
    // A user name asked for at connect is searched from then on.
    list_->panel.search()->setText("ops");
    QTRY_VERIFY(!list_->panel.refresh_pending());
    QCOMPARE(row_count(list_->panel), 0);
    // The username is set in place; the next rebuild sees it and shows a heading and alpha.
    list_->store.connections()[0]->username = "ops";
    list_->panel.refresh_list();
    QCOMPARE(row_count(list_->panel), 2);
}

void ServerListTest::selection_kept_by_id()
{
    list_->store.set_connections({profile("bravo"), profile("alpha"), profile("charlie")});
    list_->panel.sort()->setCurrentText("Latency");
    list_->panel.list()->setCurrentIndex(row(list_->panel, 1));  // alpha, first by name among those without latency
    QCOMPARE(current_name(list_->panel), QString("alpha"));
    list_->receive_health("id-charlie", Health{4, true});
    list_->receive_health("id-bravo", Health{9, true});
    QTRY_VERIFY(!list_->panel.refresh_pending());
    // alpha stays selected, now at row 3 behind the two profiles with a latency, and it is the
    // only selected index.
    QCOMPARE(current_name(list_->panel), QString("alpha"));
    QCOMPARE(list_->panel.list()->currentIndex().row(), 3);
    QVERIFY(list_->panel.list()->selectionModel()->isSelected(list_->panel.list()->currentIndex()));
    QCOMPARE(list_->panel.list()->selectionModel()->selectedIndexes().size(), 1);
}

void ServerListTest::selection_lost_when_hidden()
{
    list_->store.set_connections({profile("alpha"), profile("bravo")});
    list_->panel.refresh_list();
    // Row 2 is bravo, after the heading and alpha.
    list_->panel.list()->setCurrentIndex(row(list_->panel, 2));
    QCOMPARE(current_name(list_->panel), QString("bravo"));
    list_->panel.search()->setText("alpha");
    QTRY_VERIFY(!list_->panel.refresh_pending());
    // When a search hides the selected profile, the selection is dropped, and clearing the search
    // does not bring it back.
    QVERIFY(!list_->panel.selected());
    list_->panel.search()->clear();
    QTRY_VERIFY(!list_->panel.refresh_pending());
    QVERIFY(!list_->panel.list()->currentIndex().isValid());
    QVERIFY(list_->panel.list()->selectionModel()->selectedIndexes().isEmpty());
}

void ServerListTest::heading_toggles_section()
{
    list_->store.set_connections({profile("a"), profile("b"), profile("s", "Servers", "SSH")});
    list_->panel.refresh_list();
    list_->panel.list()->setCurrentIndex(row(list_->panel, 0));
    // Activating a heading collapses its section: the rows are hidden, the arrow turns to ▸, the
    // current index is cleared and the key is added to collapsed().
    list_->panel.activate_item(row(list_->panel, 0));
    QStringList lines = describe_list(list_->panel.list());
    QCOMPARE(lines.size(), 3);
    QCOMPARE(lines[0], QString("heading ▸  SERVERS · RDP   (2)"));
    QCOMPARE(lines[1], QString("heading ▾  SERVERS · SSH   (1)"));
    QVERIFY(!list_->panel.list()->currentIndex().isValid());
    QCOMPARE(list_->panel.collapsed(), (QSet<QString>{QString("Servers") + QChar(0) + "RDP"}));
    // A closed section keeps its count of matching profiles, and stays closed across searches.
    list_->panel.search()->setText("b");
    QTRY_VERIFY(!list_->panel.refresh_pending());
    QCOMPARE(describe_list(list_->panel.list()).first(), QString("heading ▸  SERVERS · RDP   (1)"));
    list_->panel.search()->clear();
    QTRY_VERIFY(!list_->panel.refresh_pending());
    // Activating the heading again reopens the section and removes its key.
    list_->panel.activate_item(row(list_->panel, 0));
    lines = describe_list(list_->panel.list());
    QCOMPARE(lines.size(), 5);
    QCOMPARE(lines[0], QString("heading ▾  SERVERS · RDP   (2)"));
    QVERIFY(lines[1].startsWith("row ●  a ["));
    QVERIFY(lines[2].startsWith("row ●  b ["));
    QVERIFY(list_->panel.collapsed().isEmpty());
}

void ServerListTest::health_results_rebuild_once_per_turn()
{
    list_->store.set_connections({profile("a"), profile("b")});
    list_->panel.refresh_list();
    list_->receive_health("id-a", Health{3, true});
    list_->receive_health("id-b", Health{4, false});
    // Two results in one turn leave a single rebuild pending.
    QVERIFY(list_->panel.refresh_pending());
    QCOMPARE(list_->health.size(), 2);
    QTRY_VERIFY(!list_->panel.refresh_pending());
    QVERIFY(describe_list(list_->panel.list())[1].endsWith("3 ms  ·  RDP ✓ [rowPingOnline]"));
    QVERIFY(describe_list(list_->panel.list())[2].endsWith("4 ms  ·  RDP ✕ [rowPingOffline]"));
    // One port reads in the singular.
    QCOMPARE(list_->summary.text(), QString("● 1 port online   •   2 servers"));
    // A direct rebuild does the pending one at once.
    list_->receive_health("id-b", Health{4, true});
    list_->panel.refresh_list();
    QVERIFY(!list_->panel.refresh_pending());
    QCOMPARE(list_->summary.text(), QString("● 2 ports online   •   2 servers"));
}

void ServerListTest::many_rows_are_painted_without_a_widget_each()
{
    // Names run from srv000 to srv399, so srv200 sits at row 201 after the single heading.
    for (int i = 0; i < 400; ++i)
        list_->store.append(profile(QString("srv%1").arg(i, 3, 10, QChar('0'))));
    list_->panel.refresh_list();
    QApplication::processEvents();
    QCOMPARE(row_count(list_->panel), 401);
    const int made = list_->panel.list()->findChildren<ServerRow*>().size();
    // Row widgets are made only for painting, far fewer than the 400 rows.
    QVERIFY2(made < 80, qPrintable(QString::number(made)));
    QVERIFY(visible_rows_are_painted(list_->panel.list()));

    QScrollBar* bar = list_->panel.list()->verticalScrollBar();
    bar->setValue(bar->maximum() / 2);
    QApplication::processEvents();
    QVERIFY(visible_rows_are_painted(list_->panel.list()));
    const int middle = bar->value();
    list_->health.insert("id-srv200", Health{7, true});
    list_->panel.refresh_list();
    QApplication::processEvents();
    // Rebuilding keeps the scroll position.
    QCOMPARE(bar->value(), middle);
    QVERIFY(visible_rows_are_painted(list_->panel.list()));
    QCOMPARE(describe_item(list_->panel.list(), row(list_->panel, 201)),
             QString("row ●  srv200 [rowNameOnline] | RDP  ·  127.0.0.1:3389 [rowAddress] | 7 ms  ·  RDP ✓ [rowPingOnline]"));

    bar->setValue(bar->maximum());
    QApplication::processEvents();
    QVERIFY(visible_rows_are_painted(list_->panel.list()));
    // Widgets for rows scrolled away are given up, so the count falls back under 80.
    QTRY_VERIFY(list_->panel.list()->findChildren<ServerRow*>().size() < 80);
}

KESTRUNE_TEST_MAIN(ServerListTest)
#include "test_server_list.moc"
