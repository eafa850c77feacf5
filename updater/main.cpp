// tidewrdn: sets the timed event in every chosen node's pcboard.dat.
#include "console/host-posix.h"
#include "updater/event_dialogue.h"

int main() { return tw::run_posix_program(tw::run_event_updater); }
