/*
 * Creates a throwaway certificate authority and signs certificates with it by running the openssl
 * tool. The constructor makes a self-signed CA that is valid for two days, and issue writes the
 * extension file, a key and a request, then signs them. Failures show up only in error().
 */
#include "support/test_authority.h"

#include "support/key_tools.h"

#include <QDir>
#include <QFile>

TestAuthority::TestAuthority(const QString& folder) : folder_(folder)
{
    // The constructor only records a failure here; callers must check error().
    openssl({"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-keyout", path("ca.key"),
             "-out", path("ca.pem"), "-subj", "/CN=Kestrune Test Authority"});
}

QString TestAuthority::path(const QString& name) const { return QDir(folder_).filePath(name); }

bool TestAuthority::openssl(const QStringList& arguments)
{
    const key_tools::Run run = key_tools::run("openssl", arguments);
    // Only the first failure's message is kept, so error() names the step that broke first.
    if (!run.ok() && error_.isEmpty())
        error_ = "openssl " + arguments.join(' ') + ": " + QString::fromUtf8(run.errors);
    return run.ok();
}

bool TestAuthority::issue(const QString& name, const QString& subject, const QByteArray& extensions)
{
    QFile file(path(name + ".ext"));
    if (!file.open(QIODevice::WriteOnly) || file.write(extensions) != extensions.size()) {
        error_ = "cannot write " + file.fileName();
        return false;
    }
    file.close();
    // Chained with &&, so a failed step skips the rest. Name "server" leaves server.ext,
    // server.key, server.csr and server.pem, and -CAcreateserial writes a serial file next to
    // ca.pem.
    return openssl({"genrsa", "-traditional", "-out", path(name + ".key"), "2048"})
           && openssl({"req", "-new", "-key", path(name + ".key"), "-out", path(name + ".csr"), "-subj",
                       subject})
           && openssl({"x509", "-req", "-in", path(name + ".csr"), "-CA", path("ca.pem"), "-CAkey",
                       path("ca.key"), "-CAcreateserial", "-days", "2", "-extfile", path(name + ".ext"),
                       "-out", path(name + ".pem")});
}
