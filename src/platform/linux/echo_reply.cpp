/*
 * Formats ping round-trip results as CRLF-ended reply lines in the Windows ping program's form.
 */
#include "platform/linux/echo_reply.h"

namespace platform::linux_backend {

QString windows_time(double milliseconds)
{
    if (milliseconds < 1.0)
        return "time<1ms";
    // Converting to qint64 truncates, so 12.9 gives "time=12ms".
    return QString("time=%1ms").arg(qint64(milliseconds));
}

QString echo_reply_line(const QString& address, int payload_bytes, double milliseconds)
{
    return QString("Reply from %1: bytes=%2 %3\r\n").arg(address).arg(payload_bytes).arg(windows_time(milliseconds));
}

}  // namespace platform::linux_backend
