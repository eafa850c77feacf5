#include "bench/workloads.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "bench/figures.h"
#include "bench/floor.h"
#include "console/console.h"
#include "console/tests/fake_host.h"
#include "cp437/cp437.h"
#include "tests/harness/exec_list.h"
#include "tests/harness/piped_program.h"
#include "tests/harness/pty_session.h"
#include "updater/event_dialogue.h"
#include "updater/nodes_in_flight.h"
#include "updater/tests/node_tree.h"

namespace tw::bench {

using test::node_folder;
using test::TempFolder;

namespace {

// Where tidewrdn finds the tree in `folder`.
std::string seen_path(const TempFolder& folder, const Tree& tree) {
    if (tree.seen_at.empty()) return folder.path();
    return tree.seen_at + "/" + std::filesystem::path(folder.path()).filename().string();
}

// Writes the tree and its settings files, and puts it all on disk, so that no
// run pays for flushing what the tree's making left in memory.
void make_tree(const TempFolder& folder, const Tree& tree) {
    const std::string content = test::pcboard_dat(tree.lines);
    for (int node = 1; node <= tree.nodes; ++node) folder.write(node_folder(node) + "/pcboard.dat", content);
    test::Settings settings;
    settings.nodes = std::to_string(tree.nodes);
    if (tree.chosen) {
        settings.total = "NO";
        for (int node = 1; node <= tree.nodes; ++node) settings.numbers.push_back(std::to_string(node));
    }
    test::write_settings(folder, settings);
    ::sync();
}

// Every node file must hold the new event lines and else its old content: a
// fast run that sets the wrong lines measures nothing.
void check_updated(const TempFolder& folder, const Tree& tree, const std::string& who) {
    const std::string want = test::with_event_lines(test::pcboard_dat(tree.lines), test::kActiveRunEventLines);
    for (int node = 1; node <= tree.nodes; ++node)
        if (folder.read(node_folder(node) + "/pcboard.dat") != want)
            throw std::runtime_error(who + " left " + node_folder(node) +
                                     "/pcboard.dat with other content than expected");
}

// The answers before the last one, and the last one, whose Enter starts the node run.
const std::string kAnswersBeforeLast = "y\r05:30\ry\r5\rn\r20\r";
const std::string kLastAnswer = "Y\r";
const char* const kFirstQuestion = "Is a Timed Event Active (Y/N) ?";
const char* const kLastQuestion = "Sliding One (Y/N)?";
const char* const kCompletionLine = "Finished Running Tidewarden";

// Processor time is sampled from a moment after the pause began.
constexpr double kPauseSampleStart = 0.1;

// The processor time `session` uses within kPauseSample of the pause it has just begun.
double cpu_within_pause(const test::PtySession& session) {
    auto sleep = [](double seconds) { std::this_thread::sleep_for(std::chrono::duration<double>(seconds)); };
    sleep(kPauseSampleStart);
    double before = session.cpu_seconds_so_far();
    sleep(kPauseSample);
    return session.cpu_seconds_so_far() - before;
}

}  // namespace

RunCost run_tidewarden(const Options& options, const Tree& tree) {
    TempFolder folder(tree.parent);
    make_tree(folder, tree);
    test::PtyOptions pty;
    pty.program = options.tidewrdn;
    pty.folder = seen_path(folder, tree);
    pty.environment = tree.environment;
    pty.environment["TIDEWARDEN_DRIVE_C"] = pty.folder;
    test::PtySession session(pty);
    // Typed once the first question shows, as an operator does: the terminal does not echo them itself.
    if (!session.wait_for_text(kFirstQuestion, 30)) throw std::runtime_error("tidewrdn never asked its first question");
    session.type(kAnswersBeforeLast);
    if (!session.wait_for_text(kLastQuestion, 30)) throw std::runtime_error("tidewrdn never asked its last question");
    session.type(kLastAnswer);
    const double started = now_seconds();
    RunCost cost;
    if (tree.chosen) {
        // The first node's progress line shows as its one-second pause begins.
        if (!session.wait_for_text(" Node: 1 Modified", 60)) throw std::runtime_error("no progress line");
        cost.pause_cpu_seconds = cpu_within_pause(session);
    }
    if (!session.wait_for_text(kCompletionLine, 600))
        throw std::runtime_error("tidewrdn did not finish:\n" + session.screen_text());
    cost.update_seconds = now_seconds() - started;
    cost.peak_memory_kib = session.peak_memory_kib();
    if (!tree.chosen) cost.pause_cpu_seconds = cpu_within_pause(session);
    if (session.wait_exit(30) != 0) throw std::runtime_error("tidewrdn failed:\n" + session.screen_text());
    cost.cpu_seconds = session.cpu_seconds();
    cost.terminal_bytes = session.bytes_received();
    check_updated(folder, tree, "tidewrdn");
    return cost;
}

ScreenCount count_screen(const Tree& tree) {
    TempFolder folder;
    make_tree(folder, tree);
    test::FakeHost host(folder.path());
    host.set_environment("TIDEWARDEN_DRIVE_C", folder.path());
    host.type(kAnswersBeforeLast + kLastAnswer);
    Console console(host, true);
    if (console.run([&] { run_event_updater(console); }) != 0) throw std::runtime_error("the in-process run failed");
    check_updated(folder, tree, "the in-process run");
    // Each character as many bytes as the UTF-8 terminal takes for it.
    ScreenCount count;
    const auto& written = console.screen().characters_written();
    for (int ch = 0; ch < 256; ++ch) {
        std::string glyph;
        append_utf8(glyph, cp437_to_unicode(static_cast<std::uint8_t>(ch)));
        count.text_bytes += written[ch] * glyph.size();
    }
    count.terminal_bytes = host.output().size();
    return count;
}

namespace {

constexpr char kStrace[] = "/usr/bin/strace";

// Runs `arguments` and returns its wall time in seconds.
double run_command(const std::vector<std::string>& arguments) {
    test::ExecList argv(arguments);
    pid_t child;
    const double started = now_seconds();
    if (posix_spawnp(&child, argv.data()[0], nullptr, nullptr, argv.data(), environ) != 0)
        throw std::runtime_error("cannot start " + arguments[0]);
    int status;
    waitpid(child, &status, 0);
    const double seconds = now_seconds() - started;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) throw std::runtime_error(arguments[0] + " failed");
    return seconds;
}

std::string python() { return access("/usr/bin/python3", X_OK) == 0 ? "/usr/bin/python3" : "python3"; }

// `command`, under strace where the tree asks for a count.
std::vector<std::string> counted(const Tree& tree, std::vector<std::string> command) {
    if (tree.strace_summary.empty()) return command;
    std::vector<std::string> arguments = {kStrace, "-f", "-c", "-o", tree.strace_summary};
    arguments.insert(arguments.end(), command.begin(), command.end());
    return arguments;
}

// A script an operator would run instead: its wall time in seconds, on a fresh tree.
double run_script(const std::vector<std::string>& command, const std::string& name, const Tree& tree) {
    TempFolder folder(tree.parent);
    make_tree(folder, tree);
    std::vector<std::string> arguments = counted(tree, command);
    arguments.push_back(seen_path(folder, tree));
    for (const std::string& value : test::kActiveRunEventLines) arguments.push_back(value);
    double seconds = run_command(arguments);
    check_updated(folder, tree, name);
    return seconds;
}

// Tidewarden timed as the scripts are: the whole command, from its start with
// the answers on a pipe to its completion line (the two-second pause after it
// is the dialogue's own), as a timed job runs it.
double run_tidewarden_command(const Options& options, const Tree& tree) {
    TempFolder folder(tree.parent);
    make_tree(folder, tree);
    std::map<std::string, std::string> environment = tree.environment;
    environment["TIDEWARDEN_DRIVE_C"] = seen_path(folder, tree);
    test::PipedOptions piped;
    piped.keys_on_pipe = true;
    std::vector<std::string> command = counted(tree, {options.tidewrdn});
    piped.arguments.assign(command.begin() + 1, command.end());
    const double started = now_seconds();
    test::PipedProgram run(command.front(), seen_path(folder, tree), environment, kAnswersBeforeLast + kLastAnswer,
                           piped);
    if (!run.wait_for_output(kCompletionLine, 600))
        throw std::runtime_error("tidewrdn did not finish:\n" + run.output());
    const double seconds = now_seconds() - started;
    if (run.wait_exit(30) != 0) throw std::runtime_error("tidewrdn failed:\n" + run.output());
    check_updated(folder, tree, "tidewrdn on a pipe");
    return seconds;
}

// The floor on a fresh tree, timed from its start; counted, it runs as a command of its own.
double floor_seconds(const Options& options, const Tree& tree, FloorWork work) {
    TempFolder folder(tree.parent);
    make_tree(folder, tree);
    if (!tree.strace_summary.empty()) {
        std::vector<std::string> command = {options.self, "--floor", seen_path(folder, tree),
                                            std::to_string(tree.nodes)};
        if (work.folder_flushes) command.push_back("--folder-flushes");
        return run_command(counted(tree, command));
    }
    const double started = now_seconds();
    bare_replacements(seen_path(folder, tree), tree.nodes, work);
    return now_seconds() - started;
}

}  // namespace

static_assert(kNodesInFlight == 16, "kFloor names the helpers' number");

std::vector<Peer> peers_of(const Options& options) {
    const std::string sed_loop = options.peers + "/sed-loop.sh", sed_once = options.peers + "/sed-once.sh",
                      python_script = options.peers + "/set_event_lines_fsync.py";
    return {
        {kTidewardenCommand, [options](const Tree& tree) { return run_tidewarden_command(options, tree); }},
        {kSedLoop,
         [sed_loop](const Tree& tree) {
             return run_script({"/bin/sh", sed_loop}, "the sed loop", tree);
         }},
        {kSedOnce,
         [sed_once](const Tree& tree) {
             return run_script({"/bin/sh", sed_once}, "one sed -i", tree);
         }},
        {kPythonFsync,
         [python_script](const Tree& tree) {
             return run_script({python(), python_script}, "Python", tree);
         }},
        {kFloor,
         [options](const Tree& tree) {
             return floor_seconds(options, tree, {static_cast<int>(kNodesInFlight), false});
         }},
        {kFloorWithFolders,
         [options](const Tree& tree) {
             return floor_seconds(options, tree, {static_cast<int>(kNodesInFlight), true});
         }},
    };
}

}  // namespace tw::bench
