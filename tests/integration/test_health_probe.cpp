/*
 * Checks health sweeps, the Linux ping backend, and the main window's health monitor. init puts a
 * FakePing in place of the platform ping for every test, and a test that needs the real program
 * resets the replacement first. Closing the fake's gate holds each check open, so a test can count
 * running checks, then open the gate and wait with finishes(). A HealthThread runs its checks on
 * worker threads and emits results in profile order, in batches, with nothing after an
 * interruption. The window tests drive that same sweep through MainWindow's HealthMonitor: the
 * first sweep, dropped requests, stored results, and stopping.
 */
#include "health/health_monitor.h"
#include "health/health_thread.h"
#include "platform/linux/ping_linux.h"
#include "profiles/profile_store.h"
#include "server_list/server_list_panel.h"
#include "support/fake_ping.h"
#include "support/frame_parts.h"
#include "support/server_list_reading.h"
#include "support/test_environment.h"
#include "ui/main_window.h"

#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QListView>
#include <QTimer>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTemporaryDir>

#include <signal.h>

#include <future>
#include <thread>

namespace {

ConnectionList loopback_profiles(int count, quint16 port)
{
    ConnectionList profiles;
    for (int i = 0; i < count; ++i) {
        // 127.0.0.1, 127.0.0.2, … and on past 255 into 127.0.1.0: every one a loopback address.
        const QString host = QString("127.0.%1.%2").arg((i + 1) / 256).arg((i + 1) % 256);
        auto p = std::make_shared<Connection>(QString("srv%1").arg(i), host);
        p->id = QString("id-%1").arg(i);
        p->port = port;
        profiles.append(p);
    }
    return profiles;
}

// A listening port on each profile's own loopback address, so that every profile's port is open.
std::vector<std::unique_ptr<QTcpServer>> listen_for(const ConnectionList& profiles)
{
    std::vector<std::unique_ptr<QTcpServer>> servers;
    for (const ConnectionPtr& p : profiles) {
        servers.push_back(std::make_unique<QTcpServer>());
        // listen() with no port takes a free one; when it fails, the profile keeps the port it
        // had.
        if (servers.back()->listen(QHostAddress(p->host)))
            p->port = servers.back()->serverPort();
    }
    // The caller has to keep the servers alive for as long as the ports must stay open, since
    // destroying one stops its listener.
    return servers;
}

// Every result of every batch a spy recorded, in the order they came.
HealthResults all_results(const QSignalSpy& spy)
{
    // Batches are joined in arrival order, so an index counts across all of them.
    HealthResults results;
    for (const QList<QVariant>& call : spy)
        results += call.at(0).value<HealthResults>();
    return results;
}

QStringList result_ids(const QSignalSpy& spy)
{
    QStringList ids;
    for (const HealthResult& result : all_results(spy))
        ids << result.id;
    return ids;
}

Health health_at(const QSignalSpy& spy, int index) { return all_results(spy).at(index).health; }

// The first sweep, which the window takes once it has been painted; null when none came.
HealthThread* first_sweep(MainWindow& window)
{
    window.show();
    (void)QTest::qWaitFor([&window] { return window.health_monitor().probe() != nullptr; }, 10000);
    return window.health_monitor().probe();
}

QStringList ids_in_order(int count)
{
    QStringList ids;
    for (int i = 0; i < count; ++i)
        ids << QString("id-%1").arg(i);
    return ids;
}

bool finishes(HealthThread& sweep, int ms = 20000) { return sweep.wait_until_ended(static_cast<unsigned long>(ms)); }
// A null sweep counts as not finished instead of being dereferenced.
bool finishes(HealthThread* sweep, int ms = 20000) { return sweep && finishes(*sweep, ms); }

}  // namespace

class HealthProbeTest : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void workers_data();
    void workers();
    void results_in_list_order_behind_a_slow_check();
    void results_come_in_batches();
    void no_profiles_emits_nothing();
    void interruption_starts_nothing_more_and_emits_nothing();
    void snapshot_is_unaffected_by_later_edits();
    void real_ping_and_listener_on_loopback();
    void ping_renders_windows_reply_form();
    void ping_kills_a_hung_program_at_the_limit();
    void window_takes_the_first_sweep_after_the_first_paint();
    void window_sweep_of_2000_loopback_profiles_updates_every_row();
    void window_drops_a_sweep_while_one_runs();
    void window_stores_results_and_rebuilds_the_list();
    void window_stops_sweep_on_request_and_at_destruction();
    void window_leaves_a_sweep_that_does_not_stop_to_end_alone();

private:
    std::shared_ptr<FakePing> ping_;
    std::unique_ptr<PingReplacement> replacement_;
};

void HealthProbeTest::init()
{
    test_environment().clear_data();
    ping_ = std::make_shared<FakePing>();
    replacement_ = std::make_unique<PingReplacement>(ping_);
}

void HealthProbeTest::cleanup()
{
    replacement_.reset();
    ping_.reset();
}

// Each row pairs a profile count with the worker count the sweep must choose: equal to the count
// up to 16, then 16 up to at least 512, and more for the two largest lists.
void HealthProbeTest::workers_data()
{
    QTest::addColumn<int>("profiles");
    QTest::addColumn<int>("workers");
    QTest::newRow("1") << 1 << 1;
    QTest::newRow("3") << 3 << 3;
    QTest::newRow("16") << 16 << 16;
    QTest::newRow("40") << 40 << 16;
    QTest::newRow("512") << 512 << 16;
    QTest::newRow("2000") << 2000 << 62;
    QTest::newRow("5000") << 5000 << 128;
}

void HealthProbeTest::workers()
{
    QFETCH(int, profiles);
    QFETCH(int, workers);
    // With the gate closed each check blocks, so the running count climbs to the number of workers
    // and stops there.
    ping_->close_gate();
    HealthThread sweep(loopback_profiles(profiles, 1), ping_);
    QCOMPARE(sweep.workers, workers);
    sweep.start();
    // All workers reach the gate; none beyond them starts a check.
    QTRY_COMPARE_WITH_TIMEOUT(ping_->running(), workers, 10000);
    // A second look after a pause catches a worker that would have started one check too many.
    QTest::qWait(100);
    QCOMPARE(ping_->running(), workers);
    ping_->open_gate();
    QVERIFY(finishes(sweep));
    // most_at_once covers the whole sweep, not only the moment of the gate.
    QCOMPARE(ping_->most_at_once(), workers);
    // Every profile was pinged once, however few workers there were.
    QCOMPARE(ping_->hosts().size(), profiles);
}

void HealthProbeTest::results_in_list_order_behind_a_slow_check()
{
    ping_->answer("127.0.0.2", FakePing::replies("time=9ms", 0, 2500));
    ping_->answer("127.0.0.4", FakePing::replies("Request timed out.", 1));
    const ConnectionList profiles = loopback_profiles(6, 1);
    const auto servers = listen_for(profiles);
    HealthThread sweep(profiles, ping_);
    QStringList arrived;  // as the GUI thread receives them
    QObject receiver;
    connect(&sweep, &HealthThread::results, &receiver, [&arrived](const HealthResults& batch) {
        for (const HealthResult& result : batch)
            arrived << result.id;
    });
    QSignalSpy spy(&sweep, &HealthThread::results);
    sweep.start();
    // Everything behind the slow second check is done long before it, but only the first
    // result may come out.
    QTRY_COMPARE_WITH_TIMEOUT(ping_->hosts().size(), 6, 10000);
    // All six hosts have been pinged, yet results are held back behind id-1, so only id-0 can have
    // been handed to the GUI thread.
    QTRY_COMPARE_WITH_TIMEOUT(arrived, QStringList{"id-0"}, 10000);
    // Only the slow check is still running; the others ended and wait in order.
    QCOMPARE(ping_->running(), 1);
    QVERIFY(finishes(sweep));
    QCOMPARE(result_ids(spy), ids_in_order(6));
    QTRY_COMPARE(arrived, ids_in_order(6));
    const Health slow = health_at(spy, 1);
    QCOMPARE(slow.latency, std::optional<int>(9));
    QCOMPARE(slow.port_open, true);
    const Health failed = health_at(spy, 3);
    // The timed-out reply gives no latency, but the port, opened by listen_for, is still reported
    // open.
    QCOMPARE(failed.latency, std::optional<int>());
    QCOMPARE(failed.port_open, true);
    // The fake's default answer yields 5 ms.
    QCOMPARE(health_at(spy, 0).latency, std::optional<int>(5));
}

void HealthProbeTest::results_come_in_batches()
{
    HealthThread sweep(loopback_profiles(300, 1), ping_);
    QSignalSpy spy(&sweep, &HealthThread::results);
    sweep.start();
    QVERIFY(finishes(sweep));
    QCOMPARE(result_ids(spy), ids_in_order(300));
    // Quick checks share their hand-overs; none is empty.
    QVERIFY2(spy.count() < 300, qPrintable(QString::number(spy.count())));
    for (const QList<QVariant>& call : spy)
        QVERIFY(!call.at(0).value<HealthResults>().isEmpty());
}

void HealthProbeTest::no_profiles_emits_nothing()
{
    HealthThread sweep({}, ping_);
    // An empty list still gets one worker.
    QCOMPARE(sweep.workers, 1);
    QSignalSpy spy(&sweep, &HealthThread::results);
    sweep.start();
    QVERIFY(finishes(sweep));
    QCOMPARE(spy.count(), 0);
    QCOMPARE(ping_->hosts(), QStringList{});
}

void HealthProbeTest::interruption_starts_nothing_more_and_emits_nothing()
{
    ping_->close_gate();
    HealthThread sweep(loopback_profiles(40, 1), ping_);
    QSignalSpy spy(&sweep, &HealthThread::results);
    sweep.start();
    // 40 profiles against 16 workers: 16 checks are held at the gate and 24 wait behind them.
    QTRY_COMPARE_WITH_TIMEOUT(ping_->running(), 16, 10000);
    sweep.requestInterruption();
    // The checks under way are cut short; the 24 queued ones never start.
    QVERIFY(finishes(sweep, 5000));
    QCOMPARE(ping_->hosts().size(), 16);
    // Even the checks already under way produce no emission once interrupted.
    QCOMPARE(spy.count(), 0);
}

void HealthProbeTest::snapshot_is_unaffected_by_later_edits()
{
    ping_->close_gate();
    ConnectionList profiles = loopback_profiles(2, 1);
    HealthThread sweep(profiles, ping_);
    QSignalSpy spy(&sweep, &HealthThread::results);
    sweep.start();
    // Both edits come after start(); the sweep still reports the original ids and never pings the
    // new host.
    profiles[0]->host = "changed.invalid";
    profiles[1]->id = "changed";
    ping_->open_gate();
    QVERIFY(finishes(sweep));
    QCOMPARE(result_ids(spy), ids_in_order(2));
    QVERIFY(!ping_->hosts().contains("changed.invalid"));
}

void HealthProbeTest::real_ping_and_listener_on_loopback()
{
    // Removing the replacement makes platform::ping() the real program.
    replacement_.reset();
    QTcpServer server;
    QVERIFY(server.listen(QHostAddress::LocalHost));
    auto listening = std::make_shared<Connection>("up", "127.0.0.1");
    listening->id = "up";
    listening->port = server.serverPort();
    // A port taken and then given up, so nothing listens on it during the sweep.
    QTcpServer released;
    QVERIFY(released.listen(QHostAddress::LocalHost));
    auto closed = std::make_shared<Connection>("down", "127.0.0.1");
    closed->id = "down";
    closed->port = released.serverPort();
    released.close();
    HealthThread sweep({listening, closed}, platform::ping());
    QSignalSpy spy(&sweep, &HealthThread::results);
    sweep.start();
    QVERIFY(finishes(sweep));
    QCOMPARE(result_ids(spy), (QStringList{"up", "down"}));
    const Health up = health_at(spy, 0);
    const Health down = health_at(spy, 1);
    QVERIFY(up.latency.has_value());
    QVERIFY(*up.latency >= 1);
    QCOMPARE(up.port_open, true);
    // The host itself still answers ping; only the port is closed.
    QVERIFY(down.latency.has_value());
    QCOMPARE(down.port_open, false);
}

void HealthProbeTest::ping_renders_windows_reply_form()
{
    const auto ping = platform::linux_backend::make_ping_program();
    const std::atomic<bool> stop{false};
    const platform::PingReply reply = ping->run("127.0.0.1", 2000, stop);
    QCOMPARE(reply.outcome, platform::PingReply::Outcome::finished);
    QCOMPARE(reply.exit_code, 0);
    // The expected output uses Windows ping's wording and CRLF line ends, with a single reply
    // line.
    const QRegularExpression form(
        "^Pinging 127\\.0\\.0\\.1 \\[127\\.0\\.0\\.1\\] with 56 bytes of data:\r\n"
        "Reply from 127\\.0\\.0\\.1: bytes=56 time(<1|=\\d+)ms TTL=\\d+\r\n$");
    QVERIFY2(form.match(reply.output).hasMatch(), qPrintable(reply.output));

    const platform::PingReply unknown = ping->run("no-such-host.invalid", 2000, stop);
    QCOMPARE(unknown.outcome, platform::PingReply::Outcome::finished);
    QVERIFY(unknown.exit_code != 0);

    // Linux output is turned into the Windows form: time 23.9 ms becomes time=23ms, ttl 57 becomes
    // TTL=57, and the statistics lines are dropped.
    QCOMPARE(platform::linux_backend::windows_reply_form(
                 "PING 10.1.2.3 (10.1.2.3) 56(84) bytes of data.\n"
                 "64 bytes from 10.1.2.3: icmp_seq=1 ttl=57 time=23.9 ms\n\n"
                 "--- 10.1.2.3 ping statistics ---\n"
                 "rtt min/avg/max/mdev = 23.9/23.9/23.9/0.000 ms\n"),
             QString("Pinging 10.1.2.3 [10.1.2.3] with 56 bytes of data:\r\n"
                     "Reply from 10.1.2.3: bytes=56 time=23ms TTL=57\r\n"));
    // Output without a reply line becomes an empty string.
    QCOMPARE(platform::linux_backend::windows_reply_form("1 packets transmitted, 0 received\n"), QString());
}

void HealthProbeTest::ping_kills_a_hung_program_at_the_limit()
{
    QTemporaryDir dir;
    const QString pid_file = dir.filePath("pid");
    const QString program = dir.filePath("hung-ping");
    QFile script(program);
    QVERIFY(script.open(QIODevice::WriteOnly));
    // exec makes sleep keep the PID that the script wrote, so that PID is the very process the
    // timeout must kill.
    script.write(QString("#!/bin/sh\necho $$ > '%1'\nexec sleep 30\n").arg(pid_file).toUtf8());
    script.close();
    script.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);

    const auto ping = platform::linux_backend::make_ping_with_program(program);
    std::atomic<bool> stop{false};
    QElapsedTimer clock;
    clock.start();
    const platform::PingReply reply = ping->run("127.0.0.1", 2000, stop);
    QCOMPARE(reply.outcome, platform::PingReply::Outcome::timed_out);
    // The run lasted the whole 2000 ms limit rather than returning early.
    QVERIFY(clock.elapsed() >= 2000);
    QFile written(pid_file);
    QVERIFY(written.open(QIODevice::ReadOnly));
    const pid_t pid = pid_t(written.readAll().trimmed().toInt());
    QVERIFY(pid > 0);
    // kill with signal 0 only tests for existence; a zombie would still succeed, so -1 means the
    // process was also reaped.
    QCOMPARE(::kill(pid, 0), -1);  // killed and reaped

    // With stop already set, the run reports stopped; a program that does not exist reports
    // not_started.
    stop = true;
    QCOMPARE(ping->run("127.0.0.1", 2000, stop).outcome, platform::PingReply::Outcome::stopped);
    QCOMPARE(platform::linux_backend::make_ping_with_program(dir.filePath("missing"))->run("h", 2000, stop).outcome,
             platform::PingReply::Outcome::not_started);
}

void HealthProbeTest::window_takes_the_first_sweep_after_the_first_paint()
{
    // Watches the window's paints, and whether a sweep had been taken at the first of them.
    struct PaintWatch : QObject {
        MainWindow* window = nullptr;
        int paints = 0;
        bool sweep_before_first_paint = false;
        bool eventFilter(QObject*, QEvent* event) override
        {
            // The post-increment makes this true only for the first paint.
            if (event->type() == QEvent::Paint && paints++ == 0)
                sweep_before_first_paint = window->health_monitor().probe() != nullptr;
            return false;
        }
    } watch;
    MainWindow window;
    watch.window = &window;
    window.installEventFilter(&watch);
    // Before show() no sweep is taken, although the timer already runs.
    QTest::qWait(200);
    QVERIFY(!window.health_monitor().probe());
    QVERIFY(window.health_monitor().ping_timer()->isActive());
    window.show();
    QTRY_VERIFY_WITH_TIMEOUT(window.health_monitor().probe(), 10000);
    QVERIFY(watch.paints > 0);
    QVERIFY(!watch.sweep_before_first_paint);
    QVERIFY(finishes(*window.health_monitor().probe()));
}

void HealthProbeTest::window_sweep_of_2000_loopback_profiles_updates_every_row()
{
    replacement_.reset();
    MainWindow window;
    const ConnectionList profiles = loopback_profiles(2000, 1);
    window.store().set_connections(profiles);
    window.server_list().refresh_list();
    QVERIFY(finishes(first_sweep(window), 60000));
    QTRY_COMPARE(window.health_monitor().health().size(), 2000);
    for (const ConnectionPtr& profile : profiles) {
        const Health health = window.health_monitor().health().value(profile->id);
        QVERIFY2(health.latency.has_value() && *health.latency >= 1, qPrintable(profile->host));
    }
    // Rows are read only after the list has finished rebuilding from the results.
    QTRY_VERIFY(!window.server_list().refresh_pending());
    QListView* list = window.server_list().list();
    // The rows at the top and at the bottom both show their result, none "checking…".
    for (const bool bottom : {false, true}) {
        // The second pass checks the rows at the end of the list as well.
        if (bottom)
            list->scrollToBottom();
        QTRY_VERIFY(visible_rows_are_painted(list));
        const QString shown = describe_list(list).join('\n');
        QVERIFY2(!shown.contains("checking"), qPrintable(shown.left(2000)));
    }
}

void HealthProbeTest::window_drops_a_sweep_while_one_runs()
{
    MainWindow window;
    QVERIFY(finishes(first_sweep(window)));
    window.store().set_connections(loopback_profiles(3, 1));
    // The gate holds all three checks of the next sweep open.
    ping_->close_gate();
    window.health_monitor().refresh_health();
    HealthThread* running = window.health_monitor().probe();
    QTRY_COMPARE_WITH_TIMEOUT(ping_->running(), 3, 10000);
    // Requests while the sweep runs are dropped: the monitor keeps the same probe.
    window.health_monitor().refresh_health();
    window.health_monitor().refresh_health();
    QCOMPARE(window.health_monitor().probe(), running);
    ping_->open_gate();
    QVERIFY(finishes(*running));
    QCOMPARE(ping_->hosts().size(), 3);
    // Once it has ended, the next request starts a new sweep and releases the old one (whose
    // address the new one may well take).
    QPointer<HealthThread> old = running;
    window.health_monitor().refresh_health();
    QVERIFY(old.isNull());
    QVERIFY(window.health_monitor().probe());
    QVERIFY(finishes(*window.health_monitor().probe()));
    // Three more pings, so the second sweep checked every profile again.
    QCOMPARE(ping_->hosts().size(), 6);
}

void HealthProbeTest::window_stores_results_and_rebuilds_the_list()
{
    MainWindow window;
    window.store().set_connections(loopback_profiles(2, 1));
    const auto servers = listen_for(window.store().connections());
    window.server_list().refresh_list();
    QVERIFY(finishes(first_sweep(window)));
    ping_->answer("127.0.0.2", FakePing::replies("no time here"));
    window.health_monitor().refresh_health();
    QVERIFY(finishes(*window.health_monitor().probe()));
    QTRY_COMPARE(window.health_monitor().health().size(), 2);
    QCOMPARE(window.health_monitor().health().value("id-0"), (Health{5, true}));
    QCOMPARE(window.health_monitor().health().value("id-1"), (Health{0, true}));
    QTRY_VERIFY(!window.server_list().refresh_pending());
    // Both ports are open because listen_for put a listener behind each profile.
    QCOMPARE(summary_label(window)->text(), QString("● 2 ports online   •   2 servers"));
}

void HealthProbeTest::window_stops_sweep_on_request_and_at_destruction()
{
    auto window = std::make_unique<MainWindow>();
    QVERIFY(finishes(first_sweep(*window)));
    // With no sweep running, stopping succeeds even with no time to wait.
    QVERIFY(window->health_monitor().stop_health(0));
    window->store().set_connections(loopback_profiles(20, 1));
    ping_->close_gate();
    window->health_monitor().refresh_health();
    // 20 profiles, 16 of them held at the gate.
    QTRY_COMPARE_WITH_TIMEOUT(ping_->running(), 16, 10000);
    // The checks under way are cut short, so the sweep ends well within the wait at exit.
    QVERIFY(window->health_monitor().stop_health(1500));
    QVERIFY(!window->health_monitor().probe()->isRunning());

    window->health_monitor().refresh_health();
    QTRY_COMPARE_WITH_TIMEOUT(ping_->running(), 16, 10000);
    QPointer<HealthThread> sweep = window->health_monitor().probe();
    window.reset();  // the running sweep is interrupted and waited for, never left running
    // The sweep was deleted along with the window.
    QVERIFY(sweep.isNull());
    QCOMPARE(ping_->running(), 0);
}

void HealthProbeTest::window_leaves_a_sweep_that_does_not_stop_to_end_alone()
{
    auto window = std::make_unique<MainWindow>();
    QVERIFY(finishes(first_sweep(*window)));
    window->store().set_connections(loopback_profiles(2, 1));
    ping_->close_gate();
    // The held checks no longer end when the sweep is stopped, so it cannot finish while the
    // window is being destroyed.
    ping_->hold_through_stop();
    window->health_monitor().refresh_health();
    QTRY_COMPARE_WITH_TIMEOUT(ping_->running(), 2, 10000);
    QPointer<HealthThread> sweep = window->health_monitor().probe();

    // Should the window wait for the sweep after all, the gate opens by itself in the end, so
    // that the test fails instead of hanging.
    std::promise<void> done;
    std::thread opener([this, finished = done.get_future()] {
        finished.wait_for(std::chrono::seconds(60));
        ping_->open_gate();
    });
    window.reset();
    // Read before the opener is released, since opening the gate lets the sweep end.
    const bool left_running = !sweep.isNull() && sweep->isRunning();
    // Lets the opener open the gate at once instead of after 60 s.
    done.set_value();
    opener.join();
    QVERIFY(left_running);
    // The sweep left running has no parent, so nothing else deletes it while its checks finish.
    QVERIFY(!sweep->parent());
    // Released, the checks end, and the sweep goes with them.
    QTRY_VERIFY_WITH_TIMEOUT(sweep.isNull(), 20000);
    QCOMPARE(ping_->running(), 0);
}

KESTRUNE_TEST_MAIN(HealthProbeTest)
#include "test_health_probe.moc"
