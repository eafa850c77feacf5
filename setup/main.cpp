// tidesetp: asks for the node layout and selection, then starts tidewrdn.
#include "console/program.h"
#include "setup/setup_dialogue.h"
#include "shared/command_line.h"

namespace {

// Both calls in main take this one record: run_with_command_line directly, and run_heading for the
// heading of the console program.
constexpr tw::ProgramAbout kAbout{
    "tidesetp",
    "The first half of Tidewarden, which sets the timed event of a multi-node\n"
    "PCBoard 14.5 BBS. It asks on which drive the node folders lie, their base name\n"
    "(PCB: node 1 in PCB, node 2 in PCB2 ...), how many nodes there are, and whether\n"
    "all of them or chosen ones are to be set; then it starts tidewrdn, which asks\n"
    "the event questions and rewrites each node's pcboard.dat.\n"
    "\n"
    "Start it with no arguments in a terminal of at least 80x24, in the folder that\n"
    "is to hold the settings files: it writes drive.dat, dir.dat, nodes.dat,\n"
    "total.dat and numbers.dat into the current folder. Then it starts the tidewrdn\n"
    "beside it, else the one on PATH, by its full path: on Linux through COMSPEC\n"
    "(with /C and that path) when COMSPEC is set, on Windows always itself.\n"};

}  // namespace

int main(int argc, char** argv) {
    return tw::run_with_command_line(kAbout, argc, argv, [] {
        // The program sits in a lambda, so the heading and its local time are made only when
        // run_with_command_line calls it. It needs no capture, since kAbout is a namespace
        // constant, and its result is handed back to run_with_command_line.
        return tw::run_console_program(tw::run_heading(kAbout, tw::local_time_now()), tw::run_setup);
    });
}
