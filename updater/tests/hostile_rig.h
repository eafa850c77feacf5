// An updater run, in-process on real folders, over settings files and node
// files that a test has spoiled: what it showed, and whether any node changed.
#pragma once

#include <map>
#include <string>

#include "console/tests/console_rig.h"
#include "updater/event_dialogue.h"
#include "updater/tests/node_tree.h"

namespace tw::test {

inline const char* const kActiveAnswers = "y\r06:00\ry\r15\ry\r30\rn\r";

struct RunOutcome {
    int exit_code;
    std::string screen;
    int bells;
};

struct HostileRig : ConsoleRig {
    std::map<std::string, std::string> identities;  // a node file rewritten even with the same content has another

    explicit HostileRig(const Settings& settings = {}, std::unique_ptr<FileSystem> file_system = nullptr)
        : ConsoleRig(std::move(file_system)) {
        write_settings(folder, settings);
        make_node_tree(folder, "PCB", 3);
        for (const char* node : {"PCB", "PCB2", "PCB3"}) identities[node] = file_identity(node_file(node));
    }
    std::string node_file(const std::string& node) const { return folder.path() + "/" + node + "/pcboard.dat"; }
    RunOutcome run_updater(const std::string& keys = kActiveAnswers) {
        host.type(keys);
        int code = run(run_event_updater);
        return {code, screen_text(), host.bells()};
    }
    bool all_untouched() const {
        for (const auto& [node, identity] : identities)
            if (file_identity(node_file(node)) != identity || folder.read(node + "/pcboard.dat") != pcboard_dat())
                return false;
        return true;
    }
};

// The fatal message as the screen shows it: a known DOS message, a dash, where.
inline bool shows_fatal(const RunOutcome& run, const std::string& message_and_place) {
    return run.exit_code == 1 && run.screen.find(message_and_place) != std::string::npos &&
           run.screen.find("Hit any key to return to system") != std::string::npos;
}

}  // namespace tw::test
