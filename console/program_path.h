// Where a program named on PATH may be taken from.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tw {

// How a platform writes PATH: its separator, whether entries may be quoted, and what makes a folder absolute.
enum class PathRules { posix, windows };

// The folders of the PATH value `path` that a program may be taken from, in
// order: split by the program itself, quotes taken off (Windows), and only the
// absolute ones, since an empty or relative entry ("", ".", "BIN", "C:BIN",
// "\BIN") is looked up from the current folder, which is the board's.
std::vector<std::string> absolute_path_folders(std::string_view path, PathRules rules);

}  // namespace tw
