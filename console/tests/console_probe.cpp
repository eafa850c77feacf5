// A small program on the console layer for the pseudo-terminal tests; what it
// does is chosen by PROBE_MODE, since programs started by start_program take
// no arguments.
#include <chrono>
#include <cstdlib>
#include <string>

#include "console/program.h"

namespace {

void probe(tw::Console& console) {
    const char* mode_variable = std::getenv("PROBE_MODE");
    std::string mode = mode_variable ? mode_variable : "";
    console.clear_screen();
    console.set_color(10);
    if (mode == "pause") {
        // A key typed before the pause must not end it; one typed during it must.
        // A key typed at the terminal reaches the input queue a moment later:
        // give one typed now the time to be waiting before the pause begins.
        console.print_line("ready");
        console.sleep_seconds(1);
        console.print_line("pausing");
        auto start = std::chrono::steady_clock::now();
        console.pause_seconds(std::atoi(std::getenv("PROBE_SECONDS")));
        auto tenths =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count() /
            100;
        console.print_line("paused for " + std::to_string(tenths) + " tenths");
        console.print_line("got [" + console.prompt_line("entry") + "]");
    } else if (mode == "relay") {
        // Keys typed while this program pauses reach the program it starts.
        console.print_line("relaying");
        console.pause_seconds(2);
        setenv("PROBE_MODE", "echo", 1);
        console.start_program("console_probe");
        console.print_line("back");
    } else if (mode == "echo") {
        console.move_cursor(5, 1);
        console.print_line("child got [" + console.prompt_line("child") + "]");
    } else if (mode == "wait") {
        console.print_line("waiting");
        console.wait_key();
    } else if (mode == "fatal") {
        console.fatal_error("Disk full", "writing C:\\PCB\\pcboard.dat");
    }
}

}  // namespace

int main() { return tw::run_console_program("", probe); }
