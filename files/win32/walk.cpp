#include "files/win32/walk.h"

#include "files/dos_names.h"
#include "files/replacement.h"
#include "files/win32/text.h"

namespace tw::win32 {
namespace {

// A folder held open: others may read and write in it, but not rename or delete it.
Handle hold_folder(const std::wstring& path) {
    return Handle(CreateFileW(path.c_str(), FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES,
                              FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS,
                              nullptr));
}

}  // namespace

std::vector<Entry> list_folder(const std::wstring& folder, const std::string& place) {
    WIN32_FIND_DATAW data;
    // The standard information: it carries the 8.3 names, which DOS programs and old batch files use.
    HANDLE find =
        FindFirstFileExW(joined(folder, "*").c_str(), FindExInfoStandard, &data, FindExSearchNameMatch, nullptr, 0);
    if (find == INVALID_HANDLE_VALUE) fail(GetLastError(), place);
    std::vector<Entry> entries;
    do {
        std::wstring_view name = data.cFileName;
        if (name != L"." && name != L"..")
            entries.push_back({narrow(name), data.dwFileAttributes,
                               (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) ? data.dwReserved0 : 0,
                               narrow(data.cAlternateFileName)});
    } while (FindNextFileW(find, &data));
    DWORD error = GetLastError();
    FindClose(find);
    if (error != ERROR_NO_MORE_FILES) fail(error, place);
    return entries;
}

bool is_link(DWORD attributes, DWORD reparse_tag) {
    return (attributes & FILE_ATTRIBUTE_REPARSE_POINT) && IsReparseTagNameSurrogate(reparse_tag);
}

std::vector<std::string> names_of(const std::vector<Entry>& entries) {
    std::vector<std::string> names;
    for (const Entry& entry : entries) names.push_back(entry.name);
    return names;
}

Found walk(const HostPath& path, const std::string& place) {
    Found found;
    const std::wstring base = long_path(path.base);
    Handle base_folder = hold_folder(base);
    if (!base_folder) {
        DWORD error = GetLastError();
        // A drive of the machine's own that is not there at all is told as such, not by its folder's name.
        const bool no_drive = path.base.size() == 3 && path.base[1] == ':' &&
                              GetDriveTypeW(widen(path.base).c_str()) == DRIVE_NO_ROOT_DIR;
        fail(error == ERROR_FILE_NOT_FOUND ? ERROR_PATH_NOT_FOUND : error, place,
             no_drive ? "this machine has no " + path.base_name.substr(path.base_name.size() - 2) + " drive"
                      : path.base_name + " is " + path.base);
    }
    std::wstring base_final = final_path(base_folder.get());
    if (base_final.empty()) base_final = base;
    found.folder = base_final;
    found.base = base_final;
    found.base_name = path.base_name;
    found.held->push_back(std::move(base_folder));
    // The names hold no "." or "..": the DOS path was resolved before.
    for (std::size_t i = 0; i < path.names.size(); ++i) {
        const std::string& name = path.names[i];
        const bool last = i + 1 == path.names.size();
        std::vector<Entry> entries = list_folder(found.folder, place);
        std::vector<std::string> names = names_of(entries);
        std::optional<std::string> match = match_dos_name(names, name, place);
        for (const Entry& entry : entries)
            if (!match && !entry.short_name.empty() && same_dos_name(entry.short_name, name)) match = entry.name;
        if (!match) {
            if (!last) fail(ERROR_PATH_NOT_FOUND, place);
            found.name = name;
            found.listing = std::move(names);
            return found;
        }
        DWORD attributes = 0, reparse_tag = 0;
        for (const Entry& entry : entries)
            if (entry.name == *match) attributes = entry.attributes, reparse_tag = entry.reparse_tag;
        if (last && !is_link(attributes, reparse_tag)) {
            found.name = *match;
            found.exists = true;
            found.attributes = attributes;
            found.reparse_tag = reparse_tag;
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
void refuse_unless_regular(DWORD attributes, DWORD reparse_tag, const std::string& place) {
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) fail(ERROR_ACCESS_DENIED, place, "it is a folder");
    if (attributes & FILE_ATTRIBUTE_DEVICE) fail(ERROR_ACCESS_DENIED, place, "it is a device");
    if (is_link(attributes, reparse_tag)) fail(ERROR_ACCESS_DENIED, place, "it was changed meanwhile");
}

// The DOS read-only attribute.
void refuse_read_only(DWORD attributes, const std::string& place) {
    if (attributes & FILE_ATTRIBUTE_READONLY) fail(ERROR_ACCESS_DENIED, place, "it is read-only");
}

namespace {

// Opens `path`, waiting a moment while another program holds it without
// sharing it: a BBS node opens its file briefly.
Handle open_waiting(const std::wstring& path, DWORD access, DWORD share, DWORD disposition, DWORD flags) {
    Handle handle;
    auto attempt = [&]() -> HostError {
        handle = Handle(CreateFileW(path.c_str(), access, share, nullptr, disposition, flags, nullptr));
        return handle ? 0 : GetLastError();
    };
    auto held = [](HostError error) { return error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION; };
    SetLastError(static_cast<DWORD>(wait_out_holder(attempt(), attempt, held)));
    return handle;
}

}  // namespace

// Opens the entry `found` names, never through a link, and checks that it is a regular file on a disk.
Handle open_found(const Found& found, DWORD access, DWORD share, DWORD disposition, const std::string& place,
                  BY_HANDLE_FILE_INFORMATION& info) {
    Handle handle =
        open_waiting(found.path(), access, share, disposition, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT);
    if (!handle) {
        DWORD error = GetLastError();
        fail(error, place, disposition == CREATE_NEW && error == ERROR_ACCESS_DENIED ? kFolderNotWritable : "");
    }
    if (GetFileType(handle.get()) != FILE_TYPE_DISK) fail(ERROR_ACCESS_DENIED, place, "it is a device");
    if (!GetFileInformationByHandle(handle.get(), &info)) fail(GetLastError(), place);
    if (!(info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
        refuse_unless_regular(info.dwFileAttributes, 0, place);
        return handle;
    }
    FILE_ATTRIBUTE_TAG_INFO tag{};
    if (!GetFileInformationByHandleEx(handle.get(), FileAttributeTagInfo, &tag, sizeof tag))
        fail(GetLastError(), place);
    refuse_unless_regular(info.dwFileAttributes, tag.ReparseTag, place);
    // Its content is what its filter (OneDrive, deduplication, compression) shows, not the reparse data.
    Handle shown = open_waiting(found.path(), access, share, disposition, FILE_ATTRIBUTE_NORMAL);
    if (!shown) fail(GetLastError(), place);
    BY_HANDLE_FILE_INFORMATION shown_info{};
    if (!GetFileInformationByHandle(shown.get(), &shown_info)) fail(GetLastError(), place);
    if (!same_file(shown_info, info)) fail(ERROR_ACCESS_DENIED, place, "it was changed meanwhile");
    info = shown_info;
    return shown;
}

bool same_file(const BY_HANDLE_FILE_INFORMATION& a, const BY_HANDLE_FILE_INFORMATION& b) {
    return a.dwVolumeSerialNumber == b.dwVolumeSerialNumber && a.nFileIndexHigh == b.nFileIndexHigh &&
           a.nFileIndexLow == b.nFileIndexLow;
}

bool unchanged(const BY_HANDLE_FILE_INFORMATION& now, const BY_HANDLE_FILE_INFORMATION& then) {
    return same_file(now, then) && now.nFileSizeHigh == then.nFileSizeHigh && now.nFileSizeLow == then.nFileSizeLow &&
           CompareFileTime(&now.ftLastWriteTime, &then.ftLastWriteTime) == 0;
}

}  // namespace tw::win32
