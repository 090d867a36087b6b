// Exercises the Win32 side of the platform layer against the real API: built with mingw-w64 and
// run under wine by win32_backend_check.sh. Plain C++ without Qt, so it needs nothing but the
// cross compiler.
#include "platform/windows/module_path.h"
#include "platform/windows/win32_credentials.h"
#include "platform/windows/win32_data_protection.h"
#include "platform/windows/win32_error.h"
#include "platform/windows/win32_file_lock.h"

#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

using namespace platform::windows;

namespace {

// Windows ERROR_NOT_FOUND, named in the check messages below; the credential read and delete calls
// must return exactly this value for an absent target.
constexpr unsigned long ERROR_NOT_FOUND_CODE = 1168;

// Tallies shared by every check; main prints both and turns failed into the exit status.
int passed = 0;
int failed = 0;

// Only failures print, so a clean run shows just the summary line from main.
void check(bool condition, const char* what)
{
    if (condition) {
        ++passed;
    } else {
        ++failed;
        std::printf("FAIL: %s\n", what);
    }
}

// Each UTF-16 code unit becomes its low byte, then its high byte. For example, u"p" (0x0070) gives
// 0x70, 0x00, and a surrogate pair gives four bytes. No terminator is added, so blob comparisons
// see only the text.
std::vector<std::uint8_t> utf16le(const std::u16string& text)
{
    std::vector<std::uint8_t> bytes;
    for (const char16_t unit : text) {
        bytes.push_back(std::uint8_t(unit & 0xff));
        bytes.push_back(std::uint8_t(unit >> 8));
    }
    return bytes;
}

// True when needle appears as one contiguous run inside haystack; an empty needle counts as found.
bool contains(const std::vector<std::uint8_t>& haystack, const std::vector<std::uint8_t>& needle)
{
    return std::search(haystack.begin(), haystack.end(), needle.begin(), needle.end())
        != haystack.end();
}

void credential_round_trip()
{
    const std::wstring target = L"TolvaneKestrune/wine-check/password";
    // Clears anything left by an earlier run so the first write starts from no credential. The
    // result is ignored because the target may not exist yet.
    delete_generic_credential(target);
    // "pässwörd" with a character beyond the Basic Multilingual Plane, as a surrogate pair.
    const Win32Credential written{target, L"ann", utf16le(u"p\u00e4ssw\u00f6rd \U0001F511"),
                                  L"Tolvane Kestrune credential"};
    // The credential calls return 0 on success and a Windows error code otherwise, which the
    // checks compare directly.
    check(write_generic_credential(written) == 0, "write a generic credential");

    Win32Credential read;
    check(read_generic_credential(target, read) == 0, "read it back");
    check(read.target_name == target, "target name read back");
    check(read.user_name == L"ann", "user name read back");
    check(read.comment == L"Tolvane Kestrune credential", "comment read back");
    check(read.blob == written.blob, "blob read back byte for byte, without a terminating zero");

    // Same target with new user, blob and comment: the read afterwards must show the new values,
    // not the old ones.
    const Win32Credential replacement{target, L"bob", utf16le(u"second"), L"replaced"};
    check(write_generic_credential(replacement) == 0, "write the same target again");
    Win32Credential replaced;
    check(read_generic_credential(target, replaced) == 0, "read the replaced credential");
    check(replaced.blob == replacement.blob && replaced.user_name == L"bob",
          "a second write replaces the first");

    // Empty user name, blob and comment exercise the zero-length path through write and read.
    const Win32Credential empty{target, L"", {}, L""};
    check(write_generic_credential(empty) == 0, "write an empty blob");
    Win32Credential read_empty;
    check(read_generic_credential(target, read_empty) == 0 && read_empty.blob.empty(),
          "an empty blob reads back empty");

    check(delete_generic_credential(target) == 0, "delete the credential");
    Win32Credential gone;
    // After deletion both a read and a second delete must give the not-found code rather than 0.
    check(read_generic_credential(target, gone) == ERROR_NOT_FOUND_CODE,
          "a deleted credential is not found");
    check(delete_generic_credential(target) == ERROR_NOT_FOUND_CODE,
          "deleting a missing credential reports it missing");
}

void missing_target()
{
    Win32Credential out;
    const unsigned long code = read_generic_credential(L"Kestrune/never-written", out);
    check(code == ERROR_NOT_FOUND_CODE, "a missing target gives ERROR_NOT_FOUND");
    const std::wstring text = system_error_text(code);
    // The message for a real code must be non-empty and end without a carriage return or line
    // feed.
    check(!text.empty() && text.back() != L'\n' && text.back() != L'\r',
          "the error has a text without a line end");
    // 0xDEADBEEF is 3735928559 in decimal; an unknown code falls back to "Windows error " plus the
    // unsigned decimal value.
    check(system_error_text(0xDEADBEEF) == L"Windows error 3735928559",
          "an unknown code is named by its number");
}

void data_protection_round_trip()
{
    const std::string secret = "s3cr3t-marker";
    const std::string json = "{\"TolvaneKestrune/id/password\": \"" + secret + "\"}";
    const std::vector<std::uint8_t> plain(json.begin(), json.end());
    std::vector<std::uint8_t> blob;
    check(protect_data(plain, L"Tolvane Kestrune encrypted credentials", blob) == 0,
          "protect bytes with a description");
    // A non-empty blob without the marker's bytes shows the output is not a plain copy of the
    // input.
    check(!blob.empty() && !contains(blob, std::vector<std::uint8_t>(secret.begin(), secret.end())),
          "the protected blob does not hold the secret in the clear");

    std::vector<std::uint8_t> back;
    std::wstring description;
    check(unprotect_data(blob, back, description) == 0, "unprotect the blob");
    check(back == plain, "the plain bytes come back unchanged");
    // The description passed to protect_data comes back from unprotect_data along with the bytes.
    check(description == L"Tolvane Kestrune encrypted credentials",
          "the description comes back with them");
}

void file_lock()
{
    const wchar_t* path = L"kestrune-lock-check.lock";
    // Two independent descriptors on one path let a single process contend for its own lock.
    const int first = ::_wopen(path, _O_RDWR | _O_CREAT | _O_BINARY, _S_IREAD | _S_IWRITE);
    const int second = ::_wopen(path, _O_RDWR | _O_BINARY);
    check(first >= 0 && second >= 0, "open one lock file twice");
    unsigned long error = 0;
    check(lock_whole_file(first, 0, error) == FileLockResult::locked, "the first opening takes the lock");
    // With 50 as the wait argument, the second descriptor must give up and report held_elsewhere,
    // not block forever. The error output is filled but not checked here.
    check(lock_whole_file(second, 50, error) == FileLockResult::held_elsewhere,
          "the second waits its time and finds the lock held");
    ::_close(first);
    // Closing the first descriptor releases its lock, so the same call on the second now succeeds.
    check(lock_whole_file(second, 50, error) == FileLockResult::locked,
          "closing the first lets the second take it");
    ::_close(second);
    ::_wremove(path);
}

void module_path()
{
    const std::wstring path = module_file_name();
    // The length test keeps substr from starting before the string; then the last four characters
    // must be ".exe".
    check(path.size() > 4 && path.substr(path.size() - 4) == L".exe",
          "the module path names the running program");
}

}  // namespace

// The exit status is 0 only when no check failed, so the calling script can judge the run by
// status alone.
int main()
{
    credential_round_trip();
    missing_target();
    data_protection_round_trip();
    file_lock();
    module_path();
    std::printf("%d passed, %d failed\n", passed, failed);
    return failed == 0 ? 0 : 1;
}
