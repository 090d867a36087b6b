#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

// Files that hold one entry per line (known hosts, remembered certificates). `what` names the
// file in the error texts, as in "Cannot read the known hosts file <path>: <reason>".

// The whole file. Throws Failure with the system's text.
QByteArray read_line_file(const QString& path, const QString& what);

// The lines as they stand, without their line feeds; the line feed that ends the last line does
// not start another one.
QList<QByteArray> split_lines(const QByteArray& bytes);

// Replaces the file atomically, readable by its owner alone. Throws Failure with the system's text.
void write_line_file(const QString& path, const QByteArray& bytes, const QString& what);
