/*
 * Clears read-only attributes beneath a test folder so that it can be deleted, and identifies a
 * file by its volume and index.
 */
#include <windows.h>

#include <filesystem>

#include "files/tests/temp_folder.h"

namespace fs = std::filesystem;

namespace tw::test {

void allow_removal(const std::string& folder) {
    std::error_code ignored;
    // A read-only file cannot be deleted: the attribute goes first.
    for (auto it = fs::recursive_directory_iterator(folder, ignored); it != fs::recursive_directory_iterator(); ++it) {
        DWORD attributes = GetFileAttributesW(it->path().c_str());
        // The failure value has every bit set, so without the first test it would pass for a
        // read-only file.
        if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY))
            SetFileAttributesW(it->path().c_str(), attributes & ~FILE_ATTRIBUTE_READONLY);
    }
}

std::string file_identity(const std::string& path) {
    // Asking for attributes alone and sharing everything lets this work beside other open handles;
    // the backup flag is what lets a folder be opened too.
    HANDLE handle = CreateFileW(fs::path(path).c_str(), FILE_READ_ATTRIBUTES,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return "";
    BY_HANDLE_FILE_INFORMATION info{};
    bool known = GetFileInformationByHandle(handle, &info);
    CloseHandle(handle);
    if (!known) return "";
    // The high half is widened before the shift, as shifting a 32-bit value by 32 is undefined.
    // High 1 and low 5 give 4294967301.
    return std::to_string(info.dwVolumeSerialNumber) + ":" +
           std::to_string((static_cast<unsigned long long>(info.nFileIndexHigh) << 32) | info.nFileIndexLow);
}

}  // namespace tw::test
