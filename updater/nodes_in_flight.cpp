#include "updater/nodes_in_flight.h"

#include <algorithm>
#include <chrono>
#include <new>
#include <system_error>

#include "shared/channels.h"
#include "updater/node_threads.h"

namespace tw {
namespace {

// Helpers that start at once; a local disk keeps up with these.
constexpr std::size_t kFirstHelpers = 4;
// A wait on a node longer than this starts as many helpers again.
constexpr std::chrono::milliseconds kSlowNode{2};

int read_channel(std::size_t index) {
    return channels::kFirstNodeInFlight + 2 * static_cast<int>(index % kNodesInFlight);
}
static_assert(channels::kFirstNodeInFlight + 2 * kNodesInFlight - 1 <= Files::kMostChannels);

}  // namespace

std::size_t nodes_in_flight(const std::optional<std::string>& setting) {
    if (!setting || setting->empty() || setting->size() > 2 ||
        setting->find_first_not_of("0123456789") != std::string::npos)
        return kNodesInFlight;
    std::size_t count = std::stoul(*setting);
    return count >= 1 && count <= kNodesInFlight ? count : kNodesInFlight;
}

NodesInFlight::NodesInFlight(Files& files, RunThread run_thread, std::vector<std::string> paths, EventForm form,
                             EventAnswers answers, std::size_t in_flight, ThreadStarter starter)
    : files_(files),
      run_thread_(std::move(run_thread)),
      paths_(std::move(paths)),
      form_(form),
      answers_(std::move(answers)),
      in_flight_(std::clamp<std::size_t>(in_flight, 1, kNodesInFlight)),
      starter_(std::move(starter)),
      outcomes_(paths_.size()),
      identities_(paths_.size()) {
    for (std::size_t i = 0; i < std::min(kFirstHelpers, in_flight_); ++i) add_helper();
}

void NodesInFlight::add_helper() {
    if (!starter_ || helpers_.size() >= std::min(in_flight_, paths_.size())) return;
    try {
        helpers_.push_back(starter_([this] { help(); }));
    } catch (const std::system_error&) {
        // no more threads to be had: those there are, and the run itself, prepare the nodes
    }
}

NodesInFlight::~NodesInFlight() {
    {
        std::lock_guard<std::mutex> guard(mutex_);
        stopping_ = true;
    }
    slot_free_.notify_all();
    files_known_.notify_all();
    for (std::thread& helper : helpers_) helper.join();
}

NodesInFlight::Turn NodesInFlight::wait_for_earlier_nodes_of_the_same_file(std::size_t index, int channel,
                                                                           std::size_t unplaced_at_open) {
    FileIdentity file = files_.identity(channel);
    std::unique_lock<std::mutex> lock(mutex_);
    identities_[index] = file;
    files_known_.notify_all();
    // Every earlier node in flight has its file open by now, or has failed.
    files_known_.wait(lock, [&] {
        for (std::size_t i = next_to_place_; i < index; ++i)
            if (!identities_[i] && !outcomes_[i]) return stopping_;
        return true;
    });
    if (stopping_) return Turn::stopped;
    // Nodes placed since the open count too: what was opened may be the file one of them replaced.
    std::optional<std::size_t> earlier;
    for (std::size_t i = unplaced_at_open; i < index; ++i)
        if (identities_[i] == file) earlier = i;
    if (!earlier) return Turn::now;
    // An earlier node replaces this very file: this one must read what that one
    // put in place, and later nodes must wait to learn what file that is.
    identities_[index].reset();
    lock.unlock();
    files_.close(channel);
    lock.lock();
    files_known_.wait(lock, [&] { return stopping_ || next_to_place_ > *earlier; });
    return stopping_ ? Turn::stopped : Turn::again;
}

std::size_t NodesInFlight::first_unplaced() {
    std::lock_guard<std::mutex> guard(mutex_);
    return next_to_place_;
}

NodesInFlight::Outcome NodesInFlight::prepare_claimed(std::size_t index) {
    const int channel = read_channel(index);
    try {
        for (;;) {
            const std::size_t unplaced_at_open = first_unplaced();
            open_node_file(files_, paths_[index], channel);
            switch (wait_for_earlier_nodes_of_the_same_file(index, channel, unplaced_at_open)) {
                case Turn::now: return {rewrite_node_file(files_, form_, answers_, channel, channel + 1), nullptr};
                case Turn::again: continue;
                case Turn::stopped: return {};
            }
        }
    } catch (const std::bad_alloc&) {
        return {std::nullopt, std::make_exception_ptr(DosError{DosCode::out_of_memory, "opening " + paths_[index]})};
    } catch (...) {
        return {std::nullopt, std::current_exception()};
    }
}

void NodesInFlight::prepare(std::size_t index) {
    Outcome outcome = prepare_claimed(index);
    std::lock_guard<std::mutex> guard(mutex_);
    if (outcome.failure) {
        next_to_prepare_ = paths_.size();  // the run ends at that node: nothing after it is needed
        slot_free_.notify_all();
    }
    outcomes_[index] = std::move(outcome);
    outcome_ready_.notify_one();
    files_known_.notify_all();
}

void NodesInFlight::help() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        // A node's channels are free again once the node kNodesInFlight before it is in place.
        slot_free_.wait(lock, [this] {
            return stopping_ || next_to_prepare_ >= paths_.size() || next_to_prepare_ < next_to_place_ + in_flight_;
        });
        if (stopping_ || next_to_prepare_ >= paths_.size()) return;
        std::size_t index = next_to_prepare_++;
        lock.unlock();
        prepare(index);
        lock.lock();
    }
}

void NodesInFlight::put_next_in_place() {
    std::unique_lock<std::mutex> lock(mutex_);
    const std::size_t index = next_to_place_;
    // A node that no helper has claimed is prepared here: with no helpers, or
    // none free yet. The screen goes out first, as this thread cannot send it
    // while it waits on the node's files.
    if (next_to_prepare_ == index) {
        ++next_to_prepare_;
        lock.unlock();
        run_thread_.show_progress();
        prepare(index);
        lock.lock();
    }
    // A wait means the files are slow to come (a share, most likely): as many
    // helpers again join, while this node is still awaited. Not all at once: on
    // a share they all wait on one server, which then answers the first nodes later.
    const auto ready = [&] { return outcomes_[index].has_value(); };
    if (!outcome_ready_.wait_for(lock, kSlowNode, ready))
        for (std::size_t more = std::max<std::size_t>(helpers_.size(), 1); more > 0; --more) add_helper();
    while (!outcome_ready_.wait_for(lock, kMoment, ready)) {
        lock.unlock();
        run_thread_.show_progress();
        lock.lock();
    }
    Outcome outcome = std::move(*outcomes_[index]);
    lock.unlock();
    if (outcome.failure) std::rethrow_exception(outcome.failure);
    run_thread_.put_in_place(*outcome.prepared);
    lock.lock();
    ++next_to_place_;
    slot_free_.notify_one();
    files_known_.notify_all();
}

}  // namespace tw
