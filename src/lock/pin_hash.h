#pragma once

#include <QString>

// The form in which a PIN is stored and compared: SHA-256 over the UTF-8 bytes of the typed
// text, as 64 lower-case hexadecimal digits.
QString pin_hash(const QString& pin);
