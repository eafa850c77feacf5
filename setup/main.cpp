// tidesetp: asks for the node layout and selection, then starts tidewrdn.
#include "console/host-posix.h"
#include "setup/setup_flow.h"

int main() { return tw::run_posix_program(tw::run_setup); }
