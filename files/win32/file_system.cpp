// The file system on Windows. A path is walked once, folder by folder from the
// drive's folder; each folder on the way is held open without delete sharing,
// so that nobody can rename or replace it while the program works in it, and a
// link (a symbolic link or a junction) is followed only where it ends beneath
// the drive's folder. Paths carry the \\?\ prefix, so device names such as CON
// are plain names and no length limit applies. The rules are written down in
// safety-model.md.
#include "files/file_system.h"

#include <aclapi.h>
#include <windows.h>

#include <limits>
#include <memory>
#include <utility>

#include "files/temporary_names.h"
#include "files/win32/handle.h"
#include "files/win32/kept_copy.h"
#include "files/win32/replacement.h"
#include "files/win32/text.h"
#include "files/win32/walk.h"

namespace tw {
namespace {

using namespace win32;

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

    // And no other run is updating it now, as the walk's listing shows: found before any node changes.
    std::string check_replaceable() override {
        Handle target = open_target();
        if (!found_.listing) return "";
        const std::string prefix = temporary_prefix(found_.name);
        const auto live = live_temporary_files(found_.folder, prefix, *found_.listing);
        if (!live.empty())
            fail(ERROR_SHARING_VIOLATION, "opening " + dos_name_,
                 "another run is updating it: " + run_of(*temporary_writer(live.front(), prefix)));
        return put_back_left_copy(found_.folder, found_.name, *found_.listing, target.get(), info_, dos_name_);
    }

    // Windows' walk follows a link only where it ends beneath the drive's folder; links have no owner rule here.
    void refuse_untrusted_links() override {}
    void set_aside() override { handle_ = Handle(); }
    bool reopen_as_found() override {
        BY_HANDLE_FILE_INFORMATION now{};
        Handle handle;
        try {
            handle = open_found(found_, GENERIC_READ, kShareAll, OPEN_EXISTING, "opening " + dos_name_, now);
        } catch (const DosError&) {
            return false;  // opened afresh, it tells what went wrong
        }
        if (!unchanged(now, info_)) return false;
        handle_ = std::move(handle);
        return true;
    }

    std::unique_ptr<WriteFile> replacement() override {
        Handle target = open_target();
        PSECURITY_DESCRIPTOR security = nullptr;
        PACL dacl = nullptr;
        if (GetSecurityInfo(handle_.get(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl, nullptr,
                            &security) != ERROR_SUCCESS)
            security = nullptr;  // a file system without access lists: nothing to carry
        return make_replacement(found_, std::move(target), info_, security, dos_name_);
    }

private:
    // The file open for reading and writing, once found fit to be replaced.
    Handle open_target() {
        std::string place = "opening " + dos_name_;
        refuse_read_only(info_.dwFileAttributes, place);
        if (info_.nNumberOfLinks > 1) refuse_names_outside_drive(place);
        // The old file open for writing: any refusal of it shows before anything is written.
        BY_HANDLE_FILE_INFORMATION target_info{};
        Handle target = open_found(found_, GENERIC_READ | GENERIC_WRITE | FILE_READ_ATTRIBUTES, kShareAll,
                                   OPEN_EXISTING, place, target_info);
        if (!same_file(target_info, info_)) fail(ERROR_ACCESS_DENIED, place, "it was changed meanwhile");
        return target;
    }

    // A file of more names is rewritten in place, which writes every one of
    // them: each must lie beneath the drive's folder. Where Windows cannot
    // list them (a file system or server that does not tell), none is known
    // to lie inside, and the file is refused too.
    void refuse_names_outside_drive(const std::string& place) const {
        const auto names = names_of_file(handle_.get());
        if (!names) fail(ERROR_ACCESS_DENIED, place, "it has other names, which Windows does not list here");
        for (const std::wstring& name : *names)
            if (!beneath(without_long_prefix(name), without_long_prefix(found_.base)))
                fail(ERROR_ACCESS_DENIED, place,
                     "another name of it, " + narrow(without_long_prefix(name)) + ", lies outside " + found_.base_name);
    }
    static std::wstring without_long_prefix(const std::wstring& path) {
        if (path.starts_with(L"\\\\?\\UNC\\")) return L"\\\\" + path.substr(8);
        if (path.starts_with(L"\\\\?\\")) return path.substr(4);
        return path;
    }

    Found found_;
    Handle handle_;
    BY_HANDLE_FILE_INFORMATION info_;
    std::string dos_name_;
};

class Win32FileSystem : public FileSystem {
public:
    std::unique_ptr<ReadFile> open_read(const HostPath& path, bool shared) override {
        std::string place = "opening " + path.dos_name;
        Found found = walk(path, place);
        if (!found.exists) fail(ERROR_FILE_NOT_FOUND, place);
        refuse_unless_regular(found.attributes, found.reparse_tag, place);
        BY_HANDLE_FILE_INFORMATION info{};
        Handle handle =
            open_found(found, GENERIC_READ, shared ? kShareAll : FILE_SHARE_READ, OPEN_EXISTING, place, info);
        return std::make_unique<Win32ReadFile>(std::move(found), std::move(handle), info, path.dos_name);
    }

    // The checks look at the file opened, never at the name again; nothing is emptied before them.
    std::unique_ptr<WriteFile> open_write(const HostPath& path, bool append) override {
        std::string place = "opening " + path.dos_name;
        Found found = walk(path, place);
        if (found.exists) refuse_unless_regular(found.attributes, found.reparse_tag, place);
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

    // Each moved file was flushed under its new name as it was moved: nothing waits.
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

unsigned long highest_process_number() { return (std::numeric_limits<DWORD>::max)(); }

// A process that may not be asked (another user's, say) runs.
bool process_running(unsigned long process) {
    if (process > highest_process_number()) return false;
    HANDLE handle = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(process));
    if (!handle) return GetLastError() == ERROR_ACCESS_DENIED;
    DWORD code = 0;
    bool running = GetExitCodeProcess(handle, &code) && code == STILL_ACTIVE;
    CloseHandle(handle);
    return running;
}

std::unique_ptr<FileSystem> make_host_file_system() { return std::make_unique<Win32FileSystem>(); }

}  // namespace tw
