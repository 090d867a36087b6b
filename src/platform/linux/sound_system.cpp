#include "platform/linux/sound_system.h"

#include <QFile>
#include <QFileInfo>

#include <cstdlib>

namespace platform::linux_backend {

// Checks in turn for a non-empty PULSE_SERVER, a pulse/native socket in XDG_RUNTIME_DIR, then
// ALSA's card list; the first hit returns true.
bool local_sound_available()
{
    const char* server = std::getenv("PULSE_SERVER");
    if (server && *server)
        return true;
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime && *runtime && QFileInfo::exists(QString::fromLocal8Bit(runtime) + "/pulse/native"))
        return true;
    QFile cards("/proc/asound/cards");
    if (!cards.open(QIODevice::ReadOnly))
        return false;
    const QByteArray listed = cards.readAll().trimmed();
    // An empty list, or one that says there are no sound cards, means no card.
    return !listed.isEmpty() && !listed.contains("no soundcards");
}

}  // namespace platform::linux_backend
