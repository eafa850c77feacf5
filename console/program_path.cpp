/*
 * Splits a PATH value at the platform's separator and keeps, in order and with duplicates, the
 * entries that is_absolute accepts by their spelling alone; the disk is not consulted.
 */
#include "console/program_path.h"

#include <cctype>

namespace tw {
namespace {

bool is_absolute(std::string_view folder, PathRules rules) {
    if (rules == PathRules::posix) return folder.starts_with('/');
    auto separator = [](char c) { return c == '\\' || c == '/'; };
    // A drive's root ("C:\") or a share ("\\server\share"); "C:BIN" and "\BIN" depend on the current folder.
    if (folder.size() >= 3 && std::isalpha(static_cast<unsigned char>(folder[0])) && folder[1] == ':' &&
        separator(folder[2]))
        return true;
    return folder.size() >= 3 && separator(folder[0]) && separator(folder[1]);
}

}  // namespace

std::vector<std::string> absolute_path_folders(std::string_view path, PathRules rules) {
    const char separator = rules == PathRules::windows ? ';' : ':';
    std::vector<std::string> folders;
    while (true) {
        const std::size_t end = path.find(separator);
        std::string entry(path.substr(0, end));
        // Must come before the test: in a quoted "C:\BIN" the quote, not the drive letter, is at
        // index 0.
        if (rules == PathRules::windows) std::erase(entry, '"');
        if (is_absolute(entry, rules)) folders.push_back(entry);
        // The last entry has no separator after it, so the loop ends only once it is tested; an
        // empty PATH gives one empty entry, which is dropped.
        if (end == std::string_view::npos) break;
        path.remove_prefix(end + 1);
    }
    return folders;
}

}  // namespace tw
