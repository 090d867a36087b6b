#pragma once

#include <QString>
#include <QStringList>

#include <optional>

// One line of an OpenSSH client configuration, split the way ssh itself splits it: a keyword
// (lower case), then its arguments, with quotes removed and a trailing comment dropped.
struct ConfigLine {
    QString keyword;
    QStringList arguments;
};

// Empty when the line holds nothing (blank or a comment); a line with a keyword but no
// argument or with an open quote is `unreadable`.
struct SplitLine {
    std::optional<ConfigLine> line;
    bool unreadable = false;
};
SplitLine split_config_line(const QString& text);

// True when ssh knows the keyword (given in lower case), including the names it still accepts
// for options it no longer uses.
bool is_openssh_keyword(const QString& keyword);

// The OpenSSH pattern match of host names: "*" any run of characters, "?" one, case-sensitive.
bool matches_ssh_pattern(const QString& text, const QString& pattern);
