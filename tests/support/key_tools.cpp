/*
 * Runs external key tools through run, which waits up to 10 s for the start and 60 s for the end
 * and captures both output streams. The key makers build ssh-keygen or puttygen argument lists,
 * first removing any file at the target path so the tool makes it anew, and return empty text on
 * success or the tool's error output.
 */
#include "support/key_tools.h"

#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryFile>

namespace key_tools {

Run run(const QString& program, const QStringList& arguments, const QByteArray& input)
{
    Run result;
    QProcess process;
    process.start(program, arguments);
    // A program that is not found fails here; exit_code stays -1, so ok() is false.
    if (!process.waitForStarted(10000)) {
        result.errors = (program + " did not start: " + process.errorString()).toUtf8();
        return result;
    }
    if (!input.isEmpty())
        process.write(input);
    // Standard input is always closed, so a tool that reads it sees end of file rather than
    // waiting out the 60 s limit.
    process.closeWriteChannel();
    if (!process.waitForFinished(60000)) {
        // A hung tool is killed and reaped, and counts as failed.
        process.kill();
        process.waitForFinished(5000);
        result.errors = (program + " did not finish").toUtf8();
        return result;
    }
    result.output = process.readAllStandardOutput();
    result.errors = process.readAllStandardError();
    // A crash gives -1, so ok() is false even when exitCode reads 0.
    result.exit_code = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    return result;
}

QString make_openssh_key(const QString& path, const QString& type, const QString& passphrase,
                         bool pem)
{
    QFile::remove(path);
    QFile::remove(path + ".pub");
    // An empty passphrase after -N makes an unencrypted key.
    QStringList arguments{"-q", "-t", type, "-N", passphrase, "-C", "kestrune test", "-f", path};
    if (type == "rsa")
        arguments << "-b" << "2048";
    if (pem)
        arguments << "-m" << "PEM";
    const Run made = run("ssh-keygen", arguments);
    // The error text comes only from standard error.
    return made.ok() ? QString() : "ssh-keygen failed: " + QString::fromLocal8Bit(made.errors);
}

namespace {

// puttygen reads passphrases from files; an empty file means none.
class PassphraseFile {
public:
    explicit PassphraseFile(const QString& passphrase)
    {
        // The flush puts the passphrase on disk before puttygen reads it; the temporary file is
        // removed when this object is destroyed, after the run.
        file_.open();
        file_.write(passphrase.toUtf8());
        file_.flush();
    }
    QString path() const { return file_.fileName(); }

private:
    QTemporaryFile file_;
};

}  // namespace

QString make_ppk(const QString& path, const QString& type, const QString& passphrase,
                 const QString& kdf, const QString& comment)
{
    QFile::remove(path);
    const PassphraseFile secret(passphrase);
    QStringList arguments{"-q", "-t", type, "-C", comment, "-o", path,
                          "--new-passphrase", secret.path(), "--ppk-param",
                          "version=3,kdf=" + kdf + ",memory=256,passes=2,parallelism=1"};
    if (type == "rsa")
        arguments << "-b" << "2048";
    if (type == "ecdsa")
        arguments << "-b" << "256";
    const Run made = run("puttygen", arguments);
    // Success needs both exit code 0 and the file on disk; the error text joins both streams.
    return made.ok() && QFileInfo::exists(path)
               ? QString()
               : "puttygen failed: " + QString::fromLocal8Bit(made.errors + made.output);
}

QString ppk_public_openssh(const QString& path, const QString& passphrase)
{
    const PassphraseFile secret(passphrase);
    const Run shown = run("puttygen", {path, "-O", "public-openssh", "--old-passphrase",
                                       secret.path()});
    // A failed run gives an empty string, with no error text.
    return QString::fromUtf8(shown.output).trimmed();
}

QString without_comment(const QString& public_line)
{
    // Keeps fields 0 and 1 split on spaces: "ssh-ed25519 AAAA kestrune test" gives "ssh-ed25519
    // AAAA".
    return public_line.section(' ', 0, 1);
}

}  // namespace key_tools
