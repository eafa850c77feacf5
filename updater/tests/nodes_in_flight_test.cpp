// Node files prepared ahead on helper threads, or on none: each run leaves
// the same files and says the same, whatever the number of helpers.
#include "updater/nodes_in_flight.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <system_error>
#include <thread>

#include "console/tests/console_rig.h"
#include "updater/tests/node_tree.h"

namespace tw::test {
namespace {

constexpr int kNodes = 20;
const EventAnswers kAnswers{"-1", "05:30", "5", "0", "20", "-1"};

std::vector<std::string> node_paths(int nodes) {
    std::vector<std::string> paths;
    for (int node = 1; node <= nodes; ++node) paths.push_back("C:\\" + node_folder(node) + "\\pcboard.dat");
    return paths;
}

TEST(NodesInFlight, AnyNumberOfHelpersGivesTheFilesOfARunOfOneNodeAfterTheOther) {
    for (std::size_t helpers : {0u, 1u, 3u, 16u}) {
        for (int failing : {0, 1, 5, kNodes}) {  // 0: none fails
            SCOPED_TRACE(std::to_string(helpers) + " helpers, node " + std::to_string(failing) + " missing");
            ConsoleRig rig;
            make_node_tree(rig.folder, "PCB", kNodes);
            if (failing) std::filesystem::remove_all(rig.folder.path() + "/" + node_folder(failing));
            std::vector<std::string> paths = node_paths(kNodes);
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

// Where threads run short: the first `failing` starts fail, and those after succeed.
TEST(NodesInFlight, ThreadStartsThatFailGiveTheFilesOfARunOfOneNodeAfterTheOther) {
    for (int failing : {0, 1, 3, 4, 1000}) {
        SCOPED_TRACE(std::to_string(failing) + " thread starts fail");
        ConsoleRig rig;
        make_node_tree(rig.folder, "PCB", kNodes);
        int starts = 0;
        std::size_t started = 0;
        ThreadStarter starter = [&](std::function<void()> work) {
            if (++starts <= failing)
                throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
            ++started;
            return std::thread(std::move(work));
        };
        int code = rig.run([&](Console& c) {
            NodesInFlight nodes(c, node_paths(kNodes), EventForm::active, kAnswers, kNodesInFlight, starter);
            for (int node = 1; node <= kNodes; ++node) nodes.put_next_in_place();
        });
        EXPECT_EQ(code, 0) << rig.screen_text();
        EXPECT_LE(started, kNodesInFlight);
        for (int node = 1; node <= kNodes; ++node) {
            EXPECT_EQ(event_lines(rig.folder.read(node_folder(node) + "/pcboard.dat")), kActiveRunEventLines) << node;
            EXPECT_EQ(rig.folder.entry_count(node_folder(node)), 1) << "a temporary file stayed in node " << node;
        }
    }
}

// Node folders that are links to the folder of an earlier node: each name of
// the file is set in turn, as one node after the other would.
TEST(NodesInFlight, ANodeWhoseFileIsAnEarlierNodesFileGetsItOnceThatNodeIsInPlace) {
    for (int round = 0; round < 10; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        ConsoleRig rig;
        make_node_tree(rig.folder, "PCB", kNodes);
        for (int node : {3, 4, 9, 15}) {
            std::filesystem::remove_all(rig.folder.path() + "/" + node_folder(node));
            std::error_code error;
            std::filesystem::create_directory_symlink(node_folder(node - 1),
                                                      rig.folder.path() + "/" + node_folder(node), error);
            if (error) GTEST_SKIP() << "no folder links here: " << error.message();
        }
        int code = rig.run([&](Console& c) {
            NodesInFlight nodes(c, node_paths(kNodes), EventForm::active, kAnswers);
            for (int node = 1; node <= kNodes; ++node) nodes.put_next_in_place();
        });
        ASSERT_EQ(code, 0) << rig.screen_text();
        for (int node = 1; node <= kNodes; ++node)
            EXPECT_EQ(event_lines(rig.folder.read(node_folder(node) + "/pcboard.dat")), kActiveRunEventLines) << node;
        EXPECT_EQ(rig.folder.entry_count(node_folder(2)), 1) << "a temporary file stayed";
    }
}

}  // namespace
}  // namespace tw::test
