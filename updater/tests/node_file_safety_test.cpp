// What a BBS and its operator rely on while the built tidewrdn rewrites 99 node
// files: a kill at any moment, or a node reading its file meanwhile, never
// finds a file that is neither the old one nor the new one.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <iostream>
#include <memory>
#include <thread>

#include "tests/harness/piped_program.h"
#include "updater/tests/node_tree.h"

namespace tw::test {
namespace {

constexpr int kNodes = 99;
const std::string kOldContent = pcboard_dat(198);
const std::string kNewContent = with_event_lines(kOldContent, kActiveRunEventLines);

double now_seconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

std::string node_folder(int node) { return "PCB" + (node == 1 ? std::string() : std::to_string(node)); }

// A BBS of 99 nodes whose settings ask for an all-nodes run.
std::unique_ptr<TempFolder> make_bbs() {
    auto folder = std::make_unique<TempFolder>();
    make_node_tree(*folder, "PCB", kNodes);
    write_settings(*folder, {.nodes = std::to_string(kNodes), .numbers = {}});
    return folder;
}

std::unique_ptr<PipedProgram> start_tidewrdn(const TempFolder& folder) {
    return std::make_unique<PipedProgram>(TIDEWRDN, folder.path(),
                                          std::map<std::string, std::string>{{"TIDEWARDEN_DRIVE_C", folder.path()}},
                                          kActiveRunKeys);
}

struct TreeState {
    int old_files = 0;
    int new_files = 0;
    int damaged_files = 0;
    int stray_entries = 0;  // anything in a node folder besides its pcboard.dat
};

TreeState inspect(const TempFolder& folder) {
    TreeState state;
    for (int node = 1; node <= kNodes; ++node) {
        std::string content = folder.read(node_folder(node) + "/pcboard.dat");
        if (content == kOldContent)
            ++state.old_files;
        else if (content == kNewContent)
            ++state.new_files;
        else
            ++state.damaged_files;
        state.stray_entries += folder.entry_count(node_folder(node)) - 1;
    }
    return state;
}

void sleep_until(double when) {
    double left = when - now_seconds();
    if (left <= 0) return;
    timespec pause{static_cast<time_t>(left), static_cast<long>((left - static_cast<long>(left)) * 1e9)};
    nanosleep(&pause, nullptr);
}

// A complete run after a killed one: the operator runs the configuration again, then the updater.
struct FollowUp {
    int kill_number;
    std::unique_ptr<TempFolder> folder;
    std::unique_ptr<PipedProgram> program;
};

void expect_clean_finish(FollowUp& follow_up) {
    int kill_number = follow_up.kill_number;
    EXPECT_EQ(follow_up.program->wait_exit(), 0) << "follow-up of kill " << kill_number;
    TreeState state = inspect(*follow_up.folder);
    EXPECT_EQ(state.new_files, kNodes) << "follow-up of kill " << kill_number;
    EXPECT_EQ(state.stray_entries, 0) << "follow-up of kill " << kill_number << " left temporary files";
}

TEST(NodeFileSafety, KilledAtAnyMomentOfTheNodeRunEveryFileIsOldOrNewAndTheNextRunCleansUp) {
    // How long a whole run takes here up to its completion line.
    std::vector<double> run_times;
    for (int i = 0; i < 3; ++i) {
        auto folder = make_bbs();
        double start = now_seconds();
        auto program = start_tidewrdn(*folder);
        ASSERT_TRUE(program->wait_for_output("Finished")) << program->output();
        run_times.push_back(now_seconds() - start);
    }
    std::sort(run_times.begin(), run_times.end());
    const double run_time = run_times[1];

    // Kill moments spread evenly from the start of the program to a little past its completion line.
    constexpr int kKills = 150;
    constexpr double kTimeBudget = 60;
    const double campaign_start = now_seconds();
    int kills = 0, before_any = 0, mid_run = 0, after_all = 0;
    std::vector<FollowUp> follow_ups;
    for (int i = 0; i < kKills && now_seconds() - campaign_start < kTimeBudget; ++i) {
        auto folder = make_bbs();
        double delay = run_time * 1.1 * (i + 0.5) / kKills;
        double start = now_seconds();
        auto program = start_tidewrdn(*folder);
        sleep_until(start + delay);
        program->kill_now();
        program->wait_exit();
        ++kills;

        TreeState state = inspect(*folder);
        ASSERT_EQ(state.damaged_files, 0) << "kill " << i << " after " << delay * 1000 << " ms";
        if (state.new_files == 0)
            ++before_any;
        else if (state.old_files == 0)
            ++after_all;
        else
            ++mid_run;

        write_settings(*folder, {.nodes = std::to_string(kNodes), .numbers = {}});
        follow_ups.push_back({i, std::move(folder), nullptr});
        follow_ups.back().program = start_tidewrdn(*follow_ups.back().folder);
        // Follow-ups sit in their two-second completion pause; a few dozen at a time is plenty.
        if (follow_ups.size() >= 32) {
            for (auto& follow_up : follow_ups) expect_clean_finish(follow_up);
            follow_ups.clear();
        }
    }
    for (auto& follow_up : follow_ups) expect_clean_finish(follow_up);

    std::cout << "crash campaign: " << kills << " kills over " << run_time * 1100 << " ms: " << before_any
              << " before any node, " << mid_run << " during the node run, " << after_all
              << " after it; no damaged file; every follow-up run finished clean\n";
    EXPECT_GE(kills, 100);
    EXPECT_GE(mid_run, kills / 4) << "too few kills landed while nodes were being written";
}

TEST(NodeFileSafety, ANodeReadingItsFileMeanwhileSeesOnlyTheOldOrTheNewFile) {
    auto folder = make_bbs();
    // A node that keeps its file open all along must not hold up the update.
    int held = open((folder->path() + "/PCB50/pcboard.dat").c_str(), O_RDONLY);
    ASSERT_GE(held, 0);

    std::atomic<bool> done{false};
    std::atomic<long> reads{0}, torn{0};
    std::thread reader([&] {
        while (!done) {
            for (int node = 1; node <= kNodes; ++node) {
                std::string content = folder->read(node_folder(node) + "/pcboard.dat");
                if (content != kOldContent && content != kNewContent) ++torn;
                ++reads;
            }
        }
    });
    auto program = start_tidewrdn(*folder);
    bool finished = program->wait_for_output("Finished");
    done = true;
    reader.join();

    ASSERT_TRUE(finished) << program->output();
    EXPECT_EQ(torn, 0) << "of " << reads << " reads";
    EXPECT_EQ(inspect(*folder).new_files, kNodes);
    std::string seen_by_holder(kOldContent.size(), '\0');
    EXPECT_EQ(pread(held, seen_by_holder.data(), seen_by_holder.size(), 0), static_cast<ssize_t>(kOldContent.size()));
    EXPECT_EQ(seen_by_holder, kOldContent) << "the open file changed under the node that holds it";
    close(held);
    EXPECT_EQ(program->wait_exit(), 0);
    std::cout << "concurrent reader: " << reads << " reads during the run, none torn\n";
}

}  // namespace
}  // namespace tw::test
