// Node files given new content through the channels, as the node update gives it.
#pragma once

#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "console/tests/console_rig.h"
#include "files/dos_error.h"

namespace tw::test {

inline const std::string kOld = numbered_lines(190);
inline const std::vector<std::string> kNewLines(190, "new line");
inline const std::string kNew = [] {
    std::string content;
    for (const std::string& line : kNewLines) content += line + "\r\n";
    return content;
}();

struct Result {
    std::string message;  // "" when it went through
    std::string place;
};

// Gives the node file `dos` the new lines, as the node update does.
inline Result replace(Console& c, const std::string& dos, const std::vector<std::string>& lines = kNewLines) {
    try {
        c.files().open(dos, 1, FileMode::read, true);
        c.files().open_replacement(1, 2);
        for (const std::string& line : lines) c.files().write_line(2, line);
        c.files().close(1);
        c.files().close(2);
        c.files().commit_replacements();
    } catch (const DosError& error) {
        c.files().close(1);
        return {error.message(), error.place};
    }
    return {};
}

inline struct stat stat_of(const std::string& path) {
    struct stat st {};
    lstat(path.c_str(), &st);
    return st;
}

inline std::string attribute(const std::string& path, const char* name) {
    char value[256];
    ssize_t length = lgetxattr(path.c_str(), name, value, sizeof value);
    return length < 0 ? "<none>" : std::string(value, static_cast<std::size_t>(length));
}

inline bool is_root() { return geteuid() == 0; }

}  // namespace tw::test
