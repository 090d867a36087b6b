/*
 * Returns the first three space-separated fields of /proc/loadavg as text.
 */
#include "machine_load.h"

#include <QFile>

QString machine_load()
{
    QFile file("/proc/loadavg");
    if (!file.open(QIODevice::ReadOnly))
        return "?";
    return QString::fromLatin1(file.readAll()).section(' ', 0, 2);
}
