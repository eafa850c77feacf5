// Measures what a node run costs: the built tidewrdn in a pseudo-terminal,
// driven like an operator would, against the scripts an operator would write
// instead, on identical generated node trees. Prints the tables and writes
// them, with a plot, into the documents named on the command line.
#include <climits>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <map>
#include <stdexcept>
#include <string>

#include "bench/measurements.h"
#include "bench/plot.h"
#include "bench/report.h"
#include "bench/system_calls.h"

namespace tw::bench {
namespace {

int run(const Options& options) {
    if (options.counts_only) {
        Measurements counts;
        counts.system_calls = count_system_calls(options, counts.workload.nodes);
        counts.sftp_requests = count_sftp_requests(options, counts.workload.nodes);
        std::cout << request_tables(counts);
        return 0;
    }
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
    if (argc > 1 && std::string(argv[1]) == "--floor") return tw::bench::floor_command(argc, argv);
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
    // Only what a node asks of the kernel and of the server, printed: quick to see after a change.
    options.counts_only = argc > 1 && std::string(argv[argc - 1]) == "--counts";
    if (options.tidewrdn.empty() || options.peers.empty() || options.markdown.empty() || options.plot.empty() ||
        options.findings.empty() || options.fault_shim.empty()) {
        std::cerr << "usage: tidebench --tidewrdn PROGRAM --peers FOLDER --markdown FILE --plot FILE.svg "
                     "--findings FILE --fault-shim LIBRARY [--runs N] [--counts]\n";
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
    char self[PATH_MAX];
    if (!realpath("/proc/self/exe", self)) {
        std::cerr << "tidebench: cannot tell where it is\n";
        return 2;
    }
    options.self = self;
    try {
        return tw::bench::run(options);
    } catch (const std::exception& error) {
        std::cerr << "tidebench: " << error.what() << "\n";
        return 1;
    }
}
