/*
 * Gives the fixed text for each DosCode; DosError::message() asks here for every code but
 * program_own, whose text it takes from own_message.
 */
#include "files/dos_error.h"

namespace tw {

// The views point at string literals, so they stay valid for the whole run and nobody frees them.
std::string_view dos_message(DosCode code) {
    switch (code) {
        case DosCode::illegal_function_call: return "Illegal function call";
        case DosCode::overflow: return "Overflow";
        case DosCode::out_of_memory: return "Out of memory";
        case DosCode::bad_file_number: return "Bad file number";
        case DosCode::file_not_found: return "File not found";
        case DosCode::bad_file_mode: return "Bad file mode";
        case DosCode::file_already_open: return "File already open";
        case DosCode::device_io_error: return "Device I/O error";
        case DosCode::file_already_exists: return "File already exists";
        case DosCode::disk_full: return "Disk full";
        case DosCode::input_past_end_of_file: return "Input past end of file";
        case DosCode::bad_file_name: return "Bad file name";
        case DosCode::too_many_files: return "Too many files";
        case DosCode::permission_denied: return "Permission denied";
        case DosCode::disk_not_ready: return "Disk not Ready";
        case DosCode::path_file_access_error: return "Path/File access error";
        case DosCode::path_not_found: return "Path not found";
        case DosCode::more_than_one_file_matches: return "More than one file matches";
        case DosCode::break_key: return "*Break*";
        case DosCode::program_own: return "";
    }
    // With no default above, a compiler can warn when a new DosCode lacks its text; only a value
    // outside the enumerators, such as a cast integer, gets here.
    return "";
}

}  // namespace tw
