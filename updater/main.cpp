// tidewrdn: sets the timed event in every chosen node's pcboard.dat.
#include "console/program.h"
#include "shared/command_line.h"
#include "updater/event_dialogue.h"

namespace {

constexpr tw::ProgramAbout kAbout{"tidewrdn",
                                  "The second half of Tidewarden, which sets the timed event of a multi-node\n"
                                  "PCBoard 14.5 BBS; normally tidesetp starts it. It asks whether a timed event\n"
                                  "is active, when it begins, how many minutes before it activity is suspended\n"
                                  "and uploads are refused, and whether it slides; then it rewrites lines 112 to\n"
                                  "116 and 172 of every chosen node's pcboard.dat, keeping every other line.\n"
                                  "\n"
                                  "Start it with no arguments in a terminal of at least 80x24, in the folder that\n"
                                  "holds the settings files tidesetp wrote (drive.dat, dir.dat, nodes.dat,\n"
                                  "total.dat, numbers.dat); it deletes those that served only this run.\n"
                                  "TIDEWARDEN_NODES_IN_FLIGHT (1 to 16) sets how many node files an all-nodes run\n"
                                  "prepares at once.\n"};

}  // namespace

int main(int argc, char** argv) {
    return tw::run_with_command_line(kAbout, argc, argv, [] { return tw::run_console_program(tw::run_event_updater); });
}
