#include "updater/nodes_set.h"

#include <gtest/gtest.h>

namespace tw {
namespace {

std::vector<std::string> nodes_1_to(int last) {
    std::vector<std::string> numbers;
    for (int node = 1; node <= last; ++node) numbers.push_back(std::to_string(node));
    return numbers;
}

TEST(NodesSet, SaysWhichNodesWereSetAndWhichWereNot) {
    struct Case {
        std::vector<std::string> numbers;
        std::size_t set;
        const char* said;
    };
    const Case cases[] = {
        {nodes_1_to(12), 0, "No node was changed."},
        {nodes_1_to(12), 4, "Nodes 1 to 4 were set; nodes 5 to 12 were not."},
        {nodes_1_to(12), 11, "Nodes 1 to 11 were set; node 12 was not."},
        {nodes_1_to(12), 12, "Nodes 1 to 12 were set."},
        {nodes_1_to(3), 1, "Node 1 was set; nodes 2 and 3 were not."},
        {nodes_1_to(3), 2, "Nodes 1 and 2 were set; node 3 was not."},
        // Chosen nodes, as numbers.dat lists them: only three or more that follow on are a range.
        {{"2", "5", "7"}, 1, "Node 2 was set; nodes 5 and 7 were not."},
        {{"3", "4", "5", "9", "10", "12"}, 6, "Nodes 3 to 5, 9, 10 and 12 were set."},
        {{"5", "4", "3"}, 3, "Nodes 5, 4 and 3 were set."},
        // Lines that are no plain number are named as they stand, never counted on from.
        {{"07", "8", "9"}, 3, "Nodes 07, 8 and 9 were set."},
        {{"x", "y"}, 1, "Node x was set; node y was not."},
    };
    for (const Case& c : cases) EXPECT_EQ(nodes_set_text(c.numbers, c.set), c.said);
}

}  // namespace
}  // namespace tw
