/*
 * Tests the import of OpenSSH client configuration files. It first checks the two building blocks:
 * splitting a line into keyword and arguments, and matching host patterns. It then runs
 * read_openssh_config on a fixture home and on temporary homes built for each row, and compares
 * the profiles as short summary lines together with the count of unreadable lines. The limits on
 * include depth, include count and file size are checked, as are FIFOs and cancellation. Tests
 * that could hang run through import_outcome, so an import that never ends gives an empty result
 * instead of blocking the test run.
 */
#include "common/failure.h"
#include "import/openssh_config.h"
#include "import/openssh_config_line.h"
#include "support/result_within.h"
#include "support/test_environment.h"
#include "support/test_paths.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#ifndef Q_OS_WIN
#include <sys/stat.h>
#endif

#include <atomic>
#include <chrono>
#include <memory>

namespace {

// Home folder of the fixture; its .ssh/config and the files it includes are what
// fixture_config_gives_one_profile_per_alias reads.
const QString FIXTURE_HOME = QString(KESTRUNE_TEST_DATA_DIR) + "/import/home";

// One profile per line: name, host, port, user, authentication and key path, with the home
// folder written as "~" so that expected values stay short.
QStringList summary(const ImportedServers& servers, const QString& home)
{
    QStringList lines;
    for (const Connection& c : servers.profiles) {
        QString key = c.ssh_key_path;
        // Shortens a key path only when it starts with the home folder and a slash. With home
        // "/h", "/h/.ssh/id" becomes "~/.ssh/id", while "/hx/id" stays as it is.
        if (key.startsWith(home + "/"))
            key = "~" + key.mid(home.size());
        // Each arg call fills the lowest-numbered markers still open: name and host fill %1 and
        // %2, the port fills %3, and the last three values fill %4 to %6.
        lines << QString("%1|%2|%3|%4|%5|%6")
                     .arg(c.name, c.host)
                     .arg(c.port)
                     .arg(c.username, c.ssh_auth, key);
    }
    return lines;
}

void write_file(const QString& path, const QByteArray& bytes)
{
    QVERIFY(QDir().mkpath(QFileInfo(path).path()));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    // The write must store every byte; a short write fails the test here instead of producing a
    // shorter configuration.
    QCOMPARE(file.write(bytes), bytes.size());
}

// What an import of `config` gave: the failure text, or the profiles' names and the count of
// unreadable lines; nothing, when it has not ended within a minute.
std::optional<QString> import_outcome(const QString& config, const QString& home,
                                      const std::shared_ptr<std::atomic<bool>>& cancel)
{
    // The lambda holds its own copies of the paths and of the shared pointer, so the cancel flag
    // stays alive as long as the import still runs, even after the caller has stopped waiting.
    return result_within<QString>(
        [config, home, cancel] {
            try {
                const ImportedServers servers =
                    read_openssh_config(config, OpensshContext{home, "me"}, *cancel);
                QStringList names;
                for (const Connection& c : servers.profiles)
                    names << c.name;
                // Success text such as "b a | 0 unreadable": the profile names in order, then the
                // count of unreadable lines.
                return names.join(' ') + QString(" | %1 unreadable").arg(servers.unreadable_lines);
            } catch (const Failure& failure) {
                // A Failure becomes its text, so a successful import and a failed one can be
                // compared as one string.
                return failure.text();
            }
        },
        std::chrono::minutes(1));
}

bool make_fifo(const QString& path)
{
#ifdef Q_OS_WIN
    Q_UNUSED(path);
    // Reports that no FIFO could be made, so the test that needs one is skipped.
    return false;
#else
    // Makes a named pipe that only the owner can read and write, and reports whether mkfifo
    // succeeded.
    return ::mkfifo(QFile::encodeName(path).constData(), 0600) == 0;
#endif
}

}  // namespace

class OpensshConfigImportTest : public QObject {
    Q_OBJECT
private slots:
    void split_lines_as_ssh_does_data();
    void split_lines_as_ssh_does();
    void host_patterns_data();
    void host_patterns();
    void fixture_config_gives_one_profile_per_alias();
    void profiles_are_new_ssh_profiles_in_the_import_group();
    void options_follow_ssh_rules_data();
    void options_follow_ssh_rules();
    void deep_includes_stop_at_the_limit();
    void file_that_is_not_a_config();
    void unreadable_file_is_a_failure();
    void fifo_is_never_opened_data();
    void fifo_is_never_opened();
    void files_including_each_other_stop_with_a_clear_failure();
    void cancel_stops_the_reading();
};

void OpensshConfigImportTest::split_lines_as_ssh_does_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<QString>("expected");  // keyword, then arguments, joined by "|"
    QTest::addColumn<bool>("unreadable");
    // A blank line or a comment gives no line and is not unreadable: it is skipped without
    // complaint.
    QTest::newRow("blank") << "   \t " << "" << false;
    QTest::newRow("comment") << "  # Host x" << "" << false;
    // The keyword is lowercased. '=' with or without blanks around it separates like a blank, and
    // a trailing carriage return is dropped. '#' starts a comment only at the start of a word.
    QTest::newRow("plain") << "Port 22" << "port|22" << false;
    QTest::newRow("equals") << "Port=22" << "port|22" << false;
    QTest::newRow("equals with blanks") << "  Port = 22\r" << "port|22" << false;
    QTest::newRow("trailing comment") << "User deploy # the CI account" << "user|deploy" << false;
    QTest::newRow("hash inside a word") << "User de#ploy" << "user|de#ploy" << false;
    QTest::newRow("several") << "Host a b\tc" << "host|a|b|c" << false;
    // Double quotes, single quotes and a backslash before a blank all keep "~/my key" as one
    // argument. A backslash before any other character stays as written.
    QTest::newRow("double quotes") << "IdentityFile \"~/my key\"" << "identityfile|~/my key" << false;
    QTest::newRow("single quotes") << "IdentityFile '~/my key'" << "identityfile|~/my key" << false;
    QTest::newRow("escaped blank") << "IdentityFile ~/my\\ key" << "identityfile|~/my key" << false;
    QTest::newRow("other backslash kept") << "User dom\\user" << "user|dom\\user" << false;
    // An unclosed quote, a keyword with no argument or only a comment after it, and a line with no
    // keyword are unreadable, and none of them gives a line.
    QTest::newRow("open quote") << "IdentityFile \"~/my key" << "" << true;
    QTest::newRow("no argument") << "Port" << "" << true;
    QTest::newRow("only a comment as argument") << "Port # none" << "" << true;
    QTest::newRow("no keyword") << "= 22" << "" << true;
}

void OpensshConfigImportTest::split_lines_as_ssh_does()
{
    QFETCH(QString, line);
    QFETCH(QString, expected);
    QFETCH(bool, unreadable);
    const SplitLine split = split_config_line(line);
    QCOMPARE(split.unreadable, unreadable);
    // split.line is empty for skipped and unreadable lines, which shows up as the empty expected
    // string.
    const QString got = split.line ? (QStringList{split.line->keyword} + split.line->arguments).join('|')
                                   : QString();
    QCOMPARE(got, expected);
}

void OpensshConfigImportTest::host_patterns_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("pattern");
    QTest::addColumn<bool>("matches");
    QTest::newRow("equal") << "web1" << "web1" << true;
    // Matching is case-sensitive, so "Web1" does not match "web1".
    QTest::newRow("case counts") << "Web1" << "web1" << false;
    QTest::newRow("star") << "db.internal" << "*.internal" << true;
    QTest::newRow("star empty run") << ".internal" << "*.internal" << true;
    QTest::newRow("star no match") << "db.internal.x" << "*.internal" << false;
    QTest::newRow("question") << "xops" << "?ops" << true;
    QTest::newRow("question needs one") << "ops" << "?ops" << false;
    QTest::newRow("two stars") << "a-web-b" << "*web*" << true;
    // Here the second star must give up characters to let the pattern end on "ab". The first star
    // matches nothing, "a" takes the first a, the second star takes the second a, and "ab" matches
    // the rest.
    QTest::newRow("backtracking") << "aaab" << "*a*ab" << true;
}

void OpensshConfigImportTest::host_patterns()
{
    QFETCH(QString, text);
    QFETCH(QString, pattern);
    QFETCH(bool, matches);
    QCOMPARE(matches_ssh_pattern(text, pattern), matches);
}

void OpensshConfigImportTest::fixture_config_gives_one_profile_per_alias()
{
    // The context gives the home folder for "~" and "me" as the local user name.
    const ImportedServers servers =
        read_openssh_config(FIXTURE_HOME + "/.ssh/config", OpensshContext{FIXTURE_HOME, "me"});
    QCOMPARE(summary(servers, FIXTURE_HOME), QStringList({
        // conf.d/*.conf in lexical order; README is not included; the CRLF file reads the same.
        "lab1|192.168.10.1|22|lab|Private key|id_lab",
        "lab2|192.168.10.2|2023|lab two|Password|",
        // Only the first IdentityFile counts; the Match block's options never apply.
        "web1|web1.example.com|2222|deploy|Private key|~/.ssh/id_ed25519",
        "db|10.0.0.5|2200|everyone|Password|",
        "db-replica|10.0.0.5|2200|everyone|Password|",
        "build.internal|build.internal|2022|internal|Password|",
        // Negated in the "*.internal" line, so only its own block and "Host *" apply.
        "skip.internal|skip.internal|2022|everyone|Password|",
        "jump|jump.example.net|22|everyone|Private key|~/.ssh/jump key",
        // "Host *" came first, so its User wins over the one below.
        "late|late|22|everyone|Password|",
        "bad-port|bad-port|22|everyone|Password|",
    }));
    // Port 70000, a HostName that looks like an option, a line that is no option, a bare Host.
    QCOMPARE(servers.unreadable_lines, 4);
    QCOMPARE(servers.files_without_server, 0);
}

void OpensshConfigImportTest::profiles_are_new_ssh_profiles_in_the_import_group()
{
    // Reads the same file twice to show that ids are new on every import and not derived from the
    // file.
    const ImportedServers first =
        read_openssh_config(FIXTURE_HOME + "/.ssh/config", OpensshContext{FIXTURE_HOME, "me"});
    const ImportedServers second =
        read_openssh_config(FIXTURE_HOME + "/.ssh/config", OpensshContext{FIXTURE_HOME, "me"});
    QSet<QString> ids;
    for (const ImportedServers* servers : {&first, &second}) {
        for (const Connection& c : servers->profiles) {
            QCOMPARE(c.protocol, QString("SSH"));
            QCOMPARE(c.group, QString("Imported"));
            // Every id is 36 characters long.
            QCOMPARE(c.id.size(), 36);
            ids.insert(c.id);
            // Everything the file does not speak of keeps the default of a new profile.
            QCOMPARE(c.favorite, false);
            QCOMPARE(c.notes, QString());
            QCOMPARE(c.last_used, QString());
            QCOMPARE(c.ssh_agent, false);
            QCOMPARE(c.auto_reconnect, true);
        }
    }
    // The set is as large as both imports together, so no id repeats, within one read or across
    // the two.
    QCOMPARE(ids.size(), int(first.profiles.size() + second.profiles.size()));
}

void OpensshConfigImportTest::options_follow_ssh_rules_data()
{
    // Files below the temporary home as path/content pairs; ".ssh/config" is the one imported.
    QTest::addColumn<QStringList>("files");
    QTest::addColumn<QStringList>("expected");
    QTest::addColumn<int>("unreadable");

    // A profile with no IdentityFile shows "Password" as its authentication. A profile whose key
    // path is empty or one that was left unset shows nothing in the key column.
    QTest::newRow("first value in a block wins")
        << QStringList{".ssh/config", "Host a\n Port 1001\n Port 1002\n"}
        << QStringList{"a|a|1001||Password|"} << 0;
    QTest::newRow("options before any Host apply to all")
        << QStringList{".ssh/config", "User top\nHost a\n User mine\n"}
        << QStringList{"a|a|22|top|Password|"} << 0;
    // Alias a appears in two blocks: the Port comes from the first, and the User comes from the
    // second, which b shares.
    QTest::newRow("an alias in two blocks is one profile")
        << QStringList{".ssh/config", "Host a\n Port 1001\nHost b a\n User both\n"}
        << QStringList{"a|a|1001|both|Password|", "b|b|22|both|Password|"} << 0;
    // "!a" on the same line cancels the whole line for a, so a gets no profile at all and only b
    // is imported.
    QTest::newRow("a line that negates its own name never applies")
        << QStringList{".ssh/config", "Host a !a\n Port 1001\nHost b\n"}
        << QStringList{"b|b|22||Password|"} << 0;
    // %h becomes the alias and %% becomes one percent sign, which gives "a.100%.example".
    QTest::newRow("HostName tokens")
        << QStringList{".ssh/config", "Host a\n HostName %h.100%%.example\n"}
        << QStringList{"a|a.100%.example|22||Password|"} << 0;
    QTest::newRow("HostName with another token is unreadable")
        << QStringList{".ssh/config", "Host a\n HostName %p.example\n"}
        << QStringList{"a|a|22||Password|"} << 1;
    QTest::newRow("HostName with two values is unreadable")
        << QStringList{".ssh/config", "Host a\n HostName one two\n"}
        << QStringList{"a|a|22||Password|"} << 1;
    // "a,b" is not a valid host name and no HostName replaces it, so no profile is made and the
    // Host line counts as unreadable.
    QTest::newRow("alias that is no host name without HostName")
        << QStringList{".ssh/config", "Host a,b\n Port 1001\n"}
        << QStringList{} << 1;
    // Worked expansion: %n becomes a, %h becomes h.example, %p becomes 2222, %r becomes remote, %u
    // becomes the local user me, and %% becomes %.
    QTest::newRow("key path tokens")
        << QStringList{".ssh/config", "Host a\n HostName h.example\n User remote\n Port 2222\n"
                                      " IdentityFile ~/.ssh/%n-%h-%p-%r-%u-%%\n"}
        << QStringList{"a|h.example|2222|remote|Private key|~/.ssh/a-h.example-2222-remote-me-%"} << 0;
    // %d is the home folder, which the summary shows as "~". With no User in the block, %r falls
    // back to the local user "me".
    QTest::newRow("remote user token falls back to the local user")
        << QStringList{".ssh/config", "Host a\n IdentityFile %d/keys/%r\n"}
        << QStringList{"a|a|22||Private key|~/keys/me"} << 0;
    // The ${HOME}, ~root and %C paths are each counted as unreadable and skipped; /keys/last, the
    // first usable path, is kept.
    QTest::newRow("unusable key paths are unreadable")
        << QStringList{".ssh/config", "Host a\n IdentityFile ${HOME}/k\n IdentityFile ~root/k\n"
                                      " IdentityFile ~/%C\n IdentityFile /keys/last\n"}
        << QStringList{"a|a|22||Private key|/keys/last"} << 3;
    QTest::newRow("relative key path is kept as written")
        << QStringList{".ssh/config", "Host a\n IdentityFile keys/a\n"}
        << QStringList{"a|a|22||Private key|keys/a"} << 0;
    // IgnoreUnknown covers UseFoo, and OtherThing through its pattern. ForwardAgent and
    // UseKeychain are accepted without effect, so only MadeUp is counted.
    QTest::newRow("known, ignored and unknown keywords")
        << QStringList{".ssh/config", "IgnoreUnknown UseFoo,Other*\nUseFoo yes\nOtherThing 1\n"
                                      "ForwardAgent yes\nUseKeychain yes\nMadeUp 2\nHost a\n"}
        << QStringList{"a|a|22||Password|"} << 1;
    // A UTF-8 byte-order mark at the start of the file is skipped, so the first keyword is read as
    // Host.
    QTest::newRow("byte-order mark and equals signs")
        << QStringList{".ssh/config", "\xEF\xBB\xBFHost=a\n  Port=2022 # comment\n"}
        << QStringList{"a|a|2022||Password|"} << 0;
    // The Port at the top of the included file applies to a alone. Its "Host c" block is read only
    // while a applies, so no profile is made for c.
    QTest::newRow("include in a Host block applies to that host only")
        << QStringList{".ssh/config", "Host a\n Include inc\nHost b\n",
                       ".ssh/inc", "Port 2000\nHost c\n User c\n"}
        << QStringList{"a|a|2000||Password|", "b|b|22||Password|"} << 0;
    // ssh reads "Host b" only while "Host a" applies, so b never gets a block of its own.
    QTest::newRow("include keeps the Host state of the including file")
        << QStringList{".ssh/config", "Host a\n Include inc\n User after\n",
                       ".ssh/inc", "Host b\n Port 2001\n"}
        << QStringList{"a|a|22|after|Password|"} << 0;
    // Nothing from the included file reaches the result: no Port 2000 and no profile b.
    QTest::newRow("include in a Match block is never used")
        << QStringList{".ssh/config", "Match all\n Include inc\nHost a\n",
                       ".ssh/inc", "Port 2000\nHost b\nBogus 1\n"}
        << QStringList{"a|a|22||Password|"} << 1;
    // Files are read in lexical order, so a comes before b although b was written first; the
    // hidden name .c is never read.
    QTest::newRow("include globs in lexical order, hidden names left out")
        << QStringList{".ssh/config", "Include conf/*\n",
                       ".ssh/conf/b", "Host b\n", ".ssh/conf/a", "Host a\n",
                       ".ssh/conf/.c", "Host c\n"}
        << QStringList{"a|a|22||Password|", "b|b|22||Password|"} << 0;
    QTest::newRow("include globs in folder names")
        << QStringList{".ssh/config", "Include */hosts\n",
                       ".ssh/x1/hosts", "Host x1\n", ".ssh/x2/hosts", "Host x2\n"}
        << QStringList{"x1|x1|22||Password|", "x2|x2|22||Password|"} << 0;
    // "HOME" in the content is replaced by the real temporary home when the files are written,
    // which makes the second include an absolute path.
    QTest::newRow("include from home and by absolute path")
        << QStringList{".ssh/config", "Include ~/extra/one HOME/extra/two\n",
                       "extra/one", "Host one\n", "extra/two", "Host two\n"}
        << QStringList{"one|one|22||Password|", "two|two|22||Password|"} << 0;
    QTest::newRow("missing include is silent")
        << QStringList{".ssh/config", "Include nowhere/* absent\nHost a\n"}
        << QStringList{"a|a|22||Password|"} << 0;
    // An include that names a folder, an include of the including file itself, and an include from
    // another user's home each count one unreadable line and give no profiles of their own.
    QTest::newRow("include of a folder is unreadable")
        << QStringList{".ssh/config", "Include sub\nHost a\n", ".ssh/sub/x", "Host x\n"}
        << QStringList{"a|a|22||Password|"} << 1;
    QTest::newRow("include of itself is read once")
        << QStringList{".ssh/config", "Include config\nHost a\n"}
        << QStringList{"a|a|22||Password|"} << 1;
    QTest::newRow("include of another user's home is unreadable")
        << QStringList{".ssh/config", "Include ~root/cfg\nHost a\n"}
        << QStringList{"a|a|22||Password|"} << 1;
}

void OpensshConfigImportTest::options_follow_ssh_rules()
{
    QFETCH(QStringList, files);
    QFETCH(QStringList, expected);
    QFETCH(int, unreadable);
    QTemporaryDir home;
    // The list holds path and content pairs; the loop stops before any unpaired last entry.
    for (int i = 0; i + 1 < files.size(); i += 2)
        write_file(home.filePath(files[i]), QString(files[i + 1]).replace("HOME", home.path()).toUtf8());
    const ImportedServers servers =
        read_openssh_config(home.filePath(".ssh/config"), OpensshContext{home.path(), "me"});
    QCOMPARE(summary(servers, home.path()), expected);
    QCOMPARE(servers.unreadable_lines, unreadable);
}

void OpensshConfigImportTest::deep_includes_stop_at_the_limit()
{
    // Each file includes the next; ssh gives up beyond 16 levels, and so does the import.
    QTemporaryDir home;
    write_file(home.filePath(".ssh/config"), "Include level1\nHost top\n");
    for (int level = 1; level <= 20; ++level) {
        write_file(home.filePath(QString(".ssh/level%1").arg(level)),
                   QString("Include level%1\nHost host%2\n").arg(level + 1).arg(level).toUtf8());
    }
    const ImportedServers servers =
        read_openssh_config(home.filePath(".ssh/config"), OpensshContext{home.path(), "me"});
    QStringList names;
    for (const Connection& c : servers.profiles)
        names << c.name;
    // Each file includes the next before its own Host line, so the deepest host is listed first.
    // That gives host16 down to host1, then top: 17 names. The include of level17 is the single
    // unreadable line.
    QCOMPARE(names.size(), 17);
    QCOMPARE(names.first(), QString("host16"));
    QCOMPARE(names.at(15), QString("host1"));
    QCOMPARE(names.last(), QString("top"));
    QCOMPARE(servers.unreadable_lines, 1);
}

void OpensshConfigImportTest::file_that_is_not_a_config()
{
    const QString data = QString(KESTRUNE_TEST_DATA_DIR) + "/import/";
    // Neither file makes the import fail: each gives no profiles and at least one unreadable line.
    for (const QString name : {"not-a-config.bin", "office-desktop.rdp"}) {
        const ImportedServers servers = read_openssh_config(data + name, OpensshContext{FIXTURE_HOME, "me"});
        QVERIFY2(servers.profiles.empty(), qPrintable(name));
        QVERIFY2(servers.unreadable_lines > 0, qPrintable(name));
    }
}

void OpensshConfigImportTest::unreadable_file_is_a_failure()
{
    QTemporaryDir home;
    // Both a missing file and a folder fail with "Could not read <path>: " and a reason taken from
    // the system, never "Unknown error".
    for (const QString path : {home.filePath("missing"), home.path()}) {
        try {
            read_openssh_config(path, OpensshContext{home.path(), "me"});
            QFAIL("no failure");
        } catch (const Failure& failure) {
            QVERIFY2(failure.text().startsWith("Could not read " + QDir::toNativeSeparators(path) + ": "),
                     qPrintable(failure.text()));
            QVERIFY2(!failure.text().endsWith("Unknown error"), qPrintable(failure.text()));
        }
    }
    // Anything far larger than a list of servers is refused before it is read.
    QFile big(home.filePath("big"));
    QVERIFY(big.open(QIODevice::WriteOnly));
    // resize makes a 5 MiB file without writing its content, and the exact refusal text shows the
    // size check comes before any reading.
    QVERIFY(big.resize(5 * 1024 * 1024));
    big.close();
    try {
        read_openssh_config(big.fileName(), OpensshContext{home.path(), "me"});
        QFAIL("no failure");
    } catch (const Failure& failure) {
        QCOMPARE(failure.text(),
                 QDir::toNativeSeparators(big.fileName()) + " is too large to be a list of servers.");
    }
}

void OpensshConfigImportTest::fifo_is_never_opened_data()
{
    QTest::addColumn<QString>("config");
    QTest::addColumn<QString>("expected");
    // Nobody ever writes to the FIFO: opening it to read would wait for ever.
    QTest::newRow("included") << "Include pipe\nHost a\n" << "a | 1 unreadable";
    QTest::newRow("included by pattern") << "Include p*\nHost a\n" << "a | 1 unreadable";
    QTest::newRow("chosen itself") << QString() << "Could not read {pipe}: it is not a regular file.";
}

void OpensshConfigImportTest::fifo_is_never_opened()
{
    QFETCH(QString, config);
    QFETCH(QString, expected);
    QTemporaryDir home;
    QVERIFY(QDir().mkpath(home.filePath(".ssh")));
    const QString pipe = home.filePath(".ssh/pipe");
    if (!make_fifo(pipe))
        QSKIP("This system makes no FIFOs.");
    // An empty config row imports the pipe itself; any other row writes .ssh/config and imports
    // that.
    QString chosen = pipe;
    if (!config.isEmpty()) {
        chosen = home.filePath(".ssh/config");
        write_file(chosen, config.toUtf8());
    }
    const std::optional<QString> outcome =
        import_outcome(chosen, home.path(), std::make_shared<std::atomic<bool>>(false));
    // An empty outcome means the import did not end within the minute.
    QVERIFY2(outcome, "the import waits on the FIFO");
    QCOMPARE(*outcome, QString(expected).replace("{pipe}", QDir::toNativeSeparators(pipe)));
}

void OpensshConfigImportTest::files_including_each_other_stop_with_a_clear_failure()
{
    // Nine files that each include all nine by pattern: every order of them nests up to the
    // depth limit, billions of readings in all.
    QTemporaryDir home;
    write_file(home.filePath(".ssh/config"), "Include f*\nHost top\n");
    for (int i = 1; i <= 9; ++i)
        write_file(home.filePath(QString(".ssh/f%1").arg(i)), QString("Include f*\nHost h%1\n").arg(i).toUtf8());
    const std::optional<QString> outcome = import_outcome(
        home.filePath(".ssh/config"), home.path(), std::make_shared<std::atomic<bool>>(false));
    QVERIFY2(outcome, "the import is still reading");
    // The import must fail with this message, which gives the caps: more than 1000 included files
    // or 200000 lines in all.
    QCOMPARE(*outcome, QDir::toNativeSeparators(home.filePath(".ssh/config"))
                           + " includes too much to import: more than 1000 included files or 200000 "
                             "lines in all.");
}

void OpensshConfigImportTest::cancel_stops_the_reading()
{
    QTemporaryDir home;
    write_file(home.filePath(".ssh/config"), "Include more\nHost a\n");
    write_file(home.filePath(".ssh/more"), "Host b\n");
    // The flag is already set before the import starts, so the import stops with the cancellation
    // failure before reading anything through.
    const auto cancel = std::make_shared<std::atomic<bool>>(true);
    QCOMPARE(import_outcome(home.filePath(".ssh/config"), home.path(), cancel),
             std::optional<QString>("The import was cancelled."));
    // The same flag is cleared and the same files are imported again. The Include comes before
    // "Host a", so b is listed ahead of a.
    cancel->store(false);
    QCOMPARE(import_outcome(home.filePath(".ssh/config"), home.path(), cancel),
             std::optional<QString>("b a | 0 unreadable"));
}

KESTRUNE_GUILESS_TEST_MAIN(OpensshConfigImportTest)
#include "test_openssh_config_import.moc"
