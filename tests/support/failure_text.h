#pragma once

#include "common/failure.h"

#include <QFile>
#include <QString>
#include <QTemporaryDir>

#include <functional>

// The text of the Failure that `action` throws, or empty when it succeeds.
inline QString failure_of(const std::function<void()>& action)
{
    try {
        action();
    } catch (const Failure& failure) {
        return failure.text();
    }
    return QString();
}

// What this system says when a file to be opened does not exist, as Qt passes it on: "No such
// file or directory" on Linux, the Windows message for ERROR_FILE_NOT_FOUND on Windows.
inline QString missing_file_text()
{
    const QTemporaryDir dir;
    QFile missing(dir.filePath("missing"));
    missing.open(QIODevice::ReadOnly);
    return missing.errorString();
}

// What this system says when a file to be written is a folder, as Qt passes it on: "Is a
// directory" on Linux, the Windows message for ERROR_ACCESS_DENIED on Windows.
inline QString folder_in_the_way_text()
{
    const QTemporaryDir dir;
    QFile folder(dir.path());
    folder.open(QIODevice::WriteOnly | QIODevice::Truncate);
    return folder.errorString();
}
