// The Windows file layer's plain tools: handles that close themselves, Windows
// errors as DOS messages, long paths, reads and writes at offsets, and scratch files.
#pragma once

#include <windows.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "files/dos_error.h"
#include "files/rewrite_in_place.h"

namespace tw::win32 {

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

// The DOS error for Windows error `error`.
DosCode dos_code(DWORD error);
[[noreturn]] void fail(DWORD error, const std::string& place, const std::string& detail = "");

// `path` made absolute, with the \\?\ prefix.
std::wstring long_path(const std::string& path);
// `name` in `folder`.
std::wstring joined(const std::wstring& folder, const std::string& name);
// Where the open file or folder really is, links resolved; "" when the system cannot tell.
std::wstring final_path(HANDLE handle);
// Every full path of the open file `file`, one a hard link; nothing where Windows cannot list them.
std::optional<std::vector<std::wstring>> names_of_file(HANDLE file);
// Whether `path` is `folder` or lies beneath it.
bool beneath(std::wstring_view path, std::wstring folder);

// Writes all of `bytes` where the file stands.
bool write_all(HANDLE handle, std::string_view bytes);
// Marks the open file for deletion once its last handle closes.
bool mark_for_deletion(HANDLE handle);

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
    bool flush() override { return FlushFileBuffers(handle_) || keep(GetLastError()); }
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

// How long ago `time`, a file's time, was.
double seconds_since(const FILETIME& time);
// The size of the open file `handle`.
std::uint64_t size_of(HANDLE handle, const std::string& place);
// The folder for temporary files, of any length, never the current folder;
// for SYSTEM the protected one Windows keeps for it. "" where there is none.
std::wstring temporary_folder();
// A file of no name's worth in the temporary folder, deleted when closed, for
// the new content of `dos_name`; where it cannot be made, fails naming that folder.
Handle scratch_file(const std::string& dos_name);
// Gives the open file `file` the access list of `security`, inherited or not
// as it is there; true where there is none to give.
bool carry_access_list(HANDLE file, PSECURITY_DESCRIPTOR security);

}  // namespace tw::win32
