// The file system on Windows. A path is walked once, folder by folder from the
// drive's folder; each folder on the way is held open without delete sharing,
// so that nobody can rename or replace it while the program works in it, and a
// link (a symbolic link or a junction) is followed only where it ends beneath
// the drive's folder. Paths carry the \\?\ prefix, so device names such as CON
// are plain names and no length limit applies.
#include <aclapi.h>
#include <windows.h>

#include <memory>
#include <optional>
#include <utility>

#include "files/dos_error.h"
#include "files/dos_names.h"
#include "files/file_system.h"
#include "files/replacement.h"
#include "files/text-win32.h"

namespace tw {
namespace {

// ERROR_DISK_QUOTA_EXCEEDED, which not every SDK's headers name.
constexpr DWORD kDiskQuotaExceeded = 1295;
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
// Attributes a replacement takes over from the file it replaces.
constexpr DWORD kCarriedAttributes =
    FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;

class Handle {
public:
    Handle() = default;
    explicit Handle(HANDLE handle) : handle_(handle == INVALID_HANDLE_VALUE ? nullptr : handle) {}
    Handle(Handle&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}
    Handle& operator=(Handle&& other) noexcept {
        reset();
        handle_ = std::exchange(other.handle_, nullptr);
        return *this;
    }
    ~Handle() { reset(); }
    HANDLE get() const { return handle_; }
    explicit operator bool() const { return handle_ != nullptr; }
    void reset() {
        if (handle_) CloseHandle(handle_);
        handle_ = nullptr;
    }
    // Closes and tells whether that went well.
    bool close() {
        bool closed = CloseHandle(handle_);
        handle_ = nullptr;
        return closed;
    }

private:
    HANDLE handle_ = nullptr;
};

// The DOS message for Windows error `error`.
std::string dos_message(DWORD error) {
    switch (error) {
        case ERROR_FILE_NOT_FOUND: return "File not found";
        case ERROR_PATH_NOT_FOUND:
        case ERROR_DIRECTORY:
        case ERROR_BAD_NETPATH:
        case ERROR_BAD_NET_NAME:
        case ERROR_INVALID_DRIVE: return "Path not found";
        case ERROR_INVALID_NAME:
        case ERROR_BAD_PATHNAME:
        case ERROR_FILENAME_EXCED_RANGE: return "Bad file name";
        case ERROR_ACCESS_DENIED:
        case ERROR_WRITE_PROTECT:
        case ERROR_CANT_RESOLVE_FILENAME: return "Path/File access error";
        case ERROR_SHARING_VIOLATION:
        case ERROR_LOCK_VIOLATION:
        case ERROR_DRIVE_LOCKED: return "Permission denied";
        case ERROR_DISK_FULL:
        case ERROR_HANDLE_DISK_FULL:
        case kDiskQuotaExceeded: return "Disk full";
        case ERROR_TOO_MANY_OPEN_FILES: return "Too many files";
        case ERROR_NOT_ENOUGH_MEMORY:
        case ERROR_OUTOFMEMORY: return "Out of memory";
        default: return "Device I/O error";
    }
}

[[noreturn]] void fail(DWORD error, const std::string& place, const std::string& detail = "") {
    throw DosError{dos_message(error), detail.empty() ? place : place + " (" + detail + ")"};
}

// `path` made absolute, with the \\?\ prefix.
std::wstring long_path(const std::string& path) {
    std::wstring wide = widen(path);
    for (wchar_t& c : wide)
        if (c == L'/') c = L'\\';
    if (wide.starts_with(L"\\\\?\\")) return wide;
    DWORD size = GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
    std::wstring full(size, L'\0');
    size = GetFullPathNameW(wide.c_str(), size, full.data(), nullptr);
    full.resize(size);
    if (full.starts_with(L"\\\\")) return L"\\\\?\\UNC\\" + full.substr(2);
    return L"\\\\?\\" + full;
}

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
        if (size < path.size()) {
            path.resize(size);
            return path;
        }
        path.resize(size + 1);
    }
}

bool same_text_ignoring_case(std::wstring_view a, std::wstring_view b) {
    return a.size() == b.size() && CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(),
                                                        static_cast<int>(b.size()), TRUE) == CSTR_EQUAL;
}

// Whether `path` is `folder` or lies beneath it.
bool beneath(std::wstring_view path, std::wstring folder) {
    if (folder.ends_with(L'\\')) folder.pop_back();
    if (path.size() < folder.size() || !same_text_ignoring_case(path.substr(0, folder.size()), folder)) return false;
    return path.size() == folder.size() || path[folder.size()] == L'\\';
}

struct Entry {
    std::string name;
    DWORD attributes;
};

std::vector<Entry> list_folder(const std::wstring& folder, const std::string& place) {
    WIN32_FIND_DATAW data;
    HANDLE find =
        FindFirstFileExW(joined(folder, "*").c_str(), FindExInfoBasic, &data, FindExSearchNameMatch, nullptr, 0);
    if (find == INVALID_HANDLE_VALUE) fail(GetLastError(), place);
    std::vector<Entry> entries;
    do {
        std::wstring_view name = data.cFileName;
        if (name != L"." && name != L"..") entries.push_back({narrow(name), data.dwFileAttributes});
    } while (FindNextFileW(find, &data));
    DWORD error = GetLastError();
    FindClose(find);
    if (error != ERROR_NO_MORE_FILES) fail(error, place);
    return entries;
}

std::vector<std::string> names_of(const std::vector<Entry>& entries) {
    std::vector<std::string> names;
    for (const Entry& entry : entries) names.push_back(entry.name);
    return names;
}

// A folder held open: others may read and write in it, but not rename or delete it.
Handle hold_folder(const std::wstring& path) {
    return Handle(CreateFileW(path.c_str(), FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES,
                              FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS,
                              nullptr));
}

// What the walk found: the folder holding the entry, held open with the folders above it, and the entry.
struct Found {
    std::wstring folder;
    std::shared_ptr<std::vector<Handle>> held = std::make_shared<std::vector<Handle>>();
    std::string name;  // as the folder holds it
    bool exists = false;
    DWORD attributes = 0;
    std::optional<std::vector<std::string>> listing;  // the folder's names, when the walk listed it
    std::wstring path() const { return joined(folder, name); }
};

Found walk(const HostPath& path, const std::string& place) {
    Found found;
    const std::wstring base = long_path(path.base);
    Handle base_folder = hold_folder(base);
    if (!base_folder) {
        DWORD error = GetLastError();
        fail(error == ERROR_FILE_NOT_FOUND ? ERROR_PATH_NOT_FOUND : error, place, path.base_name + " is " + path.base);
    }
    std::wstring base_final = final_path(base_folder.get());
    if (base_final.empty()) base_final = base;
    found.folder = base_final;
    found.held->push_back(std::move(base_folder));
    // The names hold no "." or "..": the DOS path was resolved before.
    for (std::size_t i = 0; i < path.names.size(); ++i) {
        const std::string& name = path.names[i];
        const bool last = i + 1 == path.names.size();
        std::vector<Entry> entries = list_folder(found.folder, place);
        std::vector<std::string> names = names_of(entries);
        std::optional<std::string> match = match_dos_name(names, name, place);
        if (!match) {
            if (!last) fail(ERROR_PATH_NOT_FOUND, place);
            found.name = name;
            found.listing = std::move(names);
            return found;
        }
        DWORD attributes = 0;
        for (const Entry& entry : entries)
            if (entry.name == *match) attributes = entry.attributes;
        if (last && !(attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
            found.name = *match;
            found.exists = true;
            found.attributes = attributes;
            found.listing = std::move(names);
            return found;
        }
        // A folder, or a link: opened, it tells where it really is.
        Handle opened(CreateFileW(joined(found.folder, *match).c_str(), FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                  FILE_FLAG_BACKUP_SEMANTICS, nullptr));
        if (!opened) fail(GetLastError(), place);
        std::wstring real = final_path(opened.get());
        if (real.empty()) real = joined(found.folder, *match);
        if (!beneath(real, base_final))
            fail(ERROR_ACCESS_DENIED, place, *match + " is a link that leads outside " + path.base_name);
        BY_HANDLE_FILE_INFORMATION info{};
        if (!GetFileInformationByHandle(opened.get(), &info)) fail(GetLastError(), place);
        if (last) {
            // A link to a file: the file is worked on in its own folder, under its own name.
            std::size_t slash = real.rfind(L'\\');
            found.folder = real.substr(0, slash);
            found.name = narrow(real.substr(slash + 1));
            Handle folder = hold_folder(found.folder);
            if (!folder) fail(GetLastError(), place);
            found.held->push_back(std::move(folder));
            found.exists = true;
            found.attributes = info.dwFileAttributes;
            return found;
        }
        if (!(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) fail(ERROR_PATH_NOT_FOUND, place);
        found.held->push_back(std::move(opened));
        found.folder = real;
    }
    // The path names a folder.
    found.name = "";
    found.exists = true;
    found.attributes = FILE_ATTRIBUTE_DIRECTORY;
    return found;
}

// Only a regular file is a node file or a settings file.
void refuse_unless_regular(DWORD attributes, const std::string& place) {
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) fail(ERROR_ACCESS_DENIED, place, "it is a folder");
    if (attributes & FILE_ATTRIBUTE_DEVICE) fail(ERROR_ACCESS_DENIED, place, "it is a device");
    if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) fail(ERROR_ACCESS_DENIED, place, "it was changed meanwhile");
}

// The DOS read-only attribute.
void refuse_read_only(DWORD attributes, const std::string& place) {
    if (attributes & FILE_ATTRIBUTE_READONLY) fail(ERROR_ACCESS_DENIED, place);
}

// Opens the entry `found` names, never through a link, and checks that it is a regular file on a disk.
Handle open_found(const Found& found, DWORD access, DWORD share, DWORD disposition, const std::string& place,
                  BY_HANDLE_FILE_INFORMATION& info) {
    Handle handle(CreateFileW(found.path().c_str(), access, share, nullptr, disposition,
                              FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!handle) fail(GetLastError(), place);
    if (GetFileType(handle.get()) != FILE_TYPE_DISK) fail(ERROR_ACCESS_DENIED, place, "it is a device");
    if (!GetFileInformationByHandle(handle.get(), &info)) fail(GetLastError(), place);
    refuse_unless_regular(info.dwFileAttributes, place);
    return handle;
}

bool same_file(const BY_HANDLE_FILE_INFORMATION& a, const BY_HANDLE_FILE_INFORMATION& b) {
    return a.dwVolumeSerialNumber == b.dwVolumeSerialNumber && a.nFileIndexHigh == b.nFileIndexHigh &&
           a.nFileIndexLow == b.nFileIndexLow;
}

bool write_all(HANDLE handle, std::string_view bytes) {
    while (!bytes.empty()) {
        DWORD written = 0;
        DWORD size = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1 << 20));
        if (!::WriteFile(handle, bytes.data(), size, &written, nullptr)) return false;
        bytes.remove_prefix(written);
    }
    return true;
}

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

// A replacement being written holds its temporary file open sharing nothing but
// its deletion, until after the rename. A regular file of exactly such a name
// that nobody holds was left by a program that died and is removed.
void sweep_leftovers(const std::wstring& folder, const std::string& prefix, const std::vector<std::string>& listing) {
    for (const std::string& entry : listing) {
        auto writer = temporary_writer(entry, prefix);
        if (!writer) continue;
        Handle handle(CreateFileW(joined(folder, entry).c_str(), GENERIC_READ | DELETE, 0, nullptr, OPEN_EXISTING,
                                  FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
        if (!handle) continue;  // held by a live replacement, or gone
        BY_HANDLE_FILE_INFORMATION info{};
        if (!GetFileInformationByHandle(handle.get(), &info) || GetFileType(handle.get()) != FILE_TYPE_DISK) continue;
        if (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) continue;
        if (!may_sweep(*writer, seconds_since(info.ftLastWriteTime))) continue;
        mark_for_deletion(handle.get());
    }
}

// An open file read and written at offsets.
class Win32RandomAccess : public RandomAccess {
public:
    explicit Win32RandomAccess(HANDLE handle) : handle_(handle) {}
    bool read_at(char* buffer, std::size_t size, std::uint64_t offset, std::size_t& got) override {
        OVERLAPPED at = place(offset);
        DWORD n = 0;
        if (!::ReadFile(handle_, buffer, static_cast<DWORD>(size), &n, &at) && GetLastError() != ERROR_HANDLE_EOF)
            return keep(GetLastError());
        got = n;
        return n > 0 || keep(ERROR_READ_FAULT);  // the content ended early
    }
    bool write_at(std::string_view bytes, std::uint64_t offset) override {
        while (!bytes.empty()) {
            OVERLAPPED at = place(offset);
            DWORD n = 0;
            if (!::WriteFile(handle_, bytes.data(), static_cast<DWORD>(bytes.size()), &n, &at))
                return keep(GetLastError());
            bytes.remove_prefix(n);
            offset += n;
        }
        return true;
    }
    bool truncate(std::uint64_t size) override {
        LARGE_INTEGER end;
        end.QuadPart = static_cast<LONGLONG>(size);
        if (!SetFilePointerEx(handle_, end, nullptr, FILE_BEGIN) || !SetEndOfFile(handle_)) return keep(GetLastError());
        return true;
    }
    DWORD error() const { return error_; }

private:
    static OVERLAPPED place(std::uint64_t offset) {
        OVERLAPPED at{};
        at.Offset = static_cast<DWORD>(offset);
        at.OffsetHigh = static_cast<DWORD>(offset >> 32);
        return at;
    }
    bool keep(DWORD error) {
        if (error_ == 0) error_ = error;
        return false;
    }
    HANDLE handle_;
    DWORD error_ = 0;
};

std::uint64_t size_of(HANDLE handle, const std::string& place) {
    LARGE_INTEGER size;
    if (!GetFileSizeEx(handle, &size)) fail(GetLastError(), place);
    return static_cast<std::uint64_t>(size.QuadPart);
}

// A plain file being written: a settings file.
class Win32WriteFile : public WriteFile {
public:
    Win32WriteFile(Handle handle, std::string dos_name) : handle_(std::move(handle)), dos_name_(std::move(dos_name)) {}
    void write(std::string_view bytes) override {
        if (!write_all(handle_.get(), bytes)) fail(GetLastError(), "writing " + dos_name_);
    }
    void flush_to_disk() override {
        if (!FlushFileBuffers(handle_.get())) fail(GetLastError(), "writing " + dos_name_);
    }
    void finish() override {
        if (handle_ && !handle_.close()) fail(GetLastError(), "closing " + dos_name_);
    }

private:
    Handle handle_;
    std::string dos_name_;
};

// A file of no name's worth in the folder for temporary files, deleted when closed.
Handle scratch_file() {
    wchar_t folder[MAX_PATH + 1];
    DWORD length = GetTempPathW(MAX_PATH + 1, folder);
    std::wstring scratch = std::wstring(folder, length) + widen(new_temporary_name(".tidewarden-scratch-"));
    return Handle(CreateFileW(scratch.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                              FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr));
}

// The new content of a file that was read. It goes to a temporary file beside
// the old one, shared with nobody but for its deletion, with the old one's
// attributes and access list, which is flushed to disk and moved over it with
// write-through. Where the old file has a second name, the folder refuses the
// temporary file, or another program's open handle refuses the move, the old
// file is rewritten in place from the complete new content, locked whole first.
class Win32Replacement : public Replacement {
public:
    Win32Replacement(Found found, Handle target, const BY_HANDLE_FILE_INFORMATION& old_info,
                     PSECURITY_DESCRIPTOR security, std::string dos_name);
    ~Win32Replacement() override {
        if (content_ && !temporary_name_.empty()) mark_for_deletion(content_.get());
        if (security_) LocalFree(security_);
    }
    void write(std::string_view bytes) override {
        if (!write_all(content_.get(), bytes)) fail(GetLastError(), "writing " + dos_name_);
    }

private:
    void remove_leftovers(const std::string& prefix) override {
        sweep_leftovers(
            found_.folder, prefix,
            found_.listing ? *found_.listing : names_of(list_folder(found_.folder, "opening " + dos_name_)));
    }
    // Another name of the same file would keep the old lines.
    bool must_rewrite_in_place() override { return old_info_.nNumberOfLinks != 1; }
    Created create_temporary(const std::string& name) override;
    void discard_temporary() override {
        mark_for_deletion(content_.get());
        content_.reset();
    }
    void create_scratch() override {
        content_ = scratch_file();
        if (!content_) fail(GetLastError(), "opening " + dos_name_, "no room for the new content");
    }
    // The access list, inherited or not, as the old file had it; the attributes came with the file.
    bool carry_metadata() override;
    void write_to_disk() override {
        if (!FlushFileBuffers(content_.get())) fail(GetLastError(), "writing " + dos_name_);
    }
    void check_unchanged() override;
    // The move is written through to disk before it returns. Where another program
    // holds the old file open and refuses it, the content goes in place instead.
    bool move_into_place() override;
    void rewrite_in_place() override;

    Found found_;
    Handle target_;  // the old file, open for reading and writing, for a rewrite in place
    BY_HANDLE_FILE_INFORMATION old_info_;
    PSECURITY_DESCRIPTOR security_;  // the old file's access list; null when it has none to carry
    std::string dos_name_;
    Handle content_;
};

class Win32ReadFile : public ReadFile {
public:
    Win32ReadFile(Found found, Handle handle, const BY_HANDLE_FILE_INFORMATION& info, std::string dos_name)
        : found_(std::move(found)), handle_(std::move(handle)), info_(info), dos_name_(std::move(dos_name)) {}

    std::size_t read(char* buffer, std::size_t size) override {
        DWORD n = 0;
        if (!::ReadFile(handle_.get(), buffer, static_cast<DWORD>(std::min<std::size_t>(size, 1 << 20)), &n, nullptr))
            fail(GetLastError(), "reading " + dos_name_);
        return n;
    }

    FileIdentity identity() const override {
        return {info_.dwVolumeSerialNumber,
                (static_cast<std::uint64_t>(info_.nFileIndexHigh) << 32) | info_.nFileIndexLow};
    }

    std::unique_ptr<WriteFile> replacement() override {
        std::string place = "opening " + dos_name_;
        refuse_read_only(info_.dwFileAttributes, place);
        // The old file open for writing: any refusal of it shows before anything is written.
        BY_HANDLE_FILE_INFORMATION target_info{};
        Handle target = open_found(found_, GENERIC_READ | GENERIC_WRITE | FILE_READ_ATTRIBUTES, kShareAll,
                                   OPEN_EXISTING, place, target_info);
        if (!same_file(target_info, info_)) fail(ERROR_ACCESS_DENIED, place, "it was changed meanwhile");
        PSECURITY_DESCRIPTOR security = nullptr;
        PACL dacl = nullptr;
        if (GetSecurityInfo(handle_.get(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl, nullptr,
                            &security) != ERROR_SUCCESS)
            security = nullptr;  // a file system without access lists: nothing to carry
        return std::make_unique<Win32Replacement>(found_, std::move(target), info_, security, dos_name_);
    }

private:
    Found found_;
    Handle handle_;
    BY_HANDLE_FILE_INFORMATION info_;
    std::string dos_name_;
};

Win32Replacement::Win32Replacement(Found found, Handle target, const BY_HANDLE_FILE_INFORMATION& old_info,
                                   PSECURITY_DESCRIPTOR security, std::string dos_name)
    : found_(std::move(found)),
      target_(std::move(target)),
      old_info_(old_info),
      security_(security),
      dos_name_(std::move(dos_name)) {
    start(found_.name, "opening " + dos_name_);
}

// Shared for its deletion only: a sweep sees that it is alive, the move may take it.
Replacement::Created Win32Replacement::create_temporary(const std::string& name) {
    DWORD attributes = old_info_.dwFileAttributes & kCarriedAttributes;
    content_ = Handle(CreateFileW(joined(found_.folder, name).c_str(),
                                  GENERIC_READ | GENERIC_WRITE | DELETE | WRITE_DAC, FILE_SHARE_DELETE, nullptr,
                                  CREATE_NEW, attributes ? attributes : FILE_ATTRIBUTE_NORMAL, nullptr));
    if (content_) return Created::made;
    DWORD error = GetLastError();
    if (error == ERROR_ACCESS_DENIED) return Created::refused;
    if (error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS) return Created::name_taken;
    fail(error, "opening " + dos_name_);
}

bool Win32Replacement::carry_metadata() {
    if (!security_) return true;
    PACL dacl = nullptr;
    BOOL present = FALSE, defaulted = FALSE;
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    if (!GetSecurityDescriptorDacl(security_, &present, &dacl, &defaulted) ||
        !GetSecurityDescriptorControl(security_, &control, &revision))
        return false;
    if (!present) return true;
    SECURITY_INFORMATION what =
        DACL_SECURITY_INFORMATION |
        ((control & SE_DACL_PROTECTED) ? PROTECTED_DACL_SECURITY_INFORMATION : UNPROTECTED_DACL_SECURITY_INFORMATION);
    return SetSecurityInfo(content_.get(), SE_FILE_OBJECT, what, nullptr, nullptr, dacl, nullptr) == ERROR_SUCCESS;
}

// The file under the old name must be the one read, with the size and last write time it had when it was opened.
void Win32Replacement::check_unchanged() {
    const std::string place = "replacing " + dos_name_;
    Handle now(CreateFileW(found_.path().c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr, OPEN_EXISTING,
                           FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!now) fail(GetLastError(), place);
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(now.get(), &info)) fail(GetLastError(), place);
    if (!same_file(info, old_info_) || info.nFileSizeHigh != old_info_.nFileSizeHigh ||
        info.nFileSizeLow != old_info_.nFileSizeLow ||
        CompareFileTime(&info.ftLastWriteTime, &old_info_.ftLastWriteTime) != 0)
        fail(ERROR_ACCESS_DENIED, place, "it was changed meanwhile");
}

bool Win32Replacement::move_into_place() {
    const std::string place = "replacing " + dos_name_;
    target_.reset();  // our own handle must not stand in the way of the move
    if (MoveFileExW(joined(found_.folder, temporary_name_).c_str(), found_.path().c_str(),
                    MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        temporary_name_.clear();
        content_.reset();
        return true;
    }
    DWORD error = GetLastError();
    if (error != ERROR_ACCESS_DENIED && error != ERROR_SHARING_VIOLATION && error != ERROR_LOCK_VIOLATION)
        fail(error, place);
    BY_HANDLE_FILE_INFORMATION info{};
    target_ =
        open_found(found_, GENERIC_READ | GENERIC_WRITE | FILE_READ_ATTRIBUTES, kShareAll, OPEN_EXISTING, place, info);
    if (!same_file(info, old_info_)) fail(ERROR_ACCESS_DENIED, place, "it was changed meanwhile");
    return false;
}

// Locked whole first, so that another program's lock or mapped view refuses
// the rewrite before its first byte; the old content is kept in a scratch file
// until the new content is complete, and put back when the rewrite fails.
void Win32Replacement::rewrite_in_place() {
    const std::string place = "writing " + dos_name_;
    OVERLAPPED whole{};
    if (!LockFileEx(target_.get(), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, MAXDWORD, MAXDWORD, &whole))
        fail(GetLastError(), place);
    Handle kept = scratch_file();
    if (!kept) fail(GetLastError(), place, "no room for the old content");
    Win32RandomAccess source(content_.get()), target(target_.get()), backup(kept.get());
    Rewrite result = rewrite_keeping_old(source, target, target, backup, size_of(target_.get(), place),
                                         size_of(content_.get(), place));
    UnlockFileEx(target_.get(), 0, MAXDWORD, MAXDWORD, &whole);
    DWORD error = target.error() ? target.error() : source.error() ? source.error() : backup.error();
    if (result == Rewrite::failed) fail(error, place);
    if (result == Rewrite::failed_damaged)
        fail(error, place, "the old content could not be put back: the file may be damaged");
    if (!FlushFileBuffers(target_.get())) fail(GetLastError(), place);
    if (!target_.close()) fail(GetLastError(), "closing " + dos_name_);
}

class Win32FileSystem : public FileSystem {
public:
    std::unique_ptr<ReadFile> open_read(const HostPath& path, bool shared) override {
        std::string place = "opening " + path.dos_name;
        Found found = walk(path, place);
        if (!found.exists) fail(ERROR_FILE_NOT_FOUND, place);
        refuse_unless_regular(found.attributes, place);
        BY_HANDLE_FILE_INFORMATION info{};
        Handle handle =
            open_found(found, GENERIC_READ, shared ? kShareAll : FILE_SHARE_READ, OPEN_EXISTING, place, info);
        return std::make_unique<Win32ReadFile>(std::move(found), std::move(handle), info, path.dos_name);
    }

    // The checks look at the file opened, never at the name again; nothing is emptied before them.
    std::unique_ptr<WriteFile> open_write(const HostPath& path, bool append) override {
        std::string place = "opening " + path.dos_name;
        Found found = walk(path, place);
        if (found.exists) refuse_unless_regular(found.attributes, place);
        BY_HANDLE_FILE_INFORMATION info{};
        Handle handle = open_found(found, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ,
                                   found.exists ? OPEN_EXISTING : CREATE_NEW, place, info);
        refuse_read_only(info.dwFileAttributes, place);
        if (append) {
            go_to_end(handle.get(), place);
        } else if (!SetEndOfFile(handle.get())) {
            fail(GetLastError(), place);
        }
        return std::make_unique<Win32WriteFile>(std::move(handle), path.dos_name);
    }

    void remove(const HostPath& path) override {
        std::string place = "deleting " + path.dos_name;
        Found found = walk(path, place);
        if (!found.exists) fail(ERROR_FILE_NOT_FOUND, place);
        BY_HANDLE_FILE_INFORMATION info{};
        Handle handle = open_found(found, DELETE | FILE_READ_ATTRIBUTES, kShareAll, OPEN_EXISTING, place, info);
        refuse_read_only(info.dwFileAttributes, place);
        if (!mark_for_deletion(handle.get())) fail(GetLastError(), place);
    }

    // Each move was written through to disk as it was made: nothing waits.
    void commit() override {}

private:
    // Append goes on at the end, or at a Ctrl-Z among the last 128 bytes.
    static void go_to_end(HANDLE handle, const std::string& place) {
        Win32RandomAccess file(handle);
        std::uint64_t end = 0;
        if (!end_for_append(file, size_of(handle, place), end)) fail(file.error(), place);
        LARGE_INTEGER at;
        at.QuadPart = static_cast<LONGLONG>(end);
        if (!SetFilePointerEx(handle, at, nullptr, FILE_BEGIN)) fail(GetLastError(), place);
    }
};

}  // namespace

std::string machine_name() {
    char name[MAX_COMPUTERNAME_LENGTH + 1] = {};
    DWORD size = sizeof name;
    return GetComputerNameA(name, &size) ? std::string(name, size) : std::string();
}

unsigned long process_number() { return GetCurrentProcessId(); }

std::unique_ptr<FileSystem> make_host_file_system() { return std::make_unique<Win32FileSystem>(); }

}  // namespace tw
