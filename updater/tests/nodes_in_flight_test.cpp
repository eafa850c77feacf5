// Node files prepared ahead on helper threads, or on none: each run leaves
// the same files and says the same, whatever the number of helpers.
#include "updater/nodes_in_flight.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <mutex>
#include <stdexcept>
#include <system_error>
#include <thread>

#include "files/dos_error.h"
#include "files/file_system.h"
#include "files/tests/passing_file_system.h"
#include "files/tests/temp_folder.h"
#include "updater/tests/flight_rig.h"
#include "updater/tests/node_tree.h"

namespace tw::test {
namespace {

TEST(NodesInFlight, AnyNumberOfHelpersGivesTheFilesOfARunOfOneNodeAfterTheOther) {
    // One helper prepares each node only when its turn comes.
    for (std::size_t helpers : {1u, 2u, 3u, 16u}) {
        for (int failing : {0, 1, 5, kNodes}) {  // 0: none fails
            SCOPED_TRACE(std::to_string(helpers) + " helpers, node " + std::to_string(failing) + " missing");
            FlightRig rig;
            if (failing) std::filesystem::remove_all(rig.folder.path() + "/" + node_folder(failing));
            FlightRig::Run run = rig.run(helpers);
            EXPECT_EQ(run.placed, failing ? failing - 1 : kNodes);
            EXPECT_EQ(run.failure,
                      failing ? "Path not found - opening C:\\" + node_folder(failing) + "\\pcboard.dat" : "");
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
        FlightRig rig;
        int starts = 0;
        std::size_t started = 0;
        ThreadStarter starter = [&](std::function<void()> work) {
            if (++starts <= failing)
                throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
            ++started;
            return std::thread(std::move(work));
        };
        EXPECT_EQ(rig.run(kNodesInFlight, starter).failure, "");
        EXPECT_LE(started, kNodesInFlight);
        for (int node = 1; node <= kNodes; ++node) {
            EXPECT_EQ(event_lines(rig.folder.read(node_folder(node) + "/pcboard.dat")), kActiveRunEventLines) << node;
            EXPECT_EQ(rig.folder.entry_count(node_folder(node)), 1) << "a temporary file stayed in node " << node;
        }
    }
}

// The host's file system, where opening one node's folder throws what no file layer would.
class FileSystemWithAFault : public PassingFileSystem {
public:
    explicit FileSystemWithAFault(std::string folder) : folder_(std::move(folder)) {}
    std::unique_ptr<ReadFile> open_read(const HostPath& path, bool shared) override {
        if (!path.names.empty() && path.names[0] == folder_) throw std::length_error("a fault of its own");
        return PassingFileSystem::open_read(path, shared);
    }

private:
    std::string folder_;
};

TEST(NodesInFlight, AnExceptionOfAnyTypeOnAHelperEndsTheRunAtItsNodeWithAMessage) {
    for (std::size_t helpers : {0u, 3u}) {
        SCOPED_TRACE(std::to_string(helpers) + " helpers");
        FlightRig rig(std::make_unique<FileSystemWithAFault>(node_folder(5)));
        FlightRig::Run run = rig.run(helpers);
        EXPECT_EQ(run.placed, 4);
        EXPECT_EQ(run.failure, "Internal error - a fault of its own");
        for (int node = 1; node <= kNodes; ++node) {
            if (node == 5) continue;
            EXPECT_EQ(event_lines(rig.folder.read(node_folder(node) + "/pcboard.dat")),
                      node < 5 ? kActiveRunEventLines : event_lines(pcboard_dat()))
                << node;
        }
    }
}

// The host's file system, logging each node folder opened for reading.
class FileSystemThatLogsReads : public PassingFileSystem {
public:
    explicit FileSystemThatLogsReads(std::vector<std::string>& log) : log_(log) {}
    std::unique_ptr<ReadFile> open_read(const HostPath& path, bool shared) override {
        log_.push_back("read " + path.names.front());
        return PassingFileSystem::open_read(path, shared);
    }

private:
    std::vector<std::string>& log_;
};

// Where the run's own thread prepares a node (no helper to be had), it cannot
// send the screen while it waits on the node's files: it sends it first, so
// the node's progress line shows however long they take.
TEST(NodesInFlight, TheRunsOwnThreadSendsTheScreenBeforeItWaitsOnANode) {
    std::vector<std::string> log;
    FlightRig rig(std::make_unique<FileSystemThatLogsReads>(log));
    {
        NodesInFlight nodes(
            rig.files,
            {[&](const PreparedNode& node) { rig.files.close(node.channel); }, [&] { log.push_back("screen sent"); }},
            node_paths(3), EventForm::active, kAnswers, 1, ThreadStarter());
        for (int node = 1; node <= 3; ++node) nodes.put_next_in_place();
    }
    rig.files.close_all(true);
    const std::vector<std::string> expected = {"screen sent", "read PCB",    "screen sent",
                                               "read PCB2",   "screen sent", "read PCB3"};
    EXPECT_EQ(log, expected);
}

// Makes the folder of each of `nodes` a link to the folder of the node before it.
bool link_to_the_node_before(TempFolder& folder, std::initializer_list<int> nodes) {
    for (int node : nodes) {
        std::filesystem::remove_all(folder.path() + "/" + node_folder(node));
        std::error_code error;
        std::filesystem::create_directory_symlink(node_folder(node - 1), folder.path() + "/" + node_folder(node),
                                                  error);
        if (error) return false;
    }
    return true;
}

void expect_every_node_set(FlightRig& rig) {
    ASSERT_EQ(rig.run().failure, "");
    for (int node = 1; node <= kNodes; ++node)
        EXPECT_EQ(event_lines(rig.folder.read(node_folder(node) + "/pcboard.dat")), kActiveRunEventLines) << node;
    EXPECT_EQ(rig.folder.entry_count(node_folder(2)), 1) << "a temporary file stayed";
}

// Node folders that are links to the folder of an earlier node: each name of
// the file is set in turn, as one node after the other would.
TEST(NodesInFlight, ANodeWhoseFileIsAnEarlierNodesFileGetsItOnceThatNodeIsInPlace) {
    for (int round = 0; round < 10; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        FlightRig rig;
        if (!link_to_the_node_before(rig.folder, {3, 4, 9, 15})) GTEST_SKIP() << "no folder links here";
        expect_every_node_set(rig);
    }
}

// The host's file system with the opens of nodes 3 and 4 (links to node 2's
// folder) and node 2's replacement held back, so that they come in the two
// orders where a helper once read a file that an earlier node had replaced:
// node 3 opens the old file, and looks at what it has only once node 2 is in
// place; node 4 opens node 2's new file while node 3 is still opening it again.
// Each hold gives up after a while, so no order the run takes can hang it.
class InterleavedFileSystem : public PassingFileSystem {
public:
    std::unique_ptr<ReadFile> open_read(const HostPath& path, bool shared) override {
        const std::string folder = path.names.front();
        const int open = opens(folder);
        if (folder == "PCB4" && open == 1) hold_until(node2_in_place_);
        std::unique_ptr<ReadFile> file = PassingFileSystem::open_read(path, shared);
        if (folder == "PCB4" && open == 1) happened(node4_opened_);
        if (folder == "PCB3" && open == 1) {
            happened(node3_opened_);
            hold_until(node2_in_place_);
        }
        if (folder == "PCB3" && open == 2) hold_until(node4_opened_);
        if (folder == "PCB2") return std::make_unique<Node2File>(*this, std::move(file));
        return file;
    }

private:
    struct Node2File : ReadFile {
        Node2File(InterleavedFileSystem& files, std::unique_ptr<ReadFile> file) : files(files), file(std::move(file)) {}
        FileIdentity identity() const override { return file->identity(); }
        std::size_t read(char* buffer, std::size_t size) override { return file->read(buffer, size); }
        std::string check_replaceable() override { return file->check_replaceable(); }
        void refuse_untrusted_links() override { file->refuse_untrusted_links(); }
        void set_aside() override { file->set_aside(); }
        bool reopen_as_found() override { return file->reopen_as_found(); }
        std::unique_ptr<WriteFile> replacement() override {
            return std::make_unique<Node2Replacement>(files, file->replacement());
        }
        InterleavedFileSystem& files;
        std::unique_ptr<ReadFile> file;
    };
    struct Node2Replacement : WriteFile {
        Node2Replacement(InterleavedFileSystem& files, std::unique_ptr<WriteFile> file)
            : files(files), file(std::move(file)) {}
        void write(std::string_view bytes) override { file->write(bytes); }
        void flush_to_disk() override { file->flush_to_disk(); }
        void finish() override {
            files.hold_until(files.node3_opened_);
            file->finish();
            files.happened(files.node2_in_place_);
        }
        InterleavedFileSystem& files;
        std::unique_ptr<WriteFile> file;
    };

public:
    // Node 3 opened the old file before node 2 was in place, and node 4 opened node 2's new file.
    bool forced_order_happened() {
        std::lock_guard<std::mutex> guard(mutex_);
        return node3_opened_ && node4_opened_ && node2_in_place_ && opens_["PCB3"] >= 2;
    }

private:
    // How often `folder` has been opened, this time included.
    int opens(const std::string& folder) {
        std::lock_guard<std::mutex> guard(mutex_);
        return ++opens_[folder];
    }
    void happened(bool& event) {
        std::lock_guard<std::mutex> guard(mutex_);
        event = true;
        changed_.notify_all();
    }
    // Waits for `event`, then a moment more for the run to act on it.
    void hold_until(const bool& event) {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait_for(lock, std::chrono::seconds(5), [&] { return event; });
        lock.unlock();
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    std::map<std::string, int> opens_;
    bool node2_in_place_ = false;
    bool node3_opened_ = false;
    bool node4_opened_ = false;
};

TEST(NodesInFlight, ANodeThatOpenedTheFileOfAnEarlierNodeAsThatNodeWasPlacedOpensItAgain) {
    auto interleaved = std::make_unique<InterleavedFileSystem>();
    InterleavedFileSystem& order = *interleaved;
    FlightRig rig(std::move(interleaved));
    if (!link_to_the_node_before(rig.folder, {3, 4})) GTEST_SKIP() << "no folder links here";
    expect_every_node_set(rig);
    EXPECT_TRUE(order.forced_order_happened()) << "the orders the test is for did not come about";
}

}  // namespace
}  // namespace tw::test
