#pragma once

#include <QDateTime>
#include <QString>

// The current time in UTC as the profile file stores it: microseconds, "+00:00", and no
// fraction when the microseconds are zero.
QString utc_timestamp_now();
QString utc_timestamp(const QDateTime& utc_seconds, int microseconds);
