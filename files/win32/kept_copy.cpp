#include "files/win32/kept_copy.h"

#include <aclapi.h>

#include <algorithm>
#include <cstdio>

#include "files/temporary_names.h"
#include "files/win32/replacement.h"
#include "files/win32/text.h"
#include "files/win32/walk.h"

namespace tw::win32 {
namespace {

// Renames the open file `handle` to `to`, a full path, replacing nothing.
bool rename_open_file(HANDLE handle, const std::wstring& to) {
    std::vector<char> buffer(sizeof(FILE_RENAME_INFO) + (to.size() + 1) * sizeof(wchar_t), 0);
    auto* rename = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
    rename->ReplaceIfExists = FALSE;
    rename->FileNameLength = static_cast<DWORD>(to.size() * sizeof(wchar_t));
    std::copy(to.begin(), to.end(), rename->FileName);
    return SetFileInformationByHandle(handle, FileRenameInfo, rename, static_cast<DWORD>(buffer.size())) != 0;
}

// The temporary folder's folder of kept copies; made where `make` says so. "" where there is none.
std::wstring own_folder(bool make) {
    const std::wstring temporary = temporary_folder();
    if (temporary.empty()) return L"";
    const std::wstring folder = joined(temporary, "tidewarden-kept");
    if (make && !CreateDirectoryW(folder.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) return L"";
    const DWORD attributes = GetFileAttributesW(folder.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY) ||
        (attributes & FILE_ATTRIBUTE_REPARSE_POINT))
        return L"";
    return folder;
}

// A file's name in the temporary folder's folder of kept copies: its volume and index.
std::string own_name(const BY_HANDLE_FILE_INFORMATION& file) {
    char name[64];
    std::snprintf(name, sizeof name, "%lx-%lx%08lx", static_cast<unsigned long>(file.dwVolumeSerialNumber),
                  static_cast<unsigned long>(file.nFileIndexHigh), static_cast<unsigned long>(file.nFileIndexLow));
    return name;
}

// The owner of the open file `handle`, freed by the caller with LocalFree; null where none can be told.
PSID owner_of(HANDLE handle, PSECURITY_DESCRIPTOR& security) {
    PSID owner = nullptr;
    security = nullptr;
    if (GetSecurityInfo(handle, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr, nullptr, nullptr,
                        &security) != ERROR_SUCCESS)
        return nullptr;
    return owner;
}

// Whether the copy open as `copy` is owned by the file's owner or this program's user, as a copy it made would be.
bool owned_as_a_copy(HANDLE copy, HANDLE file) {
    PSECURITY_DESCRIPTOR copy_security = nullptr, file_security = nullptr;
    PSID copy_owner = owner_of(copy, copy_security), file_owner = owner_of(file, file_security);
    bool matches = copy_owner && file_owner && EqualSid(copy_owner, file_owner);
    HANDLE token = nullptr;
    if (copy_owner && !matches && OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) {
        DWORD size = 0;
        GetTokenInformation(token, TokenUser, nullptr, 0, &size);
        std::vector<char> user(size);
        if (size && GetTokenInformation(token, TokenUser, user.data(), size, &size))
            matches = EqualSid(copy_owner, reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid);
        CloseHandle(token);
    }
    if (copy_security) LocalFree(copy_security);
    if (file_security) LocalFree(file_security);
    return matches;
}

}  // namespace

Win32KeptCopy::~Win32KeptCopy() {
    if (handle_ && !kept_) mark_for_deletion(handle_.get());
}

bool Win32KeptCopy::create_in(const std::wstring& folder, const std::string& for_name, DWORD attributes,
                              PSECURITY_DESCRIPTOR security) {
    for (int tries = 0; tries < kTemporaryNameTries; ++tries) {
        handle_ = Handle(CreateFileW(joined(folder, new_temporary_name(temporary_prefix(for_name))).c_str(),
                                     GENERIC_READ | GENERIC_WRITE | DELETE | WRITE_DAC, FILE_SHARE_DELETE, nullptr,
                                     CREATE_NEW, attributes, nullptr));
        if (handle_ || (GetLastError() != ERROR_FILE_EXISTS && GetLastError() != ERROR_ALREADY_EXISTS)) break;
    }
    if (!handle_) return false;
    folder_ = folder;
    kept_name_ = new_temporary_name(kept_prefix(for_name));
    access_ = Win32RandomAccess(handle_.get());
    if (!carry_access_list(handle_.get(), security)) return failed(GetLastError());
    BY_HANDLE_FILE_INFORMATION made{};
    if (!GetFileInformationByHandle(handle_.get(), &made)) return failed(GetLastError());
    // The old content of an encrypted file is never kept in the clear.
    if ((attributes & FILE_ATTRIBUTE_ENCRYPTED) && !(made.dwFileAttributes & FILE_ATTRIBUTE_ENCRYPTED))
        return failed(ERROR_ACCESS_DENIED);
    return true;
}

bool Win32KeptCopy::make(const std::wstring& folder, const std::string& name, const BY_HANDLE_FILE_INFORMATION& file,
                         PSECURITY_DESCRIPTOR security) {
    const DWORD attributes =
        (file.dwFileAttributes & FILE_ATTRIBUTE_ENCRYPTED) ? FILE_ATTRIBUTE_ENCRYPTED : FILE_ATTRIBUTE_NORMAL;
    if (create_in(folder, name, attributes, security)) return true;
    if (handle_ || GetLastError() != ERROR_ACCESS_DENIED) return failed(handle_ ? error_ : GetLastError());
    // Another run that empties the folder takes it away: one it took between this run's making of it and the
    // copy's is made again.
    auto gone = [](DWORD error) { return error == ERROR_PATH_NOT_FOUND || error == ERROR_FILE_NOT_FOUND; };
    for (int tries = 0; tries < kTemporaryNameTries; ++tries) {
        const std::wstring own = own_folder(true);
        if (own.empty()) {
            if (gone(GetLastError())) continue;
            return failed(GetLastError() ? GetLastError() : ERROR_PATH_NOT_FOUND);
        }
        own_folder_ = own;
        if (create_in(own, own_name(file), attributes, security)) return true;
        if (handle_ || !gone(GetLastError())) return failed(handle_ ? error_ : GetLastError());
    }
    return failed(ERROR_PATH_NOT_FOUND);
}

// Flushed under its new name too: that writes the rename to disk.
bool Win32KeptCopy::keep() {
    if (!FlushFileBuffers(handle_.get())) return failed(GetLastError());
    if (!rename_open_file(handle_.get(), joined(folder_, kept_name_))) return failed(GetLastError());
    kept_ = true;
    if (!FlushFileBuffers(handle_.get())) return failed(GetLastError());
    return true;
}

// The temporary folder's folder goes too once it is empty: while it is there, every run looks into it at every node.
bool Win32KeptCopy::remove() {
    if (!handle_) return true;
    if (!mark_for_deletion(handle_.get())) return failed(GetLastError());
    if (!handle_.close()) return failed(GetLastError());
    kept_ = false;
    if (in_own_folder()) RemoveDirectoryW(own_folder_.c_str());
    return true;
}

std::string Win32KeptCopy::shown(const std::string& dos_name) const {
    return in_own_folder() ? narrow(joined(own_folder_, kept_name_)) : dos_name_beside(dos_name, kept_name_);
}

namespace {

// Where a file's kept copies may be: its folder under its own name, and the temporary folder's under its identity.
struct CopyPlace {
    std::wstring folder;
    std::string name;
    std::vector<std::string> listing;
    bool own;  // the temporary folder's: the copy is shown by its host path
};

std::string put_back_from(const CopyPlace& place, HANDLE file, BY_HANDLE_FILE_INFORMATION& info,
                          const std::string& dos_name) {
    const std::string prefix = kept_prefix(place.name);
    for (const std::string& entry : place.listing) {
        const auto writer = temporary_writer(entry, prefix);
        if (!writer) continue;
        const std::string copy_name =
            place.own ? narrow(joined(place.folder, entry)) : dos_name_beside(dos_name, entry);
        // Shared with nobody: a live run's copy, which it holds, refuses this open.
        Handle copy(CreateFileW(joined(place.folder, entry).c_str(), GENERIC_READ | DELETE, 0, nullptr, OPEN_EXISTING,
                                FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
        BY_HANDLE_FILE_INFORMATION copy_info{};
        if (!copy && GetLastError() == ERROR_SHARING_VIOLATION)
            fail(ERROR_SHARING_VIOLATION, "opening " + dos_name, "another run is updating it: " + run_of(*writer));
        if (!copy || !GetFileInformationByHandle(copy.get(), &copy_info) || GetFileType(copy.get()) != FILE_TYPE_DISK ||
            (copy_info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) ||
            copy_info.nNumberOfLinks != 1 || !owned_as_a_copy(copy.get(), file))
            continue;
        if (!may_sweep(*writer, seconds_since(copy_info.ftLastWriteTime)))
            fail(ERROR_SHARING_VIOLATION, "opening " + dos_name, "another run is updating it: " + run_of(*writer));
        Win32RandomAccess kept(copy.get()), node(file);
        const std::uint64_t kept_size = size_of(copy.get(), "opening " + copy_name);
        const PutBack done = put_back_kept(kept, kept_size, node, size_of(file, "opening " + dos_name));
        if (done == PutBack::failed)
            fail(node.error() ? node.error() : kept.error(), "writing " + dos_name,
                 "its old content, kept by a run that ended, could not be put back: it is in " + copy_name);
        if (!GetFileInformationByHandle(file, &info)) fail(GetLastError(), "opening " + dos_name);
        if (!mark_for_deletion(copy.get()) || !copy.close()) fail(GetLastError(), "deleting " + copy_name);
        if (done == PutBack::put_back)
            return dos_name + " was left part-rewritten by a run that ended: its old content is back";
    }
    return "";
}

}  // namespace

std::string put_back_left_copy(const std::wstring& folder, const std::string& name,
                               const std::vector<std::string>& listing, HANDLE file, BY_HANDLE_FILE_INFORMATION& info,
                               const std::string& dos_name) {
    std::string done = put_back_from({folder, name, listing, false}, file, info, dos_name);
    if (!done.empty()) return done;
    // The temporary folder's folder is there only where a folder refused a copy: mostly one look finds nothing.
    const std::wstring own = own_folder(false);
    if (own.empty()) return "";
    const std::vector<std::string> own_listing = names_of(list_folder(own, "opening " + narrow(own)));
    const std::string identity = own_name(info);
    sweep_leftovers(own, temporary_prefix(identity), own_listing, "");  // copies a killed run was making
    done = put_back_from({own, identity, own_listing, true}, file, info, dos_name);
    RemoveDirectoryW(own.c_str());  // once empty: see Win32KeptCopy::remove()
    return done;
}

}  // namespace tw::win32
