#include "secrets/pin_store.h"

#include "common/atomic_file.h"
#include "common/constants.h"
#include "common/failure.h"
#include "platform/credential_manager.h"
#include "platform/data_protection.h"
#include "platform/utf16le.h"
#include "secrets/secret_files.h"

#include <QFile>
#include <QFileInfo>

namespace {

const QString STABLE_PIN_TARGET = QStringLiteral("TolvaneKestrune/app-lock/pin");
// Fixed in both forms of the application, so either form decrypts the other's PIN file.
const QString PIN_FILE_DESCRIPTION = QStringLiteral("Kestrune app lock");

QStringList distinct_pin_targets()
{
    QStringList distinct;
    for (const QString& name : pin_credential_targets()) {
        if (!distinct.contains(name))
            distinct.append(name);
    }
    return distinct;
}

// Unlike a saved password, an empty PIN value is no PIN: the search goes on. A name that holds
// nothing is no failure; any other failure is kept in `unreadable`.
void read_pin_from_credential_manager(PinHashLookup& lookup)
{
    for (const QString& name : distinct_pin_targets()) {
        const auto found = platform::credential_manager().read(name);
        if (!found.ok()) {
            if (!found.is_missing() && lookup.unreadable.isEmpty())
                lookup.unreadable = found.error();
            continue;
        }
        const std::optional<QString> text = decode_utf16le(found.value().blob);
        if (text && !text->isEmpty()) {
            lookup.hash = text;
            return;
        }
    }
}

void read_pin_file(PinHashLookup& lookup)
{
    const QString path = constants().PIN_FILE;
    if (!QFileInfo::exists(path))
        return;
    try {
        const platform::Outcome<platform::UnprotectedData> plain =
            platform::data_protection().unprotect(read_whole_file(path));
        if (!plain.ok()) {
            lookup.unreadable = plain.error();
            return;
        }
        const QByteArray& bytes = plain.value().data;
        for (const char byte : bytes) {
            if (static_cast<unsigned char>(byte) > 127) {
                lookup.unreadable = "The PIN file does not hold a PIN hash.";
                return;
            }
        }
        lookup.hash = QString::fromLatin1(bytes);
    } catch (const Failure& failure) {
        lookup.unreadable = failure.text();
    }
}

QByteArray ascii_bytes(const QString& text)
{
    for (const QChar ch : text) {
        if (ch.unicode() > 127)
            throw Failure("The PIN hash is not ASCII text.");
    }
    return text.toLatin1();
}

// What save_pin_hash replaces: the record under the stable name and the PIN file, each as it
// was, or nothing where there was none.
struct StoredPin {
    std::optional<platform::GenericCredential> record;
    std::optional<QByteArray> file;
};

StoredPin stored_pin()
{
    StoredPin pin;
    const auto found = platform::credential_manager().read(STABLE_PIN_TARGET);
    if (found.ok())
        pin.record = found.value();
    try {
        if (QFileInfo::exists(constants().PIN_FILE))
            pin.file = read_whole_file(constants().PIN_FILE);
    } catch (const Failure&) {
        // A file that cannot be read gives no PIN, just as no file does.
    }
    return pin;
}

// Best effort: a failure here leaves no worse a state than the failed save did, so it is not
// reported over the save's own failure.
void put_back(const StoredPin& before, bool file_written)
{
    if (before.record)
        platform::credential_manager().write(*before.record);
    else
        platform::credential_manager().remove(STABLE_PIN_TARGET);
    if (!file_written)
        return;
    if (!before.file) {
        QFile::remove(constants().PIN_FILE);
        return;
    }
    try {
        write_file_atomically(constants().PIN_FILE, *before.file);
    } catch (const Failure&) {
        // Rare, as the same file was written a moment ago; the save's own failure is reported.
    }
}

}  // namespace

QStringList pin_credential_targets()
{
    return {
        STABLE_PIN_TARGET,
        constants().APP_NAME + "/app-lock/password",
        "Tolvane Kestrune/app-lock/password",
        "Kestrune/app-lock/password",
        "Tolvane Kestrune/app-lock",
        "Kestrune/app-lock",
    };
}

PinHashLookup look_up_pin_hash()
{
    PinHashLookup lookup;
    read_pin_from_credential_manager(lookup);
    if (!lookup.hash)
        read_pin_file(lookup);
    if (lookup.hash)
        lookup.unreadable.clear();
    return lookup;
}

std::optional<QString> read_pin_hash() { return look_up_pin_hash().hash; }

void save_pin_hash(const QString& value)
{
    make_data_dir();
    const platform::GenericCredential record{STABLE_PIN_TARGET, "app-lock", encode_utf16le(value),
                                             constants().APP_NAME + " app lock PIN"};
    const StoredPin before = stored_pin();
    value_or_throw(platform::credential_manager().write(record));
    bool file_written = false;
    try {
        const QByteArray blob = value_or_throw(
            platform::data_protection().protect(ascii_bytes(value), PIN_FILE_DESCRIPTION));
        // Replaced in one step, like every file of the data folder, so a crash never leaves half a
        // PIN file that would read as no PIN.
        write_file_atomically(constants().PIN_FILE, blob);
        file_written = true;
        remove_file_if_present(constants().LOCK_DISABLED_FILE);
    } catch (const Failure&) {
        // The user is told the new PIN was not saved, so the old one must stay the one in force.
        put_back(before, file_written);
        throw;
    }
}

void delete_pin_hash()
{
    for (const QString& name : distinct_pin_targets())
        platform::credential_manager().remove(name);
    QFile::remove(constants().PIN_FILE);
}

void set_lock_disabled(bool disabled)
{
    make_data_dir();
    if (disabled)
        write_file_atomically(constants().LOCK_DISABLED_FILE, "disabled");
    else
        remove_file_if_present(constants().LOCK_DISABLED_FILE);
}

bool is_lock_disabled() { return QFileInfo::exists(constants().LOCK_DISABLED_FILE); }
