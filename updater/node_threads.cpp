/*
 * Hands out indexes from one shared counter to helper threads, and to the caller's thread when it
 * has no waiting callback or no helper could start. Failures are kept per index and rethrown only
 * after the helpers are joined, since they use this call's locals by reference.
 */
#include "updater/node_threads.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>

#include "files/helper_thread.h"

namespace tw {

void on_threads(std::size_t count, std::size_t threads,
                const std::function<void(std::size_t index, std::size_t worker)>& work,
                const std::function<void(std::size_t waiting_on)>& while_waiting) {
    std::vector<std::exception_ptr> failures(count);
    std::vector<bool> done(count);
    std::mutex mutex;
    std::condition_variable one_done;
    std::atomic<std::size_t> next{0};
    auto take_turns = [&](std::size_t worker) {
        for (std::size_t index = next++; index < count; index = next++) {
            try {
                work(index, worker);
            } catch (...) {
                // An exception leaving a helper thread would terminate the program; kept here, it
                // also lets the worker go on to the next index.
                failures[index] = std::current_exception();
            }
            // The flags share packed bits, so they need the lock; each failure slot has one writer
            // and is read after the joins.
            std::lock_guard<std::mutex> guard(mutex);
            done[index] = true;
            one_done.notify_one();
        }
    };
    // Worker 0 is the caller's, where it works.
    const std::size_t first_helper = while_waiting ? 0 : 1;
    std::vector<std::thread> helpers;
    try {
        for (std::size_t worker = first_helper; worker < std::min(threads, count); ++worker)
            helpers.push_back(start_helper_thread([&take_turns, worker] { take_turns(worker); }));
    } catch (const std::system_error&) {
        // no more threads to be had
    }
    std::exception_ptr watch_failure;  // the helpers are joined first, whatever happens
    if (!while_waiting || helpers.empty()) {
        take_turns(0);
    } else {
        std::unique_lock<std::mutex> lock(mutex);
        // With 1 and 2 done but 0 pending, `first` stays 0; once 0 is done it runs on to 3.
        for (std::size_t first = 0; first < count && !watch_failure;) {
            if (done[first]) {
                ++first;
            } else if (!one_done.wait_for(lock, kMoment, [&] { return done[first]; })) {
                // Unlocked, so that helpers can record finished work during the callback.
                lock.unlock();
                try {
                    while_waiting(first);
                } catch (...) {
                    watch_failure = std::current_exception();
                }
                lock.lock();
            }
        }
    }
    for (std::thread& helper : helpers) helper.join();
    if (watch_failure) std::rethrow_exception(watch_failure);
    // Index order decides, not which failed first in time.
    for (const std::exception_ptr& failure : failures)
        if (failure) std::rethrow_exception(failure);
}

}  // namespace tw
