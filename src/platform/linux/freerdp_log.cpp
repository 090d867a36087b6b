/*
 * Redirects FreeRDP's WLog output to a Qt logging category. It drops every message below warning
 * level and every binary dump. Registered secrets are masked in each forwarded line. The secret
 * list is one process-wide QStringList behind one mutex, shared by all sessions, which add and
 * remove their passwords around a connection.
 */
#include "platform/linux/freerdp_log.h"

#include <winpr/wlog.h>

#include <QStringList>

#include <mutex>

namespace platform::linux_backend {

// Only critical messages are on by default, so the warnings sent here stay silent unless logging
// rules enable them.
Q_LOGGING_CATEGORY(RDP_LOG, "kestrune.rdp", QtCriticalMsg)

namespace {

std::mutex& secrets_mutex()
{
    static std::mutex mutex;
    return mutex;
}

QStringList& secrets()
{
    static QStringList list;
    return list;
}

BOOL forward_message(const wLogMessage* message)
{
    // Messages with no text are dropped along with those below WARN; returning TRUE tells WLog the
    // message was handled.
    if (message->Level < WLOG_WARN || !message->TextString)
        return TRUE;
    const QString line = masked_log_line(QString::fromUtf8(message->TextString));
    qCWarning(RDP_LOG, "%s", qUtf8Printable(line));
    return TRUE;
}

// Binary dumps (packets, images, raw data) can carry credentials; they are never passed on.
BOOL drop_dump(const wLogMessage*) { return TRUE; }

}  // namespace

void route_freerdp_log()
{
    static std::once_flag once;
    // The root logger's level and appender are set once, whatever thread calls first.
    std::call_once(once, [] {
        wLog* root = WLog_GetRoot();
        WLog_SetLogLevel(root, WLOG_WARN);
        WLog_SetLogAppenderType(root, WLOG_APPENDER_CALLBACK);
        wLogCallbacks callbacks{};
        callbacks.message = forward_message;
        callbacks.data = drop_dump;
        callbacks.image = drop_dump;
        callbacks.package = drop_dump;
        WLog_ConfigureAppender(WLog_GetLogAppender(root), "callbacks", &callbacks);
        WLog_OpenAppender(root);
    });
}

void hide_in_freerdp_log(const QString& secret)
{
    // An empty secret is never recorded.
    if (secret.isEmpty())
        return;
    std::lock_guard<std::mutex> lock(secrets_mutex());
    secrets().append(secret);
}

void forget_in_freerdp_log(const QString& secret)
{
    std::lock_guard<std::mutex> lock(secrets_mutex());
    // Removes one copy only, so a password that two sessions both hid stays masked until both have
    // forgotten it.
    secrets().removeOne(secret);
}

QString masked_log_line(const QString& line)
{
    QString masked = line;
    std::lock_guard<std::mutex> lock(secrets_mutex());
    for (const QString& secret : secrets())
        masked.replace(secret, "********");
    return masked;
}

}  // namespace platform::linux_backend
