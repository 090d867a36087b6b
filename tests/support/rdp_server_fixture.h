#pragma once

#include <QProcess>
#include <QSize>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>

// A Remote Desktop server for tests: freerdp-shadow-cli sharing an Xvfb display of its own,
// bound to a free port on 127.0.0.1, demanding NLA with a test account from a SAM file made
// by winpr-hash. Everything it starts is stopped when the fixture goes.
class RdpServerFixture {
public:
    explicit RdpServerFixture(QSize screen = QSize(1024, 768));
    ~RdpServerFixture();
    RdpServerFixture(const RdpServerFixture&) = delete;
    RdpServerFixture& operator=(const RdpServerFixture&) = delete;

    // Starts the display (once) and the server; false with error() when it cannot.
    bool start();
    // Stops the server only; the display and what runs on it stay.
    void stop_server();
    bool server_running() const;
    // The server started next presents a certificate it never presented before.
    void change_certificate();
    // The server started next presents this certificate (PEM) with its RSA key (PEM); false
    // when the files cannot be put in place.
    bool use_certificate(const QString& certificate_file, const QString& key_file);
    QString error() const { return error_; }

    QString host() const { return "127.0.0.1"; }
    int port() const { return port_; }
    static QString user() { return "kestrune"; }
    static QString password() { return "Kestrune-rdp-pw-1"; }
    int screen_width() const { return screen_.width(); }
    int screen_height() const { return screen_.height(); }
    // The shared display, ":N".
    QString display() const { return display_; }
    // The SHA-256 fingerprint of the certificate the running server presents, as the product
    // shows it: upper-case hex pairs joined by ':'.
    QString certificate_fingerprint() const;

    // Runs the desktop probe on the shared display ("pattern", or "animate W H") and waits for
    // it to show its window; false with error() when it does not.
    bool start_probe(const QStringList& arguments);
    void stop_probe();
    // Every line the probe printed so far.
    QStringList probe_lines();

    // Connections to the server that its side still holds open.
    int open_connections() const;
    // What the server logged so far.
    QString server_log() const;

private:
    bool start_display();
    bool write_sam_file();
    bool launch_server();
    QString certificate_folder() const;

    const QSize screen_;
    QTemporaryDir dir_;
    std::unique_ptr<QProcess> display_process_;
    std::unique_ptr<QProcess> server_;
    std::unique_ptr<QProcess> probe_;
    QString display_;
    QStringList probe_lines_;
    int port_ = 0;
    int certificate_ = 0;
    QString error_;
};
