/*
 * Writes instants as the UTC text the profile file stores, splitting microseconds into whole
 * seconds and a fraction.
 */
#include "profiles/utc_timestamp.h"

#include <chrono>

QString utc_timestamp_now()
{
    using namespace std::chrono;
    const auto now = time_point_cast<microseconds>(system_clock::now());
    const qint64 micros = now.time_since_epoch().count();
    // Floor division keeps the fraction 0 to 999999: micros -1500000 gives seconds -2, fraction
    // 500000.
    const qint64 seconds = micros / 1000000 - (micros % 1000000 < 0 ? 1 : 0);
    const int fraction = int(micros - seconds * 1000000);
    return utc_timestamp(QDateTime::fromSecsSinceEpoch(seconds, Qt::UTC), fraction);
}

QString utc_timestamp(const QDateTime& utc_seconds, int microseconds)
{
    QString text = utc_seconds.toUTC().toString("yyyy-MM-dd'T'HH:mm:ss");
    if (microseconds != 0)
        text += QString(".%1").arg(microseconds, 6, 10, QChar('0'));
    return text + "+00:00";
}
