// The node files of an all-nodes run, prepared ahead on helper threads several
// at a time, so that their waits on the disk or the file server overlap. The
// run still puts them in place one by one, in node order, so that what it
// shows and what it leaves at any ending is what a run of one node after the
// other gives.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "files/files.h"
#include "files/helper_thread.h"
#include "updater/event_answers.h"
#include "updater/node_file_update.h"

namespace tw {

// At most this many node files are prepared and not yet in place, by as many helpers.
inline constexpr std::size_t kNodesInFlight = 16;

// How many node files a run keeps in flight, as the environment variable
// kNodesInFlightVariable (`setting`) asks: 1 to kNodesInFlight (1: one node after
// the other); kNodesInFlight where it is unset or asks for anything else.
inline constexpr char kNodesInFlightVariable[] = "TIDEWARDEN_NODES_IN_FLIGHT";
std::size_t nodes_in_flight(const std::optional<std::string>& setting);

// Starts a thread that runs `work`; throws std::system_error when none is to be had.
using ThreadStarter = std::function<std::thread(std::function<void()> work)>;

// What the run's own thread does for the nodes: the helpers never touch the console.
struct RunThread {
    std::function<void(const PreparedNode&)> put_in_place;  // the node's file, prepared, takes the old one's place
    std::function<void()> show_progress;                    // while a node is awaited: the screen goes out
};

class NodesInFlight {
public:
    // Starts preparing the node files at `paths`, in order, at most `in_flight`
    // of them ahead of the one put in place last, on as many helper threads;
    // with one, each is prepared only when its turn comes. A few helpers start
    // at once, and one more each time the run had to wait on a node: a fast
    // disk needs few, a slow file server many. Where no thread is to be had,
    // or no `starter` given, the run prepares each node itself, in its turn.
    NodesInFlight(Files& files, RunThread run_thread, std::vector<std::string> paths, EventForm form,
                  EventAnswers answers, std::size_t in_flight = kNodesInFlight,
                  ThreadStarter starter = start_helper_thread);
    // Stops the helpers. Files prepared but not put in place are abandoned with their channels.
    ~NodesInFlight();
    NodesInFlight(const NodesInFlight&) = delete;
    NodesInFlight& operator=(const NodesInFlight&) = delete;

    // Puts the next node file in place once it is prepared, showing progress
    // while that takes long; throws the failure of its preparation.
    void put_next_in_place();

private:
    struct Outcome {
        std::optional<PreparedNode> prepared;
        std::exception_ptr failure;  // of any type: it is the run's thread that ends the program
    };

    // A helper's work: the next node allowed in flight, as long as there is one.
    void help();
    // Starts one more helper, if there is room and a thread to be had.
    void add_helper();
    // Prepares node `index`, which the caller has claimed, and keeps its outcome.
    void prepare(std::size_t index);
    Outcome prepare_claimed(std::size_t index);
    enum class Turn { now, again, stopped };
    // With the node's file open on `channel`, opened while `unplaced_at_open` was
    // the first node not in place: `now` when no earlier node of those has the
    // same file; otherwise the file is closed, and once that node is in place
    // the file is to be opened `again`.
    Turn wait_for_earlier_nodes_of_the_same_file(std::size_t index, int channel, std::size_t unplaced_at_open);
    // The first node not yet in place.
    std::size_t first_unplaced();

    Files& files_;  // the helpers' way to the files
    const RunThread run_thread_;
    const std::vector<std::string> paths_;
    const EventForm form_;
    const EventAnswers answers_;
    const std::size_t in_flight_;
    const ThreadStarter starter_;

    std::mutex mutex_;
    // Each wakes only those that wait for it: a placed node frees one slot, so one helper.
    std::condition_variable slot_free_;    // helpers wait for it: a node may go in flight
    std::condition_variable files_known_;  // a helper whose file may be an earlier node's: one opened, failed or placed
    std::condition_variable outcome_ready_;  // the run waits for it: a node is prepared
    std::vector<std::optional<Outcome>> outcomes_;
    std::vector<std::optional<FileIdentity>> identities_;  // of the nodes in flight, once opened
    std::size_t next_to_prepare_ = 0;                      // the next node nobody has claimed
    std::size_t next_to_place_ = 0;
    bool stopping_ = false;
    std::vector<std::thread> helpers_;
};

}  // namespace tw
