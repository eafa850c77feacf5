#include "bench/system_calls.h"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <stdexcept>

#include "bench/floor.h"
#include "files/tests/temp_folder.h"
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

std::map<std::string, double> count_of(const Peer& peer, int nodes) {
    test::TempFolder counts;
    Tree tree{nodes, 198};
    tree.strace_summary = counts.path() + "/strace.txt";
    peer.run(tree);
    return calls_in(tree.strace_summary);
}

}  // namespace

std::vector<SystemCalls> count_system_calls(const Options& options, int nodes) {
    std::vector<SystemCalls> counts;
    for (const Peer& peer : peers_of(options)) {
        if (peer.name == kSedLoop) continue;  // a process a node: its count is that of starting sed
        SystemCalls count;
        count.who = peer.name;
        if (access("/usr/bin/strace", X_OK) != 0) {
            count.missing = "strace is not installed (scripts/install-deps bench installs it)";
            counts.push_back(count);
            continue;
        }
        std::cerr << "system calls: " << peer.name << "\n";
        const auto many = count_of(peer, nodes), one = count_of(peer, 1);
        for (const auto& [call, calls] : many) {
            const auto alone = one.find(call);
            const double a_node = (calls - (alone == one.end() ? 0 : alone->second)) / (nodes - 1);
            count.a_node += a_node;
            if (call == "futex") count.futex_a_node = a_node;
            if (a_node >= 0.5) count.most.emplace_back(call, a_node);
        }
        std::sort(count.most.begin(), count.most.end(),
                  [](const auto& a, const auto& b) { return a.second > b.second; });
        counts.push_back(count);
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
