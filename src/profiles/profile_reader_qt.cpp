#include "profiles/profile_reader.h"

// Without a faster JSON library every file is read by QJsonDocument.
std::optional<QList<std::shared_ptr<Connection>>> read_profiles_fast(const QByteArray&) { return std::nullopt; }

bool has_fast_profile_reader() { return false; }
