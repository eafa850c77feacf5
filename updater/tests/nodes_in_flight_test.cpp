// Node files prepared ahead on helper threads, or on none: each run leaves
// the same files and says the same, whatever the number of helpers.
#include "updater/nodes_in_flight.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "console/tests/console_rig.h"
#include "updater/tests/node_tree.h"

namespace tw::test {
namespace {

constexpr int kNodes = 20;
const EventAnswers kAnswers{"-1", "05:30", "5", "0", "20", "-1"};

TEST(NodesInFlight, AnyNumberOfHelpersGivesTheFilesOfARunOfOneNodeAfterTheOther) {
    for (std::size_t helpers : {0u, 1u, 3u, 16u}) {
        for (int failing : {0, 1, 5, kNodes}) {  // 0: none fails
            SCOPED_TRACE(std::to_string(helpers) + " helpers, node " + std::to_string(failing) + " missing");
            ConsoleRig rig;
            make_node_tree(rig.folder, "PCB", kNodes);
            if (failing) std::filesystem::remove_all(rig.folder.path() + "/" + node_folder(failing));
            std::vector<std::string> paths;
            for (int node = 1; node <= kNodes; ++node) paths.push_back("C:\\" + node_folder(node) + "\\pcboard.dat");
            int placed = 0;
            int code = rig.run([&](Console& c) {
                NodesInFlight nodes(c, paths, EventForm::active, kAnswers, helpers);
                for (int node = 1; node <= kNodes; ++node, ++placed) nodes.put_next_in_place();
            });
            EXPECT_EQ(code, failing ? 1 : 0);
            EXPECT_EQ(placed, failing ? failing - 1 : kNodes);
            if (failing) {
                EXPECT_TRUE(rig.shows("Path not found - opening C:\\" + node_folder(failing) + "\\pcboard.dat"));
            }
            for (int node = 1; node <= kNodes; ++node) {
                if (node == failing) continue;
                std::string content = rig.folder.read(node_folder(node) + "/pcboard.dat");
                bool updated = !failing || node < failing;
                EXPECT_EQ(event_lines(content), updated ? kActiveRunEventLines : event_lines(pcboard_dat())) << node;
                EXPECT_EQ(rig.folder.entry_count(node_folder(node)), 1) << "a temporary file stayed in node " << node;
            }
        }
    }
}

}  // namespace
}  // namespace tw::test
