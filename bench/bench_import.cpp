// Prints how long reading an OpenSSH configuration of many hosts and a batch of Remote Desktop
// files takes. The import runs in the GUI thread, so these are the pauses a user sees.
#include "import/openssh_config.h"
#include "import/rdp_file.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <cstdio>

namespace {

// Named hosts with a few options each, a wildcard block per domain and a catch-all at the end:
// every alias is resolved against the wildcard blocks, as ssh would.
QByteArray generated_config(int hosts)
{
    QByteArray text = "Include conf.d/*\n";
    for (int i = 0; i < hosts; ++i) {
        text += QString("Host web%1 web%1.example.com\n    HostName 10.%2.%3.%4\n    User deploy\n"
                        "    IdentityFile ~/.ssh/id_web%1\n    ServerAliveInterval 30\n")
                    .arg(i).arg(i / 65536).arg(i / 256 % 256).arg(i % 256).toUtf8();
    }
    for (int d = 0; d < 20; ++d)
        text += QString("Host *.zone%1.example.com\n    Port 22%1\n").arg(d, 2, 10, QChar('0')).toUtf8();
    text += "Host *\n    User everyone\n    Port 22\n";
    return text;
}

QByteArray rdp_text(int i)
{
    return QString("screen mode id:i:1\r\ndesktopwidth:i:1920\r\ndesktopheight:i:1080\r\n"
                   "full address:s:desk%1.example.com:3389\r\nusername:s:CORP\\user%1\r\n"
                   "redirectclipboard:i:1\r\naudiomode:i:0\r\n")
        .arg(i)
        .toUtf8();
}

void write(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QTemporaryDir home;
    QDir(home.path()).mkpath(".ssh/conf.d");
    QElapsedTimer timer;

    for (const int hosts : {100, 1000, 10000}) {
        const QByteArray config = generated_config(hosts);
        write(home.filePath(".ssh/config"), config);
        timer.start();
        const ImportedServers servers =
            read_openssh_config(home.filePath(".ssh/config"), OpensshContext{home.path(), "me"});
        std::printf("OpenSSH config, %5d Host blocks (%7d bytes): %7.1f ms, %d profiles\n", hosts,
                    int(config.size()), double(timer.nsecsElapsed()) / 1e6, int(servers.profiles.size()));
    }

    const int files = 500;
    for (int i = 0; i < files; ++i)
        write(home.filePath(QString("desk%1.rdp").arg(i)), rdp_text(i));
    timer.start();
    int profiles = 0;
    for (int i = 0; i < files; ++i)
        profiles += int(read_rdp_file(home.filePath(QString("desk%1.rdp").arg(i))).profiles.size());
    std::printf("Remote Desktop files, %d files: %.1f ms, %d profiles\n", files,
                double(timer.nsecsElapsed()) / 1e6, profiles);
    return 0;
}
