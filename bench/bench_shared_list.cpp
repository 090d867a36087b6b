// The shared server list at scale, next to the profile file, in one run against a PostgreSQL
// server that the test fixture starts on loopback:
//   bench_shared_list [PROFILES] [CLIENTS]      (default 50000 and 50)
// - start-up to a filled list: the store, then the whole window, for the file and the database;
// - a colleague's edit: from its commit until the other list shows it (median and worst of 100);
// - the GUI thread's longest busy stretch during the start-up and the 100 edits, and per edit of
//   one's own (the file is written whole each time);
// - CLIENTS simulated clients on a 1,000-profile list behind a relay that counts bytes: the
//   statements per second and the bytes per change that one editor's changes cost the server.
// Every figure is printed with the machine's load average beside it.
#include "app/style.h"
#include "common/atomic_file.h"
#include "common/constants.h"
#include "platform/platform.h"
#include "profiles/profile_file.h"
#include "profiles/profile_store.h"
#include "profiles/shared_list_source.h"
#include "server_list/server_list_panel.h"
#include "shared_list/source_choice.h"
#include "support/machine_load.h"
#include "support/pg_server_fixture.h"
#include "ui/main_window.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QStyleFactory>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <vector>

namespace {

QString load() 
{
    return "load " + machine_load();
}

// Prints one result row: the label padded to 62 columns, the value to 28, then the current load in
// parentheses. Flushing at once makes each row appear while later, slower stages are still
// running.
void figure(const char* what, const QString& value)
{
    std::printf("%-62s %-28s (%s)\n", what, qPrintable(value), qPrintable(load()));
    std::fflush(stdout);
}

// Uses one decimal place, so 12.345 becomes "12.3 ms".
QString ms(double value) { return QString::number(value, 'f', 1) + " ms"; }

// Takes the vector by value, so sorting leaves the caller's figures alone. For an even count it
// picks the upper of the two middle values: {4, 1, 3, 2} sorts to {1, 2, 3, 4} and gives 3. An
// empty vector gives 0.
double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

// Spins the event loop until done() or the time is up; false on time-out.
bool wait_for(const std::function<bool()>& done, int limit_ms = 120000)
{
    QElapsedTimer timer;
    timer.start();
    // done() is checked before the clock, so a condition that is already true returns at once.
    // Between checks, events are handled for up to 5 ms at a time, which is what lets the stores'
    // signals and queued work on this thread make progress while the caller waits.
    while (!done()) {
        if (timer.elapsed() > limit_ms)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
}

// The longest the GUI thread went without turning its event loop, seen by a 1 ms timer.
class BusyWatch : public QObject {
public:
    // Each timeout records the gap since the previous one. The timer can only fire when the event
    // loop turns, so a gap well above 1 ms is a stretch in which the thread was busy elsewhere:
    // ticks at 3.0 ms and 45.5 ms count as a 42.5 ms stretch.
    BusyWatch()
    {
        timer_.setInterval(1);
        // Asks Qt for a precise timer instead of the default coarse one for the 1 ms ticks.
        timer_.setTimerType(Qt::PreciseTimer);
        connect(&timer_, &QTimer::timeout, this, [this] {
            const double now = clock_.nsecsElapsed() / 1e6;
            longest_ = std::max(longest_, now - last_);
            last_ = now;
        });
    }
    // Resets the longest stretch, so each measurement stands alone. last_ is zeroed together with
    // the clock restart, so the first gap is counted from start().
    void start()
    {
        longest_ = 0;
        clock_.start();
        last_ = 0;
        timer_.start();
    }
    // Stops ticking and returns the longest gap seen since the last start().
    double stop()
    {
        timer_.stop();
        return longest_;
    }

private:
    QTimer timer_;
    QElapsedTimer clock_;
    double last_ = 0;
    double longest_ = 0;
};

// Passes loopback TCP connections on to the server, counting the bytes both ways, on a thread
// of its own so that the clients' threads and the server are the only ones that wait.
class CountingRelay : public QObject {
public:
    explicit CountingRelay(int target_port) : target_port_(target_port)
    {
        // The object moves to its own thread before that thread starts, and the setup runs there
        // through a blocking queued call. As a result, the server and its sockets belong to the
        // relay thread, and port() is already valid when the constructor returns.
        moveToThread(&thread_);
        thread_.start();
        QMetaObject::invokeMethod(this, [this] {
            server_ = new QTcpServer(this);
            // Port 0 lets the system pick a free loopback port.
            server_->listen(QHostAddress::LocalHost, 0);
            port_ = server_->serverPort();
            connect(server_, &QTcpServer::newConnection, this, &CountingRelay::take);
        }, Qt::BlockingQueuedConnection);
    }
    ~CountingRelay() override
    {
        // The server is deleted on the relay thread that owns it, again through a blocking call,
        // before that thread's event loop is quit and joined.
        QMetaObject::invokeMethod(this, [this] { delete server_; }, Qt::BlockingQueuedConnection);
        thread_.quit();
        thread_.wait();
    }
    int port() const { return port_; }
    // bytes_ is atomic because the relay thread adds to it while the main thread reads it.
    qint64 bytes() const { return bytes_; }

private:
    void take()
    {
        // Handles every connection waiting in the queue. Each client gets an upstream socket
        // parented to it, so deleting the client deletes its upstream too. Data read on either
        // side is counted once and written to the other side. When the server side closes, the
        // client is disconnected, and a disconnected client is deleted later together with its
        // upstream.
        while (QTcpSocket* client = server_->nextPendingConnection()) {
            auto* upstream = new QTcpSocket(client);
            connect(client, &QTcpSocket::readyRead, upstream, [this, client, upstream] {
                const QByteArray data = client->readAll();
                bytes_ += data.size();
                upstream->write(data);
            });
            connect(upstream, &QTcpSocket::readyRead, client, [this, client, upstream] {
                const QByteArray data = upstream->readAll();
                bytes_ += data.size();
                client->write(data);
            });
            connect(client, &QTcpSocket::disconnected, client, &QObject::deleteLater);
            connect(upstream, &QTcpSocket::disconnected, client, &QTcpSocket::disconnectFromHost);
            upstream->connectToHost(QHostAddress::LocalHost, quint16(target_port_));
        }
    }

    QThread thread_;
    QTcpServer* server_ = nullptr;
    int target_port_;
    int port_ = 0;
    std::atomic<qint64> bytes_{0};
};

// An SQL INSERT of count profiles, made by the server from a series.
QString fill_sql(int count, const QString& prefix)
{
    return QString("INSERT INTO kestrune.profiles (id, name, host, port, \"group\", protocol, notes) "
                   "SELECT md5('%1' || i)::uuid::text, 'server-' || lpad(i::text, 6, '0'), "
                   "'127.' || (i / 65536) || '.' || (i / 256 % 256) || '.' || (i % 256), "
                   "CASE WHEN i % 3 = 0 THEN 22 ELSE 3389 END, 'Group ' || (i % 40), "
                   "CASE WHEN i % 3 = 0 THEN 'SSH' ELSE 'RDP' END, 'rack ' || (i % 17) "
                   "FROM generate_series(1, %2) AS i")
        .arg(prefix)
        .arg(count);
}

std::unique_ptr<ProfileStore> shared_store(const QTemporaryDir& dir, const QString& name, const QString& url,
                                           const QString& password)
{
    // Every file the store uses is named after name, so stores made with different names in the
    // same directory never share a file.
    auto store = std::make_unique<ProfileStore>(dir.filePath(name + ".json"), dir.filePath(name + "-legacy.json"));
    store->set_source(std::make_unique<SharedListSource>(
        url, password, SharedListSource::Files{dir.filePath(name + "-copy.json"), dir.filePath(name + "-personal.json")}));
    return store;
}

bool live(ProfileStore& store)
{
    // qobject_cast yields null when the store's source is not a SharedListSource, and that case
    // counts as not live.
    auto* source = qobject_cast<SharedListSource*>(&store.source());
    return source && source->state() == SharedListSource::State::Live;
}

}  // namespace

int main(int argc, char** argv)
{
    QTemporaryDir root;
    // These variables are set before QApplication is built, so per-user paths derived from them
    // fall inside the temporary directory. The session bus address points at a socket that is
    // never created.
    qputenv("APPDATA", QFile::encodeName(root.path()));
    qputenv("HOME", QFile::encodeName(root.path()));
    qputenv("XDG_DATA_HOME", QFile::encodeName(root.path() + "/xdg"));
    qputenv("DBUS_SESSION_BUS_ADDRESS", QFile::encodeName("unix:path=" + root.path() + "/no-bus"));
    // The offscreen platform is used unless the caller already chose one.
    if (!std::getenv("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // atoi turns a non-numeric argument into 0.
    const int count = argc > 1 ? std::atoi(argv[1]) : 50000;
    const int clients = argc > 2 ? std::atoi(argv[2]) : 50;
    QApplication app(argc, argv);
    platform::install_font_substitutes();
    QApplication::setStyle(QStyleFactory::create("Fusion"));
    app.setStyleSheet(STYLE);

    PgServerFixture server;
    if (!server.start()) {
        std::fprintf(stderr, "PostgreSQL did not start: %s\n", qPrintable(server.error()));
        return 1;
    }
    const QString owner = PgServerFixture::OWNER;
    const QString password = PgServerFixture::password(owner);
    const QString url = server.url(owner);
    {
        auto maker = shared_store(root, "maker", url, password);
        // This store only has to reach Live. It is destroyed when the block ends, before the table
        // is filled.
        if (!wait_for([&] { return live(*maker); }))
            return 1;
    }
    // VACUUM ANALYZE after the bulk insert updates the table's statistics, so the timed loads run
    // against statistics of the filled table.
    if (!server.exec(fill_sql(count, "big")) || !server.exec("VACUUM ANALYZE kestrune.profiles")) {
        std::fprintf(stderr, "filling failed: %s\n", qPrintable(server.error()));
        return 1;
    }
    std::printf("%d profiles; loopback PostgreSQL %s; TLS verify-full\n\n", count,
                qPrintable(server.value("SHOW server_version")));

    // The same profiles as a profile file.
    {
        auto reader = shared_store(root, "reader", url, password);
        // Waits until all count profiles have arrived, then writes them out as the profile file,
        // so the file and the database hold the same list.
        if (!wait_for([&] { return live(*reader) && reader->connections().size() == count; }))
            return 1;
        write_file_atomically(constants().CONNECTIONS_FILE, profile_file_bytes(reader->connections()));
    }

    BusyWatch busy;
    std::vector<double> file_store, shared_store_ms, shared_busy;
    for (int run = 0; run < 3; ++run) {
        QElapsedTimer timer;
        timer.start();
        // The file store loads on this thread without turning the event loop, so its load time is
        // also its longest busy stretch. That is why the file's busy figure below is printed from
        // file_store.
        ProfileStore file(constants().CONNECTIONS_FILE, constants().OLD_DATA);
        file.load_connections();
        file_store.push_back(timer.nsecsElapsed() / 1e6);

        busy.start();
        timer.restart();
        // Each run builds a fresh store under the same name; the previous run's store was
        // destroyed at the end of its iteration. The wait's result is not checked, so a run that
        // times out records the time-out.
        auto store = shared_store(root, "start", url, password);
        wait_for([&] { return live(*store) && store->connections().size() == count; });
        shared_store_ms.push_back(timer.nsecsElapsed() / 1e6);
        shared_busy.push_back(busy.stop());
    }
    figure("start-up to a filled store, file (median of 3)", ms(median(file_store)));
    figure("start-up to a filled store, database (median of 3)", ms(median(shared_store_ms)));
    figure("  GUI thread's longest busy stretch, file load", ms(median(file_store)));
    figure("  GUI thread's longest busy stretch, database start-up", ms(median(shared_busy)));

    std::vector<double> file_window, shared_window;
    for (int run = 0; run < 2; ++run) {
        QElapsedTimer timer;
        // The choice kept here, with no URL and no password, is what the next window starts from.
        // The second run keeps the database URL and password instead.
        SourceChoice{false, QString()}.keep(QString());
        timer.start();
        {
            MainWindow window;
            window.show();
            // The file window counts as filled after one pass of events, with no further wait.
            QApplication::processEvents();
            file_window.push_back(timer.nsecsElapsed() / 1e6);
        }
        SourceChoice{true, url}.keep(password);
        timer.restart();
        {
            MainWindow window;
            window.show();
            // The database window counts as filled once its store is live with every profile and
            // the server list has no refresh pending. A last pass of events then lets that refresh
            // be handled.
            wait_for([&] {
                return live(window.store()) && window.store().connections().size() == count
                       && !window.server_list().refresh_pending();
            });
            QApplication::processEvents();
            shared_window.push_back(timer.nsecsElapsed() / 1e6);
        }
    }
    figure("start-up to a filled window list, file (median of 2)", ms(median(file_window)));
    figure("start-up to a filled window list, database (median of 2)", ms(median(shared_window)));

    // A colleague's edit, 100 times.
    auto watcher = shared_store(root, "watcher", url, password);
    auto editor = shared_store(root, "editor", url, password);
    // Both stores must hold the full list before any edit, so the timings of the first edit do not
    // include loading.
    if (!wait_for([&] {
            return live(*watcher) && live(*editor) && watcher->connections().size() == count
                   && editor->connections().size() == count;
        }))
        return 1;
    std::vector<double> after_commit, after_send, editor_busy;
    double longest_watch = 0;
    for (int edit = 0; edit < 100; ++edit) {
        // A stride of 7919 spreads the edits over the list; for example, edit 3 of 50000 profiles
        // picks index 23757.
        const ConnectionPtr old = editor->connections()[(edit * 7919) % count];
        auto now = std::make_shared<Connection>(*old);
        now->notes = QString("edit %1").arg(edit);
        // The revision before the edit is passed to update_profile and also serves as the mark:
        // the edit counts as committed once the editor reports a higher revision for that id.
        const qint64 before = editor->revision_of(old->id);
        QElapsedTimer timer;
        busy.start();
        timer.start();
        editor->update_profile(old, now, before);
        // editor_busy is only the time update_profile itself holds this thread. The commit and its
        // spread to the watcher happen afterwards, while wait_for turns the loop.
        editor_busy.push_back(timer.nsecsElapsed() / 1e6);
        double committed = -1;
        double seen = -1;
        // Both moments are read from the timer that started before update_profile. seen is
        // therefore the time since the edit was sent, and seen minus committed is the time since
        // its commit.
        wait_for([&] {
            if (committed < 0 && editor->revision_of(old->id) > before)
                committed = timer.nsecsElapsed() / 1e6;
            const ConnectionPtr there = watcher->find(old->id);
            if (seen < 0 && there && there->notes == now->notes)
                seen = timer.nsecsElapsed() / 1e6;
            return committed >= 0 && seen >= 0;
        });
        longest_watch = std::max(longest_watch, busy.stop());
        after_send.push_back(seen);
        // If the watcher shows the edit before the editor reports the new revision, the difference
        // would be negative, so it is clamped to 0.
        after_commit.push_back(std::max(0.0, seen - committed));
    }
    figure("colleague's edit visible after its commit, median of 100", ms(median(after_commit)));
    figure("colleague's edit visible after its commit, worst of 100", ms(*std::max_element(after_commit.begin(), after_commit.end())));
    figure("colleague's edit visible after it was sent, median of 100", ms(median(after_send)));
    figure("  GUI thread's longest busy stretch over the 100 edits", ms(longest_watch));
    figure("  GUI thread per own edit, database (median of 100)", ms(median(editor_busy)));
    {
        ProfileStore file(constants().CONNECTIONS_FILE, constants().OLD_DATA);
        file.load_connections();
        std::vector<double> file_edit;
        for (int edit = 0; edit < 10; ++edit) {
            // Reuses the same stride on the profile file's list. Each update_profile call is timed
            // on its own, with revision 0.
            const ConnectionPtr old = file.connections()[(edit * 7919) % count];
            auto now = std::make_shared<Connection>(*old);
            now->notes = QString("edit %1").arg(edit);
            QElapsedTimer timer;
            timer.start();
            file.update_profile(old, now, 0);
            file_edit.push_back(timer.nsecsElapsed() / 1e6);
        }
        figure("  GUI thread per own edit, file written whole (median of 10)", ms(median(file_edit)));
    }
    // Both stores are destroyed before the many-client stage begins.
    watcher.reset();
    editor.reset();

    // Many clients on a list of a thousand, through a relay that counts the bytes.
    if (!server.create_database("many"))
        return 1;
    const QString many_url = server.url(owner, "many");
    CountingRelay relay(server.port());
    QString relayed = many_url;
    // The client URL gets the relay's port in place of the server's, so every client connection
    // passes through the relay and its bytes are counted.
    relayed.replace(QString(":%1/").arg(server.port()), QString(":%1/").arg(relay.port()));
    std::vector<std::unique_ptr<ProfileStore>> team;
    team.push_back(shared_store(root, "client-0", relayed, password));
    // The first client goes live before the thousand profiles are inserted. The others join
    // afterwards, and each must load all 1000.
    if (!wait_for([&] { return live(*team.front()); }))
        return 1;
    server.exec(fill_sql(1000, "many"), "many");
    for (int c = 1; c < clients; ++c)
        team.push_back(shared_store(root, QString("client-%1").arg(c), relayed, password));
    if (!wait_for([&] {
            return std::all_of(team.begin(), team.end(),
                               [](const auto& store) { return live(*store) && store->connections().size() == 1000; });
        }))
        return 1;
    const auto commits = [&] {
        // xact_commit is the database's count of committed transactions; the difference between a
        // reading before and after the changes is what they cost the server.
        return server.value("SELECT xact_commit FROM pg_stat_database WHERE datname = 'many'", "many").toLongLong();
    };
    // Bytes and commits are read only after every client holds the list, so the loading traffic is
    // left out of both figures.
    const qint64 bytes_before = relay.bytes();
    const qint64 commits_before = commits();
    QElapsedTimer span;
    span.start();
    ProfileStore& writer = *team.front();
    const int changes = 100;
    for (int edit = 0; edit < changes; ++edit) {
        // edit * 9 stays below 1000 for all 100 changes, so each change touches a different
        // profile; for example, change 99 edits index 891.
        const ConnectionPtr old = writer.connections()[edit * 9 % 1000];
        auto now = std::make_shared<Connection>(*old);
        now->notes = QString("change %1").arg(edit);
        writer.update_profile(old, now, writer.revision_of(old->id));
        // One change every 50 ms: a busy team, not a flood.
        QElapsedTimer pause;
        pause.start();
        wait_for([&] { return pause.elapsed() >= 50; });
    }
    // The stage is done when every client, the writer included, shows the last change's note on
    // that profile.
    wait_for([&] {
        return std::all_of(team.begin(), team.end(), [&](const auto& store) {
            const ConnectionPtr last = store->find(writer.connections()[(changes - 1) * 9 % 1000]->id);
            return last && last->notes == QString("change %1").arg(changes - 1);
        });
    });
    // The span covers the paced changes plus the time for every client to see the last one, so it
    // is at least 100 × 50 ms = 5 s.
    const double seconds = span.nsecsElapsed() / 1e9;
    // The statistics reach pg_stat_database a moment after the transactions.
    QElapsedTimer settle;
    settle.start();
    wait_for([&] { return settle.elapsed() >= 1000; });
    const qint64 statements = commits() - commits_before;
    const qint64 bytes = relay.bytes() - bytes_before;
    std::printf("\n%d clients on 1,000 profiles, %d changes in %.1f s through a counting relay:\n", clients, changes,
                seconds);
    figure("  transactions at the server per change", QString::number(double(statements) / changes, 'f', 1));
    figure("  transactions per second at the server", QString::number(statements / seconds, 'f', 1));
    // These are integer divisions: 5,000,000 bytes over 100 changes gives 50000 per change, and
    // with 50 clients, 1000 per change and client.
    figure("  bytes on the wire per change, all clients", QString::number(bytes / changes));
    figure("  bytes on the wire per change and client", QString::number(bytes / changes / clients));
    return 0;
}
