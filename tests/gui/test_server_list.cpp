#include "support/fake_ping.h"
#include "support/server_list_reading.h"
#include "support/test_environment.h"
#include "ui/main_window.h"
#include "ui/server_row.h"

#include <QComboBox>
#include <QImage>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QListWidget>
#include <QScrollBar>
#include <QTimer>

Q_DECLARE_METATYPE(std::optional<Health>)

namespace {

ConnectionPtr profile(const QString& name, const QString& group = "Servers",
                      const QString& protocol = "RDP", const QString& host = "127.0.0.1")
{
    auto p = std::make_shared<Connection>(name, host);
    p->id = "id-" + name;
    p->group = group;
    p->protocol = protocol;
    p->port = protocol == "SSH" ? 22 : 3389;
    return p;
}

QString current_name(const MainWindow& window)
{
    const ConnectionPtr c = window.selected();
    return c ? c->name : QString();
}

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
    void latency_order_in_the_window();
    void records_changed_in_place_show_at_next_rebuild();
    void selection_kept_by_id();
    void selection_lost_when_hidden();
    void heading_toggles_section();
    void health_results_rebuild_once_per_turn();
    void many_rows_get_widgets_only_near_the_viewport();

private:
    std::unique_ptr<MainWindow> window_;
    std::unique_ptr<PingReplacement> ping_;
};

void ServerListTest::init()
{
    test_environment().clear_data();
    ping_ = std::make_unique<PingReplacement>(std::make_shared<FakePing>());
    window_ = std::make_unique<MainWindow>();
    window_->show();
    QVERIFY(QTest::qWaitForWindowExposed(window_.get()));
}

void ServerListTest::cleanup()
{
    window_.reset();
    ping_.reset();
}

void ServerListTest::row_texts_data()
{
    QTest::addColumn<bool>("favorite");
    QTest::addColumn<QString>("protocol");
    QTest::addColumn<std::optional<Health>>("health");
    QTest::addColumn<QString>("expected");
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
    window_->connections = {p};
    if (health)
        window_->health.insert(p->id, *health);
    window_->refresh_list();
    QCOMPARE(describe_list(window_->list),
             (QStringList{"heading ▾  SERVERS · " + protocol + "   (1)", "row " + expected}));
}

void ServerListTest::row_widget_shape()
{
    window_->connections = {profile("web")};
    window_->refresh_list();
    QListWidgetItem* heading = window_->list->item(0);
    QListWidgetItem* item = window_->list->item(1);
    QCOMPARE(heading->sizeHint(), QSize(0, 30));
    QCOMPARE(heading->data(Qt::UserRole + 1).toString(), QString("Servers") + QChar(0) + "RDP");
    QVERIFY(!heading->data(Qt::UserRole).isValid());
    QVERIFY(!window_->list->itemWidget(heading));
    QCOMPARE(item->sizeHint(), QSize(0, 58));
    QCOMPARE(item->data(Qt::UserRole).value<ConnectionPtr>(), window_->connections[0]);
    QCOMPARE(item->text(), QString());
    auto* row = qobject_cast<ServerRow*>(window_->list->itemWidget(item));
    QVERIFY(row);
    QVERIFY(row->testAttribute(Qt::WA_TransparentForMouseEvents));
    QCOMPARE(row->layout()->contentsMargins(), QMargins(8, 4, 8, 4));
    QCOMPARE(row->layout()->spacing(), 2);
    QCOMPARE(row->layout()->count(), 2);
}

void ServerListTest::reused_row_is_restyled_and_marks_secret()
{
    auto p = profile("web");
    ServerRow fresh_online(*p, Health{3, true}, false);
    ServerRow reused(*p, std::nullopt, false);
    fresh_online.show();
    reused.show();
    reused.show_state(*p, Health{3, true}, true);
    QCOMPARE(describe_row_widget(&reused),
             QString("●  web [rowNameOnline] | 🔒 | RDP  ·  127.0.0.1:3389 [rowAddress] | 3 ms  ·  RDP ✓ [rowPingOnline]"));
    const auto colour = [](const ServerRow& row, const QString& name) {
        return row.findChild<QLabel*>(name)->palette().color(QPalette::WindowText);
    };
    QCOMPARE(colour(reused, "rowNameOnline"), colour(fresh_online, "rowNameOnline"));
    QCOMPARE(colour(reused, "rowPingOnline"), colour(fresh_online, "rowPingOnline"));
    QVERIFY(colour(reused, "rowNameOnline") != colour(ServerRow(*p, std::nullopt, false), "rowNameOffline"));
    // The lock is a label without object name at the end of the top line, and goes again.
    auto* top = qobject_cast<QBoxLayout*>(reused.layout()->itemAt(0)->layout());
    QCOMPARE(qobject_cast<QLabel*>(top->itemAt(top->count() - 1)->widget())->text(), QString("🔒"));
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
    const QRgb background = shot.pixel(area.left(), area.top());
    int last_ink = -1;
    for (int x = area.left(); x < status->geometry().left(); ++x)
        for (int y = area.top(); y <= area.bottom(); ++y)
            if (qGray(shot.pixel(x, y)) - qGray(background) > 40)
                last_ink = x;
    QVERIFY(last_ink > area.left());
    QVERIFY2(status->geometry().left() - last_ink >= 10, qPrintable(QString::number(last_ink)));
    // Wide enough, nothing is cut.
    row.resize(900, 58);
    QTRY_COMPARE(address->width() >= address->sizeHint().width(), true);
}

void ServerListTest::no_profiles()
{
    window_->refresh_list();
    QCOMPARE(window_->list->count(), 0);
    QCOMPARE(window_->summary->text(), QString("● 0 ports online   •   0 servers"));
    QVERIFY(!window_->selected());
}

void ServerListTest::sections_headings_and_summary()
{
    window_->connections = {profile("b-ssh", "Prod", "SSH"), profile("a", "prod"), profile("c", "Prod"),
                            profile("lab1", "Lab", "VNC"), profile("d", "prod")};
    window_->health.insert("id-a", Health{5, true});
    window_->health.insert("id-c", Health{std::nullopt, false});
    window_->health.insert("id-gone", Health{1, true});  // a deleted profile's result still counts
    window_->refresh_list();
    const QStringList lines = describe_list(window_->list);
    QStringList shape;
    for (const QString& line : lines)
        shape << (line.startsWith("heading") ? line : line.section(" [", 0, 0));
    QCOMPARE(shape, (QStringList{"heading ▾  LAB · VNC   (1)", "row ●  lab1",
                                 "heading ▾  PROD · RDP   (2)", "row ●  a", "row ●  d",
                                 "heading ▾  PROD · RDP   (1)", "row ●  c",
                                 "heading ▾  PROD · SSH   (1)", "row ●  b-ssh"}));
    QCOMPARE(window_->summary->text(), QString("● 2 ports online   •   5 servers"));
}

void ServerListTest::search_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("rows");
    QTest::newRow("ssh") << "ssh" << QStringList{"heading ▾  SERVERS · SSH   (1)", "jump"};
    QTest::newRow("name and host") << " WEB 127.0 " << QStringList{"heading ▾  SERVERS · RDP   (1)", "web"};
    QTest::newRow("nothing") << "zzz" << QStringList{};
}

void ServerListTest::search()
{
    QFETCH(QString, text);
    QFETCH(QStringList, rows);
    window_->connections = {profile("web", "Servers", "RDP", "127.0.4.4"), profile("db"),
                            profile("jump", "Servers", "SSH")};
    window_->refresh_list();
    window_->search->setText(text);
    QStringList shown;
    for (const QString& line : describe_list(window_->list))
        shown << (line.startsWith("heading") ? line : line.section(" [", 0, 0).mid(7));
    QCOMPARE(shown, rows);
    QCOMPARE(window_->summary->text(), QString("● 0 ports online   •   3 servers"));
}

void ServerListTest::latency_order_in_the_window()
{
    window_->connections = {profile("none"), profile("zero"), profile("nping"), profile("twelve")};
    window_->health.insert("id-zero", Health{0, false});
    window_->health.insert("id-nping", Health{std::nullopt, false});
    window_->health.insert("id-twelve", Health{12, false});
    window_->sort->setCurrentText("Latency");
    QStringList names;
    for (const QString& line : describe_list(window_->list).mid(1))
        names << line.section(" [", 0, 0).mid(7);
    QCOMPARE(names, (QStringList{"twelve", "zero", "none", "nping"}));
}

void ServerListTest::records_changed_in_place_show_at_next_rebuild()
{
    window_->connections = {profile("alpha"), profile("bravo")};
    window_->sort->setCurrentText("Recently used");
    // A connect stamps the very record and does not rebuild; the next health result does.
    window_->connections[1]->last_used = "2024-06-01T08:00:00+00:00";
    window_->receive_health("id-alpha", Health{2, false});
    QTRY_VERIFY(!window_->list_refresh_timer->isActive());
    QCOMPARE(window_->list->item(1)->data(Qt::UserRole).value<ConnectionPtr>()->name, QString("bravo"));
    // A user name asked for at connect is searched from then on.
    window_->search->setText("ops");
    QCOMPARE(window_->list->count(), 0);
    window_->connections[0]->username = "ops";
    window_->refresh_list();
    QCOMPARE(window_->list->count(), 2);
}

void ServerListTest::selection_kept_by_id()
{
    window_->connections = {profile("bravo"), profile("alpha"), profile("charlie")};
    window_->sort->setCurrentText("Latency");
    window_->list->setCurrentRow(1);  // alpha, first by name among those without latency
    QCOMPARE(current_name(*window_), QString("alpha"));
    window_->receive_health("id-charlie", Health{4, true});
    window_->receive_health("id-bravo", Health{9, true});
    QTRY_VERIFY(!window_->list_refresh_timer->isActive());
    QCOMPARE(current_name(*window_), QString("alpha"));
    QCOMPARE(window_->list->currentRow(), 3);
    QVERIFY(window_->list->currentItem()->isSelected());
    QCOMPARE(window_->list->selectedItems().size(), 1);
}

void ServerListTest::selection_lost_when_hidden()
{
    window_->connections = {profile("alpha"), profile("bravo")};
    window_->refresh_list();
    window_->list->setCurrentRow(2);
    QCOMPARE(current_name(*window_), QString("bravo"));
    window_->search->setText("alpha");
    QVERIFY(!window_->selected());
    window_->search->clear();
    QVERIFY(!window_->list->currentItem());
    QVERIFY(window_->list->selectedItems().isEmpty());
}

void ServerListTest::heading_toggles_section()
{
    window_->connections = {profile("a"), profile("b"), profile("s", "Servers", "SSH")};
    window_->refresh_list();
    window_->list->setCurrentRow(0);
    window_->activate_item(window_->list->item(0));
    QStringList lines = describe_list(window_->list);
    QCOMPARE(lines.size(), 3);
    QCOMPARE(lines[0], QString("heading ▸  SERVERS · RDP   (2)"));
    QCOMPARE(lines[1], QString("heading ▾  SERVERS · SSH   (1)"));
    QVERIFY(!window_->list->currentItem());
    QCOMPARE(window_->collapsed, (QSet<QString>{QString("Servers") + QChar(0) + "RDP"}));
    // A closed section keeps its count of matching profiles, and stays closed across searches.
    window_->search->setText("b");
    QCOMPARE(describe_list(window_->list).first(), QString("heading ▸  SERVERS · RDP   (1)"));
    window_->search->clear();
    window_->activate_item(window_->list->item(0));
    lines = describe_list(window_->list);
    QCOMPARE(lines.size(), 5);
    QCOMPARE(lines[0], QString("heading ▾  SERVERS · RDP   (2)"));
    QVERIFY(lines[1].startsWith("row ●  a ["));
    QVERIFY(lines[2].startsWith("row ●  b ["));
    QVERIFY(window_->collapsed.isEmpty());
}

void ServerListTest::health_results_rebuild_once_per_turn()
{
    window_->connections = {profile("a"), profile("b")};
    window_->refresh_list();
    window_->receive_health("id-a", Health{3, true});
    window_->receive_health("id-b", Health{4, false});
    QVERIFY(window_->list_refresh_timer->isActive());
    QCOMPARE(window_->health.size(), 2);
    QTRY_VERIFY(!window_->list_refresh_timer->isActive());
    QVERIFY(describe_list(window_->list)[1].endsWith("3 ms  ·  RDP ✓ [rowPingOnline]"));
    QVERIFY(describe_list(window_->list)[2].endsWith("4 ms  ·  RDP ✕ [rowPingOffline]"));
    QCOMPARE(window_->summary->text(), QString("● 1 ports online   •   2 servers"));
    // A direct rebuild does the pending one at once.
    window_->receive_health("id-b", Health{4, true});
    window_->refresh_list();
    QVERIFY(!window_->list_refresh_timer->isActive());
    QCOMPARE(window_->summary->text(), QString("● 2 ports online   •   2 servers"));
}

void ServerListTest::many_rows_get_widgets_only_near_the_viewport()
{
    for (int i = 0; i < 400; ++i)
        window_->connections.append(profile(QString("srv%1").arg(i, 3, 10, QChar('0'))));
    window_->refresh_list();
    QApplication::processEvents();
    QCOMPARE(window_->list->count(), 401);
    const int made = window_->list->findChildren<ServerRow*>().size();
    QVERIFY2(made < 80, qPrintable(QString::number(made)));
    QVERIFY(visible_rows_have_widgets(window_->list));

    QScrollBar* bar = window_->list->verticalScrollBar();
    bar->setValue(bar->maximum() / 2);
    QApplication::processEvents();
    QVERIFY(visible_rows_have_widgets(window_->list));
    const int middle = bar->value();
    window_->health.insert("id-srv200", Health{7, true});
    window_->refresh_list();
    QApplication::processEvents();
    QCOMPARE(bar->value(), middle);
    QVERIFY(visible_rows_have_widgets(window_->list));
    QCOMPARE(describe_item(window_->list, window_->list->item(201)),
             QString("row ●  srv200 [rowNameOnline] | RDP  ·  127.0.0.1:3389 [rowAddress] | 7 ms  ·  RDP ✓ [rowPingOnline]"));

    bar->setValue(bar->maximum());
    QApplication::processEvents();
    QVERIFY(visible_rows_have_widgets(window_->list));
    QTRY_VERIFY(window_->list->findChildren<ServerRow*>().size() < 80);
}

KESTRUNE_TEST_MAIN(ServerListTest)
#include "test_server_list.moc"
