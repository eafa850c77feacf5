#include "files/win32/handle.h"

#include <aclapi.h>

#include "files/dos_error.h"
#include "files/temporary_names.h"
#include "files/win32/text.h"

namespace tw::win32 {
namespace {

// ERROR_DISK_QUOTA_EXCEEDED, which not every SDK's headers name.
constexpr DWORD kDiskQuotaExceeded = 1295;

// Ordinal comparison follows no locale, so two paths compare alike under any user's language
// settings.
bool same_text_ignoring_case(std::wstring_view a, std::wstring_view b) {
    return a.size() == b.size() && CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(),
                                                        static_cast<int>(b.size()), TRUE) == CSTR_EQUAL;
}

}  // namespace

// The DOS error for Windows error `error`.
DosCode dos_code(DWORD error) {
    // Callers also pass codes of their own choosing: check_unchanged passes ERROR_ACCESS_DENIED to
    // get path_file_access_error. A file held by another program is kept apart from that, as
    // permission_denied.
    switch (error) {
        case ERROR_FILE_NOT_FOUND: return DosCode::file_not_found;
        case ERROR_PATH_NOT_FOUND:
        case ERROR_DIRECTORY:
        case ERROR_BAD_NETPATH:
        case ERROR_BAD_NET_NAME:
        case ERROR_INVALID_DRIVE: return DosCode::path_not_found;
        case ERROR_INVALID_NAME:
        case ERROR_BAD_PATHNAME:
        case ERROR_FILENAME_EXCED_RANGE: return DosCode::bad_file_name;
        case ERROR_ACCESS_DENIED:
        case ERROR_WRITE_PROTECT:
        case ERROR_NETWORK_ACCESS_DENIED:
        case ERROR_CANT_RESOLVE_FILENAME: return DosCode::path_file_access_error;
        case ERROR_SHARING_VIOLATION:
        case ERROR_LOCK_VIOLATION:
        case ERROR_USER_MAPPED_FILE:  // another program holds a view of it
        case ERROR_DRIVE_LOCKED: return DosCode::permission_denied;
        case ERROR_FILE_EXISTS:
        case ERROR_ALREADY_EXISTS: return DosCode::file_already_exists;
        case ERROR_NOT_READY: return DosCode::disk_not_ready;
        case ERROR_DISK_FULL:
        case ERROR_HANDLE_DISK_FULL:
        case kDiskQuotaExceeded: return DosCode::disk_full;
        case ERROR_TOO_MANY_OPEN_FILES: return DosCode::too_many_files;
        case ERROR_NOT_ENOUGH_MEMORY:
        case ERROR_OUTOFMEMORY: return DosCode::out_of_memory;
        // Any code not listed lands here, 0 included, so a caller that lost the real error reports
        // a device error.
        default: return DosCode::device_io_error;
    }
}

// With place "writing A" and detail "no room" the message is "writing A (no room)"; an empty
// detail adds no brackets.
[[noreturn]] void fail(DWORD error, const std::string& place, const std::string& detail) {
    throw DosError{dos_code(error), detail.empty() ? place : place + " (" + detail + ")"};
}

// `path` made absolute, with the \\?\ prefix.
std::wstring long_path(const std::string& path) {
    std::wstring wide = widen(path);
    for (wchar_t& c : wide)
        if (c == L'/') c = L'\\';
    if (wide.starts_with(L"\\\\?\\")) return wide;
    // Called without a buffer it returns the length with the closing null; the second call returns
    // it without, and the resize drops that null.
    DWORD size = GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
    std::wstring full(size, L'\0');
    size = GetFullPathNameW(wide.c_str(), size, full.data(), nullptr);
    full.resize(size);
    // A share \\server\data becomes \\?\UNC\server\data: substr(2) takes off the two leading
    // backslashes.
    if (full.starts_with(L"\\\\")) return L"\\\\?\\UNC\\" + full.substr(2);
    return L"\\\\?\\" + full;
}

// A drive's root already ends in a backslash, other folders do not; either way exactly one stands
// before the name.
std::wstring joined(const std::wstring& folder, const std::string& name) {
    return folder + (folder.ends_with(L'\\') ? L"" : L"\\") + widen(name);
}

// Where the open file or folder really is, links resolved; "" when the system cannot tell.
std::wstring final_path(HANDLE handle) {
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        DWORD size = GetFinalPathNameByHandleW(handle, path.data(), static_cast<DWORD>(path.size()),
                                               FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
        if (size == 0) return L"";
        // A result below the buffer's size is the finished length without the null; otherwise it
        // is the size needed, and the loop asks again with more room.
        if (size < path.size()) {
            path.resize(size);
            return path;
        }
        path.resize(size + 1);
    }
}

namespace {

// What NtQueryInformationFile's FileHardLinkInformation gives: each name as its folder's file ID and its name there.
struct LinkEntry {
    ULONG next_entry_offset;
    LONGLONG parent_file_id;
    ULONG name_length;  // in characters
    WCHAR name[1];
};
struct LinksInformation {
    ULONG bytes_needed;
    ULONG entries_returned;
    LinkEntry entry;
};
struct IoStatus {
    union {
        LONG status;
        PVOID pointer;
    };
    ULONG_PTR information;
};
constexpr int kFileHardLinkInformation = 46;
using QueryInformationFile = LONG(NTAPI*)(HANDLE, IoStatus*, PVOID, ULONG, int);

}  // namespace

// Asked of ntdll, where FindFirstFileNameW is built on the same query.
std::optional<std::vector<std::wstring>> names_of_file(HANDLE file) {
    static const auto query = [] {
        HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
        return ntdll ? reinterpret_cast<QueryInformationFile>(
                           reinterpret_cast<void*>(GetProcAddress(ntdll, "NtQueryInformationFile")))
                     : nullptr;
    }();
    if (!query) return std::nullopt;
    std::vector<char> buffer(4096);
    for (int tries = 0;; ++tries) {
        IoStatus status{};
        const LONG result =
            query(file, &status, buffer.data(), static_cast<ULONG>(buffer.size()), kFileHardLinkInformation);
        const auto* links = reinterpret_cast<const LinksInformation*>(buffer.data());
        if (result >= 0) break;
        constexpr LONG kBufferOverflow = static_cast<LONG>(0x80000005), kBufferTooSmall = static_cast<LONG>(0xC0000023);
        if ((result != kBufferOverflow && result != kBufferTooSmall) || tries > 3) return std::nullopt;
        buffer.resize(std::max<std::size_t>(buffer.size() * 2, links->bytes_needed));
    }
    const auto* links = reinterpret_cast<const LinksInformation*>(buffer.data());
    std::vector<std::wstring> names;
    const char* at = reinterpret_cast<const char*>(&links->entry);
    for (ULONG k = 0; k < links->entries_returned; ++k) {
        const auto* entry = reinterpret_cast<const LinkEntry*>(at);
        FILE_ID_DESCRIPTOR id{};
        id.dwSize = sizeof id;
        id.Type = FileIdType;
        id.FileId.QuadPart = entry->parent_file_id;
        Handle folder(OpenFileById(file, &id, FILE_READ_ATTRIBUTES, kShareAll, nullptr, FILE_FLAG_BACKUP_SEMANTICS));
        const std::wstring folder_path = folder ? final_path(folder.get()) : L"";
        if (folder_path.empty()) return std::nullopt;
        names.push_back(folder_path + (folder_path.ends_with(L'\\') ? L"" : L"\\") +
                        std::wstring(entry->name, entry->name_length));
        if (entry->next_entry_offset == 0) break;
        at += entry->next_entry_offset;
    }
    return names;
}

// Whether `path` is `folder` or lies beneath it.
bool beneath(std::wstring_view path, std::wstring folder) {
    if (folder.ends_with(L'\\')) folder.pop_back();
    if (path.size() < folder.size() || !same_text_ignoring_case(path.substr(0, folder.size()), folder)) return false;
    // The next character must be a separator: C:\bbs2 begins with C:\bbs but is not beneath it.
    return path.size() == folder.size() || path[folder.size()] == L'\\';
}

bool write_all(HANDLE handle, std::string_view bytes) {
    while (!bytes.empty()) {
        DWORD written = 0;
        // WriteFile takes a 32-bit count, so the content goes out in pieces of at most 1 MiB.
        DWORD size = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1 << 20));
        if (!::WriteFile(handle, bytes.data(), size, &written, nullptr)) return false;
        bytes.remove_prefix(written);
    }
    return true;
}

// The handle must have been opened with DELETE access.
bool mark_for_deletion(HANDLE handle) {
    FILE_DISPOSITION_INFO disposition{TRUE};
    return SetFileInformationByHandle(handle, FileDispositionInfo, &disposition, sizeof disposition);
}

double seconds_since(const FILETIME& time) {
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    auto ticks = [](const FILETIME& t) { return (static_cast<ULONGLONG>(t.dwHighDateTime) << 32) | t.dwLowDateTime; };
    return (static_cast<double>(ticks(now)) - static_cast<double>(ticks(time))) / 1e7;
}

std::uint64_t size_of(HANDLE handle, const std::string& place) {
    LARGE_INTEGER size;
    if (!GetFileSizeEx(handle, &size)) fail(GetLastError(), place);
    return static_cast<std::uint64_t>(size.QuadPart);
}

// GetTempPath2W (Windows 11, and 10 with its updates) gives SYSTEM a folder of
// its own that nobody else may open; elsewhere GetTempPathW.
std::wstring temporary_folder() {
    using TempPath = DWORD(WINAPI*)(DWORD, LPWSTR);
    static const TempPath temp_path = [] {
        HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
        auto second = kernel
                          ? reinterpret_cast<TempPath>(reinterpret_cast<void*>(GetProcAddress(kernel, "GetTempPath2W")))
                          : nullptr;
        return second ? second : &GetTempPathW;
    }();
    DWORD needed = temp_path(0, nullptr);
    for (int tries = 0; needed != 0 && tries < 3; ++tries) {
        std::wstring folder(needed, L'\0');
        DWORD length = temp_path(needed, folder.data());
        if (length == 0) break;
        if (length < needed) return folder.substr(0, length);
        needed = length + 1;  // the variable grew meanwhile
    }
    return L"";
}

Handle scratch_file(const std::string& dos_name) {
    const std::wstring folder = temporary_folder();
    const std::string detail = "for the new content of " + dos_name;
    if (folder.empty()) fail(ERROR_PATH_NOT_FOUND, "opening the temporary folder", detail);
    std::wstring scratch = folder + widen(new_temporary_name(".tidewarden-scratch-"));
    Handle made(CreateFileW(scratch.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                            FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr));
    if (!made) fail(GetLastError(), "opening " + narrow(folder), detail);
    return made;
}

bool carry_access_list(HANDLE file, PSECURITY_DESCRIPTOR security) {
    if (!security) return true;
    PACL dacl = nullptr;
    BOOL present = FALSE, defaulted = FALSE;
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    if (!GetSecurityDescriptorDacl(security, &present, &dacl, &defaulted) ||
        !GetSecurityDescriptorControl(security, &control, &revision))
        return false;
    if (!present) return true;
    SECURITY_INFORMATION what =
        DACL_SECURITY_INFORMATION |
        ((control & SE_DACL_PROTECTED) ? PROTECTED_DACL_SECURITY_INFORMATION : UNPROTECTED_DACL_SECURITY_INFORMATION);
    const DWORD error = SetSecurityInfo(file, SE_FILE_OBJECT, what, nullptr, nullptr, dacl, nullptr);
    SetLastError(error);
    return error == ERROR_SUCCESS;
}

}  // namespace tw::win32
