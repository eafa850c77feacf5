// What the benchmark runs: generated node trees, the built tidewrdn on them in a
// pseudo-terminal as an operator drives it, the same dialogue in-process for the
// screen's figures, and the scripts an operator would run instead.
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace tw::bench {

struct Options {
    std::string tidewrdn;    // the program measured
    std::string peers;       // the folder of the peer scripts
    std::string markdown;    // the report written
    std::string plot;        // the plot written, an SVG
    std::string findings;    // notes put under the tables
    std::string fault_shim;  // the library that slows each flush, for the model of a slow file server
    std::string self;        // this benchmark, whose floor strace counts as a command of its own
    int runs = 7;
    bool counts_only = false;  // the requests a node makes, and nothing else
};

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
    // Where set, a peer's command runs under `strace -f -c`, which writes its count of system calls here.
    std::string strace_summary = "";
};

struct RunCost {
    double update_seconds = 0;     // from the last answer's Enter to the completion line on the screen
    double cpu_seconds = 0;        // user + system, the whole run with its pauses
    double pause_cpu_seconds = 0;  // within kPauseSample of a pause: the completion pause, or a node pause
    long peak_memory_kib = 0;
    unsigned long terminal_bytes = 0;
};

// Processor time is sampled this long inside a pause, from a moment after it began.
constexpr double kPauseSample = 0.8;

RunCost run_tidewarden(const Options& options, const Tree& tree);

// The same dialogue in-process on a recording host: the size of every text the
// program showed, and what its display sent for them.
struct ScreenCount {
    unsigned long text_bytes = 0;
    unsigned long terminal_bytes = 0;
};

ScreenCount count_screen(const Tree& tree);

struct Peer {
    std::string name;
    std::function<double(const Tree&)> run;  // wall seconds
};

// What is timed alike, each a whole command from its start: Tidewarden with its
// answers on a pipe, the scripts an operator would run instead, and the floor.
inline constexpr char kTidewardenCommand[] = "Tidewarden, the whole command (answers on a pipe)";
inline constexpr char kSedLoop[] = "`sed -i` loop, a process a node (sh)";
inline constexpr char kSedOnce[] = "one `sed -i` over all files";
inline constexpr char kPythonFsync[] = "Python script with Tidewarden's promises (fsync, rename, node order)";
inline constexpr char kFloor[] = "the floor: bare flushed replacements, 16 in flight, moves in node order";
inline constexpr char kFloorWithFolders[] = "the floor with its folder flushes, 16 in flight too";
std::vector<Peer> peers_of(const Options& options);

}  // namespace tw::bench
