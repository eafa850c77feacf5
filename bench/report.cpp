/*
 * Turns a finished Measurements into one Markdown text, built from top to bottom in a string
 * stream. Small lambdas write the rows that recur, so that tables of the same kind keep the same
 * columns and rounding. Times are held in seconds and memory in KiB, and both are converted only
 * as they are printed. Whatever could not be measured still gets a row or a sentence with its
 * reason. Apart from describing the machine and reading the findings, nothing here touches the
 * system.
 */
#include "bench/report.h"

#include <sched.h>
#include <sys/statfs.h>
#include <sys/utsname.h>

#include <fstream>
#include <sstream>
#include <string>

#include "bench/figures.h"
#include "bench/goals.h"
#include "files/tests/temp_folder.h"
#include "updater/nodes_in_flight.h"

namespace tw::bench {
namespace {

using test::TempFolder;

// The folder decides which filesystem is named, so it has to lie where the node trees are made.
// Both system structures start zeroed, so a failed call leaves blank names or a filesystem number
// of 0 and the report is still written.
std::string machine_description(const std::string& folder) {
    utsname name{};
    uname(&name);
    std::string cpu = "unknown processor";
    std::ifstream cpuinfo("/proc/cpuinfo");
    for (std::string line; std::getline(cpuinfo, line);)
        if (line.rfind("model name", 0) == 0) {
            // The line reads "model name", padding, a colon, a space and then the name, so two
            // characters past the colon's position the name begins. The file repeats this line for
            // each logical processor, and the first is enough.
            cpu = line.substr(line.find(':') + 2);
            break;
        }
    struct statfs fs {};
    statfs(folder.c_str(), &fs);
    std::string filesystem;
    // The cases are the magic numbers that statfs reports for each filesystem. One not listed is
    // printed in hexadecimal, which is how such numbers are usually looked up.
    switch (static_cast<unsigned long>(fs.f_type)) {
        case 0xEF53: filesystem = "ext4"; break;
        case 0x58465342: filesystem = "xfs"; break;
        case 0x9123683E: filesystem = "btrfs"; break;
        case 0x01021994: filesystem = "tmpfs"; break;
        case 0x794C7630: filesystem = "overlayfs"; break;
        default: filesystem = "filesystem 0x" + (std::ostringstream() << std::hex << fs.f_type).str();
    }
    cpu_set_t usable;
    // Counts the processors this process may run on, which under taskset or a container's CPU set
    // can be fewer than the machine has. It is 0 when the call fails.
    int cores = sched_getaffinity(0, sizeof usable, &usable) == 0 ? CPU_COUNT(&usable) : 0;
    return cpu + ", " + std::to_string(cores) + " cores, " + name.sysname + " " + name.release + ", node trees on " +
           filesystem;
}

// A file that cannot be opened yields an empty string, so a report without findings simply ends
// after its screen table.
std::string read_file(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace

// Needs only the two request lists and the workload's node count, so it can be written without the
// rest of the measurements. The full report embeds its result unchanged.
std::string request_tables(const Measurements& m) {
    std::ostringstream md;
    // The futex flag adds a column, and the heading, the separator and both kinds of row must all
    // agree on it. A row for a missing count fills its remaining cells with blanks, since Markdown
    // tables need the same number of cells throughout: four with futex, three without.
    auto count_table = [&md](const std::vector<RequestCount>& counts, const std::string& unit, bool futex) {
        md << "| who | " << unit << " a node | " << (futex ? "of them futex | " : "") << "those made most, a node |\n"
           << (futex ? "|---|---|---|---|\n" : "|---|---|---|\n");
        for (const RequestCount& count : counts) {
            md << "| " << count.who << " | ";
            if (!count.missing.empty()) {
                md << "not measured: " << count.missing << (futex ? " | | |\n" : " | |\n");
                continue;
            }
            md << fixed(count.a_node, 1) << " | ";
            if (futex) md << fixed(count.futex_a_node, 1) << " | ";
            // The list arrives sorted with the largest first, so these are the eight biggest
            // kinds. Kinds below half a request a node were left out of it but are in the total,
            // so the listed numbers can add up to less than the figure before them.
            for (std::size_t i = 0; i < std::min<std::size_t>(count.most.size(), 8); ++i)
                md << (i ? ", " : "") << fixed(count.most[i].second, 1) << " " << count.most[i].first;
            md << " |\n";
        }
    };
    md << "## What a node asks of the kernel and of the server\n\n"
       << "Each command of the comparison over " << m.workload.nodes
       << " nodes and over two: the difference, over the nodes between, is what a node adds, whatever starting "
          "the program costs. On the local disk `strace -f -c` counts the system calls; on sshfs the SFTP server "
          "logs every request, the tree made on the server's own disk. The floors run as a command of their own "
          "(`tidebench --floor`).\n\n";
    count_table(m.system_calls, "system calls", true);
    md << "\n";
    count_table(m.sftp_requests, "SFTP requests", false);

    return md.str();
}

// Expects the complete result of measure(): the scaling section indexes its list directly and
// needs at least five entries. Sections are appended in reading order, and the lambdas defined on
// the way are used again further down, so moving a section may mean moving its helper too.
std::string report(const Measurements& m, const Options& options) {
    const double update = m.ours.update_seconds;
    std::ostringstream md;
    // The temporary folder object lives until the end of this whole statement, so it still exists
    // while its filesystem is being looked up.
    md << "# Performance\n\n"
       << "Written by `make bench` on " << machine_description(TempFolder().path()) << ". Medians of " << options.runs
       << " runs; Tidewarden and its peers take turns, each on a fresh copy of the same generated tree, with the "
          "tree on disk before the run.\n\n";
    md << "## Workload A: the node run\n\n"
       << "An all-nodes active run over " << m.workload.nodes << " node folders of " << m.workload.lines
       << "-line `pcboard.dat` files: `tidewrdn` in a pseudo-terminal, its answers typed as an operator would.\n\n"
       << "| measure | median | goal |\n|---|---|---|\n"
       << "| update work: last answer's Enter to the completion line | " << fixed(update * 1000, 1) << " ms | |\n"
       << "| processor time of the whole run, pauses included (user + system) | " << fixed(m.ours.cpu_seconds * 1000, 1)
       << " ms | under " << fixed(kGoals.cpu_seconds * 1000, 0) << " ms |\n"
       << "| processor time within " << kPauseSample << " s of the two-second completion pause | "
       << fixed(m.ours.pause_cpu_seconds * 1e6, 0) << " µs | none measurable |\n"
       << "| processor time within " << kPauseSample << " s of a one-second node pause (chosen-nodes run) | "
       << fixed(m.chosen_cost.pause_cpu_seconds * 1e6, 0) << " µs | none measurable |\n"
       << "| peak memory (VmHWM) | " << fixed(m.ours.peak_memory_kib / 1024, 2) << " MiB | under "
       << fixed(kGoals.peak_memory_mib, 0) << " MiB |\n"
       << "| bytes written to the terminal, whole dialogue and run | " << fixed(m.ours.terminal_bytes, 0) << " | |\n\n";

    // Finds a median by the peer's name, which must match exactly. A name that is not in the list
    // gives 0, so a ratio built on it means nothing; the names in the goals and those of the peers
    // have to be kept in step.
    auto peer_seconds = [](const std::vector<PeerResult>& peers, const std::string& name) {
        for (const PeerResult& peer : peers)
            if (peer.name == name) return peer.seconds;
        return 0.0;
    };
    // The value and the goal must be in the same unit, as their quotient gives the percentage; the
    // two texts are only for show. A value equal to the goal is met. For example, 0.06 s against
    // 0.05 s is missed by 20%. The verdict uses the unrounded value, so 1.104 against 1.10 is
    // shown as 1.10 and still counts as missed.
    auto goal_row = [&md](const std::string& measure, double value, double goal, const std::string& shown,
                          const std::string& goal_text) {
        md << "| " << measure << " | " << shown << " | " << goal_text << " | "
           << (value <= goal ? std::string("met") : "**missed** by " + fixed((value / goal - 1) * 100, 0) + "%")
           << " |\n";
    };
    md << "## Goals\n\n| measure | measured | goal | |\n|---|---|---|---|\n";
    // Each ratio is of two whole commands timed alike on the same medium, in the same alternating runs.
    for (const RatioGoal& goal : kRatioGoals) {
        // The medium is a C string, so one side is made a std::string to compare the text and not
        // the pointers. For any other medium the pointer stays null until a share of that name is
        // found below.
        const std::vector<PeerResult>* peers = goal.medium == std::string("local disk") ? &m.peers : nullptr;
        std::string missing;
        for (const OnShare& share : m.shares)
            if (share.name == goal.medium) {
                // A share that was not mounted leaves the pointer null and hands over its reason,
                // which turns the row into "not measured". The pointer refers into m, so nothing
                // is copied.
                peers = share.missing.empty() ? &share.result.peers : nullptr;
                missing = share.missing;
            }
        const std::string measure = std::string("99 nodes on the ") + goal.medium + ": Tidewarden against " + goal.peer;
        const std::string most = "at most " + fixed(goal.most, 2);
        if (!peers) {
            md << "| " << measure << " | not measured: " << missing << " | " << most << " | |\n";
            continue;
        }
        // Both times come from the same list, where Tidewarden's command stands among the peers.
        // The median in m.ours would not do here, as it covers only the update work and not the
        // whole command. For example, 21 ms against 20 ms gives 1.05, which meets a goal of 1.10.
        const double ours = peer_seconds(*peers, kTidewardenCommand), theirs = peer_seconds(*peers, goal.peer);
        goal_row(
            measure, ours / theirs, goal.most,
            fixed(ours / theirs, 2) + " (" + fixed(ours * 1000, 1) + " against " + fixed(theirs * 1000, 1) + " ms)",
            most);
    }
    const OnSlowLink& slow = m.slow_link;
    const std::string link_name = "99 nodes on sshfs over a link of " + std::to_string(slow.delay_ms) +
                                  " ms each way: update work in round trips a node";
    if (slow.missing.empty()) {
        // Divides the time by what one round trip for each node would take. With 99 nodes and a
        // measured round trip of 40 ms, one trip a node is 3.96 s, so the goal of 1.6 allows about
        // 6.3 s. The measured round trip is used and not twice the configured delay, so the link's
        // own overhead is not charged to Tidewarden.
        const double trips = slow.ours.update_seconds / (m.workload.nodes * slow.round_trip_seconds);
        goal_row(link_name, trips, kGoals.slow_link_round_trips,
                 fixed(trips, 2) + " (" + fixed(slow.ours.update_seconds, 2) + " s, round trip " +
                     fixed(slow.round_trip_seconds * 1000, 1) + " ms)",
                 "at most " + fixed(kGoals.slow_link_round_trips, 2));
    } else {
        md << "| " << link_name << " | not measured: " << slow.missing << " | at most "
           << fixed(kGoals.slow_link_round_trips, 2) << " | |\n";
    }
    // Only the run with nodes in flight is held to the goal; the one-by-one time is shown beside
    // it for contrast.
    goal_row("99 nodes, every flush 10 ms (slow server model)", m.slow_in_flight.update_seconds,
             kGoals.slow_server_seconds,
             fixed(m.slow_in_flight.update_seconds * 1000, 0) +
                 " ms (one by one: " + fixed(m.slow_one_by_one.update_seconds * 1000, 0) + " ms)",
             "under " + fixed(kGoals.slow_server_seconds * 1000, 0) + " ms");
    goal_row("processor time of the whole run", m.ours.cpu_seconds, kGoals.cpu_seconds,
             fixed(m.ours.cpu_seconds * 1000, 1) + " ms", "under " + fixed(kGoals.cpu_seconds * 1000, 0) + " ms");
    goal_row("peak memory", m.ours.peak_memory_kib / 1024, kGoals.peak_memory_mib,
             fixed(m.ours.peak_memory_kib / 1024, 2) + " MiB", "under " + fixed(kGoals.peak_memory_mib, 0) + " MiB");
    // The lists hold a count for each command compared, but the goals apply to Tidewarden's alone,
    // so the others are skipped here and appear only in the request tables.
    auto count_goal = [&](const std::vector<RequestCount>& counts, const std::string& measure, double goal) {
        for (const RequestCount& count : counts) {
            if (count.who != kTidewardenCommand) continue;
            const std::string most = "at most " + fixed(goal, 0);
            if (count.missing.empty())
                goal_row(measure, count.a_node, goal, fixed(count.a_node, 1), most);
            else
                md << "| " << measure << " | not measured: " << count.missing << " | " << most << " | |\n";
        }
    };
    count_goal(m.system_calls, "system calls a node, local disk (strace, futex included)", kGoals.system_calls_a_node);
    count_goal(m.sftp_requests, "SFTP requests a node, sshfs (the server's log)", kGoals.sftp_requests_a_node);
    md << "\n";

    // Every time is of a whole command from its start, Tidewarden's with its answers on a pipe.
    auto comparison_table = [&md, &peer_seconds](const std::vector<PeerResult>& peers) {
        // The ratio is Tidewarden's time over the peer's: 20 ms against a peer's 40 ms shows 0.50.
        // Its own row gets a plain 1.
        const double ours = peer_seconds(peers, kTidewardenCommand);
        md << "| who | whole command, median | Tidewarden's time against it |\n|---|---|---|\n";
        for (const PeerResult& peer : peers)
            md << "| " << peer.name << " | " << fixed(peer.seconds * 1000, 1) << " ms | "
               << (peer.name == kTidewardenCommand ? std::string("1") : fixed(ours / peer.seconds, 2)) << " |\n";
    };
    md << "## Against what an operator would script instead\n\n"
       << "Each script sets lines 112-116 and 172 of every node file, checked afterwards like Tidewarden's, and "
          "each is timed the same way: the whole command from its start to its end, Tidewarden's from its start "
          "with its answers on a pipe to its completion line (the two-second pause after it is the dialogue's "
          "own). Neither `sed` flushes anything. The Python script keeps Tidewarden's promises: a temporary file "
          "beside each node file, its mode kept, flushed to disk and renamed over it, in node order, the folders "
          "flushed. The floor does only the reads, writes, file flushes and renames of such a rewrite, as many in "
          "flight as Tidewarden, renames in node order, without the folder flushes, in the benchmark's own "
          "process: less than any program with those promises can take here. A ratio below 1 is Tidewarden "
          "ahead.\n\n";
    comparison_table(m.peers);

    md << "\n" << request_tables(m);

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
        comparison_table(share.result.peers);
        // This time comes from the separate pseudo-terminal runs and covers the update work only,
        // so it is not comparable with the whole-command times in the table above it.
        md << "\nIn the pseudo-terminal, from the last answer's Enter to the completion line: "
           << fixed(share.result.ours.update_seconds * 1000, 1) << " ms.\n\n";
    }
    md << "### Over a slow link\n\n";
    // The number of runs and the trips a node are worked out again here, by the same formulas as
    // in measure() and in the goal row. A change to one of them has to be made in the others as
    // well, or the text will contradict the table.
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
        // For example, 30 ms over 99 nodes of 198 lines is 303 µs a node and 1530 ns a line. The
        // cost per line still carries each file's fixed share, so it falls as files get longer
        // even when the work is linear.
        double per_node = scale.cost.update_seconds / scale.tree.nodes;
        double per_line = per_node / scale.tree.lines;
        md << "| " << scale.tree.nodes << " | " << scale.tree.lines << " | "
           << fixed(scale.cost.update_seconds * 1000, 1) << " ms | " << fixed(per_node * 1e6, 0) << " µs | "
           << fixed(per_line * 1e9, 0) << " ns | " << fixed(scale.cost.peak_memory_kib / 1024, 2) << " MiB |\n";
    }
    // Beyond the fixed cost of a file: the cost of each further line, between the two longer files.
    const Scale& mid = m.scaling[3];
    const Scale& longest = m.scaling[4];
    // Taking the difference cancels the costs that both trees share, such as opening, flushing and
    // renaming ten files. What remains is spread over the extra lines: 198,000 in each of 10
    // files, 1,980,000 in all. This holds only while both trees have the same number of nodes.
    double marginal = (longest.cost.update_seconds - mid.cost.update_seconds) /
                      (static_cast<double>(longest.tree.lines - mid.tree.lines) * longest.tree.nodes);
    // Only the plot's file name goes into the link, so the image has to lie beside the report.
    // With no slash in the path, rfind gives npos, adding 1 wraps it to 0, and the whole name is
    // kept.
    md << "\nEach line past " << mid.tree.lines << " costs " << fixed(marginal * 1e9, 0) << " ns; the "
       << mid.tree.lines << "-line files cost "
       << fixed(mid.cost.update_seconds / mid.tree.nodes / mid.tree.lines * 1e9, 0)
       << " ns per line with the fixed cost of each file included.\n\n"
       << "![Update work against nodes and lines](" << options.plot.substr(options.plot.rfind('/') + 1) << ")\n\n";

    // The ratio divides the bytes read from the pseudo-terminal by the text bytes of the
    // in-process run, so both runs must hold the same dialogue. 3,000 bytes sent for 2,000 bytes
    // of text would be 1.50, just at the goal. The goal is printed without a verdict.
    auto screen_row = [&md](const std::string& run, const ScreenCount& in_process, double terminal_bytes) {
        md << "| " << run << " | " << in_process.text_bytes << " | " << fixed(terminal_bytes, 0) << " ("
           << in_process.terminal_bytes << ") | "
           << fixed(terminal_bytes / static_cast<double>(in_process.text_bytes), 2) << " | at most "
           << fixed(kGoals.screen_ratio, 1) << " |\n";
    };
    md << "## Screen output\n\n"
       << "What the display sent to the terminal, against the bytes of every text the program put on the screen "
          "(questions, echoed answers, title box, progress and completion lines), each character counted in the "
          "bytes the UTF-8 terminal takes for it. Text bytes are counted by the screen model in an in-process run "
          "of the same dialogue; the terminal bytes are those read from the pseudo-terminal (the in-process display "
          "sent the number in brackets).\n\n"
       << "| run | text bytes | terminal bytes | ratio | goal |\n|---|---|---|---|---|\n";
    screen_row("all nodes, " + std::to_string(m.workload.nodes) + " nodes", m.all_screen, m.ours.terminal_bytes);
    // The terminal bytes here are those of one run, while the row for all nodes uses a median.
    screen_row("chosen nodes, " + std::to_string(m.chosen.nodes) + " nodes", m.chosen_screen,
               static_cast<double>(m.chosen_cost.terminal_bytes));
    md << "\n" << read_file(options.findings);
    return md.str();
}

}  // namespace tw::bench
