/*
 * Splits paths into names and looks a DOS name up in a folder listing, where match_dos_name puts
 * every entry through same_dos_name and gives nothing, the single match or a DosError.
 */
#include "files/dos_names.h"

#include <algorithm>
#include <cctype>

#include "files/dos_error.h"

namespace tw {

std::vector<std::string> split_path(std::string_view text, char separator) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    // With ';', "a;;b" gives "a" and "b": the empty stretch at 2 is skipped, and start ends at 5,
    // past the size of 4.
    while (start <= text.size()) {
        std::size_t end = text.find(separator, start);
        if (end == std::string_view::npos) end = text.size();
        if (end > start) parts.emplace_back(text.substr(start, end - start));
        start = end + 1;
    }
    return parts;
}

bool same_dos_name(std::string_view entry, std::string_view dos_name) {
    if (entry.size() != dos_name.size()) return false;
    // toupper must not be given a negative char, so each byte passes through unsigned char first.
    for (std::size_t i = 0; i < entry.size(); ++i)
        if (std::toupper(static_cast<unsigned char>(entry[i])) != std::toupper(static_cast<unsigned char>(dos_name[i])))
            return false;
    return true;
}

std::optional<std::string> match_dos_name(const std::vector<std::string>& listing, const std::string& dos_name,
                                          const std::string& place) {
    std::vector<std::string> matches;
    for (const std::string& entry : listing)
        if (same_dos_name(entry, dos_name)) matches.push_back(entry);
    if (matches.empty()) return std::nullopt;
    if (matches.size() > 1) {
        // Sorted, the message does not depend on the listing's order: "A.TXT, A.txt and a.txt".
        std::sort(matches.begin(), matches.end());
        std::string names = matches.front();
        for (std::size_t i = 1; i < matches.size(); ++i)
            names += (i + 1 == matches.size() ? " and " : ", ") + matches[i];
        throw DosError{DosCode::more_than_one_file_matches, place + " (" + names + " differ only in case)"};
    }
    // The folder's own spelling, not the caller's.
    return matches.front();
}

}  // namespace tw
