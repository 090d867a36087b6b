/*
 * Adapts the Win32 credential and data protection wrappers to the CredentialManager and
 * DataProtection interfaces. It converts between QString or QByteArray and the wide strings and
 * byte vectors those wrappers use. Each method calls one wrapper and turns a nonzero code into an
 * Outcome carrying the system's message; otherwise it builds the value. Reading and deleting tell
 * a missing credential apart from other failures, while writing and both data protection calls
 * report every error as failed. The two factories return fresh instances that hold no state.
 */
#include "platform/windows/windows_secret_services.h"

#include "platform/windows/win32_credentials.h"
#include "platform/windows/win32_data_protection.h"
#include "platform/windows/win32_error.h"

namespace platform::windows {
namespace {

std::vector<std::uint8_t> to_bytes(const QByteArray& bytes)
{
    return std::vector<std::uint8_t>(bytes.cbegin(), bytes.cend());
}

QByteArray from_bytes(const std::vector<std::uint8_t>& bytes)
{
    return QByteArray(reinterpret_cast<const char*>(bytes.data()), int(bytes.size()));
}

QString error_text(unsigned long code) { return QString::fromStdWString(system_error_text(code)); }

// Credential Manager's ERROR_NOT_FOUND: nothing is stored under the target name.
constexpr unsigned long NOT_FOUND = 1168;

template <typename T>
Outcome<T> failure_of(unsigned long code)
{
    // For example, reading an unknown target gives code 1168 and so missing; any other code gives
    // failed.
    return code == NOT_FOUND ? Outcome<T>::missing(error_text(code))
                             : Outcome<T>::failed(error_text(code));
}

class WindowsCredentialManager : public CredentialManager {
public:
    Outcome<GenericCredential> read(const QString& target_name) override
    {
        Win32Credential credential;
        const unsigned long code = read_generic_credential(target_name.toStdWString(), credential);
        if (code != 0)
            return failure_of<GenericCredential>(code);
        return GenericCredential{
            QString::fromStdWString(credential.target_name),
            QString::fromStdWString(credential.user_name),
            from_bytes(credential.blob),
            QString::fromStdWString(credential.comment),
        };
    }

    Outcome<> write(const GenericCredential& credential) override
    {
        // Aggregate order follows Win32Credential's members: target name, user name, blob,
        // comment.
        const Win32Credential record{
            credential.target_name.toStdWString(),
            credential.user_name.toStdWString(),
            to_bytes(credential.blob),
            credential.comment.toStdWString(),
        };
        const unsigned long code = write_generic_credential(record);
        if (code != 0)
            return Outcome<>::failed(error_text(code));
        return Done{};
    }

    Outcome<> remove(const QString& target_name) override
    {
        const unsigned long code = delete_generic_credential(target_name.toStdWString());
        if (code != 0)
            return failure_of<Done>(code);
        return Done{};
    }
};

class WindowsDataProtection : public DataProtection {
public:
    Outcome<QByteArray> protect(const QByteArray& data, const QString& description) override
    {
        std::vector<std::uint8_t> blob;
        const unsigned long code = protect_data(to_bytes(data), description.toStdWString(), blob);
        if (code != 0)
            return Outcome<QByteArray>::failed(error_text(code));
        return from_bytes(blob);
    }

    Outcome<UnprotectedData> unprotect(const QByteArray& blob) override
    {
        std::vector<std::uint8_t> data;
        std::wstring description;
        const unsigned long code = unprotect_data(to_bytes(blob), data, description);
        if (code != 0)
            return Outcome<UnprotectedData>::failed(error_text(code));
        // The description is the one that protect stored with the blob.
        return UnprotectedData{from_bytes(data), QString::fromStdWString(description)};
    }
};

}  // namespace

std::unique_ptr<CredentialManager> make_credential_manager()
{
    return std::make_unique<WindowsCredentialManager>();
}

std::unique_ptr<DataProtection> make_data_protection()
{
    return std::make_unique<WindowsDataProtection>();
}

}  // namespace platform::windows
