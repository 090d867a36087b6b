/*
 * Asks Pageant for one agent operation through shared memory: the length-prefixed request is
 * written into a named file mapping that only the current user can open, the mapping's name goes
 * to Pageant's window in a WM_COPYDATA message, and the answer is read back from the same block
 * once the message returns. PrivateBlock builds the block's security from the SID that
 * current_user_sid reads from the process token, and wipes the block when it goes out of scope.
 */
#include "platform/windows/agent_clients.h"

#include <windows.h>

#include <cstdio>
#include <cstring>
#include <memory>

namespace platform::windows::agent {
namespace {

// Pageant's window, the tag of its WM_COPYDATA requests and the size of the shared block that
// carries one request in and its answer out.
const wchar_t PAGEANT_WINDOW[] = L"Pageant";
constexpr ULONG_PTR COPYDATA_ID = 0x804e50ba;
constexpr DWORD BLOCK_SIZE = 8192;

struct HandleCloser {
    void operator()(HANDLE handle) const { CloseHandle(handle); }
};
using OwnedHandle = std::unique_ptr<void, HandleCloser>;

// The current user's SID, kept with the token information that holds it.
struct UserSid {
    // sid points into buffer, so it stays valid only while buffer is kept.
    std::unique_ptr<std::uint8_t[]> buffer;
    PSID sid = nullptr;
};

unsigned long current_user_sid(UserSid& out)
{
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token))
        return GetLastError();
    OwnedHandle owned(token);
    DWORD size = 0;
    // This first call, with no buffer, is made only to learn the required size.
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    if (size == 0)
        return GetLastError();
    out.buffer = std::make_unique<std::uint8_t[]>(size);
    if (!GetTokenInformation(token, TokenUser, out.buffer.get(), size, &size))
        return GetLastError();
    out.sid = reinterpret_cast<TOKEN_USER*>(out.buffer.get())->User.Sid;
    return ERROR_SUCCESS;
}

// The shared block is owned by this user and open to nobody else: Pageant checks the owner,
// and the requests and answers are nobody else's business.
class PrivateBlock {
public:
    unsigned long create(const char* name)
    {
        if (const unsigned long failed = current_user_sid(user_))
            return failed;
        // Room for an ACL holding one allow entry for this user's SID.
        const DWORD acl_size =
            DWORD(sizeof(ACL) + sizeof(ACCESS_ALLOWED_ACE) + GetLengthSid(user_.sid));
        acl_ = std::make_unique<std::uint8_t[]>(acl_size);
        PACL acl = reinterpret_cast<PACL>(acl_.get());
        SECURITY_DESCRIPTOR descriptor;
        // A DACL whose single entry grants this user full access leaves every other account
        // without access, and the owner is set to the same user.
        if (!InitializeAcl(acl, acl_size, ACL_REVISION) ||
            !AddAccessAllowedAce(acl, ACL_REVISION, GENERIC_ALL, user_.sid) ||
            !InitializeSecurityDescriptor(&descriptor, SECURITY_DESCRIPTOR_REVISION) ||
            !SetSecurityDescriptorOwner(&descriptor, user_.sid, FALSE) ||
            !SetSecurityDescriptorDacl(&descriptor, TRUE, acl, FALSE))
            return GetLastError();
        SECURITY_ATTRIBUTES attributes{sizeof attributes, &descriptor, FALSE};
        mapping_.reset(CreateFileMappingA(INVALID_HANDLE_VALUE, &attributes, PAGE_READWRITE, 0,
                                          BLOCK_SIZE, name));
        if (!mapping_)
            return GetLastError();
        // CreateFileMappingA hands back an existing mapping of the same name with this error,
        // keeping that mapping's own security, so such a block is refused; mapping_ still closes
        // the handle.
        if (GetLastError() == ERROR_ALREADY_EXISTS)
            return ERROR_ALREADY_EXISTS;
        view_ = static_cast<std::uint8_t*>(MapViewOfFile(mapping_.get(), FILE_MAP_WRITE, 0, 0, 0));
        return view_ ? ERROR_SUCCESS : GetLastError();
    }
    // The view is zeroed before it is unmapped so the request and answer do not linger; the
    // mapping handle closes afterwards, when mapping_ is destroyed.
    ~PrivateBlock()
    {
        if (view_) {
            SecureZeroMemory(view_, BLOCK_SIZE);
            UnmapViewOfFile(view_);
        }
    }
    std::uint8_t* view() const { return view_; }

private:
    UserSid user_;
    std::unique_ptr<std::uint8_t[]> acl_;
    OwnedHandle mapping_;
    std::uint8_t* view_ = nullptr;
};

}  // namespace

bool pageant_running() { return FindWindowW(PAGEANT_WINDOW, PAGEANT_WINDOW) != nullptr; }

unsigned long ask_pageant(const Bytes& request, Bytes& answer, unsigned timeout_ms)
{
    // Four bytes of the block hold the length prefix, so a request may take at most 8188 bytes.
    if (request.empty() || request.size() > BLOCK_SIZE - 4)
        return ERROR_INVALID_PARAMETER;
    const HWND window = FindWindowW(PAGEANT_WINDOW, PAGEANT_WINDOW);
    if (!window)
        return ERROR_FILE_NOT_FOUND;
    // Named after the asking thread, so that two logins at once never share a block.
    char name[48];
    // Thread 0x1a2c gives "PageantRequest00001a2c", well within 48 characters.
    std::snprintf(name, sizeof name, "PageantRequest%08lx", GetCurrentThreadId());
    PrivateBlock block;
    if (const unsigned long failed = block.create(name))
        return failed;
    const Bytes prefix = length_prefix(request.size());
    std::memcpy(block.view(), prefix.data(), prefix.size());
    std::memcpy(block.view() + prefix.size(), request.data(), request.size());

    // The message carries only the block's name, counting its terminating null, not the request
    // itself.
    COPYDATASTRUCT copy{COPYDATA_ID, DWORD(std::strlen(name) + 1), name};
    DWORD_PTR accepted = 0;
    if (!SendMessageTimeoutW(window, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&copy),
                             SMTO_ABORTIFHUNG, timeout_ms, &accepted)) {
        const unsigned long failed = GetLastError();
        // SendMessageTimeoutW can fail on a timeout without setting an error, so a zero code is
        // reported as a timeout.
        return failed == ERROR_SUCCESS ? ERROR_TIMEOUT : failed;
    }
    // A zero result from Pageant's window means it did not serve the request.
    if (!accepted)
        return ERROR_ACCESS_DENIED;
    const std::uint32_t length = read_length(block.view());
    // The answer length is bounded like the request, so the copy never reads past the 8192-byte
    // view.
    if (length == 0 || length > BLOCK_SIZE - 4)
        return ERROR_INVALID_DATA;
    answer.assign(block.view() + 4, block.view() + 4 + length);
    return ERROR_SUCCESS;
}

}  // namespace platform::windows::agent
