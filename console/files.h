// Text files on numbered channels, named by DOS paths that map onto host folders.
#pragma once

#include <functional>
#include <map>
#include <set>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace tw {

// Turns DOS paths into host paths: drive X is the host folder that
// `drive_folder('X')` names; a path without a drive starts in `current_folder`.
// Each component is matched case-insensitively, as DOS does, and `..` never
// climbs above the drive's root.
class DosPaths {
public:
    using DriveFolder = std::function<std::optional<std::string>(char drive)>;
    DosPaths(DriveFolder drive_folder, std::string current_folder);

    // The host path of `dos_path`; throws DosError "Path not found" when a
    // folder on the way is missing or the drive is not mapped.
    std::string to_host(std::string_view dos_path, std::string_view action) const;

    // The environment variable that maps `drive`.
    static std::string drive_variable(char drive);

private:
    DriveFolder drive_folder_;
    std::string current_folder_;
};

// The DOS message for host error `errno_value`.
std::string dos_message(int errno_value);

enum class FileMode {
    read,     // the file must exist
    write,    // emptied, or created
    append,   // created when missing; writing goes on at the end, or at a Ctrl-Z among the last 128 bytes
    replace,  // as write, but the old content stays until close puts the new one in its place at once
};

class Files {
public:
    explicit Files(DosPaths paths);
    ~Files();

    // `shared` asks that other programs may keep the file open: on POSIX nothing
    // is ever locked, so it is always granted.
    void open(std::string_view name, int channel, FileMode mode, bool shared);
    // The text up to the line end (CR LF, CR or LF), which is consumed.
    std::string read_line(int channel);
    // One comma- or line-separated field; `number` also ends it at a blank and takes no quotes.
    std::string read_field(int channel, bool number);
    bool at_end(int channel);
    void write_line(int channel, std::string_view text);
    // Writes out and closes; a channel not open is ignored.
    void close(int channel);
    // Closes every channel; `keep_new_content` false abandons files still being replaced.
    // Then commits the replacements, as below.
    void close_all(bool keep_new_content);
    // Writes to disk the folders in which files were replaced, so that the new
    // files survive a power failure. Each file's content is on disk before its
    // rename already; only its new name may wait, so a run pays one folder flush
    // for all its nodes instead of one per node.
    void commit_replacements();
    void remove(std::string_view name);

private:
    struct Channel;
    Channel& open_channel(int channel, bool for_reading);
    // Writes out and closes `ch`, noting the folder of a replacement.
    void finish(Channel& ch);

    DosPaths paths_;
    std::map<int, std::unique_ptr<Channel>> channels_;
    std::set<std::string> uncommitted_folders_;
};

}  // namespace tw
