/*
 * Runs a throwaway RDP server for tests out of a temporary folder. start() brings up an Xvfb
 * display once, writes the SAM file once with winpr-hash, then picks a loopback port and launches
 * freerdp-shadow-cli on that display, retrying with fresh ports when a launch fails. The server's
 * home folder is chosen by the certificate counter, so change_certificate() and use_certificate()
 * take effect only at the next launch. A desktop probe can run on the same display; its output
 * lines pile up in probe_lines_ as they are read. Every child process is ended through
 * end_process, which the destructor calls for the probe, the server and the display, in that
 * order.
 */
#include "support/rdp_server_fixture.h"

#include "support/loopback_listener.h"
#include "support/test_paths.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QProcessEnvironment>
#include <QSslCertificate>
#include <QTcpSocket>
#include <QThread>

#include <functional>

namespace {

// Polls the condition every 25 ms until it holds or the deadline passes. A condition that is
// already true returns at once. The condition is checked once more after each sleep, so false
// comes back only when the deadline has expired with the condition still false.
bool wait_until(const std::function<bool()>& condition, int milliseconds)
{
    QDeadlineTimer deadline(milliseconds);
    while (!condition()) {
        if (deadline.hasExpired())
            return false;
        QThread::msleep(25);
    }
    return true;
}

// Tries a TCP connect with a half-second limit and drops the socket either way; this is the
// readiness test for the server port.
bool accepts_connections(const QString& host, int port)
{
    QTcpSocket socket;
    socket.connectToHost(host, quint16(port));
    const bool connected = socket.waitForConnected(500);
    socket.abort();
    return connected;
}

// Asks the process to terminate and kills it if it has not ended within 5 s, then frees it. A null
// pointer returns at once and a finished process is just released, so a second call does nothing.
void end_process(std::unique_ptr<QProcess>& process)
{
    if (!process)
        return;
    if (process->state() != QProcess::NotRunning) {
        process->terminate();
        if (!process->waitForFinished(5000)) {
            process->kill();
            process->waitForFinished(5000);
        }
    }
    process.reset();
}

// Open TCP connections whose local end is `port`, from one of the kernel's tables.
int established_on(const QString& table, int port)
{
    QFile file(table);
    // A table that cannot be opened counts as zero connections.
    if (!file.open(QIODevice::ReadOnly))
        return 0;
    int count = 0;
    const QList<QByteArray> lines = file.readAll().split('\n');
    for (int i = 1; i < lines.size(); ++i) {
        const QList<QByteArray> fields = lines[i].simplified().split(' ');
        if (fields.size() < 4)
            continue;
        // The local address is IP:PORT in hex, so port 3389 shows as 0D3D and is parsed in base
        // 16. A field without a colon yields port 0.
        const int local_port = fields[1].split(':').value(1).toInt(nullptr, 16);
        const bool established = fields[3] == "01";
        // Only entries whose local end is the server's port count, so the client ends of the same
        // connections are not counted again.
        count += local_port == port && established ? 1 : 0;
    }
    return count;
}

}  // namespace

RdpServerFixture::RdpServerFixture(QSize screen) : screen_(screen) {}

// Stops the children that run on the display before the display itself.
RdpServerFixture::~RdpServerFixture()
{
    stop_probe();
    stop_server();
    end_process(display_process_);
}

bool RdpServerFixture::start_display()
{
    // A display still running is reused. Otherwise Xvfb is started with a 24-bit screen of the
    // fixture's size, and its stderr goes to xvfb.log.
    if (display_process_ && display_process_->state() == QProcess::Running)
        return true;
    display_process_ = std::make_unique<QProcess>();
    display_process_->setStandardErrorFile(dir_.filePath("xvfb.log"));
    // -displayfd picks a free display and names it on the given descriptor: standard output.
    display_process_->start("Xvfb", {"-displayfd", "1", "-screen", "0",
                                     QString("%1x%2x24").arg(screen_width()).arg(screen_height()),
                                     "-nolisten", "tcp", "-noreset"});
    if (!display_process_->waitForStarted(10000)) {
        error_ = "Xvfb did not start: " + display_process_->errorString();
        return false;
    }
    QByteArray number;
    // Collects standard output until a whole line arrives or Xvfb exits. That line is the display
    // number, so "99\n" becomes ":99".
    const bool named = wait_until([&] {
        display_process_->waitForReadyRead(25);
        number += display_process_->readAllStandardOutput();
        return number.contains('\n') || display_process_->state() != QProcess::Running;
    }, 20000);
    // Xvfb exiting before it writes a line fails here, and so does 20 s passing.
    if (!named || !number.contains('\n')) {
        error_ = "Xvfb named no display";
        return false;
    }
    display_ = ":" + QString::fromLatin1(number.trimmed());
    return true;
}

bool RdpServerFixture::write_sam_file()
{
    QProcess hash;
    // winpr-hash prints the entry for the test account; it is written to the sam file that the
    // server's +auth option reads.
    hash.start("winpr-hash", {"-u", user(), "-p", password(), "-f", "sam"});
    if (!hash.waitForFinished(30000) || hash.exitCode() != 0) {
        error_ = "winpr-hash failed: " + QString::fromLocal8Bit(hash.readAllStandardError());
        return false;
    }
    QFile sam(dir_.filePath("sam"));
    if (!sam.open(QIODevice::WriteOnly) || sam.write(hash.readAllStandardOutput()) < 0) {
        error_ = "cannot write the SAM file";
        return false;
    }
    return true;
}

bool RdpServerFixture::launch_server()
{
    // The server keeps its certificate in its home; a new home makes it a new certificate.
    const QString home = dir_.filePath(QString("server-home-%1").arg(certificate_));
    QDir().mkpath(home);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("HOME", home);
    environment.insert("XDG_CONFIG_HOME", home + "/.config");
    environment.insert("DISPLAY", display_);
    // Output is merged and appended to server.log, so the logs of restarts build up in one file.
    server_ = std::make_unique<QProcess>();
    server_->setProcessEnvironment(environment);
    server_->setProcessChannelMode(QProcess::MergedChannels);
    server_->setStandardOutputFile(dir_.filePath("server.log"), QIODevice::Append);
    server_->start("freerdp-shadow-cli", {"/bind-address:" + host(), QString("/port:%1").arg(port_),
                                          "+auth", "/sec:nla", "/sam-file:" + dir_.filePath("sam")});
    if (!server_->waitForStarted(10000)) {
        error_ = "freerdp-shadow-cli did not start: " + server_->errorString();
        return false;
    }
    // Waits until the port takes connections or the server exits. An exit ends the wait early, so
    // the second check tells that case apart from success.
    const bool up = wait_until([&] { return !server_running() || accepts_connections(host(), port_); },
                               30000);
    if (up && server_running())
        return true;
    error_ = "freerdp-shadow-cli did not come up: " + server_log().right(2000);
    // A server that started but never listened is stopped, so server_running() stays false.
    stop_server();
    return false;
}

bool RdpServerFixture::start()
{
    // The display and the SAM file are made only when missing, so a restart after stop_server()
    // reuses both.
    if (server_running())
        return true;
    if (!dir_.isValid()) {
        error_ = "no temporary folder";
        return false;
    }
    if (!start_display())
        return false;
    if (!QFile::exists(dir_.filePath("sam")) && !write_sam_file())
        return false;
    // A restarted server keeps its port, as a real one would; another process may have taken
    // it meanwhile, or take a new one between the probe and the bind: try a few.
    for (int attempt = 0; attempt < 5; ++attempt) {
        // The first attempt keeps an earlier port. Later attempts, and a fixture with no port yet,
        // ask LoopbackListener for a fresh one; a port of 0 skips the launch for that attempt.
        if (port_ == 0 || attempt > 0)
            port_ = LoopbackListener().port();
        if (port_ != 0 && launch_server())
            return true;
    }
    return false;
}

void RdpServerFixture::stop_server() { end_process(server_); }

bool RdpServerFixture::server_running() const
{
    return server_ && server_->state() == QProcess::Running;
}

// The running server is untouched; the new counter is read at the next launch_server.
void RdpServerFixture::change_certificate() { ++certificate_; }

// Where the server keeps its certificate and key, in the home it is started with.
QString RdpServerFixture::certificate_folder() const
{
    return dir_.filePath(QString("server-home-%1/.config/freerdp/shadow").arg(certificate_));
}

bool RdpServerFixture::use_certificate(const QString& certificate_file, const QString& key_file)
{
    // Bumping first gives an unused home. QFile::copy does not overwrite an existing file, so
    // copying into a folder an earlier server had filled would fail.
    change_certificate();
    // Where the server looks for its certificate before it makes one of its own.
    const QString folder = certificate_folder();
    return QDir().mkpath(folder) && QFile::copy(certificate_file, folder + "/shadow.crt")
           && QFile::copy(key_file, folder + "/shadow.key");
}

bool RdpServerFixture::start_probe(const QStringList& arguments)
{
    // Replaces any earlier probe along with the lines it printed.
    stop_probe();
    probe_lines_.clear();
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("DISPLAY", display_);
    probe_ = std::make_unique<QProcess>();
    probe_->setProcessEnvironment(environment);
    probe_->setStandardErrorFile(dir_.filePath("probe.log"));
    // The probe path comes from a build definition; an empty one means there is no probe to run.
    if (QString(KESTRUNE_DESKTOP_PROBE).isEmpty()) {
        error_ = "this build has no desktop probe";
        return false;
    }
    probe_->start(KESTRUNE_DESKTOP_PROBE, arguments);
    if (!probe_->waitForStarted(10000)) {
        error_ = "the desktop probe did not start: " + probe_->errorString();
        return false;
    }
    // probe_lines() reads new output as well as returning it. The second check separates a probe
    // that exited from one that printed ready.
    if (!wait_until([&] { return probe_lines().contains("ready") || probe_->state() != QProcess::Running; },
                    20000) ||
        !probe_lines_.contains("ready")) {
        error_ = "the desktop probe showed no window";
        return false;
    }
    return true;
}

void RdpServerFixture::stop_probe() { end_process(probe_); }

// Drains without blocking: waitForReadyRead(0) only pulls in output that is already waiting, and
// only complete lines are taken, so a partial line waits for a later call.
QStringList RdpServerFixture::probe_lines()
{
    if (probe_) {
        probe_->waitForReadyRead(0);
        while (probe_->canReadLine())
            probe_lines_ << QString::fromUtf8(probe_->readLine()).trimmed();
    }
    return probe_lines_;
}

int RdpServerFixture::open_connections() const
{
    // Sums the IPv4 and IPv6 kernel tables.
    return established_on("/proc/net/tcp", port_) + established_on("/proc/net/tcp6", port_);
}

QString RdpServerFixture::certificate_fingerprint() const
{
    // Reads from the current counter's folder, so after change_certificate() and before a restart
    // this can be empty.
    const QList<QSslCertificate> found = QSslCertificate::fromPath(certificate_folder() + "/shadow.crt");
    if (found.isEmpty())
        return QString();
    return QString::fromLatin1(found.first().digest(QCryptographicHash::Sha256).toHex(':').toUpper());
}

QString RdpServerFixture::server_log() const
{
    QFile file(dir_.filePath("server.log"));
    // Empty when the server has not written a log yet.
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}
