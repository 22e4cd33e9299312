/*
 * Gives a file or folder owner-only access, with one implementation per platform chosen at compile
 * time. On Windows it reads the current user's SID from the process token and builds a new access
 * list whose one entry gives that user full control. It then sets that list on the path as a
 * protected DACL, and the two unique_ptr deleters release the token handle and the list on every
 * return. On POSIX it checks whether the path is a folder and replaces all its permission bits
 * with the owner's. Each step that fails stops the function and leaves its code in `error`.
 */
#include "owner_only.h"

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#include <aclapi.h>

#include <memory>
#include <vector>
#endif

namespace tallymed {

#ifdef _WIN32

namespace {

struct LocalFreeDeleter {
    void operator()(void* memory) const noexcept { LocalFree(memory); }
};

struct HandleCloser {
    void operator()(HANDLE handle) const noexcept { CloseHandle(handle); }
};

} // namespace

void restrictToOwner(const std::filesystem::path& path, std::error_code& error) noexcept {
    error.clear();
    HANDLE rawToken = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &rawToken)) {
        error.assign(static_cast<int>(GetLastError()), std::system_category());
        return;
    }
    const std::unique_ptr<void, HandleCloser> token(rawToken);
    DWORD size = 0;
    // This first call has no buffer and only reports the size it needs. It is expected to fail, so
    // its result is ignored and a size of zero is the error case.
    GetTokenInformation(rawToken, TokenUser, nullptr, 0, &size);
    std::vector<unsigned char> buffer(size);
    if (size == 0 || !GetTokenInformation(rawToken, TokenUser, buffer.data(), size, &size)) {
        error.assign(static_cast<int>(GetLastError()), std::system_category());
        return;
    }
    const auto* user = reinterpret_cast<const TOKEN_USER*>(buffer.data());

    EXPLICIT_ACCESSW access{};
    access.grfAccessPermissions = GENERIC_ALL;
    access.grfAccessMode = SET_ACCESS;
    // Files and subfolders created inside a restricted folder inherit this one entry.
    access.grfInheritance = SUB_CONTAINERS_AND_OBJECTS_INHERIT;
    access.Trustee.TrusteeForm = TRUSTEE_IS_SID;
    access.Trustee.TrusteeType = TRUSTEE_IS_USER;
    access.Trustee.ptstrName = static_cast<LPWSTR>(user->User.Sid);
    PACL rawAcl = nullptr;
    // With no old list given, the new list holds this single entry and nothing else.
    if (const DWORD status = SetEntriesInAclW(1, &access, nullptr, &rawAcl); status != ERROR_SUCCESS) {
        error.assign(static_cast<int>(status), std::system_category());
        return;
    }
    const std::unique_ptr<void, LocalFreeDeleter> acl(rawAcl);
    std::wstring name = path.wstring();
    // PROTECTED: the parent folder's entries (Users, Authenticated Users…) are not inherited.
    const DWORD status =
        SetNamedSecurityInfoW(name.data(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
                              nullptr, nullptr, rawAcl, nullptr);
    if (status != ERROR_SUCCESS) {
        error.assign(static_cast<int>(status), std::system_category());
    }
}

#else

void restrictToOwner(const std::filesystem::path& path, std::error_code& error) noexcept {
    namespace fs = std::filesystem;
    error.clear();
    // A path whose type cannot be read stops here with that error, before any permission is
    // changed.
    const bool folder = fs::is_directory(path, error);
    if (error) {
        return;
    }
    // The replace option also clears every group and other bit, so a file at 0644 becomes 0600.
    fs::permissions(path, folder ? fs::perms::owner_all : fs::perms::owner_read | fs::perms::owner_write,
                    fs::perm_options::replace, error);
}

#endif

} // namespace tallymed
