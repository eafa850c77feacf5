#include "files/win32/replacement.h"

#include <aclapi.h>

#include <algorithm>
#include <string_view>
#include <vector>

#include "files/replacement.h"
#include "files/rewrite_in_place.h"
#include "files/temporary_names.h"
#include "files/win32/kept_copy.h"
#include "files/win32/text.h"

namespace tw::win32 {
namespace {

// Whether `entry` of `folder` is a temporary file of `prefix` that another run
// may still be writing, as its name and last write time tell.
bool written_by_live_run(const std::wstring& folder, const std::string& entry, const std::string& prefix) {
    auto writer = temporary_writer(entry, prefix);
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (!writer || !GetFileAttributesExW(joined(folder, entry).c_str(), GetFileExInfoStandard, &data)) return false;
    if (data.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) return false;
    return !may_sweep(*writer, seconds_since(data.ftLastWriteTime));
}

}  // namespace

HostError rename_waiting_out_holders(const std::function<HostError(bool posix_semantics)>& rename) {
    bool posix_semantics = true;
    HostError error = rename(posix_semantics);
    // Older Windows, or a file system without POSIX semantics: the plain rename that replaces.
    if (error == ERROR_INVALID_PARAMETER || error == ERROR_NOT_SUPPORTED || error == ERROR_INVALID_FUNCTION ||
        error == ERROR_CALL_NOT_IMPLEMENTED) {
        posix_semantics = false;
        error = rename(posix_semantics);
    }
    auto held = [](HostError e) { return e == ERROR_ACCESS_DENIED || e == ERROR_SHARING_VIOLATION; };
    return wait_out_holder(
        error, [&] { return rename(posix_semantics); }, held);
}

std::vector<std::string> sweep_leftovers(const std::wstring& folder, const std::string& prefix,
                                         const std::vector<std::string>& listing, const std::string& own) {
    std::vector<std::string> live;
    for (const std::string& entry : listing) {
        auto writer = temporary_writer(entry, prefix);
        if (!writer || entry == own) continue;
        Handle handle(CreateFileW(joined(folder, entry).c_str(), GENERIC_READ | DELETE, 0, nullptr, OPEN_EXISTING,
                                  FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
        if (!handle) {
            if (GetLastError() == ERROR_SHARING_VIOLATION) live.push_back(entry);  // held by a live replacement
            continue;
        }
        BY_HANDLE_FILE_INFORMATION info{};
        if (!GetFileInformationByHandle(handle.get(), &info) || GetFileType(handle.get()) != FILE_TYPE_DISK) continue;
        if (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) continue;
        if (!may_sweep(*writer, seconds_since(info.ftLastWriteTime))) {
            live.push_back(entry);
            continue;
        }
        mark_for_deletion(handle.get());
    }
    return live;
}

std::vector<std::string> live_temporary_files(const std::wstring& folder, const std::string& prefix,
                                              const std::vector<std::string>& listing) {
    std::vector<std::string> live;
    for (const std::string& entry : listing)
        if (written_by_live_run(folder, entry, prefix)) live.push_back(entry);
    return live;
}

namespace {

// Whether the file open as `file` has a named stream: a new file would not carry it.
bool has_named_streams(HANDLE file) {
    std::vector<char> buffer(64 * 1024);
    // A file system without streams (FAT) answers with an error: none to carry.
    if (!GetFileInformationByHandleEx(file, FileStreamInfo, buffer.data(), static_cast<DWORD>(buffer.size())))
        return GetLastError() == ERROR_MORE_DATA;
    const auto* stream = reinterpret_cast<const FILE_STREAM_INFO*>(buffer.data());
    const std::wstring_view unnamed = L"::$DATA";
    return stream->NextEntryOffset != 0 ||
           std::wstring_view(stream->StreamName, stream->StreamNameLength / sizeof(wchar_t)) != unnamed;
}

// The new content of a file that was read. It goes to a temporary file beside
// the old one, shared with nobody but for its deletion, with the old one's
// attributes, creation time, compression and access list, which is flushed to
// disk and renamed over it through its own handle: the old name holds the old
// file or the new one at every moment. Where the old file has a second name or
// a named stream, the folder refuses the temporary file, or another program's
// open handle refuses the move, the old file is rewritten in place from the
// complete new content, locked whole first.
class Win32Replacement : public ReplacementSteps {
public:
    Win32Replacement(Found found, Handle target, const BY_HANDLE_FILE_INFORMATION& old_info,
                     PSECURITY_DESCRIPTOR security, std::string dos_name);
    ~Win32Replacement() override {
        if (content_ && temporary_) mark_for_deletion(content_.get());
        if (security_) LocalFree(security_);
    }
    void write(std::string_view bytes) override {
        if (!write_all(content_.get(), bytes))
            fail(GetLastError(), content_place_.empty() ? "writing " + dos_name_ : content_place_);
    }
    // The folder as it is now, not as the walk listed it: another run may have made its file since.
    std::vector<std::string> remove_leftovers(const std::string& prefix) override {
        return sweep_leftovers(found_.folder, prefix, names_of(list_folder(found_.folder, "opening " + dos_name_)),
                               temporary_name_);
    }
    bool still_beside(const std::string& name) override {
        return GetFileAttributesW(joined(found_.folder, name).c_str()) != INVALID_FILE_ATTRIBUTES ||
               GetLastError() != ERROR_FILE_NOT_FOUND;
    }
    // Another name of the same file would keep the old lines; a new file would lose a named stream.
    bool must_rewrite_in_place() override { return old_info_.nNumberOfLinks != 1 || has_named_streams(target_.get()); }
    Created create_temporary(const std::string& name) override;
    void discard_temporary() override {
        mark_for_deletion(content_.get());
        content_.reset();
        temporary_ = false;
    }
    // In the temporary folder, which a failure there names: the node's own disk may have room.
    void create_scratch() override {
        content_ = scratch_file(dos_name_);
        content_place_ = "writing " + narrow(temporary_folder()) + " (for the new content of " + dos_name_ + ")";
    }
    // The access list, inherited or not, as the old file had it, its creation time and
    // compression; the attributes came with the file. At once: nobody else opens it meanwhile.
    bool carry_before_content() override;
    bool carry_after_content() override { return true; }
    void check_read_unchanged() override;
    void write_to_disk() override {
        if (!FlushFileBuffers(content_.get())) fail(GetLastError(), "writing " + dos_name_);
    }
    void check_unchanged() override;
    // check_unchanged() opens the old file by its path, which a share's client asks its server.
    void check_unchanged_at_server() override {}
    // The walk holds every folder on the way open without delete sharing: none can have moved.
    void check_still_reached() override {}
    // One rename of the temporary file over the old one, through the handle that
    // wrote it, so that nothing can take its name meanwhile. Where another
    // program holds the old file open and refuses it, the content goes in place.
    bool move_into_place() override;
    void rewrite_in_place() override;

private:
    // Renames the open temporary file to the old file's name, replacing it.
    bool rename_over_old_file();

    Found found_;
    Handle target_;  // the old file, open for reading and writing, for a rewrite in place
    BY_HANDLE_FILE_INFORMATION old_info_;
    PSECURITY_DESCRIPTOR security_;  // the old file's access list; null when it has none to carry
    std::string dos_name_;
    Handle content_;
    std::string content_place_;  // where a write of the content fails, where that is not the node's folder
    bool temporary_ = false;     // content_ is the temporary file beside the old one
    std::string temporary_name_;
};

}  // namespace

std::unique_ptr<WriteFile> make_replacement(Found found, Handle target, const BY_HANDLE_FILE_INFORMATION& old_info,
                                            PSECURITY_DESCRIPTOR security, std::string dos_name) {
    const std::string name = found.name;
    std::string message_name = dos_name;
    return std::make_unique<Replacement>(std::make_unique<Win32Replacement>(std::move(found), std::move(target),
                                                                            old_info, security, std::move(dos_name)),
                                         name, std::move(message_name));
}

Win32Replacement::Win32Replacement(Found found, Handle target, const BY_HANDLE_FILE_INFORMATION& old_info,
                                   PSECURITY_DESCRIPTOR security, std::string dos_name)
    : found_(std::move(found)),
      target_(std::move(target)),
      old_info_(old_info),
      security_(security),
      dos_name_(std::move(dos_name)) {}

// Shared for its deletion only: a sweep sees that it is alive, the move may take it.
ReplacementSteps::Created Win32Replacement::create_temporary(const std::string& name) {
    DWORD attributes = old_info_.dwFileAttributes & kCarriedAttributes;
    content_ = Handle(CreateFileW(joined(found_.folder, name).c_str(),
                                  GENERIC_READ | GENERIC_WRITE | DELETE | WRITE_DAC, FILE_SHARE_DELETE, nullptr,
                                  CREATE_NEW, attributes ? attributes : FILE_ATTRIBUTE_NORMAL, nullptr));
    if (content_) {
        temporary_ = true;
        temporary_name_ = name;
        return Created::made;
    }
    DWORD error = GetLastError();
    if (error == ERROR_ACCESS_DENIED) return Created::refused;
    if (error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS) return Created::name_taken;
    fail(error, "opening " + dos_name_);
}

bool Win32Replacement::carry_before_content() {
    if (!SetFileTime(content_.get(), &old_info_.ftCreationTime, nullptr, nullptr)) return false;
    BY_HANDLE_FILE_INFORMATION made{};
    if (!GetFileInformationByHandle(content_.get(), &made)) return false;
    // Encryption comes from the folder, or not at all: a file that differs is rewritten in place.
    if ((made.dwFileAttributes ^ old_info_.dwFileAttributes) & FILE_ATTRIBUTE_ENCRYPTED) return false;
    if ((made.dwFileAttributes ^ old_info_.dwFileAttributes) & FILE_ATTRIBUTE_COMPRESSED) {
        USHORT format = (old_info_.dwFileAttributes & FILE_ATTRIBUTE_COMPRESSED) ? COMPRESSION_FORMAT_DEFAULT
                                                                                 : COMPRESSION_FORMAT_NONE;
        DWORD returned = 0;
        if (!DeviceIoControl(content_.get(), FSCTL_SET_COMPRESSION, &format, sizeof format, nullptr, 0, &returned,
                             nullptr))
            return false;
    }
    return carry_access_list(content_.get(), security_);
}

// The handle opened with the read tells whether a write came while the bytes were read.
void Win32Replacement::check_read_unchanged() {
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(target_.get(), &info)) fail(GetLastError(), "reading " + dos_name_);
    if (!unchanged(info, old_info_)) fail(ERROR_ACCESS_DENIED, "replacing " + dos_name_, "it was changed meanwhile");
    old_info_ = info;
}

// The file under the old name must be the one read, with the size and last write time it had when it was opened.
void Win32Replacement::check_unchanged() {
    const std::string place = "replacing " + dos_name_;
    Handle now(CreateFileW(found_.path().c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr, OPEN_EXISTING,
                           FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!now) fail(GetLastError(), place);
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(now.get(), &info)) fail(GetLastError(), place);
    if (!unchanged(info, old_info_)) fail(ERROR_ACCESS_DENIED, place, "it was changed meanwhile");
}

bool Win32Replacement::move_into_place() {
    target_.reset();  // our own handle must not stand in the way of the move
    const std::string place = "replacing " + dos_name_;
    if (rename_over_old_file()) {
        temporary_ = false;
        // Write-through is promised only for a move done as a copy: a rename in one
        // folder is made durable by flushing the file under its new name, whose
        // metadata (NTFS's log with it) then reaches the disk.
        if (!FlushFileBuffers(content_.get())) fail(GetLastError(), "writing " + dos_name_);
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

// FILE_RENAME_INFO as Windows 10 has it, whose first word holds flags.
struct RenameInformation {
    DWORD flags;
    HANDLE root_directory;
    DWORD name_length;
    WCHAR name[1];
};
constexpr DWORD kRenameReplacing = 0x1;       // FILE_RENAME_FLAG_REPLACE_IF_EXISTS
constexpr DWORD kRenamePosixSemantics = 0x2;  // FILE_RENAME_FLAG_POSIX_SEMANTICS
// FileRenameInfoEx, which headers for Windows before 10 leave out.
constexpr auto kRenameInfoWithFlags = static_cast<FILE_INFO_BY_HANDLE_CLASS>(22);

// The name is a full path, which Windows turns into the system's own form as
// it does for CreateFileW. With POSIX semantics (NTFS on Windows 10) a program
// that holds the old file open sharing its deletion keeps reading it, and the
// rename goes ahead, unless it shares no deletion; elsewhere that program's
// handle refuses it. Either refusal is waited out a little: a BBS node opens
// its file briefly.
bool Win32Replacement::rename_over_old_file() {
    const std::wstring to = found_.path();
    std::vector<char> buffer(sizeof(RenameInformation) + (to.size() + 1) * sizeof(wchar_t), 0);
    auto* rename = reinterpret_cast<RenameInformation*>(buffer.data());
    rename->name_length = static_cast<DWORD>(to.size() * sizeof(wchar_t));
    std::copy(to.begin(), to.end(), rename->name);
    const HostError error = rename_waiting_out_holders([&](bool posix_semantics) -> HostError {
        rename->flags = posix_semantics ? kRenameReplacing | kRenamePosixSemantics : TRUE;
        return SetFileInformationByHandle(content_.get(), posix_semantics ? kRenameInfoWithFlags : FileRenameInfo,
                                          rename, static_cast<DWORD>(buffer.size()))
                   ? 0
                   : GetLastError();
    });
    if (!error) return true;
    SetLastError(static_cast<DWORD>(error));
    return false;
}

// Locked whole first, so that another program's lock or mapped view refuses
// the rewrite before its first byte; the old content is kept in a copy, which
// outlives a process that is killed meanwhile, until the new content is
// complete and on disk, and is put back when the rewrite fails.
void Win32Replacement::rewrite_in_place() {
    const std::string place = "writing " + dos_name_;
    OVERLAPPED whole{};
    if (!LockFileEx(target_.get(), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, MAXDWORD, MAXDWORD, &whole))
        fail(GetLastError(), place);
    Win32KeptCopy kept;
    if (!kept.make(found_.folder, found_.name, old_info_, security_)) {
        UnlockFileEx(target_.get(), 0, MAXDWORD, MAXDWORD, &whole);
        fail(kept.error(), kept.in_own_folder() ? "writing " + narrow(temporary_folder()) : place,
             "no room for the old content of " + dos_name_);
    }
    Win32RandomAccess source(content_.get()), target(target_.get());
    const Rewrite result = rewrite_keeping_old(source, target, target, kept, size_of(target_.get(), place),
                                               size_of(content_.get(), place));
    UnlockFileEx(target_.get(), 0, MAXDWORD, MAXDWORD, &whole);
    const DWORD error = target.error() ? target.error() : source.error() ? source.error() : kept.error();
    if (result != Rewrite::done) {
        const RewriteFailure failure = rewrite_failure(result, place, kept.shown(dos_name_));
        fail(error, failure.place, failure.detail);
    }
    if (!target_.close()) fail(GetLastError(), "closing " + dos_name_);
}

}  // namespace tw::win32
