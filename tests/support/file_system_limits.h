#pragma once

#include <QString>

// What tests need of the file system beyond Qt: another name for a file, and writes that fail
// part-way as on a full disk.

// A hard link `link` to the file `existing`: a second name for the same content.
bool make_hard_link(const QString& existing, const QString& link);

// While it lives, a write of this process fails once a file would grow past `bytes`, as on a
// full disk. Where the system has no such limit, nothing changes and `available` is false.
class FileSizeLimit {
public:
    explicit FileSizeLimit(long long bytes);
    ~FileSizeLimit();
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

    bool available() const { return available_; }

private:
    bool available_ = false;
    unsigned long long saved_ = 0;
};
