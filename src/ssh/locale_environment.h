#pragma once

#include <QByteArray>
#include <QProcessEnvironment>

#include <utility>
#include <vector>

// Environment variables a shell request carries: name and value.
using ShellEnvironment = std::vector<std::pair<QByteArray, QByteArray>>;

// The locale of this program's environment for the remote shell, as OpenSSH's default
// `SendEnv LANG LC_*` passes it: LANG and every LC_* variable that is set, by name. Without a
// LANG the shell is given C.UTF-8, which every current server has (en_US.UTF-8 exists only
// where it was generated), so that it writes UTF-8 to a terminal that reads UTF-8.
ShellEnvironment locale_environment(const QProcessEnvironment& environment);
