// Real files in a folder of their own, removed after the test.
#pragma once

#ifndef _WIN32
#include <sys/types.h>
#endif

#include <functional>
#include <string>
#include <vector>

namespace tw::test {

class TempFolder {
public:
    TempFolder();
    // A folder of its own inside `parent`, such as a mounted share.
    explicit TempFolder(const std::string& parent);
    ~TempFolder();
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const std::string& path() const { return path_; }
    // `relative` under the folder, made with its parent folders.
    std::string write(const std::string& relative, const std::string& content) const;
    std::string read(const std::string& relative) const;
    bool exists(const std::string& relative) const;
    std::string make_folder(const std::string& relative) const;
    // How many entries the folder `relative` holds.
    int entry_count(const std::string& relative) const;

private:
    std::string path_;
};

// Makes everything under `folder` removable again, whatever a test took away.
void allow_removal(const std::string& folder);

// Which file `path` names (device and inode, or volume and file index), "" when
// there is none: a file replaced by one of the same content has another.
std::string file_identity(const std::string& path);

#ifndef _WIN32
// Inode flags as chattr sets them (Linux): i, a, d, A, S.
inline constexpr int kImmutableFlag = 0x10;
inline constexpr int kAppendOnlyFlag = 0x20;
inline constexpr int kNoDumpFlag = 0x40;
inline constexpr int kNoAtimeFlag = 0x80;
inline constexpr int kSyncFlag = 0x8;
// Sets the inode flags `add` and clears `remove` on `path`; false when this machine cannot.
bool change_inode_flags(const std::string& path, int add, int remove);
// The inode flags of `path`; -1 when they cannot be read.
int inode_flags_of(const std::string& path);

// Runs `body` in a child process as `user` in `group` only (the caller must be
// root), and returns its exit code; 99 when the user could not be taken on.
int run_as_user(uid_t user, gid_t group, const std::function<int()>& body);

// Makes `folder` refuse new entries while its files stay writable; false when
// this machine cannot (an unprivileged user's chmod, or root's immutable flag).
bool refuse_new_files(const std::string& folder);

// Runs `body` in a child process whose files may not grow past `bytes`, and
// returns the child's exit code.
int run_with_file_size_limit(long bytes, const std::function<int()>& body);

// Runs `body` in a child process that may take at most `bytes` of memory, and
// returns the child's exit code.
int run_with_memory_limit(long bytes, const std::function<int()>& body);

#endif

// This machine's name as temporary files carry it: its letters, digits and dashes.
std::string host_in_temporary_names();

// `count` CR LF lines "line 1", "line 2" ...
std::string numbered_lines(int count);
// The content split at CR LF; a last line without CR LF is kept.
std::vector<std::string> crlf_lines(const std::string& content);

}  // namespace tw::test
