#include "setup/launch.h"

namespace tw {

void launch_updater(Console& console) {
    console.clear_screen();
    console.set_color(6);  // brown
    const char* const frames[] = {" Loading......... ", " Loading......    ", " Loading.........  ",
                                  " Loading....       "};
    for (const char* frame : frames) {
        console.move_cursor(1, 1);
        console.print_line(frame);
        if (frame != frames[3]) console.pause_seconds(1);
    }
    // A failed update fails the whole use, so that a script that runs tidesetp can tell.
    console.end_program(console.start_program("tidewrdn"));
}

}  // namespace tw
