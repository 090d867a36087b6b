/*
 * Collects LANG and every LC_* variable of the given environment that has a value, adds
 * LANG=C.UTF-8 when none was kept, and returns the list sorted by name.
 */
#include "ssh/locale_environment.h"

#include <algorithm>

namespace {

const char* const FALLBACK_LANG = "C.UTF-8";

}  // namespace

ShellEnvironment locale_environment(const QProcessEnvironment& environment)
{
    ShellEnvironment sent;
    for (const QString& name : environment.keys()) {
        if (name != QLatin1String("LANG") && !name.startsWith(QLatin1String("LC_")))
            continue;
        const QString value = environment.value(name);
        // An empty value is not sent, so an empty LANG counts as missing and gets the fallback.
        if (!value.isEmpty())
            sent.emplace_back(name.toUtf8(), value.toUtf8());
    }
    const bool has_lang = std::any_of(sent.begin(), sent.end(),
                                      [](const auto& variable) { return variable.first == "LANG"; });
    if (!has_lang)
        sent.emplace_back("LANG", FALLBACK_LANG);
    std::sort(sent.begin(), sent.end());
    return sent;
}
