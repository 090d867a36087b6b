/*
 * Derives the shown application name and every per-user path from a few environment values.
 * compute_constants depends only on its ConstantInputs, so it can run on any inputs. constants()
 * reads the real environment on its first call and keeps the result in a function-local static,
 * which C++ initialises only once.
 */
#include "common/constants.h"

#include "platform/platform.h"

#include <QDir>
#include <QFileInfo>

#include <cstdlib>

namespace {

// An unset variable gives nullopt; one set to an empty string gives an empty QString, which is a
// different case.
std::optional<QString> environment_value(const char* name)
{
    const char* value = std::getenv(name);
    if (!value)
        return std::nullopt;
    return QString::fromLocal8Bit(value);
}

// Joins like a path join: an empty base (APPDATA set but empty) leaves a relative path.
QString join(const QString& base, const QString& name)
{
    if (base.isEmpty())
        return name;
    return QDir(base).filePath(name);
}

}  // namespace

AppConstants compute_constants(const ConstantInputs& inputs)
{
    AppConstants c;
    // Only the exact text "1" selects the unbranded name; any other value, or none, keeps the
    // branded one.
    c.UNBRANDED = inputs.kestrune_unbranded.has_value() && *inputs.kestrune_unbranded == "1";
    c.APP_NAME = c.UNBRANDED ? "Kestrune" : "Tolvane Kestrune";
    c.APP_VERSION = "2.0.0";
    c.BASE_DIR = inputs.base_dir;
    // APPDATA wins whenever it is set, even when empty.
    const QString base = inputs.appdata.has_value() ? *inputs.appdata : inputs.home;
    c.DATA_DIR = join(base, c.APP_NAME);
    // The old file always sits under the unbranded folder name, so when unbranded OLD_DATA equals
    // CONNECTIONS_FILE.
    c.OLD_DATA = join(join(base, "Kestrune"), "connections.json");
    c.CONNECTIONS_FILE = join(c.DATA_DIR, "connections.json");
    c.ASSETS = join(c.BASE_DIR, "assets");
    c.PIN_FILE = join(c.DATA_DIR, "app_lock.dat");
    c.LOCK_DISABLED_FILE = join(c.DATA_DIR, "app_lock.disabled");
    c.CREDENTIAL_VAULT = join(c.DATA_DIR, "credentials.dat");
    c.SETTINGS_FILE = join(c.DATA_DIR, "settings.json");
    return c;
}

const AppConstants& constants()
{
    static const AppConstants values = [] {
        ConstantInputs inputs;
        inputs.kestrune_unbranded = environment_value("KESTRUNE_UNBRANDED");
        inputs.appdata = environment_value("APPDATA");
        inputs.home = QDir::homePath();
        inputs.base_dir = platform::executable_dir();
        return compute_constants(inputs);
    }();
    return values;
}
