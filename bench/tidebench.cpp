// Measures what a node run costs: the built tidewrdn in a pseudo-terminal,
// driven like an operator would, against the scripts an operator would write
// instead, on identical generated node trees. Prints the tables and writes
// them, with a plot, into the documents named on the command line.
#include <fcntl.h>
#include <sched.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/statfs.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "console/console.h"
#include "files/cp437.h"
#include "console/tests/fake_host.h"
#include "tests/harness/exec_list.h"
#include "tests/harness/pty_session.h"
#include "tests/harness/share.h"
#include "tests/harness/slow_link.h"
#include "updater/event_dialogue.h"
#include "updater/nodes_in_flight.h"
#include "updater/tests/node_tree.h"

namespace tw::bench {
namespace {

using test::EventLines;
using test::node_folder;
using test::TempFolder;

struct Options {
    std::string tidewrdn;    // the program measured
    std::string peers;       // the folder of the peer scripts
    std::string markdown;    // the report written
    std::string plot;        // the plot written, an SVG
    std::string findings;    // notes put under the tables
    std::string fault_shim;  // the library that slows each flush, for the model of a slow file server
    int runs = 7;
};

double now_seconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

double median(std::vector<double> values) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    std::size_t middle = values.size() / 2;
    return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

std::string fixed(double value, int decimals) {
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    return text;
}

// --- Node trees ------------------------------------------------------------------

// `nodes` node folders PCB, PCB2 ... with `lines`-line pcboard.dat files.
struct Tree {
    int nodes;
    int lines;
    bool chosen = false;  // the operator picked each node (numbers.dat) instead of all of them
    std::string parent = std::filesystem::temp_directory_path().string();  // where the tree is made: a share, say
    std::map<std::string, std::string> environment = {};                   // for tidewrdn, besides its drive
    // Where tidewrdn finds `parent`, when not there: a share's mount of the server's folder
    // `parent`, so that the tree is made on the server's own disk, not over a slow link.
    std::string seen_at = "";
};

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

// --- Tidewarden ------------------------------------------------------------------

// The answers before the last one, and the last one, whose Enter starts the node run.
const std::string kAnswersBeforeLast = "y\r05:30\ry\r5\rn\r20\r";
const std::string kLastAnswer = "Y\r";
const char* const kFirstQuestion = "Is a Timed Event Active (Y/N) ?";
const char* const kLastQuestion = "Sliding One (Y/N)?";
const char* const kCompletionLine = "Finished Running Tidewarden";

struct RunCost {
    double update_seconds = 0;     // from the last answer's Enter to the completion line on the screen
    double cpu_seconds = 0;        // user + system, the whole run with its pauses
    double pause_cpu_seconds = 0;  // within kPauseSample of a pause: the completion pause, or a node pause
    long peak_memory_kib = 0;
    unsigned long terminal_bytes = 0;
};

// Processor time is sampled this long inside a pause, from a moment after it began.
constexpr double kPauseSampleStart = 0.1;
constexpr double kPauseSample = 0.8;

// The processor time `session` uses within kPauseSample of the pause it has just begun.
double cpu_within_pause(const test::PtySession& session) {
    auto sleep = [](double seconds) { std::this_thread::sleep_for(std::chrono::duration<double>(seconds)); };
    sleep(kPauseSampleStart);
    double before = session.cpu_seconds_so_far();
    sleep(kPauseSample);
    return session.cpu_seconds_so_far() - before;
}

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

// The same dialogue in-process on a recording host: the size of every text the
// program showed, and what its display sent for them.
struct ScreenCount {
    unsigned long text_bytes = 0;
    unsigned long terminal_bytes = 0;
};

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

// --- Peers -----------------------------------------------------------------------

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

// A script an operator would run instead: its wall time in seconds, on a fresh tree.
double run_script(const std::vector<std::string>& command, const std::string& name, const Tree& tree) {
    TempFolder folder(tree.parent);
    make_tree(folder, tree);
    std::vector<std::string> arguments = command;
    arguments.push_back(folder.path());
    for (const std::string& value : test::kActiveRunEventLines) arguments.push_back(value);
    double seconds = run_command(arguments);
    check_updated(folder, tree, name);
    return seconds;
}

// Less than a crash-safe rewrite can cost on this machine: each node file read,
// its bytes written to a new file beside it, flushed to disk and renamed over it,
// by `in_flight` threads side by side. No folder flush, no path lookup, no
// lines, no screen, no process start.
double bare_replacements(const Tree& tree, int in_flight) {
    TempFolder folder(tree.parent);
    make_tree(folder, tree);
    std::atomic<int> next{1};
    auto replace = [&] {
        std::vector<char> buffer(1 << 16);
        for (int node; (node = next++) <= tree.nodes;) {
            std::string target = folder.path() + "/" + node_folder(node) + "/pcboard.dat";
            std::string temp = target + ".new";
            int in = ::open(target.c_str(), O_RDONLY);
            int out = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            for (ssize_t n; (n = ::read(in, buffer.data(), buffer.size())) > 0;)
                if (::write(out, buffer.data(), static_cast<std::size_t>(n)) != n) std::abort();
            ::close(in);
            fsync(out);
            ::close(out);
            // SMB refuses the rename while the client still holds either file, which it lets go a moment after the close.
            for (int tries = 0; rename(temp.c_str(), target.c_str()) != 0; ++tries) {
                if (errno != EBUSY || tries == 200) std::abort();
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
        }
    };
    const double started = now_seconds();
    std::vector<std::thread> helpers;
    for (int i = 1; i < in_flight; ++i) helpers.emplace_back(replace);
    replace();
    for (std::thread& helper : helpers) helper.join();
    return now_seconds() - started;
}

struct Peer {
    std::string name;
    std::function<double(const Tree&)> run;  // wall seconds
};

// --- Report ----------------------------------------------------------------------

std::string machine_description(const std::string& folder) {
    utsname name{};
    uname(&name);
    std::string cpu = "unknown processor";
    std::ifstream cpuinfo("/proc/cpuinfo");
    for (std::string line; std::getline(cpuinfo, line);)
        if (line.rfind("model name", 0) == 0) {
            cpu = line.substr(line.find(':') + 2);
            break;
        }
    struct statfs fs {};
    statfs(folder.c_str(), &fs);
    std::string filesystem;
    switch (static_cast<unsigned long>(fs.f_type)) {
        case 0xEF53: filesystem = "ext4"; break;
        case 0x58465342: filesystem = "xfs"; break;
        case 0x9123683E: filesystem = "btrfs"; break;
        case 0x01021994: filesystem = "tmpfs"; break;
        case 0x794C7630: filesystem = "overlayfs"; break;
        default: filesystem = "filesystem 0x" + (std::ostringstream() << std::hex << fs.f_type).str();
    }
    cpu_set_t usable;
    int cores = sched_getaffinity(0, sizeof usable, &usable) == 0 ? CPU_COUNT(&usable) : 0;
    return cpu + ", " + std::to_string(cores) + " cores, " + name.sysname + " " + name.release + ", node trees on " +
           filesystem;
}

// A log-log plot of the update time against `xs`, with the line of exact proportion through the last point.
void plot_panel(std::ostream& svg, int left, const std::string& title, const std::string& x_label,
                const std::vector<double>& xs, const std::vector<double>& milliseconds) {
    const int width = 360, height = 260, margin = 50;
    auto lx = [&](double x) {
        double low = std::log10(xs.front()), high = std::log10(xs.back());
        return left + margin + (std::log10(x) - low) / (high - low) * (width - 2 * margin);
    };
    double y_low = std::log10(*std::min_element(milliseconds.begin(), milliseconds.end())) - 0.3;
    double y_high = std::log10(*std::max_element(milliseconds.begin(), milliseconds.end())) + 0.3;
    auto ly = [&](double ms) {
        return height - margin - (std::log10(ms) - y_low) / (y_high - y_low) * (height - 2 * margin);
    };
    svg << "<text x='" << left + width / 2 << "' y='20' text-anchor='middle' font-weight='bold'>" << title
        << "</text>\n";
    svg << "<rect x='" << left + margin << "' y='" << margin << "' width='" << width - 2 * margin << "' height='"
        << height - 2 * margin << "' fill='none' stroke='#888'/>\n";
    svg << "<text x='" << left + width / 2 << "' y='" << height - 12 << "' text-anchor='middle'>" << x_label
        << "</text>\n";
    svg << "<text x='" << left + 14 << "' y='" << height / 2 << "' transform='rotate(-90 " << left + 14 << " "
        << height / 2 << ")' text-anchor='middle'>update work, ms (log)</text>\n";
    // Proportional growth through the largest case: a flat cost per unit lies on it.
    double slope_x0 = xs.front(), slope_y0 = milliseconds.back() * xs.front() / xs.back();
    svg << "<line x1='" << lx(slope_x0) << "' y1='" << ly(std::max(slope_y0, std::pow(10, y_low))) << "' x2='"
        << lx(xs.back()) << "' y2='" << ly(milliseconds.back()) << "' stroke='#999' stroke-dasharray='4 3'/>\n";
    svg << "<polyline fill='none' stroke='#1f5fa8' stroke-width='2' points='";
    for (std::size_t i = 0; i < xs.size(); ++i) svg << lx(xs[i]) << "," << ly(milliseconds[i]) << " ";
    svg << "'/>\n";
    for (std::size_t i = 0; i < xs.size(); ++i) {
        svg << "<circle cx='" << lx(xs[i]) << "' cy='" << ly(milliseconds[i]) << "' r='4' fill='#1f5fa8'/>\n";
        svg << "<text x='" << lx(xs[i]) << "' y='" << ly(milliseconds[i]) - 9
            << "' text-anchor='middle' font-size='11'>" << fixed(milliseconds[i], 1) << " ms</text>\n";
        svg << "<text x='" << lx(xs[i]) << "' y='" << height - margin + 15 << "' text-anchor='middle' font-size='11'>"
            << static_cast<long>(xs[i]) << "</text>\n";
    }
}

std::string read_file(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The medians of several runs of tidewrdn on one kind of tree.
struct Medians {
    double update_seconds = 0;
    double cpu_seconds = 0;
    double pause_cpu_seconds = 0;
    double peak_memory_kib = 0;
    double terminal_bytes = 0;
};

Medians medians(const std::vector<RunCost>& costs) {
    auto of = [&costs](auto field) {
        std::vector<double> values;
        for (const RunCost& cost : costs) values.push_back(static_cast<double>(cost.*field));
        return median(values);
    };
    return {of(&RunCost::update_seconds), of(&RunCost::cpu_seconds), of(&RunCost::pause_cpu_seconds),
            of(&RunCost::peak_memory_kib), of(&RunCost::terminal_bytes)};
}

struct PeerResult {
    std::string name;
    double seconds;  // median
};

struct Scale {
    Tree tree;
    Medians cost;
};

// Tidewarden and its peers on one kind of tree.
struct Comparison {
    Medians ours;
    std::vector<PeerResult> peers;
};

// The same run on a network share, where every file operation is a round trip to a server.
struct OnShare {
    std::string name;     // the share, as the report names it
    std::string missing;  // why there was no share, when there was none
    double goal;          // the ratio to the sed -i loop there that is aimed at
    Comparison result;
};

// sshfs over a link that delays each packet: the update work in round trips a node.
struct OnSlowLink {
    int delay_ms = 20;
    std::string missing;
    double round_trip_seconds = 0;
    Medians ours;
};

struct Measurements {
    Tree workload{99, 198};
    Medians ours;
    std::vector<PeerResult> peers;
    std::vector<OnShare> shares;
    OnSlowLink slow_link;
    // A slow file server: every flush of a node file waits 10 ms.
    Medians slow_in_flight, slow_one_by_one;
    // Nodes 1, 10, 99 of 198-line files; then 10 nodes of 2,000 and 200,000 lines.
    std::vector<Scale> scaling;
    Tree chosen{5, 198, true};
    RunCost chosen_cost;
    ScreenCount all_screen, chosen_screen;
};

std::vector<RunCost> run_tidewarden(const Options& options, const Tree& tree, int runs) {
    std::vector<RunCost> costs;
    for (int run = 0; run < runs; ++run) costs.push_back(run_tidewarden(options, tree));
    return costs;
}

// Tidewarden and the peers take turns on fresh copies of `tree`, in an order that rotates from run to run.
Comparison compare(const Options& options, const Tree& tree, const std::vector<Peer>& peers, const std::string& what) {
    std::vector<RunCost> ours;
    std::vector<std::vector<double>> theirs(peers.size());
    for (int run = 0; run < options.runs; ++run) {
        std::cerr << what << ", run " << run + 1 << " of " << options.runs << "\n";
        for (std::size_t turn = 0; turn <= peers.size(); ++turn) {
            std::size_t who = (turn + static_cast<std::size_t>(run)) % (peers.size() + 1);
            if (who == peers.size())
                ours.push_back(run_tidewarden(options, tree));
            else
                theirs[who].push_back(peers[who].run(tree));
        }
    }
    Comparison comparison{medians(ours), {}};
    for (std::size_t i = 0; i < peers.size(); ++i) comparison.peers.push_back({peers[i].name, median(theirs[i])});
    return comparison;
}

Measurements measure(const Options& options) {
    Measurements m;
    const std::string sed_loop = options.peers + "/sed-loop.sh", python_script = options.peers + "/set_event_lines.py";
    const std::vector<Peer> scripts = {
        {"sed -i loop (sh)",
         [&](const Tree& tree) {
             return run_script({"/bin/sh", sed_loop}, "the sed loop", tree);
         }},
        {"Python script",
         [&](const Tree& tree) {
             return run_script({python(), python_script}, "Python", tree);
         }},
    };
    std::vector<Peer> peers = scripts;
    peers.push_back({"bare replacements, in-process, one by one (the floor)",
                     [](const Tree& tree) { return bare_replacements(tree, 1); }});
    peers.push_back({"bare replacements, in-process, " + std::to_string(kNodesInFlight) + " in flight",
                     [](const Tree& tree) { return bare_replacements(tree, static_cast<int>(kNodesInFlight)); }});

    Comparison local = compare(options, m.workload, peers, "workload A");
    m.ours = local.ours;
    m.peers = local.peers;

    auto on_share = [&](test::Share& share, const std::string& name, double goal) {
        OnShare result{name, share.why_not(), goal, {}};
        if (share.mounted()) {
            Tree tree = m.workload;
            tree.parent = share.path();
            result.result = compare(options, tree, peers, "workload A on the " + name + " share");
        }
        m.shares.push_back(result);
    };
    {
        test::SshfsShare sshfs;
        on_share(sshfs, "sshfs", 0.25);
    }
    {
        test::SambaShare samba;
        on_share(samba, "Samba", 0.3);
    }
    {
        test::SlowLink link(m.slow_link.delay_ms);
        if (!link.up()) {
            m.slow_link.missing = link.why_not();
        } else if (test::SshfsShare share(&link); !share.mounted()) {
            m.slow_link.missing = share.why_not();
        } else {
            m.slow_link.round_trip_seconds = link.round_trip_seconds(share.port());
            Tree tree = m.workload;
            tree.parent = share.served_path();
            tree.seen_at = share.path();
            std::vector<RunCost> runs;
            for (int run = 0; run < std::min(options.runs, 3); ++run) {
                std::cerr << "slow link, run " << run + 1 << "\n";
                runs.push_back(run_tidewarden(options, tree));
            }
            m.slow_link.ours = medians(runs);
        }
    }

    Tree slow = m.workload;
    slow.environment = {{"LD_PRELOAD", options.fault_shim}, {"TIDEWARDEN_FAULT_FLUSH_MS", "10"}};
    std::vector<RunCost> in_flight, one_by_one;
    for (int run = 0; run < options.runs; ++run) {
        std::cerr << "slow file server, run " << run + 1 << " of " << options.runs << "\n";
        in_flight.push_back(run_tidewarden(options, slow));
        Tree one = slow;
        one.environment["TIDEWARDEN_NODES_IN_FLIGHT"] = "1";
        one_by_one.push_back(run_tidewarden(options, one));
    }
    m.slow_in_flight = medians(in_flight);
    m.slow_one_by_one = medians(one_by_one);

    for (Tree tree : {Tree{1, 198}, Tree{10, 198}, m.workload, Tree{10, 2000}, Tree{10, 200000}}) {
        std::cerr << "scaling: " << tree.nodes << " nodes of " << tree.lines << " lines\n";
        bool is_workload = tree.nodes == m.workload.nodes && tree.lines == m.workload.lines;
        m.scaling.push_back({tree, is_workload ? m.ours : medians(run_tidewarden(options, tree, options.runs))});
    }

    std::cerr << "chosen nodes, with their pauses\n";
    m.chosen_cost = run_tidewarden(options, m.chosen);
    m.all_screen = count_screen(m.workload);
    m.chosen_screen = count_screen(m.chosen);
    return m;
}

std::string report(const Measurements& m, const Options& options) {
    const double update = m.ours.update_seconds;
    std::ostringstream md;
    md << "# Performance\n\n"
       << "Written by `make bench` on " << machine_description(TempFolder().path()) << ". Medians of " << options.runs
       << " runs; Tidewarden and its peers take turns, each on a fresh copy of the same generated tree, with the "
          "tree on disk before the run.\n\n";
    md << "## Workload A: the node run\n\n"
       << "An all-nodes active run over " << m.workload.nodes << " node folders of " << m.workload.lines
       << "-line `pcboard.dat` files: `tidewrdn` in a pseudo-terminal, its answers typed as an operator would.\n\n"
       << "| measure | median | goal |\n|---|---|---|\n"
       << "| update work: last answer's Enter to the completion line | " << fixed(update * 1000, 1)
       << " ms | at most a fifth of the `sed -i` loop |\n"
       << "| processor time of the whole run, pauses included (user + system) | " << fixed(m.ours.cpu_seconds * 1000, 1)
       << " ms | under 50 ms |\n"
       << "| processor time within " << kPauseSample << " s of the two-second completion pause | "
       << fixed(m.ours.pause_cpu_seconds * 1e6, 0) << " µs | none measurable |\n"
       << "| processor time within " << kPauseSample << " s of a one-second node pause (chosen-nodes run) | "
       << fixed(m.chosen_cost.pause_cpu_seconds * 1e6, 0) << " µs | none measurable |\n"
       << "| peak memory (VmHWM) | " << fixed(m.ours.peak_memory_kib / 1024, 2) << " MiB | under 8 MiB |\n"
       << "| bytes written to the terminal, whole dialogue and run | " << fixed(m.ours.terminal_bytes, 0) << " | |\n\n";

    auto peer_seconds = [](const std::vector<PeerResult>& peers, const std::string& name) {
        for (const PeerResult& peer : peers)
            if (peer.name == name) return peer.seconds;
        return 0.0;
    };
    auto goal_row = [&md](const std::string& measure, double value, double goal, const std::string& shown,
                          const std::string& goal_text) {
        md << "| " << measure << " | " << shown << " | " << goal_text << " | "
           << (value <= goal ? std::string("met") : "**missed** by " + fixed((value / goal - 1) * 100, 0) + "%")
           << " |\n";
    };
    const double sed_local = peer_seconds(m.peers, "sed -i loop (sh)");
    md << "## Goals\n\n| measure | measured | goal | |\n|---|---|---|---|\n";
    goal_row("99 nodes on the local disk: update work against the `sed -i` loop", update / sed_local, 0.2,
             fixed(update / sed_local, 2) + " (" + fixed(update * 1000, 1) + " against " + fixed(sed_local * 1000, 1) +
                 " ms)",
             "at most 0.2");
    for (const OnShare& share : m.shares) {
        const std::string goal = "at most " + fixed(share.goal, 2);
        if (!share.missing.empty()) {
            md << "| 99 nodes on the " << share.name << " share | not measured: " << share.missing << " | " << goal
               << " | |\n";
            continue;
        }
        const double ours = share.result.ours.update_seconds,
                     sed = peer_seconds(share.result.peers, "sed -i loop (sh)");
        goal_row("99 nodes on the " + share.name + " share: update work against the `sed -i` loop on the share",
                 ours / sed, share.goal,
                 fixed(ours / sed, 2) + " (" + fixed(ours * 1000, 1) + " against " + fixed(sed * 1000, 1) + " ms)",
                 goal);
    }
    const OnSlowLink& slow = m.slow_link;
    const std::string link_name = "99 nodes on sshfs over a link of " + std::to_string(slow.delay_ms) +
                                  " ms each way: update work in round trips a node";
    if (slow.missing.empty()) {
        const double trips = slow.ours.update_seconds / (m.workload.nodes * slow.round_trip_seconds);
        goal_row(link_name, trips, 1.5,
                 fixed(trips, 2) + " (" + fixed(slow.ours.update_seconds, 2) + " s, round trip " +
                     fixed(slow.round_trip_seconds * 1000, 1) + " ms)",
                 "at most 1.5");
    } else {
        md << "| " << link_name << " | not measured: " << slow.missing << " | at most 1.5 | |\n";
    }
    goal_row("99 nodes, every flush 10 ms (slow server model)", m.slow_in_flight.update_seconds, 0.15,
             fixed(m.slow_in_flight.update_seconds * 1000, 0) +
                 " ms (one by one: " + fixed(m.slow_one_by_one.update_seconds * 1000, 0) + " ms)",
             "under 150 ms");
    goal_row("processor time of the whole run", m.ours.cpu_seconds, 0.05, fixed(m.ours.cpu_seconds * 1000, 1) + " ms",
             "under 50 ms");
    goal_row("peak memory", m.ours.peak_memory_kib / 1024, 8, fixed(m.ours.peak_memory_kib / 1024, 2) + " MiB",
             "under 8 MiB");
    md << "\n";

    md << "## Against what an operator would script instead\n\n"
       << "The two scripts set lines 112-116 and 172 of every node file, checked afterwards like Tidewarden's. "
          "Their times are whole processes, start-up included; neither flushes a file to disk, while Tidewarden "
          "flushes every node file before its rename and the node folders before its completion line. The floor "
          "does only the reads, writes, file flushes and renames of such a rewrite, without even the folder "
          "flushes, in the benchmark's own process: less than any program that flushes each file can take "
          "here.\n\n"
       << "| who | update work, median | ratio to Tidewarden |\n|---|---|---|\n"
       << "| Tidewarden | " << fixed(update * 1000, 1) << " ms | 1 |\n";
    for (const PeerResult& peer : m.peers)
        md << "| " << peer.name << " | " << fixed(peer.seconds * 1000, 1) << " ms | " << fixed(peer.seconds / update, 1)
           << " |\n";

    md << "\n## On a network share\n\n";
    md << "The same run, the same scripts and the same floor, on a folder that a client mounts from a server of the "
          "benchmark's own on 127.0.0.1, as on a file server that several machines share: sshfs from OpenSSH's "
          "SFTP server, and smbnetfs (libsmbclient) from Samba's smbd. Every file operation is a round trip to "
          "the server.\n\n";
    for (const OnShare& share : m.shares) {
        md << "### " << share.name << "\n\n";
        if (!share.missing.empty()) {
            md << "Not measured here: " << share.missing << ".\n\n";
            continue;
        }
        md << "| who | update work, median | ratio to Tidewarden |\n|---|---|---|\n"
           << "| Tidewarden | " << fixed(share.result.ours.update_seconds * 1000, 1) << " ms | 1 |\n";
        for (const PeerResult& peer : share.result.peers)
            md << "| " << peer.name << " | " << fixed(peer.seconds * 1000, 1) << " ms | "
               << fixed(peer.seconds / share.result.ours.update_seconds, 1) << " |\n";
        md << "\n";
    }
    md << "### Over a slow link\n\n";
    if (slow.missing.empty()) {
        md << "sshfs from an SFTP server in a network namespace of the benchmark's own, joined to this machine by a "
              "VDE wire that delays each packet "
           << slow.delay_ms << " ms each way (a round trip measured at " << fixed(slow.round_trip_seconds * 1000, 1)
           << " ms), as over a VPN; the tree is made on the server's own disk. Median of " << std::min(options.runs, 3)
           << " runs: " << fixed(slow.ours.update_seconds, 2) << " s, "
           << fixed(slow.ours.update_seconds / (m.workload.nodes * slow.round_trip_seconds), 2)
           << " round trips a node. Each node's rename is one round trip on the run's own thread, in node order; "
              "the rest of a node's work overlaps on the helpers.\n";
    } else {
        md << "Not measured here: " << slow.missing << ".\n";
    }
    md << "\n## A slow file server\n\n"
       << "The local run with every flush of a node file made to wait 10 ms by the fault shim, as a slow server "
          "would: with nodes in flight (up to "
       << kNodesInFlight << "), and one node after the other (`TIDEWARDEN_NODES_IN_FLIGHT=1`).\n\n"
       << "| run | update work, median | processor time |\n|---|---|---|\n"
       << "| nodes in flight | " << fixed(m.slow_in_flight.update_seconds * 1000, 1) << " ms | "
       << fixed(m.slow_in_flight.cpu_seconds * 1000, 1) << " ms |\n"
       << "| one by one | " << fixed(m.slow_one_by_one.update_seconds * 1000, 1) << " ms | "
       << fixed(m.slow_one_by_one.cpu_seconds * 1000, 1) << " ms |\n";

    md << "\n## Scaling\n\n"
       << "The update work as the tree grows, in nodes and in lines per node file. Growth is linear when the cost "
          "per node (same files) and per line (same nodes) stays flat once the fixed cost of a file is spread; "
          "the plot shows it on log-log axes against the dashed line of exact proportion.\n\n"
       << "| nodes | lines per file | update work | per node | per line | peak memory |\n|---|---|---|---|---|---|\n";
    for (const Scale& scale : m.scaling) {
        double per_node = scale.cost.update_seconds / scale.tree.nodes;
        double per_line = per_node / scale.tree.lines;
        md << "| " << scale.tree.nodes << " | " << scale.tree.lines << " | "
           << fixed(scale.cost.update_seconds * 1000, 1) << " ms | " << fixed(per_node * 1e6, 0) << " µs | "
           << fixed(per_line * 1e9, 0) << " ns | " << fixed(scale.cost.peak_memory_kib / 1024, 2) << " MiB |\n";
    }
    // Beyond the fixed cost of a file: the cost of each further line, between the two longer files.
    const Scale& mid = m.scaling[3];
    const Scale& longest = m.scaling[4];
    double marginal = (longest.cost.update_seconds - mid.cost.update_seconds) /
                      (static_cast<double>(longest.tree.lines - mid.tree.lines) * longest.tree.nodes);
    md << "\nEach line past " << mid.tree.lines << " costs " << fixed(marginal * 1e9, 0) << " ns; the "
       << mid.tree.lines << "-line files cost "
       << fixed(mid.cost.update_seconds / mid.tree.nodes / mid.tree.lines * 1e9, 0)
       << " ns per line with the fixed cost of each file included.\n\n"
       << "![Update work against nodes and lines](" << options.plot.substr(options.plot.rfind('/') + 1) << ")\n\n";

    auto screen_row = [&md](const std::string& run, const ScreenCount& in_process, double terminal_bytes) {
        md << "| " << run << " | " << in_process.text_bytes << " | " << fixed(terminal_bytes, 0) << " ("
           << in_process.terminal_bytes << ") | "
           << fixed(terminal_bytes / static_cast<double>(in_process.text_bytes), 2) << " | at most 1.5 |\n";
    };
    md << "## Screen output\n\n"
       << "What the display sent to the terminal, against the bytes of every text the program put on the screen "
          "(questions, echoed answers, title box, progress and completion lines), each character counted in the "
          "bytes the UTF-8 terminal takes for it. Text bytes are counted by the screen model in an in-process run "
          "of the same dialogue; the terminal bytes are those read from the pseudo-terminal (the in-process display "
          "sent the number in brackets).\n\n"
       << "| run | text bytes | terminal bytes | ratio | goal |\n|---|---|---|---|---|\n";
    screen_row("all nodes, " + std::to_string(m.workload.nodes) + " nodes", m.all_screen, m.ours.terminal_bytes);
    screen_row("chosen nodes, " + std::to_string(m.chosen.nodes) + " nodes", m.chosen_screen,
               static_cast<double>(m.chosen_cost.terminal_bytes));
    md << "\n" << read_file(options.findings);
    return md.str();
}

void write_plot(const Measurements& m, const std::string& path) {
    std::ofstream svg(path);
    svg << "<svg xmlns='http://www.w3.org/2000/svg' width='740' height='290' font-family='sans-serif' font-size='12'>\n"
        << "<rect width='740' height='290' fill='white'/>\n"
        << "<text x='370' y='282' text-anchor='middle' font-size='11' fill='#555'>dashed: a cost that grows in exact "
           "proportion, through the largest case; a point above it carries the fixed cost of a run or of each file</text>\n";
    // The node series is scaling 0-2; the line series starts from scaling 1, the same nodes as 3 and 4.
    std::vector<double> nodes, node_ms, lines, line_ms;
    for (std::size_t i : {0, 1, 2}) {
        nodes.push_back(m.scaling[i].tree.nodes);
        node_ms.push_back(m.scaling[i].cost.update_seconds * 1000);
    }
    for (std::size_t i : {1, 3, 4}) {
        lines.push_back(m.scaling[i].tree.lines);
        line_ms.push_back(m.scaling[i].cost.update_seconds * 1000);
    }
    plot_panel(svg, 0, std::to_string(m.scaling[0].tree.lines) + "-line files", "nodes (log)", nodes, node_ms);
    plot_panel(svg, 370, std::to_string(m.scaling[1].tree.nodes) + " nodes", "lines per file (log)", lines, line_ms);
    svg << "</svg>\n";
}

int run(const Options& options) {
    Measurements measurements = measure(options);
    std::string markdown = report(measurements, options);
    std::cout << markdown;
    std::ofstream(options.markdown) << markdown;
    write_plot(measurements, options.plot);
    return 0;
}

}  // namespace
}  // namespace tw::bench

int main(int argc, char** argv) {
    tw::bench::Options options;
    const std::map<std::string, std::string*> paths = {
        {"--tidewrdn", &options.tidewrdn}, {"--peers", &options.peers},       {"--markdown", &options.markdown},
        {"--plot", &options.plot},         {"--findings", &options.findings}, {"--fault-shim", &options.fault_shim},
    };
    for (int i = 1; i + 1 < argc; i += 2) {
        std::string flag = argv[i], value = argv[i + 1];
        if (auto path = paths.find(flag); path != paths.end()) *path->second = value;
        if (flag == "--runs") options.runs = std::max(1, std::atoi(value.c_str()));
    }
    if (options.tidewrdn.empty() || options.peers.empty() || options.markdown.empty() || options.plot.empty() ||
        options.findings.empty() || options.fault_shim.empty()) {
        std::cerr << "usage: tidebench --tidewrdn PROGRAM --peers FOLDER --markdown FILE --plot FILE.svg "
                     "--findings FILE --fault-shim LIBRARY [--runs N]\n";
        return 2;
    }
    // The programs run in the trees' folders: their names must not depend on this one.
    for (std::string* path : {&options.tidewrdn, &options.peers, &options.fault_shim}) {
        char resolved[PATH_MAX];
        if (!realpath(path->c_str(), resolved)) {
            std::cerr << "tidebench: " << *path << " not found\n";
            return 2;
        }
        *path = resolved;
    }
    try {
        return tw::bench::run(options);
    } catch (const std::exception& error) {
        std::cerr << "tidebench: " << error.what() << "\n";
        return 1;
    }
}
