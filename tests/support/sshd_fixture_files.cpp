/*
 * Builds the fixture's file paths from folder_ rather than dir_, so they work wherever folder_
 * points, including a folder handed over from elsewhere.
 */
#include "support/sshd_fixture.h"

#include "support/key_tools.h"

#include <QDir>
#include <QFile>

// The fixture's files, wherever its server runs.

QString SshdFixture::host_key_file(const QString& type) const
{
    // Type "rsa" gives "ssh_host_rsa_key.pub" inside folder_.
    return QDir(folder_).filePath("ssh_host_" + type + "_key.pub");
}

QString SshdFixture::host_key_line(const QString& type) const
{
    QFile file(host_key_file(type));
    // Empty when the file cannot be read.
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return key_tools::without_comment(QString::fromUtf8(file.readAll()).trimmed());
}

void SshdFixture::authorize_key(const QString& public_line)
{
    QFile file(QDir(folder_).filePath("authorized_keys"));
    // Nothing is written when the file cannot be opened.
    if (file.open(QIODevice::Append))
        file.write(public_line.trimmed().toUtf8() + '\n');
}

QString SshdFixture::log() const
{
    QFile file(QDir(folder_).filePath("sshd.log"));
    // Empty until sshd has written a log.
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}
