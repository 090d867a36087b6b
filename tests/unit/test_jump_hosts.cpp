/*
 * Checks how a profile's jump hosts become the ordered list of hops to connect through. An entry
 * in jump_hosts is either a profile id naming another saved profile, or typed text such as
 * user@host:port that parse_jump_host_address reads. resolve_jump_hosts follows the jump hosts of
 * saved profiles in turn and places a hop's own hops before it. It throws a Failure with a
 * readable text for a circle, for more than four hops, for a profile that no longer exists, for a
 * profile that is not SSH and for unreadable text. The label functions give the texts shown for a
 * hop and for a stored entry.
 */
#include "common/failure.h"
#include "profiles/host_name.h"
#include "profiles/jump_hosts.h"
#include "support/test_environment.h"

namespace {

// Profiles named by letter, each with the id "00000000-0000-4000-8000-00000000000<letter>",
// SSH unless named in `rdp`, with the jump hosts given by letter (a letter for a profile, other
// text as it is).
ConnectionList chain_profiles(const QMap<QString, QStringList>& hops, const QStringList& rdp = {})
{
    ConnectionList profiles;
    // All six profiles are always made, so ids up to f exist even when a row does not use them.
    for (const QString& name : {"a", "b", "c", "d", "e", "f"}) {
        auto c = std::make_shared<Connection>(name, name + ".example");
        // The letter becomes the id's last character, which gives each profile a distinct id.
        c->id = QString("00000000-0000-4000-8000-00000000000%1").arg(name);
        c->port = 22;
        c->protocol = rdp.contains(name) ? "RDP" : "SSH";
        profiles.append(c);
    }
    for (const ConnectionPtr& c : profiles) {
        // A one-character entry is a letter and becomes that profile's id; longer entries such as
        // "gw:22" stay as typed text.
        for (const QString& hop : hops.value(c->name))
            c->jump_hosts << (hop.size() == 1 ? QString("00000000-0000-4000-8000-00000000000%1").arg(hop)
                                              : hop);
    }
    return profiles;
}

// The hops as "name|host|port|user|saved".
QStringList hop_summary(const std::vector<JumpHop>& hops)
{
    QStringList lines;
    // "saved" marks a hop taken from a stored profile, and "typed" marks one read from text.
    for (const JumpHop& hop : hops)
        lines << QString("%1|%2|%3|%4|%5")
                     .arg(hop.profile.name, hop.profile.host)
                     .arg(hop.profile.port)
                     .arg(hop.profile.username)
                     .arg(hop.saved ? "saved" : "typed");
    return lines;
}

}  // namespace

class JumpHostsTest : public QObject {
    Q_OBJECT
private slots:
    // Typed hops without a user log in as the user named by USER, so it is fixed here to give the
    // expected "runner".
    void initTestCase() { qputenv("USER", "runner"); }

    void typed_addresses_data();
    void typed_addresses();
    void profile_references_data();
    void profile_references();
    void hops_in_connection_order_data();
    void hops_in_connection_order();
    void faults_are_named_data();
    void faults_are_named();
    void the_edited_profile_stands_for_its_stored_version();
    void typed_hops_log_in_with_agent_and_default_keys();
    void labels_name_the_hop();
};

void JumpHostsTest::typed_addresses_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("expected");  // user|host|port, or empty when refused
    // A missing user stays empty, and a missing port becomes 22.
    QTest::newRow("all parts") << "admin@10.0.0.5:2222" << "admin|10.0.0.5|2222";
    QTest::newRow("host alone") << "bastion" << "|bastion|22";
    QTest::newRow("host and port") << "bastion.example.com:22" << "|bastion.example.com|22";
    QTest::newRow("user and host") << "ops@bastion" << "ops|bastion|22";
    QTest::newRow("blanks around") << "  ops@bastion:2200 " << "ops|bastion|2200";
    // An IPv6 host needs brackets to carry a port, and the brackets are not kept in the host.
    QTest::newRow("v6 with port") << "u@[2001:db8::1]:2200" << "u|2001:db8::1|2200";
    QTest::newRow("v6 without brackets") << "::1" << "|::1|22";
    // The last @ splits the user from the host, so a user may itself contain @.
    QTest::newRow("user with a domain") << "ann@corp@gw:22" << "ann@corp|gw|22";
    QTest::newRow("empty") << "" << "";
    QTest::newRow("blank inside") << "ops@bas tion" << "";
    QTest::newRow("option-like host") << "-oProxyCommand=touch" << "";
    QTest::newRow("no user before @") << "@bastion" << "";
    QTest::newRow("no host after @") << "ops@" << "";
    // Port 0 is refused, and so is 70000 below.
    QTest::newRow("port 0") << "bastion:0" << "";
    QTest::newRow("port too large") << "bastion:70000" << "";
    QTest::newRow("port not a number") << "bastion:ssh" << "";
    // Brackets without a port are refused, while the bare "::1" above is accepted.
    QTest::newRow("v6 in brackets without port") << "[::1]" << "";
    QTest::newRow("control character in user") << QString("o\x01ps@h") << "";
}

void JumpHostsTest::typed_addresses()
{
    QFETCH(QString, text);
    QFETCH(QString, expected);
    const std::optional<JumpHostAddress> address = parse_jump_host_address(text);
    // A refused text gives nullopt.
    QCOMPARE(address.has_value(), !expected.isEmpty());
    if (!address)
        return;
    QCOMPARE(QString("%1|%2|%3").arg(address->user, address->host).arg(address->port), expected);
    // The text it is written back as reads the same again.
    const std::optional<JumpHostAddress> again = parse_jump_host_address(jump_host_address_text(*address));
    QVERIFY(again);
    QCOMPARE(QString("%1|%2|%3").arg(again->user, again->host).arg(again->port), expected);
}

void JumpHostsTest::profile_references_data()
{
    QTest::addColumn<QString>("entry");
    QTest::addColumn<bool>("reference");
    QTest::newRow("profile id") << "5a1c2e3d-4b5f-4a6b-8c7d-9e0f1a2b3c4d" << true;
    // An id in upper case is also recognised.
    QTest::newRow("upper-case id") << "5A1C2E3D-4B5F-4A6B-8C7D-9E0F1A2B3C4D" << true;
    QTest::newRow("typed address") << "admin@10.0.0.5:22" << false;
    // Anything added around an id makes the entry typed text rather than a reference.
    QTest::newRow("id with a user") << "u@5a1c2e3d-4b5f-4a6b-8c7d-9e0f1a2b3c4d" << false;
    QTest::newRow("short id") << "5a1c2e3d-4b5f-4a6b-8c7d" << false;
}

void JumpHostsTest::profile_references()
{
    QFETCH(QString, entry);
    QFETCH(bool, reference);
    QCOMPARE(is_profile_reference(entry), reference);
}

void JumpHostsTest::hops_in_connection_order_data()
{
    QTest::addColumn<QStringList>("a_hops");
    QTest::addColumn<QStringList>("b_hops");
    QTest::addColumn<QStringList>("c_hops");
    QTest::addColumn<QStringList>("expected");
    QTest::newRow("none") << QStringList() << QStringList() << QStringList() << QStringList();
    // A saved profile keeps its own empty username; the running user is not filled in for it.
    QTest::newRow("one profile") << QStringList{"b"} << QStringList() << QStringList()
                                 << QStringList{"b|b.example|22||saved"};
    QTest::newRow("two in order") << QStringList{"b", "c"} << QStringList() << QStringList()
                                  << QStringList{"b|b.example|22||saved", "c|c.example|22||saved"};
    // Here a goes through b, b through c and c through a typed gw. The deepest hop comes first, so
    // the order is gw, c, b.
    QTest::newRow("a hop's own hops come first")
        << QStringList{"b"} << QStringList{"c"} << QStringList{"ops@gw:2200"}
        << QStringList{"ops@gw:2200|gw|2200|ops|typed", "c|c.example|22||saved",
                       "b|b.example|22||saved"};
    // A typed hop's profile is named by its text with the port added, and it logs in as the
    // running user.
    QTest::newRow("typed without user logs in as the running user")
        << QStringList{"gw.example"} << QStringList() << QStringList()
        << QStringList{"gw.example:22|gw.example|22|runner|typed"};
    // a goes through b and c, and c goes through b. So b appears twice without error, because no
    // profile leads back to one already on the path.
    QTest::newRow("the same hop twice is no circle")
        << QStringList{"b", "c"} << QStringList() << QStringList{"b"}
        << QStringList{"b|b.example|22||saved", "b|b.example|22||saved", "c|c.example|22||saved"};
    // Four hops are accepted.
    QTest::newRow("four hops") << QStringList{"b", "c", "d", "e"} << QStringList() << QStringList()
                               << QStringList{"b|b.example|22||saved", "c|c.example|22||saved",
                                              "d|d.example|22||saved", "e|e.example|22||saved"};
}

void JumpHostsTest::hops_in_connection_order()
{
    QFETCH(QStringList, a_hops);
    QFETCH(QStringList, b_hops);
    QFETCH(QStringList, c_hops);
    QFETCH(QStringList, expected);
    const ConnectionList profiles = chain_profiles({{"a", a_hops}, {"b", b_hops}, {"c", c_hops}});
    QCOMPARE(hop_summary(resolve_jump_hosts(*profiles[0], profiles)), expected);
}

void JumpHostsTest::faults_are_named_data()
{
    QTest::addColumn<QStringList>("a_hops");
    QTest::addColumn<QStringList>("b_hops");
    QTest::addColumn<QStringList>("c_hops");
    QTest::addColumn<QString>("failure");
    // A profile that lists itself is the shortest circle.
    QTest::newRow("its own hop") << QStringList{"a"} << QStringList() << QStringList()
                                 << "The jump hosts lead in a circle: a \u2192 a";
    QTest::newRow("circle through others")
        << QStringList{"b"} << QStringList{"c"} << QStringList{"a"}
        << "The jump hosts lead in a circle: a \u2192 b \u2192 c \u2192 a";
    // The circle text starts at a and ends at the first profile met again, here b.
    QTest::newRow("circle among hops")
        << QStringList{"b"} << QStringList{"c"} << QStringList{"b"}
        << "The jump hosts lead in a circle: a \u2192 b \u2192 c \u2192 b";
    // b, c, e, f and gw:22 make five hops, one over the limit.
    QTest::newRow("five hops") << QStringList{"b", "c", "e", "f", "gw:22"} << QStringList() << QStringList()
                               << "a is reached through 5 jump hosts; at most 4 are possible";
    // Nested hops count as well: b and c, plus e and f from b, plus gw:22 from c, make five.
    QTest::newRow("five through a hop's own")
        << QStringList{"b", "c"} << QStringList{"e", "f"} << QStringList{"gw:22"}
        << "a is reached through 5 jump hosts; at most 4 are possible";
    // The id matches no profile in the list.
    QTest::newRow("a profile that is gone")
        << QStringList{"5a1c2e3d-4b5f-4a6b-8c7d-9e0f1a2b3c4d"} << QStringList() << QStringList()
        << "A jump host of a is a saved server that no longer exists";
    // d is made RDP by the second argument of chain_profiles below; b is listed before it and
    // raises no fault.
    QTest::newRow("an RDP profile") << QStringList{"b", "d"} << QStringList() << QStringList()
                                    << "The jump host d of a is not an SSH server";
    // Unreadable text in b's list is reported with the text quoted, even though a only names b.
    QTest::newRow("unreadable text") << QStringList{"b"} << QStringList{"ops@ gw"} << QStringList()
                                     << "\u2018ops@ gw\u2019 is not a jump host: write it as user@host:port";
}

void JumpHostsTest::faults_are_named()
{
    QFETCH(QStringList, a_hops);
    QFETCH(QStringList, b_hops);
    QFETCH(QStringList, c_hops);
    QFETCH(QString, failure);
    const ConnectionList profiles = chain_profiles({{"a", a_hops}, {"b", b_hops}, {"c", c_hops}}, {"d"});
    // text stays empty when nothing is thrown, so a missing failure fails the comparison.
    QString text;
    try {
        resolve_jump_hosts(*profiles[0], profiles);
    } catch (const Failure& caught) {
        text = caught.text();
    }
    QCOMPARE(text, failure);
}

void JumpHostsTest::the_edited_profile_stands_for_its_stored_version()
{
    // b's stored version goes through a; an edit that makes a go through b closes a circle, and
    // one that leaves b alone does not, whatever b's stored jump hosts were.
    const ConnectionList profiles = chain_profiles({{"b", {"a"}}});
    Connection edited = *profiles[0];
    edited.jump_hosts = QStringList{profiles[1]->id};
    // The edited a goes through b, while the stored b goes through a's id. The circle is found
    // only because that id leads to the edited a and not to the stored a, which has no jump hosts.
    QVERIFY_EXCEPTION_THROWN(resolve_jump_hosts(edited, profiles), Failure);
    Connection b_edited = *profiles[1];
    b_edited.jump_hosts.clear();
    Connection a_via_b = *profiles[0];
    a_via_b.jump_hosts = QStringList{profiles[1]->id};
    // Copying the list copies the pointers, so replacing after_edit[1] leaves the shared profile b
    // unchanged.
    ConnectionList after_edit = profiles;
    after_edit[1] = std::make_shared<Connection>(b_edited);
    // b's edited copy has no jump hosts, so a resolves to b alone, whatever the stored b listed.
    QCOMPARE(hop_summary(resolve_jump_hosts(a_via_b, after_edit)), QStringList{"b|b.example|22||saved"});
}

void JumpHostsTest::typed_hops_log_in_with_agent_and_default_keys()
{
    const ConnectionList profiles = chain_profiles({{"a", {"ops@gw:2200"}}});
    const std::vector<JumpHop> hops = resolve_jump_hosts(*profiles[0], profiles);
    QCOMPARE(int(hops.size()), 1);
    QCOMPARE(hops[0].profile.protocol, QString("SSH"));
    // A typed hop logs in with the agent or the default keys, never with a key file.
    QCOMPARE(hops[0].profile.ssh_auth, AGENT_OR_DEFAULT_KEYS);
    QVERIFY(hops[0].profile.ssh_agent);
    QVERIFY(hops[0].profile.ssh_key_path.isEmpty());
    // No id, so no saved secret of any profile is ever read or written for it.
    QVERIFY(hops[0].profile.id.isEmpty());
}

void JumpHostsTest::labels_name_the_hop()
{
    JumpHop saved{Connection("bastion", "10.0.0.5"), true};
    saved.profile.port = 22;
    // A saved hop's label shows its name, then its host and port.
    QCOMPARE(jump_hop_label(saved), QString("Jump host bastion (10.0.0.5:22)"));
    JumpHop typed{Connection("ops@[2001:db8::1]:2200", "2001:db8::1"), false};
    typed.profile.port = 2200;
    // A typed hop's label shows its host and port, with an IPv6 host in brackets and without the
    // user.
    QCOMPARE(jump_hop_label(typed), QString("Jump host [2001:db8::1]:2200"));
    const ConnectionList profiles = chain_profiles({});
    // The list is const, but it holds pointers to profiles that are not, so the username can be
    // set through it.
    profiles[1]->username = "ops";
    // A stored entry naming a saved profile shows the user when one is set, and leaves it out
    // otherwise, as the next line shows.
    QCOMPARE(jump_host_entry_text(profiles[1]->id, profiles), QString("b (ops@b.example:22)"));
    QCOMPARE(jump_host_entry_text(profiles[2]->id, profiles), QString("c (c.example:22)"));
    // Typed text is shown as it is.
    QCOMPARE(jump_host_entry_text("gw:22", profiles), QString("gw:22"));
    QCOMPARE(jump_host_entry_text("5a1c2e3d-4b5f-4a6b-8c7d-9e0f1a2b3c4d", profiles),
             QString("A saved server that no longer exists"));
}

KESTRUNE_GUILESS_TEST_MAIN(JumpHostsTest)
#include "test_jump_hosts.moc"
