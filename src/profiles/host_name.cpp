/*
 * Checks host text character by character against a short allowed set, and finds the running
 * account's name from the environment.
 */
#include "profiles/host_name.h"

bool is_plain_host_name(const QString& host)
{
    if (host.isEmpty() || host.size() > 255 || host.startsWith('-'))
        return false;
    for (const QChar ch : host) {
        if (!ch.isLetterOrNumber() && !QStringLiteral(".-_:%").contains(ch))
            return false;
    }
    return true;
}

QString local_user_name()
{
    // USERNAME is read only when USER is empty or unset; when both are, the name is empty.
    const QString user = qEnvironmentVariable("USER");
    return user.isEmpty() ? qEnvironmentVariable("USERNAME") : user;
}
