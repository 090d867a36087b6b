/*
 * Reads and writes the terminal settings through app_settings(), each under its own key with a
 * fallback for when nothing is stored. Each setter writes first and emits changed() only after
 * that write returns, so a failed write leaves listeners unnotified.
 */
#include "terminal/terminal_preferences.h"

#include "common/settings_file.h"
#include "platform/platform.h"

#include <algorithm>

namespace {

const char* const KEYS_TO_SHELL = "terminal_keys_to_shell";
const char* const CONFIRM_MULTILINE_PASTE = "terminal_confirm_multiline_paste";
const char* const HISTORY_ROWS = "terminal_history_rows";

}  // namespace

TerminalPreferences& TerminalPreferences::instance()
{
    static TerminalPreferences preferences;
    return preferences;
}

bool TerminalPreferences::keys_to_shell() const
{
    // The fallback comes from the platform, so the default differs by system while an explicit
    // choice is kept as stored.
    return app_settings().flag(KEYS_TO_SHELL, platform::terminal_keys_to_shell_by_default());
}

bool TerminalPreferences::confirm_multiline_paste() const
{
    return app_settings().flag(CONFIRM_MULTILINE_PASTE, true);
}

int TerminalPreferences::history_rows() const
{
    const qint64 rows = app_settings().number(HISTORY_ROWS, DEFAULT_HISTORY_ROWS);
    // Clamped as qint64 before narrowing to int, so a huge hand-edited value becomes 100000 rather
    // than wrapping; a stored 500 reads as 2000.
    return int(std::clamp<qint64>(rows, MIN_HISTORY_ROWS, MAX_HISTORY_ROWS));
}

void TerminalPreferences::set_keys_to_shell(bool on)
{
    app_settings().set(KEYS_TO_SHELL, JsonValue(on));
    emit changed();
}

void TerminalPreferences::set_confirm_multiline_paste(bool on)
{
    app_settings().set(CONFIRM_MULTILINE_PASTE, JsonValue(on));
    emit changed();
}

void TerminalPreferences::set_history_rows(int rows)
{
    // Clamped on write too, so what is stored always reads back unchanged.
    app_settings().set(HISTORY_ROWS,
                       JsonValue(qint64(std::clamp(rows, MIN_HISTORY_ROWS, MAX_HISTORY_ROWS))));
    emit changed();
}
