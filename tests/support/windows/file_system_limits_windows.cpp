/*
 * Windows versions of the file system test helpers: a hard link made with CreateHardLinkW and a
 * file size limit that does nothing.
 */
#include "support/file_system_limits.h"

#include <QDir>

#include <windows.h>

bool make_hard_link(const QString& existing, const QString& link)
{
    // CreateHardLinkW takes the new link first and the existing file second; its nonzero result
    // becomes true.
    return CreateHardLinkW(reinterpret_cast<const wchar_t*>(QDir::toNativeSeparators(link).utf16()),
                           reinterpret_cast<const wchar_t*>(QDir::toNativeSeparators(existing).utf16()),
                           nullptr);
}

// Windows limits no file size per process.
FileSizeLimit::FileSizeLimit(long long) {}

FileSizeLimit::~FileSizeLimit() = default;
