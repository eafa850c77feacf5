#include "updater/nodes_in_flight.h"

#include <chrono>
#include <new>
#include <system_error>

namespace tw {
namespace {

// Each node in flight has two channels of its own, above those of the settings files.
constexpr int kFirstChannel = 100;
// A node that takes longer than this gets the screen sent, so the operator sees which one it is.
constexpr std::chrono::milliseconds kMoment{100};
// Helpers that start at once; a local disk keeps up with these.
constexpr std::size_t kFirstHelpers = 4;
// A wait on a node longer than this starts one more helper.
constexpr std::chrono::milliseconds kSlowNode{2};

}  // namespace

NodesInFlight::NodesInFlight(Console& console, std::vector<std::string> paths, EventForm form, EventAnswers answers,
                             std::size_t helpers)
    : console_(console),
      paths_(std::move(paths)),
      form_(form),
      answers_(std::move(answers)),
      outcomes_(paths_.size()),
      most_helpers_(std::min({helpers, paths_.size(), kNodesInFlight})) {
    while (helpers_.size() < std::min(kFirstHelpers, most_helpers_)) add_helper();
}

void NodesInFlight::add_helper() {
    if (helpers_.size() >= most_helpers_) return;
    try {
        helpers_.emplace_back([this] { help(); });
    } catch (const std::system_error&) {
        // no more threads to be had: those there are prepare the nodes
    }
}

NodesInFlight::~NodesInFlight() {
    {
        std::lock_guard<std::mutex> guard(mutex_);
        stopping_ = true;
    }
    slot_free_.notify_all();
    for (std::thread& helper : helpers_) helper.join();
}

NodesInFlight::Outcome NodesInFlight::prepare(std::size_t index) {
    const int slot = static_cast<int>(index % kNodesInFlight);
    try {
        return {prepare_node_file(console_, paths_[index], form_, answers_, kFirstChannel + 2 * slot,
                                  kFirstChannel + 2 * slot + 1),
                std::nullopt};
    } catch (const DosError& failure) {
        return {std::nullopt, failure};
    } catch (const std::bad_alloc&) {
        return {std::nullopt, DosError{"Out of memory", "opening " + paths_[index]}};
    }
}

void NodesInFlight::help() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        // A node's channels are free again once the node kNodesInFlight before it is in place.
        slot_free_.wait(lock, [this] {
            return stopping_ || next_to_prepare_ >= paths_.size() || next_to_prepare_ < next_to_place_ + kNodesInFlight;
        });
        if (stopping_ || next_to_prepare_ >= paths_.size()) return;
        std::size_t index = next_to_prepare_++;
        lock.unlock();
        Outcome outcome = prepare(index);
        lock.lock();
        bool failed = outcome.failure.has_value();
        outcomes_[index] = std::move(outcome);
        outcome_ready_.notify_one();
        if (failed) {
            next_to_prepare_ = paths_.size();  // the run ends at that node: nothing after it is needed
            slot_free_.notify_all();
        }
    }
}

void NodesInFlight::put_next_in_place() {
    std::unique_lock<std::mutex> lock(mutex_);
    const std::size_t index = next_to_place_;
    if (helpers_.empty()) {
        lock.unlock();
        outcomes_[index] = prepare(index);
        lock.lock();
    }
    const auto waiting_since = std::chrono::steady_clock::now();
    while (!outcomes_[index]) {
        if (!outcome_ready_.wait_for(lock, kMoment, [&] { return outcomes_[index].has_value(); })) {
            lock.unlock();
            console_.update_screen();
            lock.lock();
        }
    }
    if (std::chrono::steady_clock::now() - waiting_since > kSlowNode) add_helper();
    Outcome outcome = std::move(*outcomes_[index]);
    lock.unlock();
    if (outcome.failure) throw *outcome.failure;
    put_node_file_in_place(console_, *outcome.prepared);
    lock.lock();
    ++next_to_place_;
    slot_free_.notify_one();
}

}  // namespace tw
