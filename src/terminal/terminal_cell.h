#pragma once

#include <QString>

#include <map>

// One character cell of the terminal screen, as the terminal widget reads it.
struct TerminalCell {
    // What the cell shows: normally one character; empty for the right half of a wide character.
    QString data = QStringLiteral(" ");
    // "default", one of the sixteen colour names, or six hexadecimal digits rrggbb.
    QString fg = QStringLiteral("default");
    QString bg = QStringLiteral("default");
    bool bold = false;
    bool italics = false;
    bool underscore = false;
    bool strikethrough = false;
    bool reverse = false;
    bool faint = false;
    bool concealed = false;

    bool operator==(const TerminalCell& other) const
    {
        return data == other.data && fg == other.fg && bg == other.bg && bold == other.bold
            && italics == other.italics && underscore == other.underscore
            && strikethrough == other.strikethrough && reverse == other.reverse
            && faint == other.faint && concealed == other.concealed;
    }
    bool operator!=(const TerminalCell& other) const { return !(*this == other); }
};

// One row of the screen: column number to cell. Columns missing from the map are blank.
using TerminalRow = std::map<int, TerminalCell>;

struct TerminalCursor {
    int x = 0;
    int y = 0;
    // Set while the application has hidden the cursor.
    bool hidden = false;
};
