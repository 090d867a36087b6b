#pragma once

#include <QLoggingCategory>
#include <QString>

namespace platform::linux_backend {

// FreeRDP's own messages, as warnings of this category. Off unless switched on with
// QT_LOGGING_RULES="kestrune.rdp.warning=true", so nothing reaches stdout or stderr in normal use.
Q_DECLARE_LOGGING_CATEGORY(RDP_LOG)

// Sends FreeRDP's log (warnings and errors only) to RDP_LOG instead of stdout. Safe to call
// from any thread, any number of times.
void route_freerdp_log();

// A secret that log lines must never show, such as the password of a connection in progress;
// every occurrence is masked until the secret is forgotten.
void hide_in_freerdp_log(const QString& secret);
void forget_in_freerdp_log(const QString& secret);

// One line of FreeRDP's log as RDP_LOG receives it: the secrets above masked.
QString masked_log_line(const QString& line);

}  // namespace platform::linux_backend
