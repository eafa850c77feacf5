// How a failure travels to fatal_error: a DOS error and where it happened.
#pragma once

#include <string>
#include <string_view>

namespace tw {

// The errors that the programs end with: those of DOS and its BASIC run time,
// and the program's own, whose text the failure carries.
enum class DosCode {
    illegal_function_call,
    overflow,
    out_of_memory,
    bad_file_number,
    file_not_found,
    bad_file_mode,
    file_already_open,
    device_io_error,
    file_already_exists,
    disk_full,
    input_past_end_of_file,
    bad_file_name,
    too_many_files,
    permission_denied,
    disk_not_ready,
    path_file_access_error,
    path_not_found,
    more_than_one_file_matches,  // two names of a folder that differ only in case
    break_key,                   // Ctrl-C in an entry
    program_own,
};

// What a refused new file says beyond the DOS text, where its folder's permissions refused it.
inline constexpr char kFolderNotWritable[] = "its folder may not be written";

// The text DOS shows for `code`, such as "File not found"; "" for the program's own.
std::string_view dos_message(DosCode code);

struct DosError {
    DosCode code;
    std::string place;             // what was being done, such as "opening C:\PCB\pcboard.dat"
    std::string own_message = {};  // the text of a failure of the program's own

    std::string message() const { return code == DosCode::program_own ? own_message : std::string(dos_message(code)); }
};

// A normal or fatal end of the program, carrying its exit code.
struct ProgramEnd {
    int exit_code;
};

}  // namespace tw
