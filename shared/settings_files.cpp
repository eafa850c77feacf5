/*
 * Reads and writes the small settings files, opening each one, doing a single read or write and
 * closing it again. The functions share one channel, so each must close it before the next opens;
 * only open_for_reading() takes its channel from the caller and leaves the file open for the
 * caller to close.
 */
#include "shared/settings_files.h"

#include "console/numbers.h"
#include "shared/channels.h"

namespace tw::settings {

void write_value(Console& console, const char* file, std::string_view value) {
    console.files().open(file, channels::kSettingsFile, FileMode::write, false);
    console.files().write_line(channels::kSettingsFile, value);
    console.files().close(channels::kSettingsFile);
}

void append_node_number(Console& console, std::string_view number) {
    console.files().open(kNumbers, channels::kSettingsFile, FileMode::append, false);
    console.files().write_line(channels::kSettingsFile, number);
    console.files().close(channels::kSettingsFile);
}

void clear_node_numbers(Console& console) {
    try {
        // Opening for reading serves as the test for existence, because write mode would create a
        // missing file. Errors other than a missing file go on to the caller.
        console.files().open(kNumbers, channels::kSettingsFile, FileMode::read, false);
    } catch (const DosError& error) {
        if (error.code == DosCode::file_not_found) return;
        throw;
    }
    console.files().close(channels::kSettingsFile);
    // The read above had to be closed first, as this uses the same channel; opening for writing
    // and closing at once leaves the file empty.
    console.files().open(kNumbers, channels::kSettingsFile, FileMode::write, false);
    console.files().close(channels::kSettingsFile);
}

void open_for_reading(Console& console, const char* file, int channel) {
    try {
        console.files().open(file, channel, FileMode::read, false);
    } catch (DosError& error) {
        // Found missing most often after a finished run, which deletes them, or in another folder.
        if (error.code == DosCode::file_not_found)
            error.place += " (tidesetp writes it: run tidesetp in this folder first)";
        // The error was caught by non-const reference, so this rethrows the same object with the
        // hint added to its place.
        throw;
    }
}

std::string read_text(Console& console, const char* file) {
    open_for_reading(console, file, channels::kSettingsFile);
    std::string value = console.files().read_field(channels::kSettingsFile, false);
    console.files().close(channels::kSettingsFile);
    return value;
}

int read_number(Console& console, const char* file) {
    open_for_reading(console, file, channels::kSettingsFile);
    // The qualified name selects the parser that reads from an open channel, not this function.
    int value = tw::read_number(console.files(), channels::kSettingsFile);
    console.files().close(channels::kSettingsFile);
    return value;
}

void remove(Console& console, const char* file) { console.files().remove(file); }

}  // namespace tw::settings
