#pragma once

#include <QString>

// True when a host text from outside (an imported file, the quick connect field) is a plain
// host name or address. Anything else (blanks, control characters, a leading "-" that a program
// could take for an option) is refused, since the text later reaches ping and the session
// libraries.
bool is_importable_host(const QString& host);

// True when a value holds no control characters.
bool is_plain_text(const QString& value);
