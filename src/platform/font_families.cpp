/*
 * Returns the first candidate that Qt's font database lists, else the family of the given system
 * font.
 */
#include "platform/font_families.h"

namespace platform {

QString first_installed_family(const QStringList& candidates, QFontDatabase::SystemFont fallback)
{
    const QStringList families = QFontDatabase().families();
    for (const QString& candidate : candidates) {
        // Matching ignores case, but the candidate comes back in the spelling it was given.
        if (families.contains(candidate, Qt::CaseInsensitive))
            return candidate;
    }
    return QFontDatabase::systemFont(fallback).family();
}

}  // namespace platform
