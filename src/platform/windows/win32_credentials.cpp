/*
 * Reads, writes and deletes generic credentials in Windows Credential Manager, copying between the
 * system's CREDENTIALW records and the Win32Credential struct. Each function returns the
 * GetLastError code on failure and ERROR_SUCCESS otherwise.
 */
#include "platform/windows/win32_credentials.h"

#include <windows.h>
#include <wincred.h>

namespace platform::windows {
namespace {

// A null string field reads as empty text.
std::wstring text_or_empty(const wchar_t* text) { return text ? std::wstring(text) : std::wstring(); }

}  // namespace

unsigned long read_generic_credential(const std::wstring& target_name, Win32Credential& out)
{
    PCREDENTIALW credential = nullptr;
    if (!CredReadW(target_name.c_str(), CRED_TYPE_GENERIC, 0, &credential))
        return GetLastError();
    out.target_name = text_or_empty(credential->TargetName);
    out.user_name = text_or_empty(credential->UserName);
    out.comment = text_or_empty(credential->Comment);
    const std::uint8_t* blob = credential->CredentialBlob;
    // A null blob gives an empty vector, because both ends of the range are then null.
    out.blob.assign(blob, blob ? blob + credential->CredentialBlobSize : blob);
    // The secret is wiped in the system's buffer before CredFree releases it.
    if (blob)
        SecureZeroMemory(credential->CredentialBlob, credential->CredentialBlobSize);
    CredFree(credential);
    return ERROR_SUCCESS;
}

unsigned long write_generic_credential(const Win32Credential& credential)
{
    // CredentialBlobSize is a DWORD, so a larger blob could not be described by the cast below.
    if (credential.blob.size() > MAXDWORD)
        return ERROR_INVALID_PARAMETER;
    // The record only borrows the strings and the blob for the duration of the call.
    CREDENTIALW record{};
    record.Type = CRED_TYPE_GENERIC;
    record.TargetName = const_cast<LPWSTR>(credential.target_name.c_str());
    record.UserName = const_cast<LPWSTR>(credential.user_name.c_str());
    record.Comment = const_cast<LPWSTR>(credential.comment.c_str());
    record.CredentialBlobSize = DWORD(credential.blob.size());
    record.CredentialBlob =
        credential.blob.empty() ? nullptr : const_cast<LPBYTE>(credential.blob.data());
    record.Persist = CRED_PERSIST_LOCAL_MACHINE;
    if (!CredWriteW(&record, 0))
        return GetLastError();
    return ERROR_SUCCESS;
}

unsigned long delete_generic_credential(const std::wstring& target_name)
{
    if (!CredDeleteW(target_name.c_str(), CRED_TYPE_GENERIC, 0))
        return GetLastError();
    return ERROR_SUCCESS;
}

}  // namespace platform::windows
