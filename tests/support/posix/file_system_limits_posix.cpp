#include "support/file_system_limits.h"

#include <QFile>

#include <csignal>
#include <sys/resource.h>
#include <unistd.h>

bool make_hard_link(const QString& existing, const QString& link)
{
    return ::link(QFile::encodeName(existing).constData(), QFile::encodeName(link).constData()) == 0;
}

FileSizeLimit::FileSizeLimit(long long bytes)
{
    // Past the limit the system sends SIGXFSZ, which would end the test; ignored, the write
    // fails instead.
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit limit{};
    if (::getrlimit(RLIMIT_FSIZE, &limit) != 0)
        return;
    saved_ = limit.rlim_cur;
    limit.rlim_cur = rlim_t(bytes);
    available_ = ::setrlimit(RLIMIT_FSIZE, &limit) == 0;
}

FileSizeLimit::~FileSizeLimit()
{
    if (!available_)
        return;
    rlimit limit{};
    ::getrlimit(RLIMIT_FSIZE, &limit);
    limit.rlim_cur = rlim_t(saved_);
    ::setrlimit(RLIMIT_FSIZE, &limit);
}
