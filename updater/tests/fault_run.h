// The built tidewrdn in a pseudo-terminal with the fault shim loaded: an
// all-nodes active run over a BBS of the tests' own, with faults in its way.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "updater/tests/node_tree.h"

namespace tw::test {

struct Outcome {
    int exit_code;
    std::string screen;
};

// The environment of a run over drive C: `folder` with the shim's watched step `step`
// failing with `error`, its log in `log`, and every open of names holding `refused` refused.
std::map<std::string, std::string> fault_environment(const TempFolder& folder, long step, int error,
                                                     const std::string& log = "", const std::string& refused = "");

// An all-nodes active run in `folder`, to its end or to its failure screen.
Outcome run_updater(const TempFolder& folder, const std::map<std::string, std::string>& environment);

// One line of the fault shim's log: "<step> <call> <name>", step 0 for what counts as none.
struct LoggedStep {
    long step;
    std::string call;
    std::string name;
};
std::vector<LoggedStep> logged_steps(const std::string& log);

// A message wrapped across rows, read without its line ends and blanks.
std::string unwrapped(std::string text);

// A BBS of `nodes` nodes with the settings files of an all-nodes run.
std::unique_ptr<TempFolder> bbs_of(int nodes);

}  // namespace tw::test
