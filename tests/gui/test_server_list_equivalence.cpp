/*
 * Drives the main window's server list through 250 random user and program actions and, after each
 * one, checks that the live list view matches a list built from scratch by a plain algorithm.
 * Reference::rebuild filters the store's connections by the search text, groups them by group and
 * protocol, sorts the groups, and fills a QListWidget with headings and new ServerRow widgets.
 * step picks one action and records in remembered_ the profile that was current before the list
 * refreshed. compare lets pending refreshes finish, rebuilds the reference, then checks rows,
 * painted rows, current row, selection size, summary and painting. The generator is seeded per
 * data row, so any failure replays exactly.
 */
#include "health/health_monitor.h"
#include "profiles/profile_store.h"
#include "secrets/credential_store.h"
#include "server_list/server_list_model.h"
#include "server_list/server_list_order.h"
#include "server_list/server_list_panel.h"
#include "support/fake_ping.h"
#include "support/frame_parts.h"
#include "support/server_list_reading.h"
#include "support/test_environment.h"
#include "ui/main_window.h"
#include "widgets/server_row.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QListWidget>
#include <QRandomGenerator>
#include <QScrollBar>
#include <QTimer>

#include <map>

namespace {

// Case variants make separate buckets that sort as equal: "Prod" and "prod" compare equal in
// lowercase, so the stable sort keeps whichever appeared first in the store.
const QStringList GROUPS = {"Prod", "prod", "Lab", "lab", "Edge"};
const QStringList PROTOCOLS = {"RDP", "SSH", "VNC"};
const QStringList NAMES = {"web", "Web", "db", "jump", "mail", "zeta", "Éclair", "alpha"};
const QStringList SEARCHES = {"", "prod", "ssh", "a", " LAB ", "web 10", "zz", "rack 3", "rdp", "admin"};
const QStringList SORTS = {"Favorites + name", "Name", "Latency", "Recently used"};
// The empty stamp appears twice, so half of the profiles have no last-used time.
const QStringList STAMPS = {"", "", "2024-01-01T10:00:00+00:00", "2024-03-05T08:00:00+00:00"};

// The list as the plain algorithm builds it from nothing: every item and every row widget new.
struct Reference {
    // Owns the rebuilt widget; each rebuild replaces it and drops the previous one with its items.
    std::unique_ptr<QListWidget> made;
    QString summary;

    // A null remembered_id means the reference has no current row. If that profile is filtered out
    // or its section is collapsed, there is none either.
    void rebuild(const MainWindow& window, const QString& remembered_id)
    {
        made = std::make_unique<QListWidget>();
        QListWidget& list = *made;
        const QString needle = window.server_list().search()->text().toLower().trimmed();
        // order keeps each group and protocol pair in first-seen order for the stable sort;
        // buckets keeps members in store order.
        std::vector<std::pair<QString, QString>> order;
        std::map<std::pair<QString, QString>, ConnectionList> buckets;
        for (const ConnectionPtr& p : window.store().connections()) {
            const QString haystack = QStringList{p->name, p->host, p->group, p->protocol,
                                                 p->username, p->notes}.join(' ').toLower();
            if (!needle.isEmpty() && !haystack.contains(needle))
                continue;
            const auto pair = std::make_pair(p->group, p->protocol);
            if (!buckets.count(pair))
                order.push_back(pair);
            buckets[pair].append(p);
        }
        // Groups compare case-insensitively by code point, then by protocol_rank, then by protocol
        // text. Full ties keep first-seen order.
        std::stable_sort(order.begin(), order.end(), [](const auto& a, const auto& b) {
            const int groups = compare_code_points(a.first.toLower(), b.first.toLower());
            if (groups != 0)
                return groups < 0;
            if (protocol_rank(a.second) != protocol_rank(b.second))
                return protocol_rank(a.second) < protocol_rank(b.second);
            return compare_code_points(a.second, b.second) < 0;
        });
        for (const auto& pair : order) {
            // The NUL separator builds the same key the panel keeps in collapsed(), so a collapsed
            // section is looked up by exact group and protocol.
            const QString key = pair.first + QChar(0) + pair.second;
            const bool closed = window.server_list().collapsed().contains(key);
            // An open Prod/SSH section of three profiles reads "▾  PROD · SSH   (3)". A collapsed
            // one still shows its full member count.
            auto* heading = new QListWidgetItem(
                QString("%1  %2 · %3   (%4)")
                    .arg(closed ? "▸" : "▾", pair.first.toUpper(), pair.second)
                    .arg(buckets[pair].size()));
            heading->setData(Qt::UserRole + 1, key);
            // Headings are 30 high and rows 58; compare checks these through SizeHintRole.
            heading->setSizeHint(QSize(0, 30));
            list.addItem(heading);
            if (closed)
                continue;
            // ordered() applies the panel's current sort within one bucket.
            for (const ConnectionPtr& p : window.server_list().ordered(buckets[pair])) {
                auto* item = new QListWidgetItem;
                item->setData(Qt::UserRole, QVariant::fromValue(p));
                item->setSizeHint(QSize(0, 58));
                list.addItem(item);
                // A profile with no health entry gets std::nullopt, so its row is drawn without
                // health.
                const auto found = window.health_monitor().health().constFind(p->id);
                list.setItemWidget(item, new ServerRow(*p, found == window.health_monitor().health().constEnd()
                                                               ? std::nullopt
                                                               : std::optional<Health>(*found),
                                                       has_secret(*p)));
                if (!remembered_id.isNull() && p->id == remembered_id)
                    list.setCurrentItem(item);
            }
        }
        // online counts every stored health entry with an open port, and the total counts all
        // connections, both regardless of the search filter.
        int online = 0;
        for (const Health& h : window.health_monitor().health())
            online += h.port_open;
        summary = summary_text(online, int(window.store().connections().size()));
    }
};

}  // namespace

class ServerListEquivalenceTest : public QObject {
    Q_OBJECT
private slots:
    void matches_full_rebuild_data();
    void matches_full_rebuild();

private:
    ConnectionPtr random_profile();
    void step(MainWindow& window);
    QString compare(MainWindow& window, Reference& reference);

    // Seeded per data row; each random draw shapes both profiles and actions.
    QRandomGenerator random_;
    // Counter for profile ids; it also advances when an edit makes a replacement profile.
    int made_ = 0;
    QString remembered_;
};

ConnectionPtr ServerListEquivalenceTest::random_profile()
{
    // Hosts take the form 10.x.0.y with x below 3 and y below 9, so there are only 27 hosts and
    // duplicates are common.
    auto p = std::make_shared<Connection>(NAMES[random_.bounded(NAMES.size())],
                                          QString("10.%1.0.%2").arg(random_.bounded(3)).arg(random_.bounded(9)));
    p->id = QString("id-%1").arg(made_++);
    p->group = GROUPS[random_.bounded(GROUPS.size())];
    p->protocol = PROTOCOLS[random_.bounded(PROTOCOLS.size())];
    // About one profile in four is a favourite.
    p->favorite = random_.bounded(4) == 0;
    p->last_used = STAMPS[random_.bounded(STAMPS.size())];
    p->notes = QString("rack %1").arg(random_.bounded(5));
    return p;
}

// One thing a user or the program does to the list; remembered_ gets the profile that was
// current when the rebuild began.
void ServerListEquivalenceTest::step(MainWindow& window)
{
    const auto remember = [&] {
        const ConnectionPtr c = window.server_list().selected();
        remembered_ = c ? c->id : QString();
    };
    QListView* list = window.server_list().list();
    // Row count before the action; cases 4 and 5 use it.
    const int count = list->model()->rowCount();
    // Cases 0 and 1 share one action, so health batches come one time in five.
    switch (random_.bounded(10)) {
    case 0:
    case 1: {  // a batch of health results in one turn of the event loop
        remember();
        // Shadows the row count; this is the number of results in the batch, from 1 to 6.
        const int count = 1 + random_.bounded(6);
        for (int i = 0; i < count && !window.store().connections().isEmpty(); ++i) {
            const ConnectionPtr p = window.store().connections()[random_.bounded(window.store().connections().size())];
            Health h;
            // Kind 0 leaves latency at Health's default, kind 1 sets zero, and kinds 2 and 3 set 1
            // to 60.
            const int kind = random_.bounded(4);
            if (kind == 1)
                h.latency = 0;
            else if (kind >= 2)
                h.latency = 1 + random_.bounded(60);
            h.port_open = random_.bounded(2) == 1;
            window.health_monitor().receive_health(p->id, h);
        }
        // Waits until the panel's batched refresh has run, so the whole batch lands in one
        // rebuild.
        QTRY_VERIFY(!window.server_list().refresh_pending());
        break;
    }
    case 2:
        remember();
        window.server_list().search()->setText(SEARCHES[random_.bounded(SEARCHES.size())]);
        QTRY_VERIFY(!window.server_list().refresh_pending());
        break;
    case 3:
        remember();
        // No wait here; compare drains any refresh still pending.
        window.server_list().sort()->setCurrentText(SORTS[random_.bounded(SORTS.size())]);
        break;
    case 4: {  // double-click on a heading: the first click makes it current
        std::vector<int> headings;
        for (int i = 0; i < count; ++i) {
            // Only heading rows carry a section key.
            if (list->model()->index(i, 0).data(ServerListModel::SECTION_KEY_ROLE).isValid())
                headings.push_back(i);
        }
        // With no headings, another action is drawn instead. Most actions never recurse, so this
        // ends.
        if (headings.empty())
            return step(window);
        const QModelIndex heading = list->model()->index(headings[random_.bounded(int(headings.size()))], 0);
        list->setCurrentIndex(heading);
        // Remembered after the heading becomes current, as the first click of a double-click would
        // make it.
        remember();
        window.server_list().activate_item(heading);
        break;
    }
    case 5:
        // An empty list keeps its current index unchanged.
        if (count > 0)
            list->setCurrentIndex(list->model()->index(random_.bounded(count), 0));
        remember();
        window.server_list().refresh_list();
        break;
    case 6:
        // bounded(max + 1) picks any position from 0 to the maximum inclusive.
        list->verticalScrollBar()->setValue(random_.bounded(list->verticalScrollBar()->maximum() + 1));
        remember();
        window.server_list().refresh_list();
        break;
    case 7: {  // an edit replaces the record; a connect or a prompt changes it in place
        if (window.store().connections().isEmpty())
            return step(window);
        const int at = random_.bounded(window.store().connections().size());
        const ConnectionPtr p = window.store().connections()[at];
        switch (random_.bounded(4)) {
        case 0: {
            // The replacement keeps the id but gets fresh random fields and a new pointer, which
            // compare's pointer check will notice.
            ConnectionPtr edited = random_profile();
            edited->id = p->id;
            window.store().replace(p, edited);
            break;
        }
        case 1:
            // Months 1 to 9 become "01" to "09" through the fixed "0" prefix.
            p->last_used = QString("2024-0%1-01T00:00:00+00:00").arg(1 + random_.bounded(9));
            break;
        case 2:
            p->username = random_.bounded(2) ? "admin" : "";
            break;
        default:
            p->favorite = !p->favorite;
            break;
        }
        remember();
        window.server_list().refresh_list();
        break;
    }
    case 8: {
        ConnectionList profiles = window.store().connections();
        // Positions run from 0 to size inclusive, so an append is possible.
        profiles.insert(random_.bounded(profiles.size() + 1), random_profile());
        window.store().set_connections(profiles);
        remember();
        window.server_list().refresh_list();
        break;
    }
    case 9:
        if (!window.store().connections().isEmpty()) {
            ConnectionList profiles = window.store().connections();
            const ConnectionPtr gone = profiles.takeAt(random_.bounded(profiles.size()));
            window.store().set_connections(profiles);
            // The reference counts every stored health entry, so the removed profile's health is
            // dropped too.
            window.health_monitor().forget(gone->id);
        }
        remember();
        window.server_list().refresh_list();
        break;
    }
}

QString ServerListEquivalenceTest::compare(MainWindow& window, Reference& reference)
{
    // The window's own sweep may have brought results while events were handled; the list
    // takes them at its next refresh, which comes before anything else the user sees.
    for (int turns = 0; window.server_list().refresh_pending() && turns < 100; ++turns)
        QApplication::processEvents();
    reference.rebuild(window, remembered_);
    QListView* list = window.server_list().list();
    const int count = list->model()->rowCount();
    if (count != reference.made->count())
        return QString("count %1, reference %2").arg(count).arg(reference.made->count());
    for (int i = 0; i < count; ++i) {
        const QModelIndex item = list->model()->index(i, 0);
        QListWidgetItem* expected = reference.made->item(i);
        // Connections are compared as pointers, so a replaced record with the same id still counts
        // as different.
        if (item.data(Qt::DisplayRole).toString() != expected->text()
            || item.data(Qt::SizeHintRole).toSize() != expected->sizeHint()
            || item.data(ServerListModel::SECTION_KEY_ROLE) != expected->data(Qt::UserRole + 1)
            || item.data(Qt::UserRole).value<ConnectionPtr>() != expected->data(Qt::UserRole).value<ConnectionPtr>())
            return QString("item %1: %2 / reference %3").arg(i).arg(describe_item(list, item),
                                                                  describe_item(reference.made.get(), expected));
        // Every row is read as its delegate paints it, not only those in sight.
        if (describe_item(list, item) != describe_item(reference.made.get(), expected))
            return QString("row %1: %2 / reference %3").arg(i).arg(describe_item(list, item),
                                                                 describe_item(reference.made.get(), expected));
    }
    // Both sides give -1 when nothing is current.
    if (list->currentIndex().row() != reference.made->currentRow())
        return QString("current %1, reference %2").arg(list->currentIndex().row()).arg(reference.made->currentRow());
    // Only the number of selected rows is compared.
    if (list->selectionModel()->selectedIndexes().size() != reference.made->selectedItems().size())
        return "selection differs";
    if (summary_label(window)->text() != reference.summary)
        return "summary " + summary_label(window)->text() + " / reference " + reference.summary;
    // Lets the view paint before the visible rows are checked.
    QApplication::processEvents();
    if (!visible_rows_are_painted(list))
        return "a visible row is not painted, or not in its health's colour";
    return QString();
}

void ServerListEquivalenceTest::matches_full_rebuild_data()
{
    // Each row gives a seed and the number of starting profiles.
    QTest::addColumn<quint32>("seed");
    QTest::addColumn<int>("profiles");
    QTest::newRow("few") << 7u << 6;
    QTest::newRow("some") << 1234u << 40;
    QTest::newRow("many") << 99u << 150;
}

void ServerListEquivalenceTest::matches_full_rebuild()
{
    QFETCH(quint32, seed);
    QFETCH(int, profiles);
    // Starts from empty stored data; FakePing takes the place of real pings while ping is alive.
    test_environment().clear_data();
    PingReplacement ping(std::make_shared<FakePing>());
    // Seeded before any profile is made, so the whole run repeats for a given seed.
    random_.seed(seed);
    MainWindow window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    for (int i = 0; i < profiles; ++i)
        window.store().append(random_profile());
    // Clears what a previous data row left, since nothing is current at the start.
    remembered_.clear();
    window.server_list().refresh_list();
    Reference reference;
    QString difference = compare(window, reference);
    QVERIFY2(difference.isEmpty(), qPrintable("start: " + difference));
    // Each of the 250 steps is checked at once, and the failure names the step index.
    for (int i = 0; i < 250; ++i) {
        step(window);
        difference = compare(window, reference);
        QVERIFY2(difference.isEmpty(), qPrintable(QString("step %1: %2").arg(i).arg(difference)));
    }
}

KESTRUNE_TEST_MAIN(ServerListEquivalenceTest)
#include "test_server_list_equivalence.moc"
