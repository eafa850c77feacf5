#include "bench/system_calls.h"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <sstream>
#include <stdexcept>

#include "bench/floor.h"
#include "files/tests/temp_folder.h"
#include "tests/harness/share.h"
#include "updater/nodes_in_flight.h"

namespace tw::bench {
namespace {

// strace -c's table: the calls of each system call, by name.
std::map<std::string, double> calls_in(const std::string& summary_file) {
    std::map<std::string, double> calls;
    std::ifstream in(summary_file);
    for (std::string line; std::getline(in, line);) {
        std::istringstream fields(line);
        std::vector<std::string> words;
        for (std::string word; fields >> word;) words.push_back(word);
        // "% time  seconds  usecs/call  calls  [errors]  syscall"
        if (words.size() < 5 || words.back() == "total" ||
            words[0].find_first_not_of("0123456789.") != std::string::npos)
            continue;
        calls[words.back()] += std::atof(words[3].c_str());
    }
    if (calls.empty()) throw std::runtime_error("strace counted nothing in " + summary_file);
    return calls;
}

constexpr int kFewNodes = 2;

// What one run of a peer over `nodes` nodes asked for, by kind.
using CountedRun = std::function<std::map<std::string, double>(const Peer& peer, int nodes)>;

// What a node adds: the run over `nodes` nodes less the run over two (a
// glob of numbered folders needs one), over the nodes between.
RequestCount a_node(const Peer& peer, int nodes, const CountedRun& counted_run) {
    RequestCount count;
    count.who = peer.name;
    const auto many = counted_run(peer, nodes), few = counted_run(peer, kFewNodes);
    for (const auto& [kind, requests] : many) {
        const auto in_few = few.find(kind);
        const double more = (requests - (in_few == few.end() ? 0 : in_few->second)) / (nodes - kFewNodes);
        count.a_node += more;
        if (kind == "futex") count.futex_a_node = more;
        if (more >= 0.5) count.most.emplace_back(kind, more);
    }
    std::sort(count.most.begin(), count.most.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
    return count;
}

// A process a node: its count is that of starting sed.
std::vector<Peer> counted_peers(const Options& options) {
    std::vector<Peer> peers = peers_of(options);
    std::erase_if(peers, [](const Peer& peer) { return peer.name == kSedLoop; });
    return peers;
}

}  // namespace

std::vector<RequestCount> count_system_calls(const Options& options, int nodes) {
    const CountedRun under_strace = [](const Peer& peer, int count) {
        test::TempFolder counts;
        Tree tree{count, 198};
        tree.strace_summary = counts.path() + "/strace.txt";
        peer.run(tree);
        return calls_in(tree.strace_summary);
    };
    std::vector<RequestCount> counts;
    for (const Peer& peer : counted_peers(options)) {
        if (access("/usr/bin/strace", X_OK) != 0) {
            counts.push_back({peer.name, "strace is not installed (scripts/install-deps bench installs it)", 0, 0, {}});
            continue;
        }
        std::cerr << "system calls: " << peer.name << "\n";
        counts.push_back(a_node(peer, nodes, under_strace));
    }
    return counts;
}

std::vector<RequestCount> count_sftp_requests(const Options& options, int nodes) {
    test::SshfsShare share(nullptr, true);
    // The tree is made on the server's own disk, so that only the run's requests reach the log.
    const CountedRun logged = [&share](const Peer& peer, int count) {
        Tree tree{count, 198};
        tree.parent = share.served_path();
        tree.seen_at = share.path();
        share.take_requests();
        peer.run(tree);
        std::map<std::string, double> requests;
        for (const auto& [kind, number] : share.take_requests()) requests[kind] = number;
        return requests;
    };
    std::vector<RequestCount> counts;
    for (const Peer& peer : counted_peers(options)) {
        if (!share.mounted()) {
            counts.push_back({peer.name, share.why_not(), 0, 0, {}});
            continue;
        }
        std::cerr << "SFTP requests: " << peer.name << "\n";
        counts.push_back(a_node(peer, nodes, logged));
    }
    return counts;
}

int floor_command(int argc, char** argv) {
    if (argc < 4) {
        std::cerr << "usage: tidebench --floor FOLDER NODES [--folder-flushes]\n";
        return 2;
    }
    FloorWork work{static_cast<int>(kNodesInFlight), argc > 4 && std::string(argv[4]) == "--folder-flushes"};
    bare_replacements(argv[2], std::max(1, std::atoi(argv[3])), work);
    return 0;
}

}  // namespace tw::bench
