/*
 * Turns a DOS path into a base host folder and a list of names beneath it, working on the text
 * alone and opening nothing itself. The base comes from the drive letter or the current folder;
 * the rest is cut at slashes, with dots resolved on the way. Drive folders come from a table that
 * the first path with a drive letter fills for all 26 letters.
 */
#include "files/dos_paths.h"

#include <cctype>

#include "cp437/cp437.h"
#include "files/dos_error.h"

namespace tw {

DosPaths::DosPaths(DriveFolder drive_folder, std::string current_folder)
    : drive_folder_(std::move(drive_folder)), current_folder_(std::move(current_folder)) {}

const std::optional<std::string>& DosPaths::folder_of(char drive) const {
    // Threads that arrive during the first fill wait here until it is complete, so the reference
    // returned below needs no lock. If the callback throws, the flag stays unset and the next call
    // asks again.
    std::call_once(drives_->asked, [this] {
        for (char letter = 'A'; letter <= 'Z'; ++letter) drives_->folders[letter - 'A'] = drive_folder_(letter);
    });
    // Needs an uppercase letter, which locate supplies: 'C' gives index 2.
    return drives_->folders[drive - 'A'];
}

std::string DosPaths::drive_variable(char drive) {
    return std::string("TIDEWARDEN_DRIVE_") + static_cast<char>(std::toupper(static_cast<unsigned char>(drive)));
}

HostPath DosPaths::locate(std::string_view dos_path, std::string_view action) const {
    std::string place = std::string(action) + " " + std::string(dos_path);
    // The host would read the name only up to a NUL, and so open another file than the one named.
    if (dos_path.find('\0') != std::string_view::npos) throw DosError{DosCode::bad_file_name, place};
    HostPath path{current_folder_, "the current folder", {}, std::string(dos_path)};
    std::string_view rest = dos_path;
    if (dos_path.size() >= 2 && std::isalpha(static_cast<unsigned char>(dos_path[0])) && dos_path[1] == ':') {
        char drive = static_cast<char>(std::toupper(static_cast<unsigned char>(dos_path[0])));
        const auto& folder = folder_of(drive);
        if (!folder || folder->empty())
            throw DosError{DosCode::path_not_found, place + " (drive " + drive + ": is not mapped; set " +
                                                        drive_variable(drive) + " to its folder)"};
        path.base = *folder;
        path.base_name = std::string("drive ") + drive + ":";
        // C:PCB and C:\PCB thus give the same names, both from the drive's folder.
        rest = dos_path.substr(2);
        // "C:" answered where the letter alone is asked gives C::\PCB: DOS's message, and what was wrong.
        if (rest.starts_with(':'))
            throw DosError{DosCode::bad_file_name,
                           place + " (the drive is " + std::string(1, drive) +
                               ":, and a second colon follows it: the drive is its letter alone)"};
    }
    std::string name;
    auto finish_name = [&] {
        // "C:\PCB" answered where the folder's name alone is asked gives C:\C:\PCB: no DOS name holds a colon.
        if (name.size() >= 2 && name[1] == ':' && std::isalpha(static_cast<unsigned char>(name[0])))
            throw DosError{DosCode::path_not_found,
                           place + " (a folder on the way is named " + name +
                               ", as a drive is: the folder is named without its drive, PCB for C:\\PCB)"};
        if (name == "..") {
            // At the base there is nothing to drop, so A\..\..\B gives just B.
            if (!path.names.empty()) path.names.pop_back();
        } else if (!name.empty() && name != ".") {
            path.names.push_back(dos_name_in_utf8(name));
        }
        name.clear();
    };
    for (char ch : rest) {
        if (ch == '\\' || ch == '/')
            finish_name();
        else
            name += ch;
    }
    // The last name has no slash after it; after a trailing slash the name is empty and adds
    // nothing.
    finish_name();
    return path;
}

}  // namespace tw
