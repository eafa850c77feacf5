#include "shared/settings_files.h"

#include "console/numbers.h"

namespace tw::settings {

void write_value(Console& console, const char* file, std::string_view value) {
    console.files().open(file, kChannel, FileMode::write, false);
    console.files().write_line(kChannel, value);
    console.files().close(kChannel);
}

void append_node_number(Console& console, std::string_view number) {
    console.files().open(kNumbers, kChannel, FileMode::append, false);
    console.files().write_line(kChannel, number);
    console.files().close(kChannel);
}

void clear_node_numbers(Console& console) {
    try {
        console.files().open(kNumbers, kChannel, FileMode::read, false);
    } catch (const DosError& error) {
        if (error.code == DosCode::file_not_found) return;
        throw;
    }
    console.files().close(kChannel);
    console.files().open(kNumbers, kChannel, FileMode::write, false);
    console.files().close(kChannel);
}

std::string read_text(Console& console, const char* file) {
    console.files().open(file, kChannel, FileMode::read, false);
    std::string value = console.files().read_field(kChannel, false);
    console.files().close(kChannel);
    return value;
}

int read_number(Console& console, const char* file) {
    console.files().open(file, kChannel, FileMode::read, false);
    int value = tw::read_number(console.files(), kChannel);
    console.files().close(kChannel);
    return value;
}

void remove(Console& console, const char* file) { console.files().remove(file); }

}  // namespace tw::settings
