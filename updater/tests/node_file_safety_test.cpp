// What a BBS and its operator rely on while the built tidewrdn rewrites 99 node
// files, on a local disk and on a network share: a kill at any moment, or a
// node reading its file meanwhile, never finds a file that is neither the old
// one nor the new one.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <memory>
#include <optional>
#include <thread>

#include "files/tests/temp_folder.h"
#include "tests/harness/piped_program.h"
#include "tests/harness/pty_session.h"
#include "tests/harness/share.h"
#include "updater/tests/node_tree.h"

namespace tw::test {
namespace {

constexpr int kNodes = 99;
const std::string kOldContent = pcboard_dat(198);
const std::string kNewContent = with_event_lines(kOldContent, kActiveRunEventLines);

double now_seconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// A BBS of 99 nodes whose settings ask for an all-nodes run, in `parent`.
std::unique_ptr<TempFolder> make_bbs(const std::string& parent) {
    auto folder = std::make_unique<TempFolder>(parent);
    make_node_tree(*folder, "PCB", kNodes);
    write_settings(*folder, {.nodes = std::to_string(kNodes), .numbers = {}});
    return folder;
}

// The updater in `folder`, its drive C: there, else at `drive` (the same folder another way).
std::unique_ptr<PipedProgram> start_tidewrdn(const TempFolder& folder, const std::string& drive = "") {
    const std::string c = drive.empty() ? folder.path() : drive;
    return std::make_unique<PipedProgram>(TIDEWRDN, c, std::map<std::string, std::string>{{"TIDEWARDEN_DRIVE_C", c}},
                                          kActiveRunKeys);
}

// The environment of a run over drive C: `drive` with the fault shim loaded
// and `faults` set; a sanitized build must let the shim come first.
std::map<std::string, std::string> with_shim(const std::string& drive, std::map<std::string, std::string> faults = {}) {
    std::string asan = std::getenv("ASAN_OPTIONS") ? std::getenv("ASAN_OPTIONS") : "";
    faults["TIDEWARDEN_DRIVE_C"] = drive;
    faults["LD_PRELOAD"] = FAULT_SHIM;
    faults["ASAN_OPTIONS"] = asan + (asan.empty() ? "" : ":") + "verify_asan_link_order=0";
    return faults;
}

struct TreeState {
    int old_files = 0;
    int new_files = 0;
    int damaged_files = 0;
    int stray_entries = 0;  // anything in a node folder besides its pcboard.dat
    std::string strays;     // their paths, for the message of a test that finds any
};

// The node tree in `root`, as it is there: a BBS folder, or the same folder on the server's own disk.
TreeState inspect(const std::string& root) {
    TreeState state;
    for (int node = 1; node <= kNodes; ++node) {
        const std::filesystem::path node_path = std::filesystem::path(root) / node_folder(node);
        std::ifstream in(node_path / "pcboard.dat", std::ios::binary);
        std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (content == kOldContent)
            ++state.old_files;
        else if (content == kNewContent)
            ++state.new_files;
        else
            ++state.damaged_files;
        for (const auto& entry : std::filesystem::directory_iterator(node_path)) {
            if (entry.path().filename() == "pcboard.dat") continue;
            ++state.stray_entries;
            state.strays += " " + entry.path().string();
        }
    }
    return state;
}
TreeState inspect(const TempFolder& folder) { return inspect(folder.path()); }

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

// Follow-ups that run at once on a share's client may wait on each other: a
// generous time, which only a hung run reaches.
void expect_clean_finish(FollowUp& follow_up) {
    int kill_number = follow_up.kill_number;
    EXPECT_EQ(follow_up.program->wait_exit(60), 0) << "follow-up of kill " << kill_number << "\n"
                                                   << follow_up.program->output();
    TreeState state = inspect(*follow_up.folder);
    EXPECT_EQ(state.new_files, kNodes) << "follow-up of kill " << kill_number;
    EXPECT_EQ(state.stray_entries, 0) << "follow-up of kill " << kill_number
                                      << " left temporary files:" << state.strays;
}

// How long a run takes here now, up to its completion line, from its start
// and from its first progress line: the median of three of each.
struct RunTimes {
    double whole;
    double node_run;
};
RunTimes run_times_now(const std::string& parent) {
    std::vector<double> whole, node_run;
    for (int i = 0; i < 3; ++i) {
        auto folder = make_bbs(parent);
        const double start = now_seconds();
        auto program = start_tidewrdn(*folder);
        EXPECT_TRUE(program->wait_for_output(" Modified", 30)) << program->output();
        const double first_line = now_seconds();
        EXPECT_TRUE(program->wait_for_output("Finished", 30)) << program->output();
        whole.push_back(now_seconds() - start);
        node_run.push_back(now_seconds() - first_line);
    }
    std::sort(whole.begin(), whole.end());
    std::sort(node_run.begin(), node_run.end());
    return {whole[1], node_run[1]};
}

// The moment the `i`th of `count` stops or kills is aimed at: the even ones
// spread from the start to a little past the completion line, the odd ones
// over the node run, counted from its first progress line, so that the
// checks' share of a run, which varies with the load, cannot crowd them out.
struct Moment {
    bool in_node_run;
    double delay;  // seconds after the start, or after the first progress line
};
Moment moment_of(int i, int count, const RunTimes& times) {
    const int aimed_at_node_run = count / 2;
    const int k = i / 2;
    if (i % 2 == 1) return {true, times.node_run * 1.1 * (k + 0.5) / aimed_at_node_run};
    return {false, times.whole * 1.1 * (k + 0.5) / (count - aimed_at_node_run)};
}

// Starts the updater in `folder` and returns once `moment` has come.
std::unique_ptr<PipedProgram> start_until(const TempFolder& folder, const Moment& moment) {
    double start = now_seconds();
    auto program = start_tidewrdn(folder);
    if (moment.in_node_run) {
        EXPECT_TRUE(program->wait_for_output(" Modified", 30)) << program->output();
        start = now_seconds();
    }
    sleep_until(start + moment.delay);
    return program;
}

// How many runs to kill, within how many seconds, and how many follow-up runs
// the file system takes at once.
struct Campaign {
    int kills;
    double seconds;
    std::size_t follow_ups_at_once;
};

// Kills runs at the moments above; then each killed run's folder gets a
// follow-up run, which cleans up. A run's time is measured again now and then,
// as the machine's load changes, and no follow-up runs while a run is timed to
// be killed.
void kill_campaign(const std::string& parent, const Campaign& campaign) {
    constexpr int kKillsPerTiming = 25;
    RunTimes times = run_times_now(parent);
    double shortest = times.whole, longest = times.whole;

    const double campaign_start = now_seconds();
    int kills = 0, before_any = 0, mid_run = 0, after_all = 0, aimed_at_node_run = 0, landed_in_node_run = 0;
    std::vector<FollowUp> follow_ups;
    for (int i = 0; i < campaign.kills && now_seconds() - campaign_start < campaign.seconds; ++i) {
        if (i > 0 && i % kKillsPerTiming == 0) {
            times = run_times_now(parent);
            shortest = std::min(shortest, times.whole);
            longest = std::max(longest, times.whole);
        }
        auto folder = make_bbs(parent);
        const Moment moment = moment_of(i, campaign.kills, times);
        auto program = start_until(*folder, moment);
        program->kill_now();
        program->wait_exit();
        ++kills;

        TreeState state = inspect(*folder);
        ASSERT_EQ(state.damaged_files, 0) << "kill " << i << " after " << moment.delay * 1000 << " ms";
        const bool mid = state.new_files > 0 && state.old_files > 0;
        if (state.new_files == 0)
            ++before_any;
        else if (state.old_files == 0)
            ++after_all;
        else
            ++mid_run;
        aimed_at_node_run += moment.in_node_run;
        landed_in_node_run += moment.in_node_run && mid;
        follow_ups.push_back({i, std::move(folder), nullptr});
    }
    for (std::size_t first = 0; first < follow_ups.size(); first += campaign.follow_ups_at_once) {
        const std::size_t end = std::min(follow_ups.size(), first + campaign.follow_ups_at_once);
        for (std::size_t k = first; k < end; ++k) {
            write_settings(*follow_ups[k].folder, {.nodes = std::to_string(kNodes), .numbers = {}});
            follow_ups[k].program = start_tidewrdn(*follow_ups[k].folder);
        }
        for (std::size_t k = first; k < end; ++k) expect_clean_finish(follow_ups[k]);
    }

    std::cout << "crash campaign: " << kills << " kills over runs of " << shortest * 1000 << " to " << longest * 1000
              << " ms: " << before_any << " before any node, " << mid_run << " during the node run, " << after_all
              << " after it; no damaged file; every follow-up run finished clean\n";
    EXPECT_GE(kills, campaign.kills * 2 / 3);
    // Of the kills aimed at the node run, a few land just past its end.
    EXPECT_GE(landed_in_node_run, aimed_at_node_run / 4) << "too few kills landed while nodes were being written";
}

// Stops runs politely (SIGTERM, SIGINT, SIGHUP in turn) at the moments above:
// each ends once the node being put in place is there, every node file old or
// new, and none of the nodes in flight keeps its temporary file.
void stop_campaign(const std::string& parent, int stops) {
    const int signals[] = {SIGTERM, SIGINT, SIGHUP};
    const RunTimes times = run_times_now(parent);
    int aimed_at_node_run = 0, landed_in_node_run = 0;
    for (int i = 0; i < stops; ++i) {
        SCOPED_TRACE("stop " + std::to_string(i));
        auto folder = make_bbs(parent);
        const Moment moment = moment_of(i, stops, times);
        auto program = start_until(*folder, moment);
        kill(program->pid(), signals[i % 3]);
        const int exit_code = program->wait_exit(30);
        EXPECT_TRUE(exit_code == 0 || exit_code == 128 + signals[i % 3]) << exit_code;
        TreeState state = inspect(*folder);
        EXPECT_EQ(state.damaged_files, 0);
        EXPECT_EQ(state.stray_entries, 0) << "after " << moment.delay * 1000 << " ms:" << state.strays;
        aimed_at_node_run += moment.in_node_run;
        landed_in_node_run += moment.in_node_run && state.new_files > 0 && state.old_files > 0;
    }
    std::cout << "stop campaign: " << stops << " stops, " << aimed_at_node_run << " aimed at the node run, "
              << landed_in_node_run << " landed in it\n";
    EXPECT_GE(landed_in_node_run, aimed_at_node_run / 4) << "too few stops landed while nodes were being written";
}

// The whole content of the file at `path`; nothing when it cannot be opened.
std::optional<std::string> read_whole(const std::string& path) {
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    std::string content;
    char block[4096];
    for (ssize_t n; (n = read(fd, block, sizeof block)) > 0;) content.append(block, static_cast<std::size_t>(n));
    close(fd);
    return content;
}

// While one run updates 99 nodes, another thread reads every node file again and
// again, as a node would, through `reader_parent` (on a share: another client of
// it, as a node on another machine); where `one_held` is set, a node holds one
// file open throughout. A reader never finds a file that is neither old nor
// new, nor, unless `may_miss` (a client whose rename deletes the old file
// first), a file missing.
void concurrent_reader(const std::string& parent, const std::string& reader_parent, bool one_held = true,
                       bool may_miss = false) {
    auto folder = make_bbs(parent);
    const std::string seen = reader_parent + "/" + std::filesystem::path(folder->path()).filename().string();
    // A node that keeps its file open all along must not hold up the update.
    int held = one_held ? open((seen + "/PCB50/pcboard.dat").c_str(), O_RDONLY) : -1;
    ASSERT_TRUE(!one_held || held >= 0);

    std::atomic<bool> done{false};
    std::atomic<long> reads{0}, missing{0}, torn{0};
    std::thread reader([&] {
        while (!done) {
            for (int node = 1; node <= kNodes; ++node) {
                auto content = read_whole(seen + "/" + node_folder(node) + "/pcboard.dat");
                if (!content)
                    ++missing;
                else if (*content != kOldContent && *content != kNewContent)
                    ++torn;
                ++reads;
            }
        }
    });
    auto program = start_tidewrdn(*folder);
    bool finished = program->wait_for_output("Finished");
    done = true;
    reader.join();

    ASSERT_TRUE(finished) << program->output();
    if (!may_miss) {
        EXPECT_EQ(missing, 0) << "of " << reads << " reads found no file";
    }
    EXPECT_EQ(torn, 0) << "of " << reads << " reads found neither the old nor the new file";
    EXPECT_EQ(inspect(*folder).new_files, kNodes);
    if (one_held) {
        std::string seen_by_holder(kOldContent.size(), '\0');
        EXPECT_EQ(pread(held, seen_by_holder.data(), seen_by_holder.size(), 0),
                  static_cast<ssize_t>(kOldContent.size()));
        EXPECT_EQ(seen_by_holder, kOldContent) << "the open file changed under the node that holds it";
        close(held);
    }
    EXPECT_EQ(program->wait_exit(), 0);
    std::cout << "concurrent reader: " << reads << " reads during the run, " << missing << " found no file, " << torn
              << " torn\n";
}

// Two runs at once on one BBS of 16 nodes, as two machines whose cron starts
// them at the same minute: one sets an event through `first_root`, the other
// turns the event off through `second_root` (the same folder another way: on
// a share, another client's mount). Turning it off writes only line 112, so
// the second run's update of the first run's file keeps the first run's start
// time, and its update of the old file does not: what a lost update leaves.
// A run that says it finished has every one of its updates in place; a run
// that ends early says why; nothing is left beside the node files.
void two_runs_at_once(const std::string& first_root, const std::string& second_root, const std::string& served_root,
                      int rounds) {
    constexpr int kRunNodes = 16;
    const std::string off_over_old = with_event_lines(kOldContent, {"0", "00:00", "0", "0", "0", "0"});
    const std::string old_line_113 = line_of(kOldContent, 113);
    int both_finished = 0, one_finished = 0, neither_finished = 0;
    for (int round = 0; round < rounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        TempFolder bbs(first_root), setting(std::filesystem::temp_directory_path().string()),
            turning_off(std::filesystem::temp_directory_path().string());
        make_node_tree(bbs, "PCB", kRunNodes);
        for (const TempFolder* settings : {&setting, &turning_off})
            write_settings(*settings, {.nodes = std::to_string(kRunNodes), .numbers = {}});
        const std::string name = std::filesystem::path(bbs.path()).filename().string();
        const std::string first_c = first_root + "/" + name, second_c = second_root + "/" + name;
        // The second run's server is slow to rename, so that the runs overlap at every node.
        PipedProgram sets(TIDEWRDN, setting.path(), {{"TIDEWARDEN_DRIVE_C", first_c}}, kActiveRunKeys);
        PipedProgram turns_off(TIDEWRDN, turning_off.path(),
                               with_shim(second_c, {{"TIDEWARDEN_FAULT_RENAME_MS", "100"}}), "n\r");
        const int sets_exit = sets.wait_exit(60), turns_off_exit = turns_off.wait_exit(60);
        for (auto [program, exit_code] : {std::pair{&sets, sets_exit}, std::pair{&turns_off, turns_off_exit}}) {
            ASSERT_TRUE(exit_code == 0 || exit_code == 1) << program->output();
            if (exit_code == 1) {
                EXPECT_TRUE(program->output().find("another run is updating it: process ") != std::string::npos ||
                            program->output().find("changed meanwhile") != std::string::npos)
                    << program->output();
            }
        }
        (sets_exit + turns_off_exit == 0   ? both_finished
         : sets_exit * turns_off_exit == 0 ? one_finished
                                           : neither_finished) += 1;
        for (int node = 1; node <= kRunNodes; ++node) {
            SCOPED_TRACE("node " + std::to_string(node));
            const std::string folder = served_root + "/" + name + "/" + node_folder(node);
            const auto content = read_whole(folder + "/pcboard.dat");
            ASSERT_TRUE(content.has_value());
            // The run that set the event said it did: no update of the old file took its place.
            if (sets_exit == 0) {
                EXPECT_TRUE(*content != kOldContent && *content != off_over_old &&
                            line_of(*content, 113) != old_line_113)
                    << "the set event was lost to an update of the old file";
            }
            int entries = 0;
            for (const auto& entry : std::filesystem::directory_iterator(folder)) entries += (void(entry), 1);
            EXPECT_EQ(entries, 1) << "left beside the node file";
        }
    }
    std::cout << "two runs at once, " << rounds << " rounds: both finished in " << both_finished << ", one in "
              << one_finished << ", neither in " << neither_finished << "\n";
}

TEST(NodeFileSafety, TwoRunsAtOnceNeverLoseAnUpdateWithoutAWord) {
    const std::string root = std::filesystem::temp_directory_path().string();
    two_runs_at_once(root, root, root, 6);
}

TEST(NodeFileSafety, KilledAtAnyMomentOfTheNodeRunEveryFileIsOldOrNewAndTheNextRunCleansUp) {
    // Follow-ups sit in their two-second completion pause; a few dozen at a time is plenty.
    kill_campaign(std::filesystem::temp_directory_path().string(),
                  {.kills = 150, .seconds = 60, .follow_ups_at_once = 32});
}

TEST(NodeFileSafety, StoppedPolitelyAtAnyMomentARunLeavesNothingBesideTheNodeFiles) {
    stop_campaign(std::filesystem::temp_directory_path().string(), 30);
}

// A node file that is rewritten in place (it has a second name, or its folder
// takes no new file) and a kill in the middle of a write to it: the old content
// is kept where the next run looks, beside the file or in the run's own folder,
// and the next run puts it back before it reads the node, says so, and sets
// the node from its old content.
TEST(NodeFileSafety, AKillInTheMiddleOfARewriteInPlaceIsPutRightByTheNextRunFirst) {
    if (geteuid() != 0) GTEST_SKIP() << "arranging folder flags needs root";
    struct Case {
        const char* what;
        bool second_name;  // else a folder that takes no new file
    };
    for (const Case c : {Case{"a second name", true}, Case{"a folder that takes no new file", false}}) {
        SCOPED_TRACE(c.what);
        TempFolder folder, scratch;
        make_node_tree(folder, "PCB", 3);
        write_settings(folder, {.nodes = "3", .numbers = {}});
        const std::string node = folder.path() + "/PCB2/pcboard.dat", other_name = folder.path() + "/pcb2.lnk";
        ASSERT_TRUE(c.second_name ? link(node.c_str(), other_name.c_str()) == 0
                                  : change_inode_flags(folder.path() + "/PCB2", kImmutableFlag, 0));
        auto killed =
            std::make_unique<PipedProgram>(TIDEWRDN, folder.path(),
                                           with_shim(folder.path(), {{"TIDEWARDEN_FAULT_PWRITE", "/PCB2/pcboard.dat$"},
                                                                     {"TIDEWARDEN_FAULT_PWRITE_FROM", "1"},
                                                                     {"TIDEWARDEN_FAULT_PWRITE_KILL", "1"},
                                                                     {"TMPDIR", scratch.path()}}),
                                           kActiveRunKeys);
        EXPECT_EQ(killed->wait_exit(30), 128 + SIGKILL) << killed->output();
        const std::string torn = folder.read("PCB2/pcboard.dat");
        EXPECT_TRUE(torn != kOldContent && torn != kNewContent) << "the kill left the node file whole";

        auto next = std::make_unique<PipedProgram>(
            TIDEWRDN, folder.path(),
            std::map<std::string, std::string>{{"TIDEWARDEN_DRIVE_C", folder.path()}, {"TMPDIR", scratch.path()}},
            kActiveRunKeys);
        EXPECT_EQ(next->wait_exit(30), 0) << next->output();
        EXPECT_NE(next->output().find("C:\\PCB2\\pcboard.dat was left part-rewritten by a run that ended: its old "
                                      "content is back"),
                  std::string::npos)
            << next->output();
        change_inode_flags(folder.path() + "/PCB2", 0, kImmutableFlag);
        for (int n = 1; n <= 3; ++n) EXPECT_TRUE(folder.read(node_folder(n) + "/pcboard.dat") == kNewContent) << n;
        EXPECT_EQ(folder.entry_count("PCB2"), 1) << "the copy stayed beside the node";
        EXPECT_FALSE(std::filesystem::exists(scratch.path() + "/tidewarden-kept-0"))
            << "the run's own folder of kept copies stayed, which every run then looks into";
    }
}

// What a killed rewrite in place left (the node torn, its old content kept
// beside it by a process that has ended) is put right by the checks even
// where they end the run at another node, and the message says so.
TEST(NodeFileSafety, ATornNodeIsPutRightAlsoWhenTheChecksEndTheRun) {
    TempFolder folder;
    make_node_tree(folder, "PCB", 3);
    write_settings(folder, {.nodes = "3", .numbers = {}});
    const pid_t ended = fork();
    if (ended == 0) _exit(0);
    ASSERT_GT(ended, 0);
    waitpid(ended, nullptr, 0);
    const std::string kept =
        "PCB2/pcboard.dat.old-tidewarden-" + host_in_temporary_names() + "." + std::to_string(ended) + "-AbCdEf";
    chmod(folder.write(kept, kOldContent).c_str(), 0600);
    // The new content, then the tail of the old one: a rewrite killed before its cut leaves no less.
    const std::string torn = kNewContent + kOldContent.substr(kNewContent.size() / 2);
    ASSERT_NE(torn, kOldContent);
    folder.write("PCB2/pcboard.dat", torn);
    std::filesystem::remove_all(folder.path() + "/PCB3");
    auto run = std::make_unique<PipedProgram>(TIDEWRDN, folder.path(),
                                              std::map<std::string, std::string>{{"TIDEWARDEN_DRIVE_C", folder.path()}},
                                              kActiveRunKeys);
    EXPECT_EQ(run->wait_exit(30), 1) << run->output();
    std::string said = run->output();  // the message wraps at the screen's edge: read without line ends and blanks
    std::erase_if(said, [](char c) { return c == '\n' || c == ' '; });
    EXPECT_NE(
        said.find("nodewaschanged(C:\\PCB2\\pcboard.datwasleftpart-rewrittenbyarunthatended:itsoldcontentisback)"),
        std::string::npos)
        << run->output();
    EXPECT_TRUE(folder.read("PCB2/pcboard.dat") == kOldContent);
    EXPECT_TRUE(folder.read("PCB/pcboard.dat") == kOldContent);
    EXPECT_EQ(folder.entry_count("PCB2"), 1);
}

// A "kept copy" that a board user made, or one that anybody but its owner may
// write, is no copy this program made: it is left alone, and nothing of it
// reaches the node.
TEST(NodeFileSafety, ACopyOfTheOldContentThatABoardUserCouldHaveWrittenIsLeftAlone) {
    if (geteuid() != 0) GTEST_SKIP() << "a board user is only taken on by root";
    struct Case {
        const char* what;
        uid_t owner;
        mode_t mode;
    };
    for (const Case c : {Case{"a board user's", 4242, 0600}, Case{"root's, that its group may write", 0, 0620}}) {
        SCOPED_TRACE(c.what);
        TempFolder folder;
        make_node_tree(folder, "PCB", 2);
        write_settings(folder, {.nodes = "2", .numbers = {}});
        const pid_t ended = fork();
        if (ended == 0) _exit(0);
        ASSERT_GT(ended, 0);
        waitpid(ended, nullptr, 0);
        const std::string planted =
            "PCB2/pcboard.dat.old-tidewarden-" + host_in_temporary_names() + "." + std::to_string(ended) + "-AbCdEf";
        const std::string planted_content = pcboard_dat(198) + "planted\r\n";
        const std::string path = folder.write(planted, planted_content);
        ASSERT_EQ(chown(path.c_str(), c.owner, c.owner), 0);
        ASSERT_EQ(chmod(path.c_str(), c.mode), 0);
        auto run = std::make_unique<PipedProgram>(
            TIDEWRDN, folder.path(), std::map<std::string, std::string>{{"TIDEWARDEN_DRIVE_C", folder.path()}},
            kActiveRunKeys);
        EXPECT_EQ(run->wait_exit(30), 0) << run->output();
        EXPECT_EQ(run->output().find("part-rewritten"), std::string::npos) << run->output();
        EXPECT_TRUE(folder.read("PCB2/pcboard.dat") == kNewContent) << "the planted bytes reached the node";
        EXPECT_EQ(folder.read(planted), planted_content) << "the planted file was touched";
    }
}

TEST(NodeFileSafety, ANodeReadingItsFileMeanwhileSeesOnlyTheOldOrTheNewFile) {
    const std::string parent = std::filesystem::temp_directory_path().string();
    concurrent_reader(parent, parent);
}

// The same on network shares, where every file operation is a round trip to a server.
template <typename Kind>
class OnAShare : public ::testing::Test {
protected:
    static void SetUpTestSuite() { share_ = new Kind; }
    static void TearDownTestSuite() {
        delete share_;
        share_ = nullptr;
    }
    void SetUp() override {
        if (!share_->mounted()) GTEST_SKIP() << "no share here: " << share_->why_not();
    }
    static Kind& share() { return *share_; }
    static inline Kind* share_ = nullptr;
};
// What differs between the shares: how long a run takes there, and what their clients can do.
template <typename Kind>
struct ShareTraits;
template <>
struct ShareTraits<SshfsShare> {
    static constexpr const char* kName = "Sshfs";
    static constexpr Campaign kCampaign{.kills = 30, .seconds = 60, .follow_ups_at_once = 8};
    static constexpr bool kReplacesHeldFiles = true;
    static constexpr bool kNameNeverEmpty = true;
};
// SMB replaces no file that another client holds open, and smbnetfs (libsmbclient)
// renames over a file by deleting it first: for a moment the name holds no file.
// Sixteen runs at once, each with its nodes in flight, are more open files than
// it takes ("Too many files"): the follow-ups go a few at a time.
template <>
struct ShareTraits<SambaShare> {
    static constexpr const char* kName = "Samba";
    static constexpr Campaign kCampaign{.kills = 16, .seconds = 75, .follow_ups_at_once = 4};
    static constexpr bool kReplacesHeldFiles = false;
    static constexpr bool kNameNeverEmpty = false;
};
struct ShareNames {
    template <typename Kind>
    static std::string GetName(int) {
        return ShareTraits<Kind>::kName;
    }
};
using ShareKinds = ::testing::Types<SshfsShare, SambaShare>;
TYPED_TEST_SUITE(OnAShare, ShareKinds, ShareNames);

TYPED_TEST(OnAShare, KilledAtAnyMomentOfTheNodeRunEveryFileIsOldOrNewAndTheNextRunCleansUp) {
    kill_campaign(this->share().path(), ShareTraits<TypeParam>::kCampaign);
}

// Each run through a client of its own, as on two machines: no lock of one
// client is seen by the other, and the first client's caches are on.
TYPED_TEST(OnAShare, TwoRunsAtOnceThroughTwoClientsNeverLoseAnUpdateWithoutAWord) {
    two_runs_at_once(this->share().other_client_path(), this->share().path(), this->share().served_path(), 6);
}

TYPED_TEST(OnAShare, StoppedPolitelyAtAnyMomentARunLeavesNothingBesideTheNodeFiles) {
    stop_campaign(this->share().path(), 12);
}

// The server's disk is full (a small file system of its own, filled up): the
// run ends at the first node with "Disk full", however the client tells it,
// and changes nothing.
TYPED_TEST(OnAShare, AFullDiskAtTheServerIsDiskFull) {
    const std::string on_server = this->share().served_path() + "/full";
    std::filesystem::create_directory(on_server);
    if (!run_quietly({"mount", "-t", "tmpfs", "-o", "size=256k", "tmpfs", on_server}))
        GTEST_SKIP() << "no file system of its own can be mounted here (root is needed)";
    struct Unmount {
        std::string at;
        ~Unmount() { run_quietly({"umount", "-l", at}); }
    } unmount{on_server};
    TempFolder bbs(this->share().path() + "/full");
    make_node_tree(bbs, "PCB", 3);
    TempFolder settings;
    write_settings(settings, {.nodes = "3", .numbers = {}});
    {
        std::ofstream filler(on_server + "/filler", std::ios::binary);
        const std::string block(4096, 'x');
        while (filler.write(block.data(), block.size())) {
        }
    }
    PipedProgram program(TIDEWRDN, settings.path(), {{"TIDEWARDEN_DRIVE_C", bbs.path()}}, kActiveRunKeys);
    ASSERT_TRUE(program.wait_for_output("Hit any key", 60)) << program.output();
    EXPECT_NE(program.output().find("Disk full - "), std::string::npos) << program.output();
    EXPECT_EQ(program.wait_exit(), 1);
    std::remove((on_server + "/filler").c_str());
    for (int node = 1; node <= 3; ++node) {
        EXPECT_TRUE(bbs.read(node_folder(node) + "/pcboard.dat") == pcboard_dat()) << "node " << node;
        EXPECT_EQ(bbs.entry_count(node_folder(node)), 1) << "node " << node;
    }
}

// A node of this machine (a DOSBox whose drive is this mount) holds node 3's
// file open for writing from before the run: no lease can be taken on a
// share, but /proc shows it, and the checks refuse the node before any
// changes, as the move does locally; its later writes are not lost.
TYPED_TEST(OnAShare, ANodeOfThisMachineHoldingItsFileOpenForWritingIsRefusedFirst) {
    auto folder = make_bbs(this->share().path());
    struct Held {
        int fd;
        ~Held() { close(fd); }  // before the folder goes, however the test ends
    } held{open((folder->path() + "/PCB3/pcboard.dat").c_str(), O_RDWR | O_CLOEXEC)};
    ASSERT_GE(held.fd, 0);
    auto program = start_tidewrdn(*folder);
    ASSERT_TRUE(program->wait_for_output("Hit any key", 30)) << program->output();
    EXPECT_NE(program->output().find("Permission denied - opening C:\\PCB3\\pcboard.dat (another program holds it "
                                     "open for writing: close it, or stop the node that holds it, then run again); "
                                     "no node was changed"),
              std::string::npos)
        << program->output();
    EXPECT_EQ(program->wait_exit(), 1);
    EXPECT_EQ(pwrite(held.fd, "NODE", 4, 0), 4);
    TreeState state = inspect(*folder);
    EXPECT_EQ(state.old_files, kNodes - 1);
    EXPECT_EQ(folder->read("PCB3/pcboard.dat").substr(0, 4), "NODE") << "the node's write was lost";
    EXPECT_EQ(state.stray_entries, 0) << state.strays;
}

// The server stops answering as the checks begin: at once the screen names
// the node they wait on, and no node is shown as modified; once it answers
// again the run finishes.
TYPED_TEST(OnAShare, AServerThatStopsAnsweringInTheChecksShowsWhichNodeTheyWaitOn) {
    auto folder = make_bbs(this->share().path());
    PtyOptions options;
    options.program = TIDEWRDN;
    options.folder = folder->path();
    options.environment = {{"TIDEWARDEN_DRIVE_C", folder->path()}};
    PtySession session(options);
    ASSERT_TRUE(session.wait_for_text("Is a Timed Event Active (Y/N) ?", 30)) << session.screen_text();
    ASSERT_EQ(kill(-this->share().server(), SIGSTOP), 0);
    session.type(kActiveRunKeys);
    const bool shown = session.wait_for_text(" Checking node ", 5);
    const std::string screen = session.screen_text();
    kill(-this->share().server(), SIGCONT);
    EXPECT_TRUE(shown) << screen;
    EXPECT_EQ(screen.find("Modified"), std::string::npos) << screen;
    ASSERT_TRUE(session.wait_for_text("Finished Running Tidewarden", 60)) << session.screen_text();
    EXPECT_EQ(session.wait_exit(), 0);
    EXPECT_EQ(session.screen_text().find("Checking"), std::string::npos) << session.screen_text();
    EXPECT_EQ(inspect(*folder).new_files, kNodes);
}

// Where a file that another client holds open cannot be replaced at all, that is a test of its own.
TYPED_TEST(OnAShare, ANodeReadingItsFileMeanwhileSeesOnlyTheOldOrTheNewFile) {
    concurrent_reader(this->share().path(), this->share().other_client_path(),
                      ShareTraits<TypeParam>::kReplacesHeldFiles, !ShareTraits<TypeParam>::kNameNeverEmpty);
}

// A whole run on the share, with what other runs left beside the node files:
// another machine's fresh one is a run at work there, and the checks refuse
// the node before any changes; once it is gone, the run finishes, and this
// machine's dead leftover goes. Then a run whose node 7 fails to rename:
// nodes before it new, the rest old, nothing left.
TYPED_TEST(OnAShare, ARunFinishesOrFailsAtItsNodeAsOnALocalDiskAndClearsOnlyWhatIsAbandoned) {
    auto folder = make_bbs(this->share().path());
    const std::string ours = "PCB3/.pcboard.dat.tidewarden-" + host_in_temporary_names() + ".999999-DEAD01";
    const std::string theirs = "PCB3/.pcboard.dat.tidewarden-elsewhere.4242-LIVE01";
    folder->write(ours, "a killed run's");
    folder->write(theirs, "another machine's live run's");
    auto refused = start_tidewrdn(*folder);
    ASSERT_TRUE(refused->wait_for_output("Hit any key", 30)) << refused->output();
    EXPECT_NE(refused->output().find("Permission denied - opening C:\\PCB3\\pcboard.dat (another run is updating "
                                     "it: process 4242 on elsewhere); no node was changed"),
              std::string::npos)
        << refused->output();
    EXPECT_EQ(refused->wait_exit(), 1);
    EXPECT_EQ(inspect(*folder).old_files, kNodes);
    std::remove((folder->path() + "/" + theirs).c_str());
    auto program = start_tidewrdn(*folder);
    ASSERT_TRUE(program->wait_for_output("Finished", 30)) << program->output();
    EXPECT_EQ(program->wait_exit(), 0);
    EXPECT_FALSE(folder->exists(ours));
    TreeState state = inspect(*folder);
    EXPECT_EQ(state.new_files, kNodes);
    EXPECT_EQ(state.stray_entries, 0) << state.strays;

    auto failing = make_bbs(this->share().path());
    PipedProgram faulty(TIDEWRDN, failing->path(),
                        with_shim(failing->path(), {{"TIDEWARDEN_FAULT_FILE", "/PCB7/"},
                                                    {"TIDEWARDEN_FAULT_STEP", "5"},  // the rename
                                                    {"TIDEWARDEN_FAULT_ERRNO", std::to_string(EIO)}}),
                        kActiveRunKeys);
    EXPECT_TRUE(faulty.wait_for_output("Hit any key", 30)) << faulty.output();
    EXPECT_NE(faulty.output().find("Device I/O error - replacing C:\\PCB7\\pcboard.dat"), std::string::npos);
    EXPECT_EQ(faulty.wait_exit(), 1);
    for (int node = 1; node <= kNodes; ++node) {
        std::string content = failing->read(node_folder(node) + "/pcboard.dat");
        EXPECT_TRUE(content == (node < 7 ? kNewContent : kOldContent)) << "node " << node;
        EXPECT_EQ(failing->entry_count(node_folder(node)), 1) << "node " << node;
    }
}

// The run is held 1.5 s at its flush; meanwhile node 1's file is edited on the
// server's own disk, more than a second before the check before the move: an
// append, and an edit of the same size. A client's cache of the old size and
// times must not hide it.
TYPED_TEST(OnAShare, AnEditOnTheServerWhileTheRunHasTheFileIsNeverLost) {
    struct Case {
        const char* what;
        std::function<std::string(std::string)> edit;
    };
    const Case cases[] = {
        {"an append", [](std::string text) { return text + "edited meanwhile\r\n"; }},
        {"an edit of the same size", [](std::string text) { return text.replace(text.find("SYSOP"), 5, "SYSOQ"); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto folder = std::make_unique<TempFolder>(this->share().path());
        make_node_tree(*folder, "PCB", 1);
        write_settings(*folder, {.nodes = "1", .numbers = {}});
        const std::string on_server =
            this->share().served_path() + "/" + std::filesystem::path(folder->path()).filename().string() + "/PCB";
        PipedProgram program(TIDEWRDN, folder->path(),
                             with_shim(folder->path(), {{"TIDEWARDEN_FAULT_FLUSH_MS", "1500"}}), kActiveRunKeys);
        // Once the new content waits whole beside the old file (so the old one has been
        // read to its end), the server's disk gets the edit.
        const double deadline = now_seconds() + 30;
        bool prepared = false;
        while (!prepared && now_seconds() < deadline) {
            std::error_code ignored;
            for (const auto& entry : std::filesystem::directory_iterator(on_server))
                prepared = prepared || (entry.path().filename().string().find(".tidewarden-") != std::string::npos &&
                                        entry.file_size(ignored) == kNewContent.size());
            if (!prepared) std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        ASSERT_TRUE(prepared) << program.output();
        const std::string edited = c.edit(kOldContent);
        {
            std::ofstream out(on_server + "/pcboard.dat", std::ios::binary | std::ios::in | std::ios::out);
            out << edited;
        }
        ASSERT_TRUE(program.wait_for_output("Hit any key", 30)) << program.output();
        EXPECT_NE(program.output().find("(it was changed meanwhile)"), std::string::npos) << program.output();
        EXPECT_EQ(program.wait_exit(), 1);
        EXPECT_TRUE(read_whole(on_server + "/pcboard.dat") == edited) << "the edit was lost";
    }
}

// Renames take a second each, as on a slow server, so node 4 waits in flight
// for the three before it, its new content whole beside it; meanwhile its file
// is edited on the server's own disk: an append, an edit of the same size, an
// editor's new file renamed over it. The look just before its move asks the
// server, past what the client keeps, and the edit stays.
TYPED_TEST(OnAShare, AnEditOnTheServerWhileANodeWaitsInFlightIsNeverLost) {
    struct Case {
        const char* what;
        std::function<void(const std::string&)> edit;  // of the file at this path on the server's disk
    };
    auto rewrite = [](const std::string& path, const std::string& text) {
        std::ofstream out(path, std::ios::binary | std::ios::in | std::ios::out);
        out << text;
    };
    const Case cases[] = {
        {"an append",
         [](const std::string& path) { std::ofstream(path, std::ios::binary | std::ios::app) << "edited\r\n"; }},
        {"an edit of the same size",
         [&](const std::string& path) {
             std::string text = kOldContent;
             rewrite(path, text.replace(text.find("SYSOP"), 5, "SYSOQ"));
         }},
        {"an editor's new file",
         [](const std::string& path) {
             std::ofstream(path + ".new", std::ios::binary) << kOldContent << "edited\r\n";
             std::rename((path + ".new").c_str(), path.c_str());
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempFolder bbs(this->share().path()), settings;
        make_node_tree(bbs, "PCB", 6);
        write_settings(settings, {.nodes = "6", .numbers = {}});
        const std::string on_server =
            this->share().served_path() + "/" + std::filesystem::path(bbs.path()).filename().string() + "/PCB4";
        PipedProgram program(TIDEWRDN, settings.path(), with_shim(bbs.path(), {{"TIDEWARDEN_FAULT_RENAME_MS", "1000"}}),
                             kActiveRunKeys);
        const double deadline = now_seconds() + 30;
        bool waiting = false;
        while (!waiting && now_seconds() < deadline) {
            std::error_code ignored;
            for (const auto& entry : std::filesystem::directory_iterator(on_server, ignored))
                waiting = waiting || (entry.path().filename().string().find(".tidewarden-") != std::string::npos &&
                                      entry.file_size(ignored) == kNewContent.size());
            if (!waiting) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        ASSERT_TRUE(waiting) << program.output();
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        c.edit(on_server + "/pcboard.dat");
        const auto edited = read_whole(on_server + "/pcboard.dat");
        ASSERT_TRUE(program.wait_for_output("Hit any key", 30)) << program.output();
        EXPECT_NE(program.output().find("replacing C:\\PCB4\\pcboard.dat (it was changed meanwhile)"),
                  std::string::npos)
            << program.output();
        EXPECT_EQ(program.wait_exit(), 1);
        EXPECT_TRUE(read_whole(on_server + "/pcboard.dat") == edited) << "the edit was lost";
    }
}

// sshfs moves a file that its client holds open aside before a rename over it,
// so that for a moment the name holds no file: the run closes each old file
// before its rename, and no reader anywhere meets that moment.
TYPED_TEST(OnAShare, NoNodeFileIsMovedAsideForItsRenameSoItsNameIsNeverEmpty) {
    auto folder = make_bbs(this->share().path());
    TempFolder logs;  // beside the share: the log is no part of what is tested
    const std::string log = logs.path() + "/steps";
    PipedProgram program(TIDEWRDN, folder->path(), with_shim(folder->path(), {{"TIDEWARDEN_FAULT_LOG", log}}),
                         kActiveRunKeys);
    ASSERT_TRUE(program.wait_for_output("Finished", 30)) << program.output();
    EXPECT_EQ(program.wait_exit(), 0);
    std::ifstream in(log);
    int renames = 0, moved_aside = 0, exchanges = 0;
    for (std::string line; std::getline(in, line);) {
        if (line.find(" rename ") != std::string::npos) ++renames;
        if (line.find(" moved-aside ") != std::string::npos) ++moved_aside;
        if (line.find(" exchange ") != std::string::npos) ++exchanges;
    }
    std::remove(log.c_str());
    EXPECT_GE(renames, kNodes);  // an exchange of names, where tried, is one too
    EXPECT_EQ(moved_aside, 0) << "of " << renames << " renames";
    // The client refuses an exchange of names: the first refusal tells the nodes in flight too.
    EXPECT_LE(exchanges, 1);
}

}  // namespace
}  // namespace tw::test

namespace tw::test {
namespace {

// True once node `node`'s file in `root` holds the new content. Where the run
// goes through SMB, `root` is on the server's disk: an SMB client's open would stand in its way.
bool wait_for_new_node(const std::string& root, int node) {
    const double deadline = now_seconds() + 30;
    const std::string path = root + "/" + node_folder(node) + "/pcboard.dat";
    while (read_whole(path) != kNewContent) {
        if (now_seconds() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// What SMB alone does to a run: a read-only share, a node file that another
// SMB client holds open, and a server that stops answering or dies meanwhile.
// Each test has a server of its own.
class OnASambaServer : public ::testing::Test {
protected:
    void SetUp() override {
        if (!share_.mounted()) GTEST_SKIP() << "no share here: " << share_.why_not();
    }
    std::string name_of(const TempFolder& folder) const {
        return std::filesystem::path(folder.path()).filename().string();
    }
    // The run finishes, every node new and nothing left beside the node files.
    static void expect_finished_clean(PipedProgram& program, const TempFolder& folder) {
        ASSERT_TRUE(program.wait_for_output("Finished", 60)) << program.output();
        EXPECT_EQ(program.wait_exit(), 0);
        TreeState state = inspect(folder);
        EXPECT_EQ(state.new_files, kNodes);
        EXPECT_EQ(state.stray_entries, 0) << state.strays;
    }
    // The BBS in `folder` as the server's own disk holds it.
    std::string on_server_of(const TempFolder& folder) const { return share_.served_path() + "/" + name_of(folder); }
    SambaShare share_;
};

TEST_F(OnASambaServer, AReadOnlyShareFailsAtTheFirstNodeAndChangesNothing) {
    auto folder = make_bbs(share_.path());
    auto program = start_tidewrdn(*folder, share_.read_only_path() + "/" + name_of(*folder));
    ASSERT_TRUE(program->wait_for_output("Hit any key", 30)) << program->output();
    EXPECT_EQ(program->wait_exit(), 1);
    EXPECT_NE(program->output().find("C:\\PCB\\pcboard.dat"), std::string::npos) << program->output();
    TreeState state = inspect(*folder);
    EXPECT_EQ(state.old_files, kNodes);
    EXPECT_EQ(state.stray_entries, 0) << state.strays;
}

// A node on another machine holds its file open, sharing no deletion, as
// Windows programs do: the run waits a moment for it, then rewrites that file in place.
TEST_F(OnASambaServer, ANodeFileHeldOpenByAnotherClientIsRewrittenInPlaceAndTheRunFinishes) {
    auto folder = make_bbs(share_.path());
    ASSERT_TRUE(share_.hold_open(name_of(*folder) + "/PCB50/pcboard.dat"));
    auto program = start_tidewrdn(*folder);
    expect_finished_clean(*program, *folder);
    share_.release_held();
}

// The same rewrite in place killed in the middle of its first write: the
// copy of the old content beside the node is on the server, and the next run
// puts it back before it reads the node.
TEST_F(OnASambaServer, AKillInTheMiddleOfTheRewriteOfAHeldFileIsPutRightByTheNextRun) {
    auto folder = make_bbs(share_.path());
    ASSERT_TRUE(share_.hold_open(name_of(*folder) + "/PCB50/pcboard.dat"));
    auto killed = std::make_unique<PipedProgram>(
        TIDEWRDN, folder->path(),
        with_shim(folder->path(),
                  {{"TIDEWARDEN_FAULT_PWRITE", "/PCB50/pcboard.dat$"}, {"TIDEWARDEN_FAULT_PWRITE_KILL", "1"}}),
        kActiveRunKeys);
    EXPECT_EQ(killed->wait_exit(60), 128 + SIGKILL) << killed->output();
    share_.release_held();
    const std::string torn = folder->read("PCB50/pcboard.dat");
    EXPECT_TRUE(torn != kOldContent && torn != kNewContent) << "the kill left the node file whole";
    auto next = start_tidewrdn(*folder);
    ASSERT_TRUE(next->wait_for_output("Finished", 60)) << next->output();
    EXPECT_NE(next->output().find("C:\\PCB50\\pcboard.dat was left part-rewritten by a run that ended: its old "
                                  "content is back"),
              std::string::npos)
        << next->output();
    EXPECT_EQ(next->wait_exit(), 0);
    TreeState state = inspect(on_server_of(*folder));
    EXPECT_EQ(state.new_files, kNodes);
    EXPECT_EQ(state.stray_entries, 0) << state.strays;
}

// Turning an active event off shortens each node file by a byte. A node file
// held open by another client cannot be renamed over, and smbnetfs fails every
// cut of a file to a shorter length: that node ends with what to do, before
// any byte of it changes; the nodes before it are set, the rest stay.
TEST_F(OnASambaServer, ANodeFileHeldOpenThatWouldBeShortenedEndsTheRunAtItUnchanged) {
    const std::string active = with_event_lines(kOldContent, kActiveRunEventLines);
    const std::string turned_off = with_event_lines(active, {"0", "05:30", "5", "0", "-1", "20"});
    ASSERT_LT(turned_off.size(), active.size());
    auto folder = make_bbs(share_.path());
    for (int node = 1; node <= kNodes; ++node) folder->write(node_folder(node) + "/pcboard.dat", active);
    ASSERT_TRUE(share_.hold_open(name_of(*folder) + "/PCB50/pcboard.dat"));
    PipedProgram program(TIDEWRDN, folder->path(), {{"TIDEWARDEN_DRIVE_C", folder->path()}}, "n\r");
    ASSERT_TRUE(program.wait_for_output("Hit any key", 60)) << program.output();
    EXPECT_NE(program.output().find("Permission denied - replacing C:\\PCB50\\pcboard.dat (another program holds it "
                                    "open, and this share cannot shorten it: close that program or stop its node, "
                                    "then run again)"),
              std::string::npos)
        << program.output();
    EXPECT_EQ(program.wait_exit(), 1);
    share_.release_held();
    for (int node = 1; node <= kNodes; ++node) {
        const auto content = read_whole(on_server_of(*folder) + "/" + node_folder(node) + "/pcboard.dat");
        EXPECT_TRUE(content == (node < 50 ? turned_off : active)) << "node " << node;
    }
}

// The server stops answering for a few seconds in the middle of the run, as a
// busy or briefly cut-off file server does: the run waits and finishes.
TEST_F(OnASambaServer, AServerThatStopsAnsweringForAWhileHoldsTheRunUpAndNothingElse) {
    auto folder = make_bbs(share_.path());
    auto program = start_tidewrdn(*folder);
    ASSERT_TRUE(wait_for_new_node(on_server_of(*folder), 20)) << program->output();
    kill(-share_.server(), SIGSTOP);
    std::this_thread::sleep_for(std::chrono::seconds(3));
    kill(-share_.server(), SIGCONT);
    expect_finished_clean(*program, *folder);
}

// The server dies in the middle of the run: the run ends with a message once
// the client gives up (smbnetfs may try for minutes; then the test ends the
// client itself), and on the server's disk every node file is the old or the new one.
TEST_F(OnASambaServer, AServerThatDiesEndsTheRunWithAMessageAndLeavesEveryFileOldOrNew) {
    auto folder = make_bbs(share_.path());
    auto program = start_tidewrdn(*folder);
    ASSERT_TRUE(wait_for_new_node(on_server_of(*folder), 20)) << program->output();
    kill(-share_.server(), SIGKILL);
    if (!program->wait_for_output("Hit any key", 30)) share_.disconnect_clients();
    EXPECT_TRUE(program->wait_for_output("Hit any key", 30)) << program->output();
    EXPECT_EQ(program->wait_exit(), 1);
    TreeState state = inspect(on_server_of(*folder));
    EXPECT_TRUE(state.damaged_files == 0 || program->output().find("may be damaged") != std::string::npos)
        << program->output();
    EXPECT_GE(state.new_files, 20);
    std::cout << "server killed: " << state.new_files << " nodes new, " << state.old_files << " old, "
              << state.stray_entries << " temporary files left for the next run\n";
}

}  // namespace
}  // namespace tw::test
