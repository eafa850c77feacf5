#include "shared/settings_files.h"

namespace tw::settings {

void write_value(Console& console, const char* file, std::string_view value) {
    console.open_text_file(file, kChannel, FileMode::write, false);
    console.write_line(kChannel, value);
    console.close_file(kChannel);
}

void append_node_number(Console& console, std::string_view number) {
    console.open_text_file(kNumbers, kChannel, FileMode::append, false);
    console.write_line(kChannel, number);
    console.close_file(kChannel);
}

void clear_node_numbers(Console& console) {
    try {
        console.open_text_file(kNumbers, kChannel, FileMode::read, false);
    } catch (const DosError& error) {
        if (error.code == DosCode::file_not_found) return;
        throw;
    }
    console.close_file(kChannel);
    console.open_text_file(kNumbers, kChannel, FileMode::write, false);
    console.close_file(kChannel);
}

std::string read_text(Console& console, const char* file) {
    console.open_text_file(file, kChannel, FileMode::read, false);
    std::string value = console.read_field(kChannel);
    console.close_file(kChannel);
    return value;
}

int read_number(Console& console, const char* file) {
    console.open_text_file(file, kChannel, FileMode::read, false);
    int value = console.read_number(kChannel);
    console.close_file(kChannel);
    return value;
}

void remove(Console& console, const char* file) { console.delete_file(file); }

}  // namespace tw::settings
