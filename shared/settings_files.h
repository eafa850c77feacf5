// The five settings files through which tidesetp hands its answers to
// tidewrdn: plain text in the current folder, one value per line, CR LF ended.
#pragma once

#include <string>
#include <string_view>

#include "console/console.h"

namespace tw::settings {

inline constexpr const char* kDrive = "drive.dat";      // the drive letter of the node folders
inline constexpr const char* kDir = "dir.dat";          // the base name of the node folders
inline constexpr const char* kNodes = "nodes.dat";      // the node count, as typed
inline constexpr const char* kTotal = "total.dat";      // "YES": all nodes; "NO": the chosen ones
inline constexpr const char* kNumbers = "numbers.dat";  // one chosen node number per line, as typed

inline constexpr const char* kAllNodes = "YES";
inline constexpr const char* kChosenNodes = "NO";

// Creates or empties `file` and writes `value` as its one line.
void write_value(Console& console, const char* file, std::string_view value);
// Adds one chosen node number to the end of numbers.dat, creating it when missing.
void append_node_number(Console& console, std::string_view number);
// Empties numbers.dat if it is there; a missing one stays missing.
void clear_node_numbers(Console& console);
// Opens settings file `file` for reading on `channel`; a missing one says who writes it.
void open_for_reading(Console& console, const char* file, int channel);
// The first field of `file`.
std::string read_text(Console& console, const char* file);
// The first field of `file` as a 16-bit number.
int read_number(Console& console, const char* file);
void remove(Console& console, const char* file);

}  // namespace tw::settings
