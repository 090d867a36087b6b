/*
 * Reads, splits and writes whole line-per-entry files. Read and write failures both become a
 * Failure whose text names the file's role and path, ahead of the system's reason.
 */
#include "common/line_file.h"

#include "common/atomic_file.h"
#include "common/failure.h"

#include <QFile>

QByteArray read_line_file(const QString& path, const QString& what)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw Failure(QString("Cannot read the %1 %2: %3").arg(what, path, file.errorString()));
    const QByteArray bytes = file.readAll();
    // readAll can end early without a Failure being thrown; checking error() turns a partial read
    // into a Failure rather than truncated content.
    if (file.error() != QFileDevice::NoError)
        throw Failure(QString("Cannot read the %1 %2: %3").arg(what, path, file.errorString()));
    return bytes;
}

QList<QByteArray> split_lines(const QByteArray& bytes)
{
    QList<QByteArray> lines = bytes.split('\n');
    // "a\nb\n" splits into "a", "b", "" and the trailing empty part is dropped; empty input yields
    // no lines. A "\r" before a line feed stays on its line.
    if (lines.last().isEmpty())
        lines.removeLast();
    return lines;
}

void write_line_file(const QString& path, const QByteArray& bytes, const QString& what)
{
    try {
        write_file_atomically(path, bytes);
    } catch (const Failure& failure) {
        // The inner Failure's text becomes the reason part of the reworded message.
        throw Failure(QString("Cannot write the %1 %2: %3").arg(what, path, failure.text()));
    }
}
