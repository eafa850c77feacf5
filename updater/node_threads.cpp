/*
 * Threads draw indexes from one shared atomic counter, so a slow item holds up only its own
 * thread, and each failure waits in its index's slot.
 */
#include "updater/node_threads.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <system_error>
#include <thread>

namespace tw {

void on_threads(std::size_t count, std::size_t threads,
                const std::function<void(std::size_t index, std::size_t worker)>& work) {
    std::vector<std::exception_ptr> failures(count);
    std::atomic<std::size_t> next{0};
    auto take_turns = [&](std::size_t worker) {
        for (std::size_t index = next++; index < count; index = next++) {
            try {
                work(index, worker);
            } catch (...) {
                failures[index] = std::current_exception();
            }
        }
    };
    std::vector<std::thread> others;
    try {
        // With `count` 3 and `threads` 8 only workers 1 and 2 start, as the caller is worker 0.
        for (std::size_t worker = 1; worker < std::min(threads, count); ++worker)
            others.emplace_back(take_turns, worker);
    } catch (const std::system_error&) {
        // no more threads to be had
    }
    take_turns(0);
    // The threads use this function's locals by reference, so they must end before `failures` is
    // read or anything is thrown.
    for (std::thread& other : others) other.join();
    for (const std::exception_ptr& failure : failures)
        if (failure) std::rethrow_exception(failure);
}

}  // namespace tw
