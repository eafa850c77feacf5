// The nodes in flight where two processes run at once.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>

#include "updater/tests/flight_rig.h"

namespace tw::test {
namespace {

// Node folders that take no new file (append-only) have each node's old
// content kept in the user's own folder while it is rewritten in place. Two
// runs at once share that folder: the one that empties it and takes it away
// never leaves the other without it.
TEST(NodesInFlight, TwoRunsAtOnceThatKeepOldContentInTheUsersOwnFolderSetEveryNode) {
    for (int round = 0; round < 5; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        FlightRig first, second;
        for (FlightRig* rig : {&first, &second})
            for (int node = 1; node <= kNodes; ++node)
                if (!change_inode_flags(rig->folder.path() + "/" + node_folder(node), kAppendOnlyFlag, 0))
                    GTEST_SKIP() << "no append-only folders here (root on a file system that has them)";
        // The other run is another process, as two runs at once are.
        const pid_t other = fork();
        if (other == 0) {
            const FlightRig::Run run = second.run();
            if (!run.failure.empty()) std::fprintf(stderr, "the other run: %s\n", run.failure.c_str());
            _exit(run.failure.empty() && run.placed == kNodes ? 0 : 1);
        }
        ASSERT_GT(other, 0);
        const FlightRig::Run first_run = first.run();
        int status = 0;
        waitpid(other, &status, 0);
        for (FlightRig* rig : {&first, &second})
            for (int node = 1; node <= kNodes; ++node)
                change_inode_flags(rig->folder.path() + "/" + node_folder(node), 0, kAppendOnlyFlag);
        EXPECT_EQ(first_run.failure, "");
        EXPECT_EQ(first_run.placed, kNodes);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        for (FlightRig* rig : {&first, &second})
            for (int node = 1; node <= kNodes; ++node)
                EXPECT_EQ(event_lines(rig->folder.read(node_folder(node) + "/pcboard.dat")), kActiveRunEventLines)
                    << node;
    }
}

}  // namespace
}  // namespace tw::test
