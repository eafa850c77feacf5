// The walk that finds a file on Windows: from the drive's folder down, one name
// at a time, each folder held open on the way, a link followed only where it
// ends beneath the drive's folder.
#pragma once

#include <windows.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "files/file_system.h"
#include "files/win32/handle.h"

namespace tw::win32 {

struct Entry {
    std::string name;
    DWORD attributes;
    DWORD reparse_tag = 0;   // where the attributes say it is a reparse point
    std::string short_name;  // its 8.3 name, where the volume keeps one and it differs
};

// Only a reparse point that stands for another name (a symbolic link, a
// junction) is a link. The others (a OneDrive placeholder, a deduplicated or
// `compact /EXE` file, a cloud-tiered one) are ordinary files to read and replace.
bool is_link(DWORD attributes, DWORD reparse_tag);

// The entries of `folder`.
std::vector<Entry> list_folder(const std::wstring& folder, const std::string& place);
// Their names.
std::vector<std::string> names_of(const std::vector<Entry>& entries);

// What the walk found: the folder holding the entry, held open with the folders above it, and the entry.
struct Found {
    std::wstring folder;
    std::shared_ptr<std::vector<Handle>> held = std::make_shared<std::vector<Handle>>();
    std::string name;  // as the folder holds it
    bool exists = false;
    DWORD attributes = 0;
    DWORD reparse_tag = 0;
    std::optional<std::vector<std::string>> listing;  // the folder's names, when the walk listed it
    std::wstring base;                                // the drive's folder, where it really is
    std::string base_name;                            // the drive, for a message: "drive C:"
    std::wstring path() const { return joined(folder, name); }
};

// Walks `path` from its base to the entry it names.
Found walk(const HostPath& path, const std::string& place);

// Only a regular file is a node file or a settings file.
void refuse_unless_regular(DWORD attributes, DWORD reparse_tag, const std::string& place);
// The DOS read-only attribute.
void refuse_read_only(DWORD attributes, const std::string& place);
// Opens the entry `found` names, never through a link, and checks that it is a regular file on a disk;
// a reparse point that is no link is opened as its file system shows it, and must be the same file.
Handle open_found(const Found& found, DWORD access, DWORD share, DWORD disposition, const std::string& place,
                  BY_HANDLE_FILE_INFORMATION& info);
// The same file of the same volume.
bool same_file(const BY_HANDLE_FILE_INFORMATION& a, const BY_HANDLE_FILE_INFORMATION& b);
// The same file of the same size and last write time: no write came between.
bool unchanged(const BY_HANDLE_FILE_INFORMATION& now, const BY_HANDLE_FILE_INFORMATION& then);

}  // namespace tw::win32
