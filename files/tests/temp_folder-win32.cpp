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
        if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY))
            SetFileAttributesW(it->path().c_str(), attributes & ~FILE_ATTRIBUTE_READONLY);
    }
}

}  // namespace tw::test
