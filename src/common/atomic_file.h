#pragma once

#include <QByteArray>
#include <QString>

// Creates the folder and replaces the file atomically. Throws Failure with the system's text.
void write_file_atomically(const QString& path, const QByteArray& bytes);
