// Logins of the Windows build to the real sshd of the Linux side: through the Windows OpenSSH
// agent's pipe and Pageant (played here by small agents that have the Linux side's ssh-agent
// sign), with key files and PPK keys, and the failures Winsock reports.
#include "platform/platform.h"
#include "platform/ssh_agent_link.h"
#include "ssh/known_hosts.h"
#include "ssh/ppk_loader.h"
#include "ssh/ssh_client.h"
#include "ssh/ssh_transport.h"
#include "support/failure_text.h"
#include "support/handed_peers.h"
#include "support/ssh_session_setup.h"
#include "support/test_environment.h"

#include <QDir>
#include <QFile>
#include <QMutex>
#include <QTcpSocket>
#include <QTemporaryDir>

#include <atomic>
#include <thread>

#include <winsock2.h>
#include <windows.h>
#include <shlobj.h>

namespace {

// The names the product looks for; initTestCase skips the whole test when either is already taken
// in the session.
const wchar_t PIPE_NAME[] = L"\\\\.\\pipe\\openssh-ssh-agent";
const wchar_t PAGEANT[] = L"Pageant";
// The dwData value copy_data requires before it touches the named memory block.
constexpr ULONG_PTR PAGEANT_COPYDATA_ID = 0x804e50ba;
constexpr int REQUEST_IDENTITIES = 11;
constexpr int SIGN_REQUEST = 13;
constexpr int REMOVE_ALL_IDENTITIES = 19;
const QByteArray FAILURE("\x05", 1);
const QByteArray NO_IDENTITIES("\x0c\0\0\0\0", 5);

// Prefixes the four-byte big-endian length, as every agent message carries: a 5-byte message gives
// 00 00 00 05 and 9 bytes in all.
QByteArray framed(const QByteArray& message)
{
    const quint32 length = quint32(message.size());
    const char prefix[4] = {char(length >> 24), char(length >> 16), char(length >> 8), char(length)};
    return QByteArray(prefix, 4) + message;
}

// Reads the big-endian length from the first four bytes; callers make sure at least four are
// there.
quint32 length_of(const QByteArray& prefix)
{
    const auto* bytes = reinterpret_cast<const unsigned char*>(prefix.constData());
    return quint32(bytes[0]) << 24 | quint32(bytes[1]) << 16 | quint32(bytes[2]) << 8 | bytes[3];
}

// One request to the OpenSSH ssh-agent of the Linux side: its answer, or empty.
QByteArray ask_linux_agent(const QByteArray& request)
{
    QTcpSocket socket;
    socket.connectToHost("127.0.0.1", quint16(handed_peers::ssh_agent_port()));
    if (!socket.waitForConnected(10000))
        return {};
    socket.write(framed(request));
    QByteArray answer;
    // An answer is complete once its four-byte prefix and that many bytes have arrived: a length
    // of 5 needs 9 bytes, and only the 5 after the prefix are returned. Ten seconds without data,
    // or a closed socket, gives an empty answer.
    while (socket.waitForReadyRead(10000)) {
        answer += socket.readAll();
        if (answer.size() >= 4 && quint32(answer.size()) >= 4 + length_of(answer))
            return answer.mid(4, int(length_of(answer)));
    }
    return {};
}

// How a test agent answers.
enum class Keys { relayed, none, silent };

// A test agent: it answers as the Linux side's ssh-agent does, or lists no keys, or never
// answers; it notes the type of every request it gets.
class TestAgent {
public:
    // The agent's thread writes requests_ while the test thread reads it, so both sides go through
    // mutex_.
    explicit TestAgent(Keys keys) : keys_(keys) {}
    QList<int> requests() const
    {
        QMutexLocker lock(&mutex_);
        return requests_;
    }

protected:
    // Runs on the agent's own thread for each request; the type is its first byte, or -1 for an
    // empty request.
    QByteArray answer(const QByteArray& request)
    {
        {
            QMutexLocker lock(&mutex_);
            requests_ << (request.isEmpty() ? -1 : int(quint8(request[0])));
        }
        switch (keys_) {
        case Keys::relayed: return ask_linux_agent(request);
        case Keys::none:
            return request.startsWith(char(REQUEST_IDENTITIES)) ? NO_IDENTITIES : FAILURE;
        // Blocks the serving thread until the destructor sets stopping_, then gives an empty
        // answer, which framed turns into a bare zero length.
        case Keys::silent:
            while (!stopping_)
                QThread::msleep(20);
            return {};
        }
        return {};
    }

    // Set only by the destructors; it ends a silent answer and stops the pipe agent from making
    // new instances.
    std::atomic<bool> stopping_{false};

private:
    const Keys keys_;
    mutable QMutex mutex_;
    QList<int> requests_;
};

// Windows' OpenSSH agent: one request per connection to its pipe, as the product asks.
class TestOpenSshAgent : public TestAgent {
public:
    // The first instance exists before the thread starts, so a client can find the pipe as soon as
    // the constructor returns.
    explicit TestOpenSshAgent(Keys keys) : TestAgent(keys)
    {
        pipe_ = make_instance();
        thread_ = std::thread([this] { serve(); });
    }
    // Setting stopping_ first makes serve drop the connection the wake call makes instead of
    // reading from it. When a silent answer holds the only instance, the wake call may fail;
    // stopping_ still ends the answer and the loop, which is why the handle is closed only if it
    // opened.
    ~TestOpenSshAgent()
    {
        stopping_ = true;
        // A connection of our own wakes the agent that waits for one.
        const HANDLE wake = CreateFileW(PIPE_NAME, GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                        OPEN_EXISTING, 0, nullptr);
        // The wake handle stays open until serve has seen the connection and left its loop.
        thread_.join();
        if (wake != INVALID_HANDLE_VALUE)
            CloseHandle(wake);
    }
    bool listening() const { return pipe_ != INVALID_HANDLE_VALUE; }

private:
    static HANDLE make_instance()
    {
        return CreateNamedPipeW(PIPE_NAME, PIPE_ACCESS_DUPLEX,
                                PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT,
                                PIPE_UNLIMITED_INSTANCES, 65536, 65536, 0, nullptr);
    }
    // A byte-mode ReadFile may return fewer bytes than asked, so it loops; a failed read or zero
    // bytes means the client is gone.
    static bool read_exactly(HANDLE pipe, QByteArray& bytes, int size)
    {
        bytes.resize(size);
        DWORD done = 0;
        while (done < DWORD(size)) {
            DWORD now = 0;
            if (!ReadFile(pipe, bytes.data() + done, DWORD(size) - done, &now, nullptr) || now == 0)
                return false;
            done += now;
        }
        return true;
    }
    // One request and one reply per connection: afterwards the instance is disconnected and closed
    // and a fresh one made, unless stopping_ is set, which sets pipe_ to INVALID_HANDLE_VALUE and
    // ends the loop.
    void serve()
    {
        while (pipe_ != INVALID_HANDLE_VALUE) {
            // A client that connects between CreateNamedPipeW and ConnectNamedPipeW makes the call
            // fail with ERROR_PIPE_CONNECTED; that still counts as connected.
            const bool connected =
                ConnectNamedPipe(pipe_, nullptr) || GetLastError() == ERROR_PIPE_CONNECTED;
            QByteArray prefix;
            QByteArray request;
            if (connected && !stopping_ && read_exactly(pipe_, prefix, 4) &&
                read_exactly(pipe_, request, int(length_of(prefix)))) {
                const QByteArray reply = framed(answer(request));
                DWORD written = 0;
                WriteFile(pipe_, reply.constData(), DWORD(reply.size()), &written, nullptr);
                // Waits until the client has read the reply, since DisconnectNamedPipe discards
                // data still unread in the pipe.
                FlushFileBuffers(pipe_);
            }
            DisconnectNamedPipe(pipe_);
            CloseHandle(pipe_);
            pipe_ = stopping_ ? INVALID_HANDLE_VALUE : make_instance();
        }
    }

    HANDLE pipe_ = INVALID_HANDLE_VALUE;
    std::thread thread_;
};

// PuTTY's Pageant: a window of that name that takes WM_COPYDATA naming a shared memory block.
class TestPageant : public TestAgent {
public:
    // ready lives on this stack; the loop keeps the constructor from returning before run has set
    // window_ and ready, so listening() is accurate right away and the reference stays valid while
    // the thread uses it.
    explicit TestPageant(Keys keys) : TestAgent(keys)
    {
        std::atomic<bool> ready{false};
        thread_ = std::thread([this, &ready] { run(ready); });
        while (!ready)
            QThread::msleep(5);
    }
    // WM_CLOSE destroys the window, WM_DESTROY posts the quit message and GetMessageW then returns
    // 0, which ends run. A silent answer holds the window's thread inside WM_COPYDATA, so
    // stopping_ is set first to release it.
    ~TestPageant()
    {
        stopping_ = true;
        if (window_)
            PostMessageW(window_, WM_CLOSE, 0, 0);
        thread_.join();
    }
    bool listening() const { return window_ != nullptr; }

private:
    static LRESULT CALLBACK procedure(HWND window, UINT message, WPARAM w, LPARAM l)
    {
        // GWLP_USERDATA holds the TestPageant only after run sets it; a WM_COPYDATA arriving
        // before that gets 0.
        auto* self = reinterpret_cast<TestPageant*>(GetWindowLongPtrW(window, GWLP_USERDATA));
        switch (message) {
        case WM_COPYDATA: return self ? self->copy_data(reinterpret_cast<COPYDATASTRUCT*>(l)) : 0;
        case WM_CLOSE: DestroyWindow(window); return 0;
        case WM_DESTROY: PostQuitMessage(0); return 0;
        default: return DefWindowProcW(window, message, w, l);
        }
    }
    LRESULT copy_data(const COPYDATASTRUCT* copy)
    {
        const auto* name = static_cast<const char*>(copy->lpData);
        // The block's name must end with its NUL byte inside cbData, and cbData must not be zero,
        // before name[cbData - 1] is read or the name goes to OpenFileMappingA.
        if (copy->dwData != PAGEANT_COPYDATA_ID || copy->cbData == 0 || name[copy->cbData - 1])
            return 0;
        const HANDLE mapping = OpenFileMappingA(FILE_MAP_ALL_ACCESS, FALSE, name);
        if (!mapping)
            return 0;
        auto* view = static_cast<char*>(MapViewOfFile(mapping, FILE_MAP_ALL_ACCESS, 0, 0, 0));
        LRESULT handled = 0;
        if (view) {
            const quint32 length = length_of(QByteArray(view, 4));
            // A request of at most 8188 bytes plus its 4-byte prefix fits in 8192 bytes, and a
            // reply is copied back over the request only if its framed size is also at most 8192;
            // otherwise 0 tells the caller nothing was answered.
            if (length > 0 && length <= 8188) {
                const QByteArray reply = framed(answer(QByteArray(view + 4, int(length))));
                if (reply.size() <= 8192) {
                    memcpy(view, reply.constData(), size_t(reply.size()));
                    handled = 1;
                }
            }
            UnmapViewOfFile(view);
        }
        CloseHandle(mapping);
        return handled;
    }
    // Runs on the agent's thread, because window messages reach only the thread that created the
    // window.
    void run(std::atomic<bool>& ready)
    {
        const HINSTANCE instance = GetModuleHandleW(nullptr);
        WNDCLASSW kind{};
        kind.lpfnWndProc = procedure;
        kind.hInstance = instance;
        kind.lpszClassName = PAGEANT;
        RegisterClassW(&kind);
        window_ = CreateWindowW(PAGEANT, PAGEANT, 0, 0, 0, 0, 0, nullptr, nullptr, instance, nullptr);
        // If creation failed, window_ stays null, the message loop never runs and listening()
        // reports false.
        if (window_)
            SetWindowLongPtrW(window_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
        ready = true;
        MSG message;
        while (window_ && GetMessageW(&message, nullptr, 0, 0) > 0)
            DispatchMessageW(&message);
        UnregisterClassW(PAGEANT, instance);
    }

    HWND window_ = nullptr;
    std::thread thread_;
};

// The system's text for a Winsock or Win32 code, with trailing CR, LF and periods removed so it
// reads mid-sentence: a message ending in ".\r\n" loses all three characters.
QString system_text(DWORD code)
{
    wchar_t* buffer = nullptr;
    const DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    QString text = QString::fromWCharArray(buffer, int(length));
    LocalFree(buffer);
    while (text.endsWith('\n') || text.endsWith('\r') || text.endsWith('.'))
        text.chop(1);
    return text;
}

QString user_profile_folder()
{
    wchar_t path[MAX_PATH] = {};
    SHGetFolderPathW(nullptr, CSIDL_PROFILE, nullptr, 0, path);
    return QString::fromWCharArray(path);
}

// The failure when agent keys and password are both tried and refused; with login()'s wrong
// password it means no agent key got the user in.
const QString REFUSED_BOTH =
    "Authentication failed: the server refused the agent's keys and the password";

}  // namespace

class SshLoginsTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void agent_logins_data();
    void agent_logins();
    void unanswered_agent_ends_with_the_login();
    void bridge_passes_only_listing_and_signing();
    void default_key_files_are_never_tried();
    void key_logins_data();
    void key_logins();
    void connection_failures_data();
    void connection_failures();

private:
    SshLogin login(bool allow_agent) const;

    // setup_ runs the sshd and holds its keys for the whole test; folder_ keeps the known_hosts
    // file alive until the end.
    SshSessionSetup setup_;
    QTemporaryDir folder_;
    QString known_hosts_;
};

// The known_hosts file lists the sshd's ed25519 host key under the name and port the client looks
// up, so every login passes the host check.
void SshLoginsTest::initTestCase()
{
    QVERIFY2(setup_.start(), qPrintable(setup_.error()));
    QVERIFY2(handed_peers::ssh_agent_port() != 0, "no ssh-agent was handed over");
    // WaitNamedPipeW succeeding, or failing for any reason other than a missing pipe such as a
    // busy instance, means the pipe name is taken; a Pageant window is found by class and title.
    if (WaitNamedPipeW(PIPE_NAME, 1) || GetLastError() != ERROR_FILE_NOT_FOUND ||
        FindWindowW(PAGEANT, PAGEANT))
        QSKIP("An SSH agent already runs in this Windows session; the test needs its names.");
    known_hosts_ = folder_.filePath("known_hosts");
    QFile file(known_hosts_);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write((known_hosts_entry_name(setup_.sshd.host(), setup_.sshd.port()) + " " +
                setup_.sshd.host_key_line("ed25519") + "\n")
                   .toUtf8());
}

// The password is always wrong, so a login succeeds only through an agent or a key, and failures
// name what was refused.
SshLogin SshLoginsTest::login(bool allow_agent) const
{
    SshLogin login;
    login.host = setup_.sshd.host();
    login.port = setup_.sshd.port();
    login.username = setup_.sshd.key_user();
    login.allow_agent = allow_agent;
    login.means = SshPassword{"not the password"};
    return login;
}

// pipe and pageant are Keys values cast to int, with -1 meaning no agent of that kind runs; an
// empty expected text means the login succeeds.
void SshLoginsTest::agent_logins_data()
{
    QTest::addColumn<bool>("allowed");
    QTest::addColumn<int>("pipe");
    QTest::addColumn<int>("pageant");
    QTest::addColumn<QString>("expected");
    QTest::addColumn<QList<int>>("pipe_requests");
    QTest::addColumn<QList<int>>("pageant_requests");
    const int absent = -1;
    const int relayed = int(Keys::relayed);
    const int none = int(Keys::none);
    const QList<int> listed{REQUEST_IDENTITIES};
    const QList<int> signed_{REQUEST_IDENTITIES, SIGN_REQUEST};
    QTest::newRow("OpenSSH agent") << true << relayed << absent << QString() << signed_ << QList<int>();
    QTest::newRow("Pageant") << true << absent << relayed << QString() << QList<int>() << signed_;
    // The agent without the key answers only the listing and the other one also signs, so both
    // agents are asked.
    QTest::newRow("key only in Pageant") << true << none << relayed << QString() << listed << signed_;
    QTest::newRow("key only in the OpenSSH agent")
        << true << relayed << none << QString() << signed_ << listed;
    QTest::newRow("no agent") << true << absent << absent << REFUSED_BOTH << QList<int>() << QList<int>();
    QTest::newRow("agents without the key") << true << none << none << REFUSED_BOTH << listed << listed;
    // With the agent not allowed, neither agent gets any request, though both hold the key.
    QTest::newRow("agent not allowed")
        << false << relayed << relayed << "Authentication failed: the server refused the password"
        << QList<int>() << QList<int>();
}

void SshLoginsTest::agent_logins()
{
    QFETCH(bool, allowed);
    QFETCH(int, pipe);
    QFETCH(int, pageant);
    QFETCH(QString, expected);
    QFETCH(QList<int>, pipe_requests);
    QFETCH(QList<int>, pageant_requests);
    std::unique_ptr<TestOpenSshAgent> pipe_agent;
    std::unique_ptr<TestPageant> pageant_agent;
    // The agents start before the client connects and stop, through their unique_ptrs, only after
    // the requests have been compared.
    if (pipe >= 0) {
        pipe_agent = std::make_unique<TestOpenSshAgent>(Keys(pipe));
        QVERIFY(pipe_agent->listening());
    }
    if (pageant >= 0) {
        pageant_agent = std::make_unique<TestPageant>(Keys(pageant));
        QVERIFY(pageant_agent->listening());
    }
    SshClient client;
    client.load_host_keys(known_hosts_);
    QCOMPARE(failure_of([&] { client.connect(login(allowed)); }), expected);
    if (pipe_agent)
        QCOMPARE(pipe_agent->requests(), pipe_requests);
    if (pageant_agent)
        QCOMPARE(pageant_agent->requests(), pageant_requests);
}

// The client gets no answer to its listing; the failure may be either text, but the agent must
// have got exactly one request.
void SshLoginsTest::unanswered_agent_ends_with_the_login()
{
    TestOpenSshAgent agent(Keys::silent);
    SshClient client;
    client.load_host_keys(known_hosts_);
    // The agent is given up on by the end of the login's time, and the password is tried.
    const QString failure = failure_of([&] { client.connect(login(true)); });
    QVERIFY2(failure == REFUSED_BOTH || failure == "Authentication timed out", qPrintable(failure));
    QCOMPARE(agent.requests(), QList<int>{REQUEST_IDENTITIES});
}

// The link is a socket in front of the pipe agent; what it refuses never reaches the agent.
void SshLoginsTest::bridge_passes_only_listing_and_signing()
{
    TestOpenSshAgent agent(Keys::relayed);
    const std::unique_ptr<platform::SshAgentLink> link = platform::link_ssh_agent(10000);
    QVERIFY(link);
    const auto socket = SOCKET(link->take_socket());
    const auto ask = [&](const QByteArray& request) {
        const QByteArray bytes = framed(request);
        send(socket, bytes.constData(), bytes.size(), 0);
        QByteArray answer;
        char buffer[4096];
        int now = 0;
        // Reads until the frame is complete or recv ends, then returns the message after the
        // prefix.
        while ((answer.size() < 4 || quint32(answer.size()) < 4 + length_of(answer)) &&
               (now = recv(socket, buffer, sizeof buffer, 0)) > 0)
            answer.append(buffer, now);
        return answer.mid(4);
    };
    // Removing all keys is answered with FAILURE, and the agent's request list at the end shows it
    // never saw that request.
    QCOMPARE(ask(QByteArray(1, char(REMOVE_ALL_IDENTITIES))), FAILURE);
    const QByteArray listed = ask(QByteArray(1, char(REQUEST_IDENTITIES)));
    // The listing through the link equals the Linux agent's own, and being longer than an empty
    // listing shows that at least one key came through.
    QCOMPARE(listed, ask_linux_agent(QByteArray(1, char(REQUEST_IDENTITIES))));
    QVERIFY(listed.size() > NO_IDENTITIES.size());
    closesocket(socket);
    QCOMPARE(agent.requests(), QList<int>{REQUEST_IDENTITIES});
}

void SshLoginsTest::default_key_files_are_never_tried()
{
    // An authorized key where SSH clients look by default: the product never takes it.
    const QDir ssh(user_profile_folder() + "/.ssh");
    // The test never writes into a folder the account already has.
    if (ssh.exists())
        QSKIP("This account has an .ssh folder of its own; the test puts no key into it.");
    QVERIFY(QDir().mkpath(ssh.path()));
    const bool copied = QFile::copy(setup_.key("id_ed25519"), ssh.filePath("id_ed25519")) &&
                        QFile::copy(setup_.key("id_ed25519") + ".pub",
                                    ssh.filePath("id_ed25519.pub"));
    SshClient client;
    client.load_host_keys(known_hosts_);
    const QString failure = failure_of([&] { client.connect(login(true)); });
    // The folder is removed before the copy result is checked, so nothing stays behind even when a
    // copy failed and QVERIFY ends the test.
    QDir(ssh).removeRecursively();
    QVERIFY(copied);
    QCOMPARE(failure, REFUSED_BOTH);
}

// An empty expected text means the key gets the user in; "stranger" is a key the sshd does not
// accept.
void SshLoginsTest::key_logins_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("passphrase");
    QTest::addColumn<QString>("expected");
    QTest::newRow("OpenSSH ed25519 file") << "id_ed25519" << QString() << QString();
    QTest::newRow("locked ed25519 file")
        << "locked_ed25519" << SshSessionSetup::key_passphrase() << QString();
    QTest::newRow("PKCS#1 RSA file") << "rsa_key.pem" << QString() << QString();
    QTest::newRow("PPK RSA") << "rsa.ppk" << SshSessionSetup::ppk_passphrase() << QString();
    QTest::newRow("PPK ed25519") << "ed25519.PPK" << SshSessionSetup::ppk_passphrase() << QString();
    QTest::newRow("key not authorized")
        << "stranger" << QString() << "Authentication failed: the server refused the key";
}

void SshLoginsTest::key_logins()
{
    QFETCH(QString, key);
    QFETCH(QString, passphrase);
    QFETCH(QString, expected);
    // login(false) keeps the agents out, so only the given key is tried.
    SshLogin login = this->login(false);
    const QString path = setup_.key(key);
    SshClient client;
    client.load_host_keys(known_hosts_);
    QCOMPARE(failure_of([&] {
                 // The suffix is matched case-insensitively, so "ed25519.PPK" also goes to the PPK
                 // loader; loading happens inside failure_of so a loading failure becomes text
                 // too, and a null passphrase becomes nullopt for key files.
                 if (path.endsWith(".ppk", Qt::CaseInsensitive))
                     login.means = load_ppk_key(path, passphrase);
                 else
                     login.means = SshKeyFile{path, passphrase.isNull() ? std::nullopt
                                                                        : std::optional(passphrase)};
                 client.connect(login);
             }),
             expected);
}

// The ports come from the peer host: one where nothing listens and one that accepts but never
// answers; 0 when none was handed over, which connection_failures rejects.
void SshLoginsTest::connection_failures_data()
{
    QTest::addColumn<int>("port");
    QTest::addColumn<QString>("expected");
    const int closed = handed_peers::closed_port();
    const int silent = handed_peers::silent_port();
    // The refusal's text is the system's own for WSAECONNREFUSED, so the expected line matches
    // whatever language the system uses.
    QTest::newRow("refused") << closed
                             << QString("Could not connect to 127.0.0.1 port %1: %2")
                                    .arg(closed)
                                    .arg(system_text(WSAECONNREFUSED));
    // The silent listener accepts but never sends, so the attempt ends at the 8-second limit for
    // the SSH start.
    QTest::newRow("silent") << silent
                            << QString("127.0.0.1 port %1 did not complete the SSH start within "
                                       "8 seconds")
                                   .arg(silent);
}

void SshLoginsTest::connection_failures()
{
    QFETCH(int, port);
    QFETCH(QString, expected);
    QVERIFY2(port != 0, "no port was handed over");
    QCOMPARE(failure_of([&] { fetch_host_key("127.0.0.1", port); }), expected);
}

KESTRUNE_GUILESS_TEST_MAIN(SshLoginsTest)
#include "test_ssh_logins.moc"
