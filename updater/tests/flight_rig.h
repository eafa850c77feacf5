// Node files put in place by NodesInFlight over a node tree of the test's
// own, on the host's file system: the rig the tests of the nodes in flight share.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "files/dos_error.h"
#include "files/file_system.h"
#include "files/tests/temp_folder.h"
#include "updater/nodes_in_flight.h"
#include "updater/tests/node_tree.h"

namespace tw::test {

inline constexpr int kNodes = 20;
inline const EventAnswers kAnswers{"-1", "05:30", "5", "0", "20", "-1"};

inline std::vector<std::string> node_paths(int nodes) {
    std::vector<std::string> paths;
    for (int node = 1; node <= nodes; ++node) paths.push_back("C:\\" + node_folder(node) + "\\pcboard.dat");
    return paths;
}

// kNodes node folders, drive C:, and the files over them: no console, as the helpers have none.
struct FlightRig {
    TempFolder folder;
    Files files;

    explicit FlightRig(std::unique_ptr<FileSystem> file_system = make_host_file_system())
        : files(DosPaths([this](char drive) { return drive == 'C' ? std::optional(folder.path()) : std::nullopt; },
                         folder.path()),
                std::move(file_system)) {
        make_node_tree(folder, "PCB", kNodes);
    }

    // The nodes put in place one by one, in node order, as the run's own thread
    // does, until one fails: how many were placed, and the failure ("" for none).
    struct Run {
        int placed = 0;
        std::string failure;  // the DOS message and where, or "Internal error - " and what
    };
    Run run(std::size_t helpers = kNodesInFlight, ThreadStarter starter = start_helper_thread) {
        Run run;
        try {
            NodesInFlight nodes(files, {[this](const PreparedNode& node) { files.close(node.channel); }, [] {}},
                                node_paths(kNodes), EventForm::active, kAnswers, helpers, std::move(starter));
            for (int node = 1; node <= kNodes; ++node, ++run.placed) nodes.put_next_in_place();
        } catch (const DosError& error) {
            run.failure = error.message() + " - " + error.place;
        } catch (const std::exception& error) {
            run.failure = std::string("Internal error - ") + error.what();
        }
        files.close_all(run.failure.empty());
        return run;
    }
};

}  // namespace tw::test
