#pragma once

#include <QFontDatabase>
#include <QString>
#include <QStringList>

namespace platform {

// The first of the candidates that is installed, else the family of the system's font of that kind.
QString first_installed_family(const QStringList& candidates, QFontDatabase::SystemFont fallback);

}  // namespace platform
