// The Windows build on the shared list of the Linux side's PostgreSQL server, through the kit's
// libpq and its OpenSSL, with verify-full against the test authority: the tables are made, and
// what one client adds, edits and deletes the other sees.
#include "support/handed_peers.h"
#include "support/shared_list_colleague.h"
#include "support/test_environment.h"

#include <QtTest>

namespace {

constexpr int WAIT_MS = 30000;

}  // namespace

class SharedListWineTest : public QObject {
    Q_OBJECT
private slots:
    void two_clients_share_changes_over_tls();
};

void SharedListWineTest::two_clients_share_changes_over_tls()
{
    const std::optional<handed_peers::Postgres> server = handed_peers::postgres();
    if (!server)
        QSKIP("no PostgreSQL server handed over (kestrune_peer_host)");
    SharedListColleague first(server->url, server->password);
    SharedListColleague second(server->url, server->password);
    QTRY_VERIFY2_WITH_TIMEOUT(first.live() && second.live(), qPrintable(first.source().last_error()), WAIT_MS);

    const auto added = std::make_shared<Connection>("from wine", "127.0.0.1");
    QVERIFY(first.store().add_profiles({added}));
    QTRY_VERIFY_WITH_TIMEOUT(second.store().find(added->id), WAIT_MS);
    auto edited = std::make_shared<Connection>(*second.store().find(added->id));
    edited->port = 3390;
    QVERIFY(second.store().update_profile(second.store().find(added->id), edited,
                                          second.store().revision_of(added->id)));
    QTRY_VERIFY_WITH_TIMEOUT(first.store().find(added->id) && first.store().find(added->id)->port == 3390, WAIT_MS);
    QVERIFY(first.store().delete_profile(first.store().find(added->id)));
    QTRY_VERIFY_WITH_TIMEOUT(!second.store().find(added->id), WAIT_MS);
}

KESTRUNE_GUILESS_TEST_MAIN(SharedListWineTest)
#include "test_shared_list_wine.moc"
