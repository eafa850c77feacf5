#include "files/replacement-win32.h"

#include <aclapi.h>

#include <algorithm>

#include "files/replacement.h"
#include "files/text-win32.h"

namespace tw::win32 {
namespace {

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

// The new content of a file that was read. It goes to a temporary file beside
// the old one, shared with nobody but for its deletion, with the old one's
// attributes and access list, which is flushed to disk and takes its place by
// ReplaceFileW, else by a plain move. Where the old file has a second name, the
// folder refuses the temporary file, or another program's open handle refuses
// the move, the old file is rewritten in place from the complete new content,
// locked whole first.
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
    // The access list, at once: nobody else opens the file while it is made.
    bool carry_before_content() override;
    bool carry_after_content() override { return true; }
    void write_to_disk() override {
        if (!FlushFileBuffers(content_.get())) fail(GetLastError(), "writing " + dos_name_);
    }
    void check_unchanged() override;
    // ReplaceFileW where it takes the file, which keeps what the old one has
    // beyond its attributes and access list; else a plain move. Where another
    // program holds the old file open and refuses both, the content goes in place.
    bool move_into_place() override;
    // The temporary file, opened again by name; fails unless it is still the file `written` describes.
    Handle open_written(DWORD access, DWORD share, const BY_HANDLE_FILE_INFORMATION& written,
                        const std::string& place);
    // Named streams, encryption, compression, the object ID, SACL and owner
    // carried over by ReplaceFileW; false with both names as they were.
    bool replace_keeping_the_rest();
    void flush_by_name();
    // A move that carries only what the temporary file has, written through to disk before it returns.
    bool move_over();
    void rewrite_in_place() override;

    Found found_;
    Handle target_;  // the old file, open for reading and writing, for a rewrite in place
    BY_HANDLE_FILE_INFORMATION old_info_;
    PSECURITY_DESCRIPTOR security_;  // the old file's access list; null when it has none to carry
    std::string dos_name_;
    Handle content_;
};

}  // namespace

std::unique_ptr<WriteFile> make_replacement(Found found, Handle target, const BY_HANDLE_FILE_INFORMATION& old_info,
                                            PSECURITY_DESCRIPTOR security, std::string dos_name) {
    return std::make_unique<Win32Replacement>(std::move(found), std::move(target), old_info, security,
                                              std::move(dos_name));
}

Win32Replacement::Win32Replacement(Found found, Handle target, const BY_HANDLE_FILE_INFORMATION& old_info,
                                   PSECURITY_DESCRIPTOR security, std::string dos_name)
    : found_(std::move(found)),
      target_(std::move(target)),
      old_info_(old_info),
      security_(security),
      dos_name_(std::move(dos_name)) {
    start(found_.name, dos_name_);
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

bool Win32Replacement::carry_before_content() {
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
    target_.reset();  // our own handle must not stand in the way of the move
    return replace_keeping_the_rest() || move_over();
}

Handle Win32Replacement::open_written(DWORD access, DWORD share, const BY_HANDLE_FILE_INFORMATION& written,
                                      const std::string& place) {
    Handle file(CreateFileW(joined(found_.folder, temporary_name_).c_str(), access, share, nullptr, OPEN_EXISTING,
                            FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!file) fail(GetLastError(), place);
    BY_HANDLE_FILE_INFORMATION now{};
    if (!GetFileInformationByHandle(file.get(), &now)) fail(GetLastError(), place);
    if (!same_file(now, written) || now.nFileSizeHigh != written.nFileSizeHigh ||
        now.nFileSizeLow != written.nFileSizeLow || (now.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT))
        fail(ERROR_ACCESS_DENIED, place, "its new content was changed meanwhile");
    return file;
}

// ReplaceFileW opens both files itself: the temporary file is closed for it,
// and must still be the one written. The old file goes to a second temporary
// name, not away, so that whatever step fails, each file is under a known name.
bool Win32Replacement::replace_keeping_the_rest() {
    const std::string place = "replacing " + dos_name_;
    BY_HANDLE_FILE_INFORMATION written{};
    if (!GetFileInformationByHandle(content_.get(), &written)) fail(GetLastError(), place);
    content_.reset();
    open_written(FILE_READ_ATTRIBUTES, kShareAll, written, place);
    const std::wstring temporary = joined(found_.folder, temporary_name_);
    const std::string backup_name = new_temporary_name(temporary_prefix(found_.name));
    const std::wstring backup = joined(found_.folder, backup_name);
    auto in_place = [&] {
        temporary_name_.clear();
        DeleteFileW(backup.c_str());  // unless a program still holds the old file: then the next run's sweep
        flush_by_name();
        return true;
    };
    if (ReplaceFileW(found_.path().c_str(), temporary.c_str(), backup.c_str(),
                     REPLACEFILE_IGNORE_MERGE_ERRORS | REPLACEFILE_IGNORE_ACL_ERRORS, nullptr, nullptr))
        return in_place();
    // Documented to leave the old file under the backup name only with
    // ERROR_UNABLE_TO_MOVE_REPLACEMENT_2 (wine does so with others): the names tell.
    const DWORD refused = GetLastError();
    const bool name_free = GetFileAttributesW(found_.path().c_str()) == INVALID_FILE_ATTRIBUTES &&
                           GetLastError() == ERROR_FILE_NOT_FOUND;
    if (name_free && GetFileAttributesW(backup.c_str()) != INVALID_FILE_ATTRIBUTES) {
        if (MoveFileExW(temporary.c_str(), found_.path().c_str(), MOVEFILE_WRITE_THROUGH)) return in_place();
        if (!MoveFileExW(backup.c_str(), found_.path().c_str(), MOVEFILE_WRITE_THROUGH)) {
            const std::string kept = temporary_name_;
            temporary_name_.clear();
            fail(refused, place, "the old file is now " + backup_name + " and the new content is " + kept);
        }
    }
    // Both names as they were: the temporary file is taken up again for a plain move or a rewrite in place.
    content_ = open_written(GENERIC_READ | GENERIC_WRITE | DELETE | WRITE_DAC, FILE_SHARE_DELETE, written, place);
    return false;
}

// ReplaceFileW moved the file that the temporary handle was: it is flushed under its new name.
void Win32Replacement::flush_by_name() {
    Handle moved(CreateFileW(found_.path().c_str(), GENERIC_WRITE, kShareAll, nullptr, OPEN_EXISTING,
                             FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    // A program that opened the new file at once and shares no writing leaves the name to NTFS's next flush.
    if (!moved && GetLastError() == ERROR_SHARING_VIOLATION) return;
    if (!moved || !FlushFileBuffers(moved.get())) fail(GetLastError(), "writing " + dos_name_);
}

bool Win32Replacement::move_over() {
    const std::string place = "replacing " + dos_name_;
    if (MoveFileExW(joined(found_.folder, temporary_name_).c_str(), found_.path().c_str(),
                    MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        temporary_name_.clear();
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
    // Where the new content does not reach the disk (the server is gone, say),
    // the old goes back, and only where that fails too is the file damaged.
    if (!FlushFileBuffers(target_.get())) {
        error = GetLastError();
        const std::uint64_t new_size = size_of(content_.get(), place), old_size = size_of(kept.get(), place);
        if (rewrite_from(backup, target, std::max(old_size, new_size), old_size) && FlushFileBuffers(target_.get()))
            fail(error, place);
        fail(error, place, "the new content may not have reached the disk: the file may be damaged");
    }
    if (!target_.close()) fail(GetLastError(), "closing " + dos_name_);
}

}  // namespace tw::win32
