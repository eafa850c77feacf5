/*
 * Runs the benchmark's stages one after another and gathers their figures into one Measurements.
 * The local comparison comes first because the scaling stage reuses its result. Shares and the
 * slow link are set up only for their own stage, and where one cannot be had, the reason is
 * recorded in place of figures. Progress goes to stderr.
 */
#include "bench/measurements.h"

#include <iostream>

#include "bench/figures.h"
#include "bench/goals.h"
#include "tests/harness/share.h"
#include "tests/harness/slow_link.h"

namespace tw::bench {
namespace {

// Each field's median is taken on its own, so the five figures may come from different runs. The
// cast lets fields of different number types share one helper.
Medians medians(const std::vector<RunCost>& costs) {
    auto of = [&costs](auto field) {
        std::vector<double> values;
        for (const RunCost& cost : costs) values.push_back(static_cast<double>(cost.*field));
        return median(values);
    };
    return {of(&RunCost::update_seconds), of(&RunCost::cpu_seconds), of(&RunCost::pause_cpu_seconds),
            of(&RunCost::peak_memory_kib), of(&RunCost::terminal_bytes)};
}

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
            // Index peers.size() stands for Tidewarden. With two peers, run 0 goes 0, 1,
            // Tidewarden; run 1 goes 1, Tidewarden, 0; run 2 goes Tidewarden, 0, 1. Thus no
            // contender keeps the same place throughout.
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

}  // namespace

Measurements measure(const Options& options) {
    Measurements m;
    const std::vector<Peer> peers = peers_of(options);

    Comparison local = compare(options, m.workload, peers, "workload A");
    m.ours = local.ours;
    m.peers = local.peers;

    // An entry is added even when the mount failed, so the report can give the reason in that
    // share's section.
    auto on_share = [&](test::Share& share, const std::string& name) {
        OnShare result{name, share.why_not(), {}};
        if (share.mounted()) {
            Tree tree = m.workload;
            tree.parent = share.path();
            result.result = compare(options, tree, peers, "workload A on the " + name + " share");
        }
        m.shares.push_back(result);
    };
    {
        // The block ends this share's life before the next one is set up, so the two never run
        // side by side.
        test::SshfsShare sshfs;
        on_share(sshfs, "sshfs");
    }
    {
        test::SambaShare samba;
        on_share(samba, "Samba");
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
            // The tree is made on the server's side and the command sees it through the mount, so
            // making it does not cross the delayed link.
            tree.parent = share.served_path();
            tree.seen_at = share.path();
            std::vector<RunCost> runs;
            // Three runs at most; the report repeats this same limit in its text.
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
        // Set on a copy, since otherwise the next round's in-flight run would inherit it. One by
        // one, 99 flushes of 10 ms take at least 0.99 s.
        one.environment["TIDEWARDEN_NODES_IN_FLIGHT"] = "1";
        one_by_one.push_back(run_tidewarden(options, one));
    }
    m.slow_in_flight = medians(in_flight);
    m.slow_one_by_one = medians(one_by_one);

    // The order is part of the contract: the report takes entries 3 and 4 for its cost of a
    // further line.
    for (Tree tree : {Tree{1, 198}, Tree{10, 198}, m.workload, Tree{10, 2000}, Tree{10, 200000}}) {
        std::cerr << "scaling: " << tree.nodes << " nodes of " << tree.lines << " lines\n";
        bool is_workload = tree.nodes == m.workload.nodes && tree.lines == m.workload.lines;
        m.scaling.push_back({tree, is_workload ? m.ours : medians(run_tidewarden(options, tree, options.runs))});
    }

    std::cerr << "chosen nodes, with their pauses\n";
    // A single run, so these figures are not medians.
    m.chosen_cost = run_tidewarden(options, m.chosen);
    m.all_screen = count_screen(m.workload);
    m.chosen_screen = count_screen(m.chosen);
    m.system_calls = count_system_calls(options, m.workload.nodes);
    m.sftp_requests = count_sftp_requests(options, m.workload.nodes);
    return m;
}

}  // namespace tw::bench
