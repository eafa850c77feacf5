// How a failure travels to fatal_error: a DOS message and where it happened.
#pragma once

#include <string>

namespace tw {

struct DosError {
    std::string message;  // one of the DOS messages, such as "File not found"
    std::string place;    // what was being done, such as "opening C:\PCB\pcboard.dat"
};

// A normal or fatal end of the program, carrying its exit code.
struct ProgramEnd {
    int exit_code;
};

}  // namespace tw
