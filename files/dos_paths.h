// DOS paths and the host folders they name: the drive letters' mapping, and
// the names beneath a drive's folder that a walk then finds.
#pragma once

#include <array>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tw {

// A name beneath a base folder, as DosPaths gives it.
struct HostPath {
    std::string base;                // the host folder the walk starts in; it may itself be a link
    std::string base_name;           // how messages name it, such as "drive C:"
    std::vector<std::string> names;  // folders, then the entry: DOS names, matched ignoring case
    std::string dos_name;            // the name as the program gave it, for messages
};

// Turns DOS paths into host paths: drive X is the host folder that
// `drive_folder('X')` names; a path without a drive starts in `current_folder`.
// `..` never climbs above the drive's root. The file system matches each name
// ignoring case, as DOS does. Every drive is asked for once, at the first
// path: from then on, threads that locate paths read only what was found.
class DosPaths {
public:
    using DriveFolder = std::function<std::optional<std::string>(char drive)>;
    DosPaths(DriveFolder drive_folder, std::string current_folder);

    // Where `dos_path` lies; throws DosError "Path not found" when the drive is
    // not mapped, "Bad file name" for a name the host cannot hold.
    HostPath locate(std::string_view dos_path, std::string_view action) const;

    // The environment variable that maps `drive`.
    static std::string drive_variable(char drive);

private:
    const std::optional<std::string>& folder_of(char drive) const;

    DriveFolder drive_folder_;
    std::string current_folder_;
    struct Drives {
        std::once_flag asked;
        std::array<std::optional<std::string>, 26> folders;  // A: to Z:
    };
    std::unique_ptr<Drives> drives_ = std::make_unique<Drives>();
};

}  // namespace tw
