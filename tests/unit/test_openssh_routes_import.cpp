/*
 * Tests the import of an OpenSSH client config into connection profiles. It parses ProxyJump
 * values and recognises "ssh -W" proxy commands as jump hosts. It turns forward lines into
 * tunnels, reads whole configs through read_openssh_config, plans an import against connections
 * already saved, and checks the confirmation text. Helpers reduce each profile to a one-line
 * summary and the not-imported counts to "option=count" strings, so each data row compares plain
 * string lists. read_config writes the text to .ssh/config inside a temporary home and passes that
 * home with the user "me".
 */
#include "import/imported_servers.h"
#include "import/openssh_config.h"
#include "import/openssh_routes.h"
#include "support/test_environment.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

// Registers Tunnel::Kind so that QTest can use it as a data column type.
Q_DECLARE_METATYPE(Tunnel::Kind)

namespace {

// Each imported profile as "name|auth|agent|hops|tunnels", its jump hosts that are profiles
// written as "=alias".
QStringList route_summary(const std::vector<Connection>& profiles)
{
    // Maps profile ids to names, so a jump host that is the id of another imported profile is
    // printed as "=name" while typed hosts stay as written.
    QHash<QString, QString> names;
    for (const Connection& c : profiles)
        names.insert(c.id, c.name);
    QStringList lines;
    for (const Connection& c : profiles) {
        QStringList hops;
        for (const QString& hop : c.jump_hosts)
            hops << (names.contains(hop) ? "=" + names.value(hop) : hop);
        QStringList tunnels;
        for (const Tunnel& tunnel : c.tunnels)
            tunnels << tunnel_text(tunnel);
        // Each field is joined with '|', and a profile with no hops or tunnels leaves empty
        // fields, for example "bastion|Agent / default keys|agent||".
        lines << QString("%1|%2|%3|%4|%5")
                     .arg(c.name, c.ssh_auth, c.ssh_agent ? "agent" : "no agent", hops.join(','),
                          tunnels.join(','));
    }
    return lines;
}

ImportedServers read_config(const QByteArray& text)
{
    // The temporary home is removed when this function returns, which is after read_openssh_config
    // has already read the file.
    QTemporaryDir home;
    const QString path = home.filePath(".ssh/config");
    // Creates the .ssh directory first, because the file cannot be opened for writing without it.
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    file.open(QIODevice::WriteOnly);
    file.write(text);
    file.close();
    return read_openssh_config(path, OpensshContext{home.path(), "me"});
}

// QMap iterates in key order, so the expected lists are sorted by name, for example
// "CertificateFile=1" before "ForwardAgent=1".
QStringList counts(const QMap<QString, int>& not_imported)
{
    QStringList lines;
    for (auto it = not_imported.cbegin(); it != not_imported.cend(); ++it)
        lines << QString("%1=%2").arg(it.key()).arg(it.value());
    return lines;
}

}  // namespace

class OpensshRoutesImportTest : public QObject {
    Q_OBJECT
private slots:
    void proxy_jump_values_data();
    void proxy_jump_values();
    void proxy_commands_data();
    void proxy_commands();
    void forward_lines_data();
    void forward_lines();
    void config_maps_routes_and_logins_data();
    void config_maps_routes_and_logins();
    void present_jump_hosts_are_referred_to_where_they_are();
    void confirmation_lists_what_was_not_imported();
};

void OpensshRoutesImportTest::proxy_jump_values_data()
{
    QTest::addColumn<QString>("value");
    QTest::addColumn<QStringList>("hops");
    QTest::addColumn<bool>("readable");
    QTest::newRow("one") << "bastion" << QStringList{"bastion"} << true;
    // Each hop in a chain keeps its user and port exactly as written.
    QTest::newRow("chain") << "ops@gw1:2200,gw2" << QStringList{"ops@gw1:2200", "gw2"} << true;
    QTest::newRow("ssh URL") << "ssh://ops@gw:2200" << QStringList{"ops@gw:2200"} << true;
    // "none" is readable but gives no hops; the two rows after it give no value at all.
    QTest::newRow("none") << "none" << QStringList() << true;
    QTest::newRow("empty hop") << "gw1,,gw2" << QStringList() << false;
    QTest::newRow("option-like") << "-oProxyCommand=sh" << QStringList() << false;
}

void OpensshRoutesImportTest::proxy_jump_values()
{
    QFETCH(QString, value);
    QFETCH(QStringList, hops);
    QFETCH(bool, readable);
    const std::optional<QStringList> got = proxy_jump_hops(value);
    // A readable value gives a list, even an empty one; an unreadable value gives no value.
    QCOMPARE(got.has_value(), readable);
    if (got)
        QCOMPARE(*got, hops);
}

void OpensshRoutesImportTest::proxy_commands_data()
{
    QTest::addColumn<QString>("command");
    QTest::addColumn<QStringList>("hops");
    QTest::newRow("common form") << "ssh -W %h:%p bastion" << QStringList{"bastion"};
    QTest::newRow("host first") << "ssh bastion -W %h:%p" << QStringList{"bastion"};
    // The -p and -l options fold into the hop, giving "ops@gw:2222".
    QTest::newRow("options") << "/usr/bin/ssh -qT -W [%h]:%p -p 2222 -l ops gw"
                             << QStringList{"ops@gw:2222"};
    QTest::newRow("with -J") << "ssh -J a,ops@b -W %h:%p c" << QStringList{"a", "ops@b", "c"};
    // When the host carries a user, -l x is ignored.
    QTest::newRow("user in the host wins over -l") << "ssh -l x -W %h:%p ann@gw" << QStringList{"ann@gw"};
    // Every row from here on gives no hops: only "ssh -W %h:%p" to a single host, with harmless
    // options, is accepted.
    QTest::newRow("netcat") << "nc -X connect -x proxy:8080 %h %p" << QStringList();
    QTest::newRow("ssh running netcat") << "ssh gw nc %h %p" << QStringList();
    QTest::newRow("fixed port") << "ssh -W %h:22 gw" << QStringList();
    QTest::newRow("-o could change anything") << "ssh -o ProxyCommand=x -W %h:%p gw" << QStringList();
    QTest::newRow("an identity") << "ssh -i key -W %h:%p gw" << QStringList();
    QTest::newRow("two hosts") << "ssh -W %h:%p gw other" << QStringList();
    QTest::newRow("a shell") << "sh -c 'ssh -W %h:%p gw'" << QStringList();
}

void OpensshRoutesImportTest::proxy_commands()
{
    QFETCH(QString, command);
    QFETCH(QStringList, hops);
    // Commands are given as words split on single spaces, so the quoted shell row is seen as
    // separate words.
    const std::optional<QStringList> got = proxy_command_hops(command.split(' '));
    // An empty expected list stands for no value, since no accepted command in these rows has zero
    // hops.
    QCOMPARE(got.has_value(), !hops.isEmpty());
    if (got)
        QCOMPARE(*got, hops);
}

void OpensshRoutesImportTest::forward_lines_data()
{
    QTest::addColumn<Tunnel::Kind>("kind");
    QTest::addColumn<QString>("arguments");
    QTest::addColumn<QString>("tunnel");  // its command-line form, or empty when not a tunnel
    QTest::newRow("local") << Tunnel::Kind::local << "8080 db:5432" << "-L 8080:db:5432";
    QTest::newRow("local with bind") << Tunnel::Kind::local << "127.0.0.1:8080 db:5432"
                                     << "-L 127.0.0.1:8080:db:5432";
    QTest::newRow("local on every address") << Tunnel::Kind::local << "*:8080 db:5432"
                                            << "-L *:8080:db:5432";
    // An empty bind address becomes "*", the same as an explicit wildcard.
    QTest::newRow("empty bind is every address") << Tunnel::Kind::local << ":8080 db:5432"
                                                 << "-L *:8080:db:5432";
    // A localhost bind is dropped, because it matches the default loopback binding.
    QTest::newRow("localhost bind is loopback") << Tunnel::Kind::local << "localhost:8080 db:5432"
                                                << "-L 8080:db:5432";
    // The "host/port" form is rewritten with a colon.
    QTest::newRow("slashes") << Tunnel::Kind::local << "8080 db/5432" << "-L 8080:db:5432";
    QTest::newRow("v6") << Tunnel::Kind::local << "[::1]:8080 [2001:db8::5]:5432"
                        << "-L [::1]:8080:[2001:db8::5]:5432";
    QTest::newRow("remote") << Tunnel::Kind::remote << "9000 localhost:80" << "-R 9000:localhost:80";
    QTest::newRow("dynamic") << Tunnel::Kind::dynamic << "1080" << "-D 1080";
    QTest::newRow("dynamic with bind") << Tunnel::Kind::dynamic << "0.0.0.0:1080" << "-D 0.0.0.0:1080";
    // A remote forward with one argument is a SOCKS proxy, which cannot be held as a tunnel.
    QTest::newRow("remote SOCKS") << Tunnel::Kind::remote << "1080" << "";
    QTest::newRow("unix socket") << Tunnel::Kind::local << "/tmp/s.sock db:5432" << "";
    QTest::newRow("to a unix socket") << Tunnel::Kind::local << "8080 /run/db.sock" << "";
    // 80800 is above the highest port, 65535, so the line is rejected.
    QTest::newRow("bad port") << Tunnel::Kind::local << "80800 db:5432" << "";
    QTest::newRow("open bracket") << Tunnel::Kind::local << "[::1:8080 db:5432" << "";
    QTest::newRow("option-like host") << Tunnel::Kind::remote << "9000 -x:80" << "";
}

void OpensshRoutesImportTest::forward_lines()
{
    QFETCH(Tunnel::Kind, kind);
    QFETCH(QString, arguments);
    QFETCH(QString, tunnel);
    const std::optional<Tunnel> got = forward_tunnel(kind, arguments.split(' '));
    // A result with no value is compared as an empty string.
    QCOMPARE(got ? tunnel_text(*got) : QString(), tunnel);
}

void OpensshRoutesImportTest::config_maps_routes_and_logins_data()
{
    QTest::addColumn<QByteArray>("config");
    QTest::addColumn<QStringList>("profiles");
    QTest::addColumn<QStringList>("not_imported");

    // A ProxyJump that names another alias is stored as a reference to that profile (=bastion),
    // while a typed host is kept as text.
    QTest::newRow("ProxyJump chain of aliases and a typed host")
        << QByteArray("Host bastion\n HostName 10.0.0.5\n User ops\n"
                      "Host inner\n ProxyJump bastion\n"
                      "Host db\n ProxyJump inner,admin@gw.example:2200\n")
        << QStringList{"bastion|Agent / default keys|agent||",
                       "inner|Agent / default keys|agent|=bastion|",
                       "db|Agent / default keys|agent|=inner,admin@gw.example:2200|"}
        << QStringList();
    QTest::newRow("an alias with another port reaches its host")
        << QByteArray("Host bastion\n HostName 10.0.0.5\n User ops\n Port 2222\n"
                      "Host db\n ProxyJump bastion:22\n"
                      "Host web\n ProxyJump root@bastion\n")
        << QStringList{"bastion|Agent / default keys|agent||",
                       "db|Agent / default keys|agent|ops@10.0.0.5:22|",
                       "web|Agent / default keys|agent|root@10.0.0.5:2222|"}
        << QStringList();
    // Hosts b and c are imported without a route, and both are counted under one key, giving 2.
    QTest::newRow("ProxyCommand ssh -W is a jump host; other commands are not run")
        << QByteArray("Host gw\n"
                      "Host a\n ProxyCommand ssh -W %h:%p gw\n"
                      "Host b\n ProxyCommand nc -X connect -x proxy:3128 %h %p\n"
                      "Host c\n ProxyCommand /usr/bin/socat - PROXY:p:%h:%p\n")
        << QStringList{"gw|Agent / default keys|agent||", "a|Agent / default keys|agent|=gw|",
                       "b|Agent / default keys|agent||", "c|Agent / default keys|agent||"}
        << QStringList{"ProxyCommand (other than ssh -W)=2"};
    // The first proxy option found for a host wins across blocks. Host a takes "ProxyCommand nc"
    // (counted once) and host b takes ProxyJump gw, so the later Host * none and b's later
    // ProxyCommand are ignored.
    QTest::newRow("whichever of ProxyJump and ProxyCommand comes first wins")
        << QByteArray("Host a\n ProxyCommand nc %h %p\nHost a b\n ProxyJump gw\n"
                      "Host b\n ProxyCommand nc %h %p\nHost *\n ProxyJump none\n")
        << QStringList{"a|Agent / default keys|agent||", "b|Agent / default keys|agent|gw|"}
        << QStringList{"ProxyCommand (other than ssh -W)=1"};
    // A "none" found first keeps the later Host * chain away from quick.
    QTest::newRow("ProxyJump none in front of a chain")
        << QByteArray("Host quick\n ProxyJump none\nHost *\n ProxyJump gw\n")
        << QStringList{"quick|Agent / default keys|agent||"} << QStringList();
    // a and b form a circle and c has 5 hops, more than the limit of 4, which makes three counted
    // under one key. The value "bad host" is not a list of hosts and is counted apart.
    QTest::newRow("circles and long chains are left out")
        << QByteArray("Host a\n ProxyJump b\nHost b\n ProxyJump a\n"
                      "Host c\n ProxyJump h1,h2,h3,h4,h5\nHost d\n ProxyJump bad host\n")
        << QStringList{"a|Agent / default keys|agent||", "b|Agent / default keys|agent||",
                       "c|Agent / default keys|agent||", "d|Agent / default keys|agent||"}
        << QStringList{"ProxyJump (more than 4 jump hosts, or a circle)=3",
                       "ProxyJump (not a list of hosts)=1"};
    // Forwards from every matching block are collected in order, and the repeated 15432 line under
    // Host * is added only once. The Unix-socket local forward and the SOCKS remote forward are
    // each counted.
    QTest::newRow("forwards accumulate across blocks")
        << QByteArray("Host db\n LocalForward 15432 localhost:5432\n DynamicForward 1080\n"
                      " RemoteForward 9000 localhost:80\n RemoteForward 1081\n"
                      " LocalForward /tmp/x.sock localhost:5432\n"
                      "Host *\n LocalForward 8080 web:80\n LocalForward 15432 localhost:5432\n")
        << QStringList{"db|Agent / default keys|agent||-L 15432:localhost:5432,-D 1080,"
                       "-R 9000:localhost:80,-L 8080:web:80"}
        << QStringList{"LocalForward (Unix sockets or unreadable)=1",
                       "RemoteForward (SOCKS, Unix sockets or unreadable)=1"};
    // IdentityFile gives "Private key"; IdentitiesOnly or "IdentityAgent none" turns the agent
    // off; SSH_AUTH_SOCK keeps the default agent. Another socket path keeps the agent on but is
    // counted as not imported.
    QTest::newRow("agent and key options")
        << QByteArray("Host keyed\n IdentityFile /k/id\n IdentitiesOnly yes\n"
                      "Host files-only\n IdentitiesOnly yes\n"
                      "Host no-agent\n IdentityAgent none\n"
                      "Host other-agent\n IdentityAgent ~/.1password/agent.sock\n"
                      "Host default-agent\n IdentityAgent SSH_AUTH_SOCK\n")
        << QStringList{"keyed|Private key|no agent||", "files-only|Agent / default keys|no agent||",
                       "no-agent|Agent / default keys|no agent||",
                       "other-agent|Agent / default keys|agent||",
                       "default-agent|Agent / default keys|agent||"}
        << QStringList{"IdentityAgent (other than none)=1"};
    // Only values that turn a feature on are counted: "ForwardAgent no" and "PKCS11Provider none"
    // leave no count.
    QTest::newRow("options a profile cannot hold are counted where they act")
        << QByteArray("Host a\n ForwardAgent yes\n CertificateFile ~/.ssh/c.pub\n"
                      "Host b\n ForwardAgent no\n RemoteCommand tmux attach\n PKCS11Provider none\n"
                      "Host c\n PKCS11Provider /usr/lib/opensc-pkcs11.so\n")
        << QStringList{"a|Agent / default keys|agent||", "b|Agent / default keys|agent||",
                       "c|Agent / default keys|agent||"}
        << QStringList{"CertificateFile=1", "ForwardAgent=1", "PKCS11Provider=1", "RemoteCommand=1"};
}

void OpensshRoutesImportTest::config_maps_routes_and_logins()
{
    QFETCH(QByteArray, config);
    QFETCH(QStringList, profiles);
    QFETCH(QStringList, not_imported);
    const ImportedServers servers = read_config(config);
    QCOMPARE(route_summary(servers.profiles), profiles);
    QCOMPARE(counts(servers.not_imported), not_imported);
    // Every config in these rows is expected to be read without any unreadable line.
    QCOMPARE(servers.unreadable_lines, 0);
}

void OpensshRoutesImportTest::present_jump_hosts_are_referred_to_where_they_are()
{
    // The saved bastion has the same address, port 22 and user as the imported bastion, so the two
    // count as the same server.
    auto bastion = std::make_shared<Connection>("my bastion", "10.0.0.5");
    bastion->protocol = "SSH";
    bastion->port = 22;
    bastion->username = "ops";
    // Two imported hosts behind the same address: one through the bastion already saved, one
    // through another; the same address through a different route is another server.
    const ImportedServers servers = read_config("Host bastion\n HostName 10.0.0.5\n User ops\n"
                                                "Host db\n HostName 192.168.0.9\n ProxyJump bastion\n"
                                                "Host db-b\n HostName 192.168.0.9\n ProxyJump other\n"
                                                "Host db-again\n HostName 192.168.0.9\n ProxyJump ops@10.0.0.5\n");
    auto saved_db = std::make_shared<Connection>("saved db", "192.168.0.9");
    saved_db->protocol = "SSH";
    saved_db->port = 22;
    saved_db->jump_hosts = QStringList{"ops@10.0.0.5:22"};
    const ImportPlan plan = plan_import({bastion, saved_db}, servers.profiles);
    // bastion, db and db-again are already present, which makes 3; db-b reaches the same address
    // through "other", so it is the only profile added.
    QCOMPARE(plan.already_present, 3);
    QCOMPARE(int(plan.to_add.size()), 1);
    QCOMPARE(plan.to_add[0].name, QString("db-b"));
    QCOMPARE(plan.to_add[0].jump_hosts, QStringList{"other"});

    // A jump host left out as present is referred to by the saved profile's id; db-again takes
    // the same route as db, written out instead of by alias.
    const ImportPlan without_db = plan_import({bastion}, servers.profiles);
    // Here only bastion and db-again are counted as present. db is added, with its jump host
    // pointing at the saved bastion's id, because the imported bastion was left out.
    QCOMPARE(without_db.already_present, 2);
    QStringList added;
    for (const Connection& c : without_db.to_add)
        added << c.name + "|" + c.jump_hosts.join(',');
    QCOMPARE(added, QStringList({"db|" + bastion->id, "db-b|other"}));
}

void OpensshRoutesImportTest::confirmation_lists_what_was_not_imported()
{
    ImportedServers servers;
    servers.unreadable_lines = 2;
    servers.not_imported.insert("ProxyCommand (other than ssh -W)", 2);
    servers.not_imported.insert("ForwardAgent", 1);
    ImportPlan plan;
    plan.already_present = 1;
    // The text lists the present count, then the unreadable lines, then each not-imported option
    // in key order, using "server" or "servers" by count.
    QCOMPARE(import_counts_text(plan, servers),
             QString("Skipped as already present: 1\nUnreadable lines skipped: 2\n"
                     "Not imported: ForwardAgent on 1 server\n"
                     "Not imported: ProxyCommand (other than ssh -W) on 2 servers"));
}

KESTRUNE_GUILESS_TEST_MAIN(OpensshRoutesImportTest)
#include "test_openssh_routes_import.moc"
