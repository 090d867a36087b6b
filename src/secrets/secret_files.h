#pragma once

#include "common/failure.h"
#include "platform/outcome.h"

#include <QByteArray>
#include <QString>

// File steps shared by the secret stores. Each throws Failure with the system's text.

// Creates DATA_DIR, owner-only, with any missing parents; every write into it does this first.
void make_data_dir();

QByteArray read_whole_file(const QString& path);

// Removes the file; a missing file is no failure.
void remove_file_if_present(const QString& path);

// The value of a platform call, or its failure thrown with the system's text.
template <typename T>
T value_or_throw(const platform::Outcome<T>& outcome)
{
    if (!outcome.ok())
        throw Failure(outcome.error());
    return outcome.value();
}
