#pragma once

#include <QString>

#include <optional>

// The process-wide constants: which name the application shows and where its per-user files
// live. Computed once, on first use, from the environment of the process.
struct AppConstants {
    bool UNBRANDED = false;
    QString APP_NAME;
    QString APP_VERSION;
    QString BASE_DIR;
    QString DATA_DIR;
    QString OLD_DATA;
    QString CONNECTIONS_FILE;
    QString ASSETS;
    QString PIN_FILE;
    QString LOCK_DISABLED_FILE;
    QString CREDENTIAL_VAULT;
    QString SETTINGS_FILE;
};

// The environment values the constants depend on; an absent optional is an unset variable.
struct ConstantInputs {
    std::optional<QString> kestrune_unbranded;
    std::optional<QString> appdata;
    QString home;
    QString base_dir;
};

AppConstants compute_constants(const ConstantInputs& inputs);

// The values of this process, read from its environment the first time they are asked for.
const AppConstants& constants();

inline constexpr const char APP_REFUSAL[] = "Tolvane Kestrune requires Windows.";
