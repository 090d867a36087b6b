/*
 * Two filters for outside text: a host check with a length limit and a short allowed character
 * set, and a check for control characters.
 */
#include "profiles/host_text.h"

bool is_importable_host(const QString& host)
{
    if (host.isEmpty() || host.size() > 255 || host.startsWith('-'))
        return false;
    for (const QChar ch : host) {
        if (!ch.isLetterOrNumber() && !QStringLiteral(".-_:%").contains(ch))
            return false;
    }
    return true;
}

bool is_plain_text(const QString& value)
{
    for (const QChar ch : value) {
        // Only the Other_Control category is refused, so format characters and line or paragraph
        // separators pass.
        if (ch.category() == QChar::Other_Control)
            return false;
    }
    return true;
}
